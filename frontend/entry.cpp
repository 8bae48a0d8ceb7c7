#include "entry.h"

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include "bug_report.h"
#include "file_util.h"
#include "frontend_state.h"
#include "helpers.h"
#include "pipeline.h"
#include "preflight.h"
#include "ui_text.h"
#include "window.h"

namespace qor::frontend {

// The export needs exactly three arguments, the test at least four, with an optional fifth for the
// object. Anything else falls back to the window without a message: "--headless-test" with only a
// game folder has three arguments and opens the window.
CommandLine parse_command_line(const std::vector<std::wstring>& argv) {
    CommandLine parsed;
    if (argv.size() == 3 && argv[1] == L"--export-bug-report") {
        parsed.mode = LaunchMode::export_bug_report;
        parsed.export_folder = argv[2];
    } else if (argv.size() >= 4 && argv[1] == L"--headless-test") {
        parsed.mode = LaunchMode::headless_test;
        parsed.game_dir = argv[2];
        parsed.output_dir = argv[3];
        if (argv.size() >= 5) parsed.ready_object = argv[4];
    }
    return parsed;
}

namespace {

std::vector<std::wstring> split_process_command_line() {
    std::vector<std::wstring> argv;
    int argc = 0;
    // The system returns the pointers and strings as one block, so a single LocalFree releases
    // them after copying. If splitting fails, the empty list parses as windowed mode.
    if (LPWSTR* raw = CommandLineToArgvW(GetCommandLineW(), &argc)) {
        for (int i = 0; i < argc; ++i) argv.emplace_back(raw[i]);
        LocalFree(raw);
    }
    return argv;
}

// No window, no COM apartment; the report folder's path is not printed.
int export_report_from_command_line(const std::wstring& out) {
    // The hashes are taken before the report is made and passed on as they come. The empty last
    // argument means no build log goes into the report.
    const std::string exe_hash = hash_file_sha256(join_path(out, L"qor_x64.exe"));
    const std::string runtime_hash = hash_file_sha256(join_path(out, L"qor_x64_runtime.dll"));
    const std::string front_end_hash =
        hash_file_sha256(join_path(front_end_state().app_dir, L"QOR_x64_Recompiler.exe"));
    try {
        export_bug_report(out, front_end_hash, runtime_hash, exe_hash, "");
    } catch (const std::exception&) {
        return 1;
    }
    return 0;
}

int run_window(HINSTANCE instance, int show_command) {
    FrontEndState& state = front_end_state();
    state.ui_portuguese = ui_language_is_portuguese(GetUserDefaultUILanguage());
    // The folder picker needs an apartment.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);

    HWND window = create_front_end_window(instance);
    // Without a window the message loop below would wait forever for nothing.
    if (window == nullptr) {
        if (SUCCEEDED(com)) CoUninitialize();
        return 1;
    }
    ShowWindow(window, show_command);
    UpdateWindow(window);
    if (state.launched_from_zip) {
        MessageBoxW(window, ui_text(state.ui_portuguese, kUiZipMessage),
                    ui_text(state.ui_portuguese, kUiZipTitle), MB_OK | MB_ICONWARNING);
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // TAB moves between the controls.
        if (state.main_window != nullptr && IsDialogMessageW(state.main_window, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return 0;
}

int run_front_end(HINSTANCE instance, int show_command) {
    FrontEndState& state = front_end_state();
    state.app_dir = executable_directory();
    const CommandLine command = parse_command_line(split_process_command_line());

    if (command.mode == LaunchMode::export_bug_report) {
        return export_report_from_command_line(command.export_folder);
    }
    state.launched_from_zip = is_launched_from_zip(state.app_dir);
    state.expected_sha256 = read_expected_sha256(state.app_dir);
    if (command.mode == LaunchMode::headless_test) {
        return run_build_pipeline(command.game_dir, command.output_dir, L"60", command.ready_object)
                   ? 0
                   : 1;
    }
    return run_window(instance, show_command);
}

}  // namespace

int front_end_main(HINSTANCE instance, HINSTANCE, PWSTR, int show_command) {
    // No exception may leave the program's entry; whatever gets this far becomes exit code 1.
    try {
        return run_front_end(instance, show_command);
    } catch (...) {
        return 1;
    }
}

}  // namespace qor::frontend
