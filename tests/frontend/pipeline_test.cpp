// The pipeline as the window runs it: on a worker thread, reporting through posted messages.

#include "pipeline.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "frontend_state.h"
#include "frontend_test_util.h"

using namespace qor::frontend;
using namespace fe_test;

namespace {

// What one worker run posted. finished stays -1 until the final message arrives, and then holds 1
// for success or 0 for failure.
struct Report {
    std::vector<int> progress;
    std::vector<std::string> lines;
    int finished = -1;
};

// Runs build_worker_main on its own thread and collects what it posts to a message-only window.
Report run_worker(BuildRequest* request) {
    HWND window =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    front_end_state().main_window = window;
    std::thread worker(build_worker_main, request);
    Report report;
    MSG msg;
    while (report.finished < 0 && GetMessageW(&msg, window, 0, 0) > 0) {
        if (msg.message == WM_APP_LOG_LINE) {
            auto* text = reinterpret_cast<std::wstring*>(msg.lParam);
            report.lines.push_back(u8(*text));
            delete text;
        } else if (msg.message == WM_APP_PROGRESS) {
            report.progress.push_back(static_cast<int>(msg.wParam));
        } else if (msg.message == WM_APP_BUILD_FINISHED) {
            report.finished = static_cast<int>(msg.wParam);
        }
    }
    worker.join();
    front_end_state().main_window = nullptr;
    DestroyWindow(window);
    return report;
}

}  // namespace

TEST(BuildWorker, PostsLogProgressAndResult) {
    const std::wstring base = scratch_dir();
    copy_tree(fixture_package(), base + L"\\package");
    copy_tree(fixture_game(), base + L"\\game");
    front_end_state().app_dir = base + L"\\package";

    Report ok = run_worker(new BuildRequest{base + L"\\game", base + L"\\out", L"120"});
    EXPECT_EQ(ok.finished, 1);
    EXPECT_EQ(ok.progress, (std::vector<int>{5, 15, 35, 45, 75, 85, 95, 100}));
    EXPECT_EQ(ok.lines, full_build_log());
    EXPECT_NE(read_file_bytes(base + L"\\out\\qor_x64_paths.ini").find("fps_limit=120\r\n"),
              std::string::npos);

    SetEnvironmentVariableW(L"STANDIN_NASM_FAIL", L"1:3");
    Report failed = run_worker(new BuildRequest{base + L"\\game", base + L"\\out", L"60"});
    SetEnvironmentVariableW(L"STANDIN_NASM_FAIL", nullptr);
    EXPECT_EQ(failed.finished, 0);
    EXPECT_EQ(failed.progress, (std::vector<int>{5, 15, 35, 45}));
    ASSERT_EQ(failed.lines.size(), 7u);
    EXPECT_EQ(failed.lines.back(), "[ERROR] NASM failed (exit 1): 012");
}

TEST(BuildWorker, ReadyObjectSkipsToBinding) {
    const std::wstring base = scratch_dir();
    copy_tree(fixture_package(), base + L"\\package");
    copy_tree(fixture_game(), base + L"\\game");
    front_end_state().app_dir = base + L"\\package";
    HWND window =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    front_end_state().main_window = window;
    // Not even a COFF object: the binder is what fails, after the progress has jumped to 60.
    write_bytes(base + L"\\ready.obj", "not an object");
    EXPECT_FALSE(
        run_build_pipeline(base + L"\\game", base + L"\\out", L"60", base + L"\\ready.obj"));
    front_end_state().main_window = nullptr;
    std::vector<int> progress;
    std::vector<std::string> lines;
    MSG msg;
    while (PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_APP_PROGRESS) progress.push_back(static_cast<int>(msg.wParam));
        if (msg.message == WM_APP_LOG_LINE) {
            auto* text = reinterpret_cast<std::wstring*>(msg.lParam);
            lines.push_back(u8(*text));
            delete text;
        }
    }
    DestroyWindow(window);
    EXPECT_EQ(progress, (std::vector<int>{5, 60, 75}));
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  full_build_log()[0], "[1-3/6] Using local COFF object for link verification.",
                  full_build_log()[7], "[ERROR] Failed to bind COFF symbols."}));
    EXPECT_FALSE(is_dir(base + L"\\out\\_build_temp\\srw-stage"));
}

TEST(BuildGuard, AnExceptionBecomesOneErrorLineAndAFailedBuild) {
    HWND window =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    front_end_state().main_window = window;
    const std::function<bool()> bodies[] = {
        []() -> bool { throw std::bad_alloc(); },
        []() -> bool { throw std::runtime_error("directory iteration"); },
        []() -> bool { throw 42; },
    };
    for (const auto& body : bodies) EXPECT_FALSE(run_guarded_build(body));
    EXPECT_TRUE(run_guarded_build([] { return true; }));
    front_end_state().main_window = nullptr;
    int lines = 0;
    MSG msg;
    while (PeekMessageW(&msg, window, WM_APP_LOG_LINE, WM_APP_LOG_LINE, PM_REMOVE)) {
        auto* text = reinterpret_cast<std::wstring*>(msg.lParam);
        EXPECT_EQ(*text, L"[ERROR] Build stopped by an unexpected internal error.");
        delete text;
        ++lines;
    }
    EXPECT_EQ(lines, 3);
    DestroyWindow(window);
}
