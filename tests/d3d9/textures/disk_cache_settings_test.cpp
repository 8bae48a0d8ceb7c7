// The disk texture cache's size limit and folder from the environment's raw values.
#include <gtest/gtest.h>

#include <string>

#include "d3d9/textures/disk_cache_settings.h"

namespace {

constexpr uint64_t kMiB = 1ull << 20;

// Only plain digits count: a suffix, a blank or a sign gives 1024. Numbers are then held to
// 64..8192, so 10 becomes 64 and 20000 becomes 8192.
TEST(DiskCacheSettings, LimitTakesWholeNumbersClampedElseTheDefault) {
    // Thirty-one nines overflow 64 bits and must still clamp to 8192 instead of wrapping.
    // Thirty-two characters are too long to be read and give the default.
    const std::wstring thirty_one(31, L'9'), thirty_two(32, L'1');
    const struct {
        const wchar_t* value;
        uint64_t mib;
    } cases[] = {
        {nullptr, 1024},
        {L"", 1024},
        {L"512", 512},
        {L"10", 64},
        {L"0", 64},
        {L"64", 64},
        {L"8192", 8192},
        {L"20000", 8192},
        {L"512MB", 1024},
        {L" 512", 1024},
        {L"+512", 1024},
        {L"-5", 1024},
        {L"0x100", 1024},
        {thirty_one.c_str(), 8192},
        {thirty_two.c_str(), 1024},
        {L"000100", 100},
    };
    for (const auto& c : cases) {
        // Narrowing each character loses nothing, as the values are ASCII. Null needs its own
        // label because wcslen must not be given a null pointer.
        SCOPED_TRACE(c.value != nullptr ? std::string(c.value, c.value + std::wcslen(c.value))
                                        : "unset");
        EXPECT_EQ(qor_srw_texcache_limit_bytes(c.value), c.mib * kMiB);
    }
}

TEST(DiskCacheSettings, FolderFromTheVariableElseBesideTheExecutable) {
    // 1039 characters is the longest value accepted. At 1040 the variable falls back to the
    // module's folder, and a module path of that length gives no folder at all.
    const std::wstring longest(1039, L'a'), too_long(1040, L'a');
    const wchar_t* game = L"C:\\Games\\Tarn\\game.exe";
    // The module's file name is replaced and the rest kept as it stands, forward slashes included.
    const std::wstring beside = L"C:\\Games\\Tarn\\runtime-data\\tex-cache";
    const struct {
        const char* what;
        const wchar_t* dir;
        const wchar_t* module;
        std::wstring folder;
    } cases[] = {
        {"plain value", L"D:\\cache", game, L"D:\\cache"},
        {"trailing separators", L"D:\\cache\\\\", game, L"D:\\cache"},
        {"trailing slashes", L"D:/cache//", game, L"D:/cache"},
        {"only separators", L"\\/\\", game, beside},
        {"empty value", L"", game, beside},
        {"unset", nullptr, game, beside},
        {"1039 characters", longest.c_str(), game, longest},
        {"1040 characters", too_long.c_str(), game, beside},
        {"module with slashes", nullptr, L"C:/Games/game.exe",
         L"C:/Games\\runtime-data\\tex-cache"},
        {"module without a separator", nullptr, L"game.exe", L""},
        {"module too long", nullptr, too_long.c_str(), L""},
        {"no module", nullptr, nullptr, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(qor_srw_texcache_folder_for(c.dir, c.module) == c.folder);
    }
}

}  // namespace
