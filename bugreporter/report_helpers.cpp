/*
 * Matches session log names with one cursor moving left to right, lists the matching files of a
 * folder in sorted order, and hands text copies to the redacting log copier. The name test touches
 * no files, so the listing can apply it to each plain file before keeping its path.
 */
#include "report_helpers.h"

#include <algorithm>

#include "report_files.h"

namespace qor::bugreport {
namespace {

using Char = std::filesystem::path::value_type;

// Consumes `literal` at `pos`.
bool take(std::basic_string_view<Char> name, size_t& pos, std::string_view literal) {
    // `pos` never passes the end of the name, so the unsigned subtraction cannot wrap.
    if (name.size() - pos < literal.size()) return false;
    for (char c : literal) {
        if (name[pos++] != static_cast<Char>(c)) return false;
    }
    return true;
}

// Consumes `min` to `max` ASCII digits at `pos`.
bool take_digits(std::basic_string_view<Char> name, size_t& pos, size_t min, size_t max) {
    size_t count = 0;
    // Stops at `max` even when more digits follow: with 8 and 8, a ninth digit is left over and
    // the next literal fails on it.
    while (pos < name.size() && count < max && name[pos] >= Char('0') && name[pos] <= Char('9')) {
        ++pos;
        ++count;
    }
    return count >= min;
}

}  // namespace

bool is_session_log_name(std::basic_string_view<Char> name) {
    size_t pos = 0;
    // A failed step may leave `pos` advanced; the && chain ends there, so it is not used again.
    return take(name, pos, "session_") && take_digits(name, pos, 8, 8) && take(name, pos, "_") &&
           take_digits(name, pos, 6, 6) && take(name, pos, "_pid") &&
           take_digits(name, pos, 1, name.size()) && take(name, pos, ".jsonl") &&
           pos == name.size();
}

std::vector<std::filesystem::path> list_session_logs(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> logs;
    for (const report::FolderEntry& entry : report::list_folder(folder)) {
        if (entry.kind != report::FileKind::file) continue;
        if (is_session_log_name(entry.path.filename().native())) logs.push_back(entry.path);
    }
    std::sort(logs.begin(), logs.end());
    return logs;
}

bool copy_redacted_text_file(const std::filesystem::path& source,
                             const std::filesystem::path& copy) {
    return report::copy_log_redacted(source, copy, 0).written;
}

}  // namespace qor::bugreport
