/*
 * Turns raw settings bytes into typed values. The splitter drops a leading byte-order mark and
 * gives its sink whole lines; the INI reader cuts a line into a lower-case key and a value without
 * its comment, then stores it by key. Numbers and switches that do not parse leave the earlier
 * setting in place. The reader's finish must follow the last line, because separately given width
 * and height are held back until then. The game folder line has its own parser with gentler
 * trimming.
 */
#include "core/settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>

#include "core/display_value_parsers.h"
#include "core/settings_keys.h"

namespace {

// The range from tab to CR also takes in LF, vertical tab and form feed, whatever the locale.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

template <typename Pred>
std::string trim_with(std::string_view text, Pred drop) {
    size_t begin = 0, end = text.size();
    while (begin < end && drop(text[begin])) ++begin;
    while (end > begin && drop(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

// Length of the longest prefix that is a decimal number:
// [sign] (digits [. [digits]] | . digits) [(e|E) [sign] digits].
size_t decimal_prefix(std::string_view s) {
    const size_t n = s.size();
    size_t i = 0;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t int_digits = 0;
    while (i < n && is_digit(s[i])) ++i, ++int_digits;
    size_t frac_digits = 0;
    // The point counts only with a digit on either side: "5." and ".5" are numbers, "." is not.
    if (i < n && s[i] == '.') {
        size_t j = i + 1;
        while (j < n && is_digit(s[j])) ++j, ++frac_digits;
        if (int_digits + frac_digits > 0) i = j;
    }
    if (int_digits + frac_digits == 0) return 0;
    // An exponent without digits is left out of the prefix: "2e+" yields length 1, the number 2.
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
        size_t exp_digits = 0;
        while (j < n && is_digit(s[j])) ++j, ++exp_digits;
        if (exp_digits > 0) i = j;
    }
    return i;
}

// Converts exactly a text that decimal_prefix accepted in full.
template <typename T>
bool convert_decimal(std::string_view number, T* value) {
    // from_chars accepts a leading minus but no plus.
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    T v{};
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), v,
                                              std::chars_format::general);
    // Out-of-range numbers such as "1e999" fail here, and the caller's value stays untouched.
    if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(v)) {
        return false;
    }
    *value = v;
    return true;
}

bool is_one_of(const std::string& value, std::initializer_list<const char*> words) {
    for (const char* w : words) {
        if (value == w) return true;
    }
    return false;
}

// "1"/"on"/"true" -> 1, "0"/"off"/"false" -> 0.
bool parse_switch(const std::string& value, uint8_t* out) {
    const std::string v = qor_srw_config_ascii_lower(value);
    if (is_one_of(v, {"1", "on", "true"})) {
        *out = 1;
        return true;
    }
    if (is_one_of(v, {"0", "off", "false"})) {
        *out = 0;
        return true;
    }
    return false;
}

bool parse_toggle_key(const std::string& value, uint32_t* vk) {
    const std::string v = qor_srw_config_ascii_lower(value);
    if (is_one_of(v, {"0", "none", "off", "false"})) {
        *vk = 0;
        return true;
    }
    if (v.size() < 2 || v[0] != 'f') return false;
    unsigned n = 0;
    for (size_t i = 1; i < v.size(); ++i) {
        if (!is_digit(v[i])) return false;
        n = n * 10 + static_cast<unsigned>(v[i] - '0');
        // Checked at each digit, so a long run of digits cannot overflow n.
        if (n > 12) return false;
    }
    // F1 to F12 have consecutive virtual-key codes from 0x70, so "F10" becomes 0x70 + 10 - 1 =
    // 0x79.
    if (n < 1) return false;
    *vk = 0x70 + n - 1;
    return true;
}

}  // namespace

std::string qor_srw_config_trim(std::string_view text) { return trim_with(text, is_space); }

// Cuts at the first # or ; wherever it stands; quotes do not protect it.
std::string qor_srw_config_strip_comment(std::string_view text) {
    const size_t cut = text.find_first_of("#;");
    return qor_srw_config_trim(cut == std::string_view::npos ? text : text.substr(0, cut));
}

std::string qor_srw_config_ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string qor_srw_paths_trim_blanks(std::string_view text) { return trim_with(text, is_blank); }

// Leading space and trailing text are tolerated: " 60fps" gives 60.
bool qor_srw_config_parse_double_prefix(std::string_view text, double* value) {
    size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    text.remove_prefix(i);
    const size_t length = decimal_prefix(text);
    return length > 0 && convert_decimal(text.substr(0, length), value);
}

// The whole text must be the number, so "1.5x" and " 1.5" are both refused.
bool qor_srw_config_parse_float_exact(std::string_view text, float* value) {
    return !text.empty() && decimal_prefix(text) == text.size() && convert_decimal(text, value);
}

// Reads a leading integer and ignores what follows: "1920px" gives 1920. A minus wraps modulo
// 2^32, so "-1" gives 0xFFFFFFFF; a magnitude beyond 32 bits gives 0xFFFFFFFF with either sign.
bool qor_srw_config_parse_u32_prefix(std::string_view text, uint32_t* value) {
    size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const size_t digits_start = i;
    uint64_t magnitude = 0;
    bool overflow = false;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
        if (magnitude > 0xFFFFFFFFull) {
            overflow = true;
            // Clamping keeps the next multiplication by ten well inside 64 bits, however many
            // digits follow.
            magnitude = 0xFFFFFFFFull;
        }
    }
    if (i == digits_start) return false;
    const uint32_t m = static_cast<uint32_t>(magnitude);
    *value = overflow ? 0xFFFFFFFFu : (negative ? 0u - m : m);
    return true;
}

void QorSRWIniReader::line(std::string_view text) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    const std::string t = qor_srw_config_trim(text);
    // Section headers are skipped like comments, so a key counts the same in any section.
    if (t.empty() || t[0] == '#' || t[0] == ';' || t[0] == '[') return;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) return;
    // " Key = 60 ; note" arrives as "key" and "60". Since the key is lowered, the names it is
    // compared with must be in lower case.
    apply(qor_srw_config_ascii_lower(qor_srw_config_trim(std::string_view(t).substr(0, eq))),
          qor_srw_config_strip_comment(std::string_view(t).substr(eq + 1)));
}

void QorSRWIniReader::apply(const std::string& key, const std::string& value) {
    using namespace qor::settings;
    QorSRWIniSettings& s = settings_;
    if (key == kFpsLimit) {
        double v = 0;
        // Zero is accepted; a negative limit changes neither the value nor its set flag.
        if (qor_srw_config_parse_double_prefix(value, &v) && !(v < 0)) {
            s.fps_limit = v;
            s.fps_limit_set = 1;
        }
    } else if (key == kRenderer) {
        qor_srw_display_parse_renderer(value, &s.renderer);
    } else if (key == kDisplayMode) {
        qor_srw_display_parse_mode(value, &s.display_mode);
    } else if (key == kResolution) {
        // A valid combined resolution discards halves read before it, so that finish cannot
        // overwrite it with them.
        if (qor_srw_display_parse_resolution(value, &s.width, &s.height)) {
            pending_width_.reset();
            pending_height_.reset();
        }
    } else if (key == kResolutionWidth || key == kResolutionHeight) {
        uint32_t v = 0;
        if (qor_srw_config_parse_u32_prefix(value, &v)) {
            (key == kResolutionWidth ? pending_width_ : pending_height_) = v;
        }
    } else if (key == kVsync) {
        const std::string v = qor_srw_config_ascii_lower(value);
        if (is_one_of(v, {"auto", "-1"})) {
            s.vsync = -1;
        } else if (is_one_of(v, {"0", "off", "false"})) {
            s.vsync = 0;
        } else if (is_one_of(v, {"1", "on", "true"})) {
            s.vsync = 1;
        }
    } else if (key == kUltrawide) {
        parse_switch(value, &s.ultrawide);
    } else if (key == kMouseRawInput) {
        parse_switch(value, &s.mouse_raw_input);
    } else if (key == kFreeCamera) {
        parse_switch(value, &s.free_camera);
    } else if (key == kMouseSensitivity) {
        float v = 0;
        if (qor_srw_config_parse_float_exact(value, &v)) s.mouse_sensitivity = v;
    } else if (key == kFreeCameraToggleKey) {
        parse_toggle_key(value, &s.free_camera_toggle_vk);
    }
}

// Applies width and height only as a pair; one alone leaves the resolution as it was. A pair
// completed after a combined resolution line replaces it.
void QorSRWIniReader::finish() {
    if (pending_width_ && pending_height_) {
        settings_.width = *pending_width_;
        settings_.height = *pending_height_;
    }
}

// Returns nullopt when the line does not set the folder, but an empty string when the key is there
// without a value.
std::optional<std::string> qor_srw_paths_game_dir_value(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string t = qor_srw_paths_trim_blanks(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') return std::nullopt;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) return std::nullopt;
    const std::string key =
        qor_srw_config_ascii_lower(qor_srw_paths_trim_blanks(std::string_view(t).substr(0, eq)));
    if (key != qor::settings::kGameDir) return std::nullopt;
    // No comment is cut off here, since # and ; are legal in folder names.
    std::string value = qor_srw_paths_trim_blanks(std::string_view(t).substr(eq + 1));
    // Removes one pair of quotes and keeps blanks inside them; a single quote character stays as
    // it is.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

void QorSRWLineSplitter::feed(std::string_view bytes) {
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    // The mark may be spread over several chunks, so up to three first bytes are collected before
    // deciding. A chunk of just EF waits; a first chunk "ab" cannot begin the mark and goes on at
    // once.
    if (!head_done_) {
        const size_t take = std::min(kBom.size() - head_.size(), bytes.size());
        head_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (head_.size() < kBom.size() && kBom.substr(0, head_.size()) == head_) return;
        head_done_ = true;
        // Held bytes that are not the mark are text and must go in before the rest of the chunk.
        if (head_ != kBom) split(head_);
        head_.clear();
    }
    split(bytes);
}

void QorSRWLineSplitter::finish() {
    // An input that ends while its first bytes still wait, such as a lone EF, has them treated as
    // text.
    if (!head_done_) {
        head_done_ = true;
        if (head_ != "\xEF\xBB\xBF") split(head_);
        head_.clear();
    }
    // A last line without LF is delivered if it has text; empty lines ended by LF reach the sink
    // from split.
    if (!overlong_ && !line_.empty()) sink_(line_);
    line_.clear();
    overlong_ = false;
}

void QorSRWLineSplitter::split(std::string_view bytes) {
    for (;;) {
        const size_t lf = bytes.find('\n');
        // The unfinished tail stays in line_, so the next chunk continues the same line.
        if (lf == std::string_view::npos) {
            append(bytes);
            return;
        }
        append(bytes.substr(0, lf));
        // The text handed over is cleared right after the call, so a sink that keeps it must copy
        // it.
        if (!overlong_) sink_(line_);
        line_.clear();
        overlong_ = false;
        bytes.remove_prefix(lf + 1);
    }
}

void QorSRWLineSplitter::append(std::string_view part) {
    if (overlong_) return;
    // A line of exactly kMaxLine bytes is kept. A longer one is dropped whole, not shortened, and
    // the flag discards its remaining pieces until the next LF.
    if (line_.size() + part.size() > kMaxLine) {
        overlong_ = true;
        line_.clear();
        return;
    }
    line_.append(part);
}
