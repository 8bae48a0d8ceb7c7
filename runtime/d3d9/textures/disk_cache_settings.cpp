/*
 * Turns raw setting strings into a byte limit and a folder path, falling back to a default or to
 * the program's own folder when a value is unusable.
 */
#include "d3d9/textures/disk_cache_settings.h"

#include <cwchar>

namespace {

constexpr size_t kMaxPath = 1039;

bool separator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

uint64_t qor_srw_texcache_limit_bytes(const wchar_t* mb_value) noexcept {
    uint64_t mib = kQorSRWTexDiskCacheDefaultMiB;
    const size_t length = mb_value != nullptr ? std::wcslen(mb_value) : 0;
    if (length >= 1 && length <= 31) {
        uint64_t value = 0;
        bool digits = true;
        for (size_t i = 0; i < length && digits; ++i) {
            const wchar_t c = mb_value[i];
            digits = c >= L'0' && c <= L'9';
            // Saturate: anything that large is clamped to the top anyway.
            if (digits && value < 1000000) value = value * 10 + static_cast<uint64_t>(c - L'0');
        }
        // So "32" gives 64 MiB, "9000" gives 8192, and "12a" keeps the default.
        if (digits) mib = value < 64 ? 64 : value > 8192 ? 8192 : value;
    }
    return mib << 20;
}

std::wstring qor_srw_texcache_folder_for(const wchar_t* dir_value, const wchar_t* module_path) {
    if (dir_value != nullptr) {
        size_t length = std::wcslen(dir_value);
        if (length >= 1 && length <= kMaxPath) {
            while (length > 0 && separator(dir_value[length - 1])) --length;
            // A value made only of separators ends up empty and falls through to the module path.
            if (length > 0) return std::wstring(dir_value, length);
        }
    }
    if (module_path == nullptr) return {};
    const size_t length = std::wcslen(module_path);
    if (length < 1 || length > kMaxPath) return {};
    size_t cut = length;
    while (cut > 0 && !separator(module_path[cut - 1])) --cut;
    // Without a separator there is no folder to take. Otherwise "C:\game\app.exe" gives
    // "C:\game\runtime-data\tex-cache".
    if (cut == 0) return {};
    return std::wstring(module_path, cut - 1) + L"\\runtime-data\\tex-cache";
}
