#include "d3d9/json_output.h"

#include <windows.h>

#include <vector>

std::string qor_srw_d3d9_json_escape_wide(const wchar_t* text, int limit) {
    if (text == nullptr || limit <= 0) return {};
    std::vector<char> buffer(static_cast<size_t>(limit));
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer.data(), limit, nullptr, nullptr);
    if (n <= 0) return {};
    return qor_srw_json_escape(QorSRWJsonForm::kUtf8,
                               std::string_view(buffer.data(), static_cast<size_t>(n - 1)));
}
