#pragma once
// Running test programs as child processes and reading their full 32-bit exit codes.

#include <windows.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct ChildResult {
    bool started = false;
    bool timed_out = false;
    DWORD exit_code = 0;
    DWORD pid = 0;
    std::string output;  // standard output and error, as bytes
};

struct ChildOptions {
    std::wstring working_directory;                                  // empty: the caller's
    std::vector<std::pair<std::wstring, std::wstring>> environment;  // set (empty value: remove)
    DWORD timeout_ms = 60000;
    // Called about every 50 ms while the child runs; returning false stops the polling.
    std::function<bool(const PROCESS_INFORMATION&)> while_running;
};

ChildResult run_child(const std::wstring& command_line, const ChildOptions& options = {});

// Folder of the running test executable, with a trailing backslash.
std::wstring test_bin_dir();

std::wstring quoted(const std::wstring& path);

// A top-level window of process `pid` with this title, as a message box shows it.
HWND find_process_window(DWORD pid, const wchar_t* title);
// The message text of a message box (its static control).
std::wstring message_box_text(HWND box);
// Presses a message box's button as a user would.
bool press_button(HWND box, int id);

// Whole file as bytes; empty when absent.
std::string read_file_bytes(const std::wstring& path);
