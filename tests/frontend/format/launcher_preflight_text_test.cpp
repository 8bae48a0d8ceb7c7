/*
 * Compares pure text functions with exact expected strings: the launcher batch file and its
 * percent escaping, then the parsers and path test used before a build. Nothing here touches the
 * disk, so every input is spelled out in the test.
 */
#include <gtest/gtest.h>

#include "format/launcher_text.h"
#include "format/preflight_text.h"

using namespace qor::frontend;

TEST(LauncherText, FiveLinesWithPercentDoubled) {
    // The folder's percent signs are doubled because cmd would otherwise expand %PATH% when the
    // batch runs; those around QOR_SRW_FPS_LIMIT and in %~dp0 stay single, as they must expand.
    EXPECT_EQ(launcher_text("C:\\Jogos\\Ação 100%\\%PATH%", "120"),
              "@echo off\r\n"
              "chcp 65001 >nul\r\n"
              "set \"QOR_SRW_GAME_DIRECTORY=C:\\Jogos\\Ação 100%%\\%%PATH%%\"\r\n"
              "if \"%QOR_SRW_FPS_LIMIT%\"==\"\" set \"QOR_SRW_FPS_LIMIT=120\"\r\n"
              "start \"\" \"%~dp0qor_x64.exe\"\r\n");
    // Pairs that are already doubled are doubled again, three signs giving six, so text must be
    // escaped exactly once.
    EXPECT_EQ(escape_batch_percent("%%x%"), "%%%%x%%");
}

TEST(PreflightText, LibraryFoldersVdf) {
    const std::string vdf =
        "\"libraryfolders\"\r\n{\r\n\t\"0\"\r\n\t{\r\n"
        "\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\r\n"
        "\t\t\"label\"\t\t\"\"\r\n"
        "\t}\r\n"
        "\t\t\"path\"\t\t\"D:\\\\Biblioteca ção\\\\\\\\Jogos\"\n"
        "\"path\"\"\"\n"      // empty value: skipped
        "\"path\"\n"          // six bytes, longer than 5: the word itself
        "path \"E:\\\\x\"\n"  // no quoted key
        "\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\n";  // duplicates kept
    // One level of backslash escaping is undone: four backslashes in the file come back as two.
    // Results keep file order.
    EXPECT_EQ(
        parse_library_folders_vdf(vdf),
        (std::vector<std::string>{"C:\\Program Files (x86)\\Steam", "D:\\Biblioteca ção\\\\Jogos",
                                  "path", "C:\\Program Files (x86)\\Steam"}));
}

TEST(PreflightText, ExpectedHashFromProfile) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"{\"id\": 819, \"original_sha256\": \"abc123\"}", "abc123"},
        {"{\"original_sha256\":\"ABCDEF\"}", "ABCDEF"},  // as written, not lower-cased
        {"{\"original_sha256\"  :  \"x y\"}", "x y"},
        {"{\"sha256\": \"abc\"}", ""},
        {"{\"original_sha256\": \"unterminated", ""},
        {"{\"original_sha256\"", ""},
        {"", ""},
    };
    // Malformed or absent input gives an empty string, not an error.
    for (const Case& c : cases) EXPECT_EQ(expected_sha256_from_profile(c.in), c.out) << c.in;
}

TEST(PreflightText, HexAndZipFolderLook) {
    const uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(hex_lower(bytes, 4), "000fa5ff");
    EXPECT_TRUE(looks_like_zip_extraction_path(L"c:\\users\\u\\appdata\\local\\temp\\x\\app"));
    EXPECT_TRUE(looks_like_zip_extraction_path(L"c:\\d\\pack.zip\\app"));
    EXPECT_FALSE(looks_like_zip_extraction_path(L"c:\\games\\qor"));
    // The same archive name matches only with a folder below it.
    EXPECT_FALSE(looks_like_zip_extraction_path(L"c:\\d\\pack.zip"));
}
