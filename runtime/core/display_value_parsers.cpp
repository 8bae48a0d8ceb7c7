/*
 * Turns display setting texts into numbers. The mode, renderer and resolution parsers first bring
 * their input to one form through the trimming and lowering function, then compare it with fixed
 * words; the yes/no parser compares the text as it stands. Outputs are written only on success, so
 * a caller's earlier value survives a false return. No mutable state is shared, so the calls have
 * no required order.
 */
#include "core/display_value_parsers.h"

#include <algorithm>

namespace {

// The range from tab to carriage return also takes in line feed, vertical tab and form feed; no
// locale is consulted.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr uint32_t kMinWidth = 640, kMaxWidth = 15360;
constexpr uint32_t kMinHeight = 480, kMaxHeight = 8640;

// Blanks, digits, blanks and nothing else; a value beyond 32 bits saturates (it is clamped
// afterwards anyway).
bool parse_side(std::string_view text, uint32_t* value) {
    size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    const size_t digits_start = i;
    uint64_t v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Capping at each digit keeps v * 10 + 9 far inside 64 bits however long the run is:
        // 4294967296 ends as 4294967295.
        v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(text[i] - '0'), 0xFFFFFFFFull);
        ++i;
    }
    // A side without digits is refused, so "x1080" and "1920x" fail.
    if (i == digits_start) return false;
    while (i < text.size() && is_space(text[i])) ++i;
    if (i != text.size()) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

std::string qor_srw_display_trim_lower(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && is_space(text[begin])) ++begin;
    while (end > begin && is_space(text[end - 1])) --end;
    std::string out(text.substr(begin, end - begin));
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool qor_srw_display_parse_mode(std::string_view text, int32_t* mode) {
    const std::string v = qor_srw_display_trim_lower(text);
    struct Word {
        const char* text;
        int32_t mode;
    };
    static constexpr Word kWords[] = {
        {"vanilla", 0}, {"off", 0},        {"none", 0},
        {"0", 0},       {"borderless", 1}, {"borderless_fullscreen", 1},
        {"1", 1},       {"windowed", 2},   {"window", 2},
        {"2", 2},       {"fullscreen", 3}, {"exclusive", 3},
        {"3", 3},       {"auto", 4},       {"4", 4},
    };
    for (const Word& w : kWords) {
        if (v == w.text) {
            *mode = w.mode;
            return true;
        }
    }
    return false;
}

bool qor_srw_display_parse_renderer(std::string_view text, int32_t* renderer) {
    const std::string v = qor_srw_display_trim_lower(text);
    if (v == "dx9" || v == "d3d9") {
        *renderer = 0;
        return true;
    }
    if (v == "dx12" || v == "d3d12") {
        *renderer = 1;
        return true;
    }
    return false;
}

bool qor_srw_display_parse_resolution(std::string_view text, uint32_t* width, uint32_t* height) {
    const std::string v = qor_srw_display_trim_lower(text);
    if (v.empty()) return false;
    if (v == "native" || v == "auto" || v == "desktop" || v == "0" || v == "0x0") {
        *width = 0;
        *height = 0;
        return true;
    }
    // Only the first separator splits the text. A second one stays in the height part, where
    // parse_side refuses it: "1920x1080x60" fails, while "1920 x 1080" passes.
    const size_t sep = v.find_first_of("x*");
    if (sep == std::string::npos) return false;
    uint32_t w = 0, h = 0;
    if (!parse_side(std::string_view(v).substr(0, sep), &w) ||
        !parse_side(std::string_view(v).substr(sep + 1), &h)) {
        return false;
    }
    // Zero has to be tested before the clamp, which would raise it to 640 or 480. "0x1080" gives 0
    // x 0, "320x200" gives 640 x 480.
    if (w == 0 || h == 0) {
        *width = 0;
        *height = 0;
    } else {
        *width = std::clamp(w, kMinWidth, kMaxWidth);
        *height = std::clamp(h, kMinHeight, kMaxHeight);
    }
    return true;
}

bool qor_srw_display_parse_bool(std::string_view text, bool* value) {
    if (text == "1" || text == "true" || text == "yes" || text == "on") {
        *value = true;
        return true;
    }
    if (text == "0" || text == "false" || text == "no" || text == "off") {
        *value = false;
        return true;
    }
    return false;
}
