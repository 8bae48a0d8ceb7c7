// The collector's platform services: report IDs and the active code page.

#include <windows.h>
#include <objbase.h>

#include <stdexcept>

#include "report_collector.h"

namespace qor::bugreport {

std::wstring new_report_id() {
    GUID guid;
    if (FAILED(CoCreateGuid(&guid))) throw std::runtime_error("Cannot create report ID");
    wchar_t text[40];
    // The returned length counts the closing null: a GUID in braces gives 39, so 38 characters are
    // kept.
    const int length = StringFromGUID2(guid, text, 40);
    if (length <= 1) throw std::runtime_error("Cannot format report ID");
    return std::wstring(text, static_cast<size_t>(length - 1));
}

std::string to_active_code_page(const std::wstring& text) {
    // WideCharToMultiByte treats a length of 0 as an error, so empty text returns early.
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    // This call only measures. With an explicit length no closing null is counted, so `out` holds
    // exactly the converted text.
    const int bytes =
        WideCharToMultiByte(CP_ACP, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), size, out.data(), bytes, nullptr, nullptr);
    return out;
}

}  // namespace qor::bugreport
