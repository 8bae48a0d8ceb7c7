#pragma once
// File helpers of the report export that the bug reporter shares: the redacted log copy, the
// newest session file and the settings summary.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace qor::report {

// What an entry is by its attributes. A reparse point (link, junction, mount point) is never
// followed: whatever it leads to may lie outside the output folder.
enum class FileKind { missing, file, directory, reparse_point, unreadable };
FileKind file_kind(const std::filesystem::path& path);

struct FolderEntry {
    std::filesystem::path path;
    FileKind kind;
};
// The entries of one folder (not recursive, without "." and ".."); empty when it cannot be listed.
std::vector<FolderEntry> list_folder(const std::filesystem::path& folder);

inline constexpr uint64_t kLogTailBytes = 8388608;

struct LogCopy {
    bool written = false;  // the destination exists and holds the copy
    bool cut = false;      // only the tail was copied
};

// Copies a text file through the redaction, line by line. Nothing is written and {} returned when
// the source is missing, not a plain file, cannot be opened or is empty. With a `tail_limit` (0: no
// limit) a larger source is copied from the first complete line within its last `tail_limit`
// bytes. A ".jsonl" source loses a last line without LF. Throws std::runtime_error "Cannot open
// report output" when the destination cannot be created and "Cannot export report log" when the
// source cannot be read to its end or the destination not written.
LogCopy copy_log_redacted(const std::filesystem::path& source,
                          const std::filesystem::path& destination, uint64_t tail_limit);

// The redacted copy of at most the last 8 MiB; true when the source was cut.
bool export_log_tail(const std::filesystem::path& source, const std::filesystem::path& destination);

// Full path of the "session_*.jsonl" plain file with the greatest name, or empty.
std::wstring find_latest_session_log(const std::filesystem::path& folder);

// "\n[Graphics and input settings]\n" and the accepted settings lines; nothing at all when
// `ini_path` is missing, a folder or a reparse point.
void write_settings_summary(const std::filesystem::path& ini_path, std::ostream& report);

}  // namespace qor::report
