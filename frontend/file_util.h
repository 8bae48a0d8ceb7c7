#pragma once
// File-system calls of the front end, on wide paths through Win32 directly: the C++ library's
// filesystem layer of this toolchain cannot overwrite on copy and follows links.

#include <string>
#include <string_view>

namespace qor::frontend {

// a + "\" + b, with no separator doubled.
std::wstring join_path(const std::wstring& a, std::wstring_view b);
std::wstring file_name_of(const std::wstring& path);

bool is_regular_file(const std::wstring& path);        // links followed
bool is_plain_regular_file(const std::wstring& path);  // not a link or junction itself
bool is_directory(const std::wstring& path);

// A path that names its drive or server: "C:\..." (either separator) or "\\server\..." and
// "\\?\...". Relative forms ("out", "..\out", "\out", "C:out") are not.
bool is_full_path(const std::wstring& path);
// Whether two paths name one folder: compared by the file system's own identity when both exist
// (so case, separators, short names and links do not matter), otherwise by their full forms.
bool same_folder(const std::wstring& a, const std::wstring& b);

// Creates the folder and its missing parents; errors are left to the caller's next step.
void create_directories(const std::wstring& path);
bool copy_file_overwrite(const std::wstring& from, const std::wstring& to);
// Removes a folder with everything in it; links inside are removed, never followed.
void remove_tree(const std::wstring& path);

// Whole file, or false when it cannot be opened or read.
bool read_whole_file(const std::wstring& path, std::string& bytes);
// Creates or truncates the file and writes the bytes; false on any failure.
bool write_whole_file(const std::wstring& path, std::string_view bytes);
// Writes a sibling temporary file, flushes it and moves it over `path`, so that the old
// content survives any interruption whole.
bool replace_file_contents(const std::wstring& path, std::string_view bytes);

}  // namespace qor::frontend
