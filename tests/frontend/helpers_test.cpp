#include "helpers.h"

#include <gtest/gtest.h>

#include "frontend_state.h"
#include "frontend_test_util.h"

using namespace qor::frontend;
using namespace fe_test;

namespace {

std::wstring probe() { return quoted(fe_dir() + L"output_probe.exe"); }

std::string probe_bytes(size_t n) {
    std::string s;
    while (s.size() < n) {
        for (int i = 0; i < 64 * 1024 && s.size() < n; ++i)
            s.push_back(static_cast<char>('a' + i % 26));
    }
    return s;
}

}  // namespace

TEST(ProcessRunner, CapturesOutputAndExitCodes) {
    struct Case {
        const char* name;
        std::wstring args;
        std::string output;
        uint32_t exit_code;
    };
    const Case cases[] = {
        {"standard error only", L"--err 1000 --exit 3", probe_bytes(1000), 3},
        {"error then output, in arrival order", L"--err 10 --out 20",
         probe_bytes(10) + probe_bytes(20), 0},
        {"far more than a pipe buffer", L"--out 3000000", probe_bytes(3000000), 0},
        {"full 32-bit exit code", L"--exit 4294967295", "", 0xFFFFFFFFu},
        {"nothing at all", L"", "", 0},
    };
    for (const Case& c : cases) {
        std::string output = "stale";
        uint32_t code = 12345;
        ASSERT_TRUE(run_captured_process(probe() + L" " + c.args, L"", output, code)) << c.name;
        EXPECT_EQ(output, c.output) << c.name;
        EXPECT_EQ(code, c.exit_code) << c.name;
    }
}

TEST(ProcessRunner, MissingProgramLeavesOutputsAlone) {
    std::string output = "kept";
    uint32_t code = 77;
    EXPECT_FALSE(
        run_captured_process(L"\"" + fe_dir() + L"no_such_tool.exe\" --x", L"", output, code));
    EXPECT_EQ(output, "kept");
    EXPECT_EQ(code, 77u);
}

TEST(ProcessRunner, WorkingFolderIsTheGivenOneOrOurs) {
    const std::wstring dir = scratch_dir() + L"\\d\u00e9j\u00e0 vu";
    CreateDirectoryW(dir.c_str(), nullptr);
    std::string output;
    uint32_t code = 1;
    ASSERT_TRUE(run_captured_process(probe() + L" --cwd", dir, output, code));
    EXPECT_EQ(output, u8(dir) + "\n");
    wchar_t ours[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, ours);
    ASSERT_TRUE(run_captured_process(probe() + L" --cwd", L"", output, code));
    EXPECT_EQ(output, u8(ours) + "\n");
}

TEST(ProcessRunner, ReturnsWhenTheToolEndsThoughItsChildKeepsThePipe) {
    // The tool starts a child that inherits the pipe and lives on; the runner must come back
    // when the tool itself ends, with what the tool wrote.
    const std::wstring ready = scratch_dir() + L"\\child-ready";
    const std::wstring sleeper = probe() + L" --ready " + quoted(ready) + L" --sleep 60000";
    std::string output;
    uint32_t code = 1;
    const ULONGLONG start = GetTickCount64();
    ASSERT_TRUE(run_captured_process(
        probe() + L" --out 5 --spawn " + quoted(sleeper) + L" --exit 4", L"", output, code));
    EXPECT_LT(GetTickCount64() - start, 30000u);
    EXPECT_EQ(code, 4u);
    ASSERT_EQ(output.substr(0, 13), probe_bytes(5) + "spawned ");
    const DWORD child = std::stoul(output.substr(13));
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, child)) {
        TerminateProcess(h, 0);
        WaitForSingleObject(h, 10000);
        CloseHandle(h);
    }
}

TEST(TextConversion, Utf8AndWide) {
    EXPECT_EQ(utf8_to_wide("A\xC3\xA7\xE2\x82\xAC"), L"A\u00e7\u20ac");
    EXPECT_EQ(utf8_to_wide("ab\xE2\x82"), L"ab\uFFFD");  // cut inside a character
    EXPECT_EQ(utf8_to_wide("\xFF"
                           "x"),
              L"\uFFFDx");  // not UTF-8 at all
    EXPECT_EQ(utf8_to_wide(""), L"");
    EXPECT_EQ(wide_to_utf8(L"\u00e7\U0001F600"), "\xC3\xA7\xF0\x9F\x98\x80");  // no mark added
    EXPECT_EQ(wide_to_utf8(L""), "");
}

TEST(ExecutableDirectory, IsOurFolderWithoutTheSeparator) {
    std::wstring expected = test_bin_dir();
    expected.pop_back();
    EXPECT_EQ(executable_directory(), expected);
}

TEST(PostLogLine, HandsTheWindowAHeapStringPerLine) {
    HWND window =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    front_end_state().main_window = window;
    post_log_line(L"[OK] line \u00e7");
    post_progress(42);
    front_end_state().main_window = nullptr;
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, window, WM_APP_LOG_LINE, WM_APP_LOG_LINE, PM_REMOVE));
    auto* text = reinterpret_cast<std::wstring*>(msg.lParam);
    EXPECT_EQ(*text, L"[OK] line \u00e7");
    delete text;
    ASSERT_TRUE(PeekMessageW(&msg, window, WM_APP_PROGRESS, WM_APP_PROGRESS, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 42u);
    DestroyWindow(window);
}
