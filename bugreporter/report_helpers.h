#pragma once
// File helpers of the bug reporter: the session telemetry files of an output folder, the redacted
// copy of a text file and the SHA-256 of a file.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qor::bugreport {

// "session_" 8 digits "_" 6 digits "_pid" digits ".jsonl", the whole name, case-sensitive.
bool is_session_log_name(std::basic_string_view<std::filesystem::path::value_type> name);

// The plain files of `folder` (not recursive) with a session file name, ascending by path; empty
// when the folder cannot be listed.
std::vector<std::filesystem::path> list_session_logs(const std::filesystem::path& folder);

// Redacted line copy (LF line ends, every line ended by LF; a ".jsonl" source loses a last line
// without LF). False, and no copy, for a missing, special or empty source. Throws "Cannot open
// report output" and "Cannot export report log" (std::runtime_error).
bool copy_redacted_text_file(const std::filesystem::path& source,
                             const std::filesystem::path& copy);

// 64 lower-case hex digits, or empty when the file cannot be read or hashed.
std::string sha256_file_hex(const std::filesystem::path& path);

}  // namespace qor::bugreport
