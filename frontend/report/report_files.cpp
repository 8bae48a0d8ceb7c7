// Report file helpers over the platform's file kinds and folder listing.

#include "report_files.h"

#include <fstream>
#include <stdexcept>

#include "report_text.h"

namespace qor::report {
namespace {

using NameView = std::basic_string_view<std::filesystem::path::value_type>;

// Names compared code unit by code unit against ASCII text.
bool starts_with_ascii(NameView name, std::string_view prefix) {
    if (name.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (name[i] != static_cast<std::filesystem::path::value_type>(prefix[i])) return false;
    }
    return true;
}

bool ends_with_ascii(NameView name, std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    return starts_with_ascii(name.substr(name.size() - suffix.size()), suffix);
}

}  // namespace

LogCopy copy_log_redacted(const std::filesystem::path& source,
                          const std::filesystem::path& destination, uint64_t tail_limit) {
    if (file_kind(source) != FileKind::file) return {};
    std::ifstream in(source, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (end <= 0) return {};
    const uint64_t size = static_cast<uint64_t>(end);
    const bool cut = tail_limit != 0 && size > tail_limit;
    // One byte before the tail: when it is the LF that ends a line, the tail begins with a whole
    // line, which is kept.
    in.seekg(cut ? static_cast<std::streamoff>(size - tail_limit - 1) : 0, std::ios::beg);
    if (!in) throw std::runtime_error("Cannot export report log");

    std::ofstream out(destination, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("Cannot open report output");
    const bool jsonl = source.extension() == ".jsonl";
    const LineCopyResult copied = copy_redacted_lines(in, out, jsonl, cut);
    out.close();
    if (copied.read_error || copied.write_error || out.fail()) {
        throw std::runtime_error("Cannot export report log");
    }
    return {true, cut};
}

bool export_log_tail(const std::filesystem::path& source,
                     const std::filesystem::path& destination) {
    return copy_log_redacted(source, destination, kLogTailBytes).cut;
}

std::wstring find_latest_session_log(const std::filesystem::path& folder) {
    std::filesystem::path best, best_name;
    for (const FolderEntry& entry : list_folder(folder)) {
        if (entry.kind != FileKind::file) continue;
        std::filesystem::path name = entry.path.filename();
        if (!starts_with_ascii(name.native(), "session_") ||
            !ends_with_ascii(name.native(), ".jsonl")) {
            continue;
        }
        // Ordinal order of the names' code units (not path order, which compares by element).
        if (best.empty() || best_name.native() < name.native()) {
            best = entry.path;
            best_name = std::move(name);
        }
    }
    return best.wstring();
}

void write_settings_summary(const std::filesystem::path& ini_path, std::ostream& report) {
    if (file_kind(ini_path) != FileKind::file) return;
    report << "\n[Graphics and input settings]\n";
    std::ifstream in(ini_path, std::ios::binary);
    if (in) write_settings_lines(in, report);
}

}  // namespace qor::report
