#pragma once
// Text rules that the front end's report export and the bug reporter apply in the same way: the
// local-path redaction, the settings summary and trim-and-lower-case. Bytes in, bytes out (UTF-8
// as given); no platform headers, so the rules also build natively for sanitizers and fuzzing.

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

namespace qor::report {

inline constexpr std::string_view kLocalPathMark = "[local path]";

// Replaces every local path in one line by "[local path]": drive-letter paths, UNC and device
// paths, rooted paths without a drive (\Users\..., \Device\HarddiskVolumeN\...), raw or with
// JSON-escaped backslashes, and Unix paths that start at a root of users' folders (/home/,
// /Users/, /root/, /media/, /run/media/, /var/home/, /mnt/<drive>/Users/), also glued to an
// option (-I/home/...), after file:// and a host, or behind a run of slashes, where Wine's paths
// carry the user's name. URLs, relative paths and other forward-slash paths without a drive stay.
// A path runs to the first double quote, CR, LF, '<', '>' or '|' (in a JSON line also to an
// escaped quote, which stays). One linear pass; any line length.
std::string redact_local_paths(std::string_view line);
// The same, appended to `out` (no allocation per line once `out` has grown).
void append_redacted(std::string_view line, std::string& out);

// Blanks and tabs removed at both ends, then ASCII A-Z lower-cased; other bytes unchanged.
std::string trim_lower(std::string_view text);

// True for the eleven keys that the settings summary may show.
bool settings_key_allowed(std::string_view key);
// True when the whole value is 1 to 32 of [a-z0-9_.+-].
bool settings_value_allowed(std::string_view value);

// The accepted "key = value" lines of a settings file, in file order, each ended by LF (the
// body of the summary, without its heading). Reads `ini` to its end.
void write_settings_lines(std::istream& ini, std::ostream& report);

struct LineCopyResult {
    bool read_error = false;
    bool write_error = false;
    uint64_t lines = 0;  // lines written
};

// Copies text line by line (split at LF): one trailing CR removed, redacted, LF appended. When
// `drop_unterminated_last` is set, a last line that the input ends without an LF is dropped (a
// telemetry line still being written); otherwise it is kept and gets its LF. When
// `skip_first_line` is set, everything up to and including the first LF is discarded first.
LineCopyResult copy_redacted_lines(std::istream& in, std::ostream& out, bool drop_unterminated_last,
                                   bool skip_first_line = false);

}  // namespace qor::report
