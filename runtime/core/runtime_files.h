#pragma once
// Small file helpers of the start-up: the executable's own path and line-by-line reading of
// the settings file.

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

// The executable's full path (read into 32768 characters); empty on failure.
std::wstring qor_srw_exe_path();
// The folder part of a path: everything before its last separator.
std::wstring qor_srw_parent_folder(const std::wstring& path);

enum class QorSRWFileKind { missing, regular, other, error };
// What lies at a path; `error` receives the Win32 error of a failed query.
QorSRWFileKind qor_srw_file_kind(const std::wstring& path, DWORD* error = nullptr);

// Reads a file in binary chunks and hands each line (without LF; a byte-order mark at the
// start dropped) to `line`, which returns false to stop. False when the file cannot be opened
// or a read fails, with the Win32 error in `error`.
bool qor_srw_read_lines(const std::wstring& path, const std::function<bool(std::string_view)>& line,
                        DWORD* error);
