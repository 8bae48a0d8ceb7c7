#include "entry.h"

#include <shellapi.h>

#include "frontend_state.h"
#include "helpers.h"
#include "pipeline.h"
#include "preflight.h"

namespace qor::frontend {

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
    if (LPWSTR* raw = CommandLineToArgvW(GetCommandLineW(), &argc)) {
        for (int i = 0; i < argc; ++i) argv.emplace_back(raw[i]);
        LocalFree(raw);
    }
    return argv;
}

int run_front_end() {
    FrontEndState& state = front_end_state();
    state.app_dir = executable_directory();
    const CommandLine command = parse_command_line(split_process_command_line());

    if (command.mode == LaunchMode::export_bug_report) {
        // The bug-report export is not part of this program yet: nothing is exported.
        return 1;
    }
    state.launched_from_zip = is_launched_from_zip(state.app_dir);
    state.expected_sha256 = read_expected_sha256(state.app_dir);
    if (command.mode == LaunchMode::headless_test) {
        return run_build_pipeline(command.game_dir, command.output_dir, L"60", command.ready_object) ? 0
                                                                                                 : 1;
    }
    // The window is not part of this program yet.
    return 0;
}

}  // namespace

int front_end_main(HINSTANCE, HINSTANCE, PWSTR, int) {
    try {
        return run_front_end();
    } catch (...) {
        return 1;
    }
}

}  // namespace qor::frontend
