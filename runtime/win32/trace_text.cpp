#include "win32/trace_text.h"

#include <cstdio>

namespace {

constexpr size_t kTracedCharsMax = 512;

void append_escaped(std::string& out, unsigned code) {
    if (code == '\\' || code == '"') {
        out += '\\';
        out += static_cast<char>(code);
    } else if (code < 0x20 || code > 0x7E) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\u%04x", code);
        out += hex;
    } else {
        out += static_cast<char>(code);
    }
}

template <typename Char, typename Unsigned>
std::string escape(const Char* text) {
    std::string out;
    if (text == nullptr) return out;
    for (size_t i = 0; i < kTracedCharsMax && text[i] != 0; ++i)
        append_escaped(out, static_cast<Unsigned>(text[i]));
    return out;
}

}  // namespace

std::string qor_srw_win_trace_escape_a(const char* text) { return escape<char, unsigned char>(text); }
std::string qor_srw_win_trace_escape_w(const wchar_t* text) { return escape<wchar_t, unsigned short>(text); }
