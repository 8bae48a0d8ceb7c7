#pragma once
// Program entry: the command-line modes and the windowed mode.

#include <windows.h>

#include <string>
#include <vector>

namespace qor::frontend {

enum class LaunchMode { windowed, export_bug_report, headless_test };

struct CommandLine {
    LaunchMode mode = LaunchMode::windowed;
    std::wstring export_folder;  // export_bug_report
    std::wstring game_dir;       // headless_test
    std::wstring output_dir;
    std::wstring ready_object;  // empty unless given
};

// argv as the system's splitter gives it, argv[0] the program.
CommandLine parse_command_line(const std::vector<std::wstring>& argv);

int front_end_main(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show_command);

}  // namespace qor::frontend
