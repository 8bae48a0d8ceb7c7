#include "d3d9/json_output.h"

#include <windows.h>

#include <vector>

std::string qor_srw_d3d9_json_escape(std::string_view utf8) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(utf8.size() + 8);
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string qor_srw_d3d9_json_escape_wide(const wchar_t* text, int limit) {
    if (text == nullptr || limit <= 0) return {};
    std::vector<char> buffer(static_cast<size_t>(limit));
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer.data(), limit, nullptr, nullptr);
    if (n <= 0) return {};
    return qor_srw_d3d9_json_escape(std::string_view(buffer.data(), static_cast<size_t>(n - 1)));
}
