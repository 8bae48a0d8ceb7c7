#pragma once
// Walking text line by line (LF-separated; a line keeps any CR it ends with).

#include <string_view>

namespace qor::frontend {

template <typename Fn>
void for_each_line(std::string_view text, Fn&& fn) {
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        fn(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        start = nl == std::string_view::npos ? text.size() : nl + 1;
    }
}

inline std::string_view without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace qor::frontend
