// Settings summary and trim-and-lower-case: only allowed keys with plain values reach a report.

#include <gtest/gtest.h>

#include <sstream>

#include "report_text.h"

using namespace qor::report;

namespace {

// Runs the report writer over in-memory streams, so the tests compare the whole output, including
// the newline after the last entry.
std::string summarise(const std::string& ini) {
    std::istringstream in(ini);
    std::ostringstream out;
    write_settings_lines(in, out);
    return out.str();
}

TEST(ReportSettingsSummary, TrimLower) {
    const std::pair<const char*, const char*> cases[] = {
        {"  AbC\t", "abc"},         {"\t \t", ""}, {"", ""}, {"A B", "a b"},
        {"\rX\v", "\rx\v"},          // only blanks and tabs are trimmed
        {"\xC3\x89Z", "\xC3\x89z"},  // bytes outside A-Z unchanged
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(trim_lower(text), expected) << text;
}

// Pins the length limit at both sides: 32 characters pass and 33 fail, as does an empty value.
// Each string in the loop holds one refused character, and an upper-case letter is among them, so
// a value has to be lower-cased before this check.
TEST(ReportSettingsSummary, ValueCheck) {
    EXPECT_TRUE(settings_value_allowed("2560x1440"));
    EXPECT_TRUE(settings_value_allowed("+1.5e-3_x"));
    EXPECT_TRUE(settings_value_allowed(std::string(32, 'a')));
    EXPECT_FALSE(settings_value_allowed(std::string(33, 'a')));
    EXPECT_FALSE(settings_value_allowed(""));
    for (const char* bad : {"a b", "c:", "a/b", "a\\b", "A", "a=b", "a\tb", "\xC3\xA9"}) {
        EXPECT_FALSE(settings_value_allowed(bad)) << bad;
    }
}

TEST(ReportSettingsSummary, KeepsAllowedKeysWithPlainValuesInFileOrder) {
    // Each line exercises one rule: CRLF endings, comments after '#' or ';', tabs around '=',
    // upper-case keys, section headings, a byte order mark at the start and again in mid-file, and
    // a last line without a newline.
    const std::string ini =
        "\xEF\xBB\xBF"
        "renderer = dx9\r\n"
        "game_dir = C:\\Users\\bob\\Games\\VORANTH KELDRIX\r\n"
        "Resolution = 2560X1440 # native\n"
        "display_mode = borderless window\n"
        "  FPS_LIMIT\t=\t144  \n"
        "vsync=ON;comment\n"
        "# resolution = 1x1\n"
        "[display]\n"
        "ultrawide\n"
        "mouse_sensitivity = " +
        std::string(33, '1') +
        "\n"
        "mouse_sensitivity = " +
        std::string(32, '1') +
        "\n"
        "\xEF\xBB\xBF"
        "free_camera = 1\n"
        "free_camera_toggle_key = f8\n"
        "unknown_key = 1\n"
        "fps_limit = \n"
        "nvidia_reflex = a=b\n"
        "mouse_raw_input = c:\\x\n"
        "free_camera = 0";
    // A refused value drops its whole line, so the 33-digit sensitivity vanishes while the
    // 32-digit one stays. Repeated keys are not merged: free_camera appears twice, in file order.
    EXPECT_EQ(summarise(ini),
              "renderer = dx9\n"
              "resolution = 2560x1440\n"
              "fps_limit = 144\n"
              "vsync = on\n"
              "mouse_sensitivity = " +
                  std::string(32, '1') +
                  "\n"
                  "free_camera = 1\n"
                  "free_camera_toggle_key = f8\n"
                  "free_camera = 0\n");
}

}  // namespace
