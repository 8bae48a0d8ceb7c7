// The disk texture cache across processes: a large image decoded in one run is served from its
// `.qortex` file in the next, with the same levels.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "child_process.h"
#include "temp_dir.h"

namespace {

ChildResult run(const std::string& mode,
                const std::vector<std::pair<std::wstring, std::wstring>>& env) {
    ChildOptions options;
    options.timeout_ms = 60000;
    options.environment = env;
    return run_child(quoted(test_bin_dir() + L"texture_cache_child.exe") + L" " +
                         std::wstring(mode.begin(), mode.end()),
                     options);
}

TEST(D3dxTextureDiskCache, ASecondProcessIsServedFromTheFile) {
    TempDir dir(L"texproc");
    ASSERT_TRUE(dir.make_dir(L"cache"));
    // Trailing separators are dropped from the folder.
    const std::wstring folder = dir.path() + L"cache";
    const std::vector<std::pair<std::wstring, std::wstring>> env = {
        {L"QOR_SRW_TEX_DISK_CACHE_DIR", folder + L"\\\\"},
        {L"QOR_SRW_TEX_DISK_CACHE", L""},
        {L"QOR_SRW_TEX_CACHE", L""}};
    const ChildResult first = run("first", env);
    ASSERT_TRUE(first.started);
    ASSERT_EQ(first.exit_code, 0u) << first.output;
    // "fast_img 9 <sum>\ncache_img 9 <sum>\nwritten 1\n"
    const size_t sum_at = first.output.find(' ', first.output.find(' ') + 1);
    ASSERT_NE(sum_at, std::string::npos) << first.output;
    const std::string sum = first.output.substr(sum_at, first.output.find('\n') - sum_at);
    EXPECT_EQ(first.output, "fast_img 9" + sum + "\ncache_img 9" + sum + "\nwritten 1\n");
    const std::vector<std::wstring> files = dir.list(L"cache", L"*");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].size(), 16 + 1 + 16 + 1 + 8 + 1 + 8 + 7u);
    EXPECT_EQ(files[0].substr(34, 17), L"00040012_00000000");
    EXPECT_EQ(read_file_bytes(folder + L"\\" + files[0]).size(), 64u + 349524u);

    const ChildResult second = run("second", env);
    ASSERT_EQ(second.exit_code, 0u) << second.output;
    EXPECT_EQ(second.output, "disk_img 9" + sum + "\ncache_img 9" + sum + "\n");

    // A file gone bad is deleted, the image decoded again and the file written anew.
    const std::wstring path = folder + L"\\" + files[0];
    std::string bad = read_file_bytes(path);
    bad[0] = 'X';
    ASSERT_TRUE(dir.write(L"cache\\" + files[0], bad));
    const ChildResult again = run("first", env);
    ASSERT_EQ(again.exit_code, 0u) << again.output;
    EXPECT_EQ(again.output, "fast_img 9" + sum + "\ncache_img 9" + sum + "\nwritten 1\n");
    EXPECT_EQ(read_file_bytes(path).substr(0, 4), "QORT");

    // With the disk switch off the file is neither read nor written.
    std::vector<std::pair<std::wstring, std::wstring>> off = env;
    off[1].second = L"0";
    const ChildResult third = run("second", off);
    ASSERT_EQ(third.exit_code, 0u) << third.output;
    EXPECT_EQ(third.output, "fast_img 9" + sum + "\ncache_img 9" + sum + "\n");
}

}  // namespace
