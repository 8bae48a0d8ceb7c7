#pragma once
// Conversions, the program's folder, the hidden tool runner and the build's report calls.

#include <cstdint>
#include <string>
#include <string_view>

namespace qor::frontend {

// Folder of the running program's file, without the separator before the file name.
std::wstring executable_directory();

std::wstring utf8_to_wide(std::string_view bytes);
std::string wide_to_utf8(std::wstring_view text);

// Starts a console tool hidden, with standard output and error on one pipe, and waits for it.
// True when it started: `output` then holds everything it wrote, in arrival order, and
// `exit_code` its exit code. False (both unchanged) when the pipe or process could not be made.
bool run_captured_process(const std::wstring& command_line, const std::wstring& working_folder,
                          std::string& output, uint32_t& exit_code);

// To the window when there is one, else one UTF-8 line on standard output.
void post_log_line(const std::wstring& text);
void post_progress(int percent);

}  // namespace qor::frontend
