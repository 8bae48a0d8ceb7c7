#include "paths_ini_text.h"

#include <array>
#include <cstdint>
#include <vector>

#include "core/settings_keys.h"

namespace qor::frontend {

namespace {

struct PathsIniKey {
    std::string_view key;
    std::string_view comment;
    std::string_view second_comment;  // empty: none
    std::string_view default_line;
};

constexpr std::array<PathsIniKey, 8> kPathsIniKeys = {{
    {qor::settings::kDisplayMode,
     "# display_mode = auto | borderless | windowed | fullscreen | vanilla",
     "#   auto: follows the in-game WINDOW MODE option (OFF = borderless, ON = windowed)",
     "display_mode = auto"},
    {qor::settings::kResolution,
     "# resolution = native | 1920x1080 | 2560x1440 | 3413x1920 | 3840x2160 | 3440x1440",
     "#   updated automatically when you confirm it in GRAPHIC OPTIONS -> RESOLUTION",
     "resolution = native"},
    {qor::settings::kVsync, "# vsync = auto | 0 | 1", "", "vsync = auto"},
    {qor::settings::kUltrawide, "# ultrawide = 0 | 1", "", "ultrawide = 0"},
    {qor::settings::kMouseRawInput, "# mouse_raw_input = 0 | 1", "", "mouse_raw_input = 1"},
    {qor::settings::kMouseSensitivity, "# mouse_sensitivity = 1.0", "", "mouse_sensitivity = 1.0"},
    {qor::settings::kFreeCamera, "# free_camera = 0 | 1", "", "free_camera = 1"},
    {qor::settings::kFreeCameraToggleKey, "# free_camera_toggle_key = F1..F12 | 0 | none", "",
     "free_camera_toggle_key = F8"},
}};

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The two lines the front end owns are written without blanks around '='.
std::string key_line(std::string_view key, std::string_view value) {
    std::string line(key);
    line += '=';
    line += value;
    return line;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void append_row(std::vector<std::string>& lines, const PathsIniKey& row) {
    lines.emplace_back(row.comment);
    if (!row.second_comment.empty()) lines.emplace_back(row.second_comment);
    lines.emplace_back(row.default_line);
}

std::string lower_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Each trailing byte carries six bits. 0xE9 takes the second branch: 0xC0 | 3 and 0x80 | 0x29 give
// C3 A9. Surrogates must be replaced before the call, as they would be encoded here like any other
// value.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string utf16_settings_to_utf8(std::string_view content) {
    if (content.size() < 2) return std::string(content);
    const auto b0 = static_cast<unsigned char>(content[0]);
    const auto b1 = static_cast<unsigned char>(content[1]);
    const bool little = b0 == 0xFF && b1 == 0xFE;
    const bool big = b0 == 0xFE && b1 == 0xFF;
    if (!little && !big) return std::string(content);
    constexpr uint32_t kReplacement = 0xFFFD;
    // Reads two bytes, so at + 1 must be inside the content; both callers test that first.
    auto unit_at = [&](size_t at) -> uint32_t {
        const auto lo = static_cast<unsigned char>(content[at + (little ? 0 : 1)]);
        const auto hi = static_cast<unsigned char>(content[at + (little ? 1 : 0)]);
        return static_cast<uint32_t>(hi) << 8 | lo;
    };
    std::string out;
    out.reserve(content.size());
    size_t at = 2;
    while (at + 1 < content.size()) {
        uint32_t unit = unit_at(at);
        at += 2;
        if (unit >= 0xD800 && unit <= 0xDBFF && at + 1 < content.size()) {
            const uint32_t low = unit_at(at);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                at += 2;
                // Each half gives ten bits: D83D DE00 becomes 0x10000 + 0xF400 + 0x200 = 0x1F600.
                // When the second unit is not a low surrogate, `at` stays on it and the next round
                // decodes it by itself.
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                continue;
            }
        }
        // A lone surrogate is no character: marked, not dropped, so the line keeps its place.
        if (unit >= 0xD800 && unit <= 0xDFFF) unit = kReplacement;
        append_utf8(out, unit);
    }
    if (at < content.size()) append_utf8(out, kReplacement);  // an odd last byte
    return out;
}

std::string trim_ascii_space(std::string_view bytes) {
    size_t begin = 0;
    size_t end = bytes.size();
    while (begin < end && is_ascii_space(bytes[begin])) ++begin;
    while (end > begin && is_ascii_space(bytes[end - 1])) --end;
    return std::string(bytes.substr(begin, end - begin));
}

bool has_control_characters(std::string_view bytes) {
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        // The unsigned value matters: where char is signed, UTF-8 bytes from 0x80 up would be
        // negative and count as control characters. A tab counts as one too.
        if (u < 0x20 || u == 0x7F) return true;
    }
    return false;
}

std::string new_paths_ini_text(std::string_view game_dir, std::string_view fps_limit) {
    std::vector<std::string> lines;
    lines.push_back(key_line(qor::settings::kGameDir, game_dir));
    lines.push_back(key_line(qor::settings::kFpsLimit, fps_limit));
    lines.emplace_back();
    lines.emplace_back("# Display options (DX9)");
    for (size_t i = 0; i < 4; ++i) append_row(lines, kPathsIniKeys[i]);
    lines.emplace_back();
    lines.emplace_back("# Camera QoL options (DX9)");
    for (size_t i = 4; i < 8; ++i) append_row(lines, kPathsIniKeys[i]);
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

std::string update_paths_ini_text(std::string_view original, std::string_view game_dir,
                                  std::string_view fps_limit) {
    // A file saved as UTF-16 is rewritten whole as UTF-8 without a mark: appending UTF-8 lines
    // to it would leave a file of two encodings that nothing reads.
    const std::string decoded = utf16_settings_to_utf8(original);
    std::string_view content = decoded;
    const bool crlf = content.empty() || content.find("\r\n") != std::string_view::npos;
    const bool final_newline = content.empty() || content.back() == '\n';
    // The mark belongs to the file, not to its first line: kept in front of whatever that
    // line becomes.
    const bool bom = content.size() >= 3 && content.substr(0, 3) == kBom;
    if (bom) content.remove_prefix(3);

    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size()) {
        size_t nl = content.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.emplace_back(content.substr(start));
            break;
        }
        size_t end = nl;
        if (end > start && content[end - 1] == '\r') --end;
        lines.emplace_back(content.substr(start, end - start));
        start = nl + 1;
    }

    bool have_game_dir = false;
    bool have_fps = false;
    std::array<bool, kPathsIniKeys.size()> have_row{};
    for (std::string& line : lines) {
        const std::string trimmed = trim_ascii_space(line);
        if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';' || trimmed[0] == '[')
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = lower_ascii(trim_ascii_space(std::string_view(line).substr(0, eq)));
        if (key == qor::settings::kGameDir) {
            line = key_line(qor::settings::kGameDir, game_dir);
            have_game_dir = true;
            continue;
        }
        if (key == qor::settings::kFpsLimit) {
            line = key_line(qor::settings::kFpsLimit, fps_limit);
            have_fps = true;
            continue;
        }
        for (size_t i = 0; i < kPathsIniKeys.size(); ++i) {
            if (key == kPathsIniKeys[i].key) {
                have_row[i] = true;
                line.erase(0, line.find_first_not_of(" \t"));
                break;
            }
        }
    }

    if (!have_game_dir) lines.push_back(key_line(qor::settings::kGameDir, game_dir));
    if (!have_fps) lines.push_back(key_line(qor::settings::kFpsLimit, fps_limit));
    bool any_missing = false;
    for (bool present : have_row) any_missing = any_missing || !present;
    if (any_missing) {
        if (!lines.back().empty()) lines.emplace_back();
        for (size_t i = 0; i < kPathsIniKeys.size(); ++i) {
            if (!have_row[i]) append_row(lines, kPathsIniKeys[i]);
        }
    }

    const std::string_view newline = crlf ? "\r\n" : "\n";
    std::string text = bom ? std::string(kBom) : std::string();
    for (size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 < lines.size() || final_newline) text += newline;
    }
    return text;
}

}  // namespace qor::frontend
