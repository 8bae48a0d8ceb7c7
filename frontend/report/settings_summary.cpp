// Settings summary lines and trim-and-lower-case. Only keys that describe graphics and input make
// it into a report, and only values that cannot carry a path, a host name or free text.

#include <array>

#include "core/settings_keys.h"
#include "report_text.h"

namespace qor::report {

// Filters settings text down to report lines. A line loses its comment, is split at the first '=',
// and both halves go through trim_lower before the key list and the value's character set are
// checked. That order matters, because both checks accept lower case only. A line that fails any
// step is left out without a message.
std::string trim_lower(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    std::string out(text.substr(begin, end - begin));
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool settings_key_allowed(std::string_view key) {
    using namespace qor::settings;
    // game_dir holds a path and never reaches a report.
    static constexpr std::array<std::string_view, 11> kKeys = {
        kRenderer,           kNvidiaReflex, kDisplayMode,   kResolution,       kVsync,
        kUltrawide,          kFpsLimit,     kMouseRawInput, kMouseSensitivity, kFreeCamera,
        kFreeCameraToggleKey};
    for (std::string_view k : kKeys) {
        if (k == key) return true;
    }
    return false;
}

bool settings_value_allowed(std::string_view value) {
    if (value.empty() || value.size() > 32) return false;
    for (char c : value) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
                        c == '+' || c == '-';
        if (!ok) return false;
    }
    return true;
}

namespace {

void summarise_line(std::string_view line, std::ostream& report) {
    // With a UTF-8 byte order mark left in place, the first key would match nothing in the list.
    if (line.size() >= 3 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    // Cutting at CR as well handles CRLF files: trim_lower keeps a CR, and the value check would
    // then refuse the line. "VSync = On ; note" comes out as "vsync = on".
    const size_t cut = line.find_first_of("#;\r");
    if (cut != std::string_view::npos) line = line.substr(0, cut);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const std::string key = trim_lower(line.substr(0, eq));
    // A second '=' stays in the value, which is then refused.
    const std::string value = trim_lower(line.substr(eq + 1));
    if (!settings_key_allowed(key) || !settings_value_allowed(value)) return;
    report << key << " = " << value << '\n';
}

}  // namespace

void write_settings_lines(std::istream& ini, std::ostream& report) {
    std::string line;
    while (std::getline(ini, line)) summarise_line(line, report);
}

}  // namespace qor::report
