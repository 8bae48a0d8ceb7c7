#pragma once
// Merges the translator's one-value "db" lines into lines of up to 256 values and drops
// comment lines. Works on bytes only, so it streams any amount of data in constant memory.

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace qor::frontend {

inline constexpr size_t kMaxDbValuesPerLine = 256;

// Rewrites one segment file. Feed it the file's bytes in chunks of any size and call finish()
// at the end; the rewritten text is appended to `out`, which the caller drains as it likes.
class SegmentCompactor {
public:
    void feed(const char* data, size_t size, std::string& out);
    void finish(std::string& out);

private:
    // Each writes at `w` and returns the new end.
    char* process_line(const char* line, size_t size, char* w);
    char* put_value(const char* digits, size_t size, char* w);
    void emit_line(const char* line, size_t size, std::string& out);

    std::string partial_;  // a line cut at the end of the last chunk
    size_t pending_ = 0;   // values already written on the open "db" line
};

// The whole rewrite of one segment file's text.
std::string compact_segment_text(std::string_view text);

// Names a file of the stage folder whose bytes start with "seg" and end with ".inc".
bool is_segment_file_name(std::string_view name);

// The declarations of external_procedures.sci: "extern " + the second comma field of each line.
void add_external_procedures(std::string_view text, std::set<std::string>& externs);
std::string extern_inc_text(const std::set<std::string>& externs);

inline constexpr std::string_view kMiscIncText = "%define tbyte tword\n%define NDEBUG\n";

}  // namespace qor::frontend
