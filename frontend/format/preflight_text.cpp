#include "preflight_text.h"
#include "text_lines.h"

namespace qor::frontend {

std::vector<std::string> parse_library_folders_vdf(std::string_view text) {
    std::vector<std::string> paths;
    for_each_line(text, [&](std::string_view raw) {
        const std::string_view line = without_cr(raw);
        if (line.size() <= 5 || line.find("\"path\"") == std::string_view::npos) return;
        const size_t last = line.rfind('"');
        // The match above guarantees two quotes, so `last` is above zero. The value is what the
        // line's last pair encloses.
        const size_t before = line.rfind('"', last - 1);
        std::string_view value = line.substr(before + 1, last - before - 1);
        std::string path;
        for (size_t i = 0; i < value.size(); ++i) {
            path.push_back(value[i]);
            // Skips the second of two backslashes, so D:\\Games becomes D:\Games and four in a row
            // become two.
            if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') ++i;
        }
        if (!path.empty()) paths.push_back(std::move(path));
    });
    return paths;
}

std::string expected_sha256_from_profile(std::string_view text) {
    constexpr std::string_view key = "\"original_sha256\"";
    size_t at = text.find(key);
    if (at == std::string_view::npos) return {};
    // Steps over the key and one more character, such as the colon; the search then takes the next
    // quoted text.
    at += key.size() + 1;
    if (at > text.size()) return {};
    const size_t open = text.find('"', at);
    if (open == std::string_view::npos) return {};
    const size_t close = text.find('"', open + 1);
    if (close == std::string_view::npos) return {};
    return std::string(text.substr(open + 1, close - open - 1));
}

std::string hex_lower(const uint8_t* bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

bool looks_like_zip_extraction_path(std::wstring_view folder) {
    return (folder.size() >= 20 &&
            folder.find(L"\\appdata\\local\\temp\\") != std::wstring_view::npos) ||
           (folder.size() >= 5 && folder.find(L".zip\\") != std::wstring_view::npos);
}

}  // namespace qor::frontend
