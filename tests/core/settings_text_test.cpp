// Reading qor_x64_paths.ini text: keys, values, defaults and the line reader. No system calls,
// so it also runs natively under the sanitizers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/display_value_parsers.h"
#include "core/settings.h"

namespace {

// Runs text through the splitter into the line reader and returns the settings it filled.
// splitter.finish() must precede reader.finish(), because it is what delivers a last line that has
// no LF.
QorSRWIniSettings parse(const std::string& text) {
    QorSRWIniSettings settings;
    QorSRWIniReader reader(settings);
    QorSRWLineSplitter splitter([&](std::string_view line) { reader.line(line); });
    splitter.feed(text);
    splitter.finish();
    reader.finish();
    return settings;
}

struct IniCase {
    const char* why;
    // A std::string rather than a C string, because one case contains a NUL byte and passes its
    // length, 16, explicitly.
    std::string text;
    // A plain function pointer, so the lambdas in the table cannot capture anything; they see just
    // the parsed settings.
    void (*check)(const QorSRWIniSettings&);
};

TEST(SettingsText, EmptyTextGivesTheDefaults) {
    const QorSRWIniSettings s = parse("");
    EXPECT_EQ(s.renderer, 0);
    EXPECT_EQ(s.display_mode, 0);
    EXPECT_EQ(s.width, 0u);
    EXPECT_EQ(s.height, 0u);
    // -1 is distinct from both off (0) and on (1), so a file that does not mention vsync can be
    // recognised.
    EXPECT_EQ(s.vsync, -1);
    EXPECT_EQ(s.ultrawide, 0);
    EXPECT_EQ(s.mouse_raw_input, 1);
    EXPECT_EQ(s.mouse_sensitivity, 1.0f);
    EXPECT_EQ(s.free_camera, 1);
    // The Windows virtual-key code of F8. The function keys are consecutive from F1 = 0x70, which
    // makes F12 0x7B in the cases further down.
    EXPECT_EQ(s.free_camera_toggle_vk, 0x77u);
    EXPECT_EQ(s.fps_limit, 60.0);
    // Separates a limit that was read from the text from the default of 60, which the value alone
    // could not do.
    EXPECT_EQ(s.fps_limit_set, 0);
    EXPECT_EQ(s.ini_found, 0);
}

TEST(SettingsText, KeysAndValues) {
    const IniCase cases[] = {
        {"mixed-case key, blanks and a trailing comment",
         "  Display_Mode =  Borderless   # chosen by hand\n",
         [](const QorSRWIniSettings& s) { EXPECT_EQ(s.display_mode, 1); }},
        {"a ';' comment is cut off too", "FPS_LIMIT=75;x\n",
         [](const QorSRWIniSettings& s) { EXPECT_EQ(s.fps_limit, 75.0); }},
        {"fps_limit followed by letters", "fps_limit = 90fps\n",
         [](const QorSRWIniSettings& s) {
             // The leading number counts and the letters after it are ignored, so 90fps gives 90.
             // mouse_sensitivity is stricter and refuses such a value.
             EXPECT_EQ(s.fps_limit, 90.0);
             EXPECT_EQ(s.fps_limit_set, 1);
         }},
        {"a negative fps_limit is not taken", "fps_limit = -30\n",
         [](const QorSRWIniSettings& s) {
             // A refused value leaves both the default and the flag as they were.
             EXPECT_EQ(s.fps_limit, 60.0);
             EXPECT_EQ(s.fps_limit_set, 0);
         }},
        {"fps_limit 0 means no limit and is taken", "fps_limit = 0\n",
         [](const QorSRWIniSettings& s) {
             // Zero is a valid setting here, so the flag must be raised just as for a positive
             // limit.
             EXPECT_EQ(s.fps_limit, 0.0);
             EXPECT_EQ(s.fps_limit_set, 1);
         }},
        {"section lines are skipped, the keys after them count", "[Display]\nvsync = On\n",
         [](const QorSRWIniSettings& s) { EXPECT_EQ(s.vsync, 1); }},
        {"vsync words", "vsync = off\n", [](const QorSRWIniSettings& s) { EXPECT_EQ(s.vsync, 0); }},
        {"an unknown vsync value leaves it", "vsync = 0\nvsync = 2\n",
         [](const QorSRWIniSettings& s) { EXPECT_EQ(s.vsync, 0); }},
        {"switches", "ultrawide = TRUE\nmouse_raw_input = off\nfree_camera = 0\n",
         [](const QorSRWIniSettings& s) {
             EXPECT_EQ(s.ultrawide, 1);
             EXPECT_EQ(s.mouse_raw_input, 0);
             EXPECT_EQ(s.free_camera, 0);
         }},
        {"a switch word it does not know leaves the switch", "free_camera = yes\n",
         [](const QorSRWIniSettings& s) { EXPECT_EQ(s.free_camera, 1); }},
        {"renderer", "renderer = D3D12\n",
         [](const QorSRWIniSettings& s) { EXPECT_EQ(s.renderer, 1); }},
        {"an unknown renderer leaves dx9", "renderer = vulkan\n",
         [](const QorSRWIniSettings& s) { EXPECT_EQ(s.renderer, 0); }},
        {"resolution line, clamped by the display parser", "resolution = 100x100\n",
         [](const QorSRWIniSettings& s) {
             // Each side is raised to its minimum separately: width 100 becomes 640 and height 100
             // becomes 480.
             EXPECT_EQ(s.width, 640u);
             EXPECT_EQ(s.height, 480u);
         }},
        {"resolution_width alone changes nothing", "resolution_width = 2560\n",
         [](const QorSRWIniSettings& s) {
             // The width takes effect only together with a height; on its own it leaves both sides
             // at 0.
             EXPECT_EQ(s.width, 0u);
             EXPECT_EQ(s.height, 0u);
         }},
        {"width and height after a resolution line win",
         "resolution = 1920x1080\nresolution_width = 2560\nresolution_height = 1440\n",
         [](const QorSRWIniSettings& s) {
             // Order decides between the two forms: here the separate keys come last and replace
             // 1920x1080.
             EXPECT_EQ(s.width, 2560u);
             EXPECT_EQ(s.height, 1440u);
         }},
        {"a recognised resolution line after both discards them",
         "resolution_width = 2560\nresolution_height = 1440\nresolution = 1280x720\n",
         [](const QorSRWIniSettings& s) {
             // The same keys in the opposite order: the resolution line now comes last, and
             // nothing of the earlier 2560x1440 may survive.
             EXPECT_EQ(s.width, 1280u);
             EXPECT_EQ(s.height, 720u);
         }},
        {"an unrecognised resolution line keeps them",
         "resolution_width = 2560\nresolution_height = 1440\nresolution = big\n",
         [](const QorSRWIniSettings& s) {
             // A resolution line has to parse before it may discard the earlier pair; "big" does
             // not.
             EXPECT_EQ(s.width, 2560u);
             EXPECT_EQ(s.height, 1440u);
         }},
        {"a minus sign negates the width modulo 2^32",
         "resolution_width = -1\nresolution_height = 900px\n",
         [](const QorSRWIniSettings& s) {
             // -1 becomes 4294967295 and is not clamped, unlike the values of a resolution line.
             // The height shows that a suffix such as px is ignored.
             EXPECT_EQ(s.width, 0xFFFFFFFFu);
             EXPECT_EQ(s.height, 900u);
         }},
        {"F12 toggles with 0x7B", "free_camera_toggle_key = F12\n",
         [](const QorSRWIniSettings& s) { EXPECT_EQ(s.free_camera_toggle_vk, 0x7Bu); }},
        {"f13 leaves F8", "free_camera_toggle_key = f13\n",
         [](const QorSRWIniSettings& s) { EXPECT_EQ(s.free_camera_toggle_vk, 0x77u); }},
        {"a lone f leaves F8", "free_camera_toggle_key = f\n",
         [](const QorSRWIniSettings& s) { EXPECT_EQ(s.free_camera_toggle_vk, 0x77u); }},
        {"F1 followed by a letter leaves F8", "free_camera_toggle_key = F1x\n",
         [](const QorSRWIniSettings& s) { EXPECT_EQ(s.free_camera_toggle_vk, 0x77u); }},
        {"NONE in capitals gives no key", "free_camera_toggle_key = NONE\n",
         [](const QorSRWIniSettings& s) { EXPECT_EQ(s.free_camera_toggle_vk, 0u); }},
        {"mouse_sensitivity followed by a letter is ignored", "mouse_sensitivity = 2.5x\n",
         [](const QorSRWIniSettings& s) { EXPECT_EQ(s.mouse_sensitivity, 1.0f); }},
        {"mouse_sensitivity 0 is taken", "mouse_sensitivity = 0\n",
         [](const QorSRWIniSettings& s) { EXPECT_EQ(s.mouse_sensitivity, 0.0f); }},
        {"mouse_sensitivity has no range here", "mouse_sensitivity = -2.25\n",
         [](const QorSRWIniSettings& s) { EXPECT_EQ(s.mouse_sensitivity, -2.25f); }},
        {"a later line overrides an earlier one", "display_mode = windowed\ndisplay_mode = 3\n",
         [](const QorSRWIniSettings& s) { EXPECT_EQ(s.display_mode, 3); }},
        {"lines without '=', unknown keys and game_dir change nothing",
         "fps_limit 30\ncolour = red\ngame_dir = C:\\Games\n; fps_limit = 10\n",
         [](const QorSRWIniSettings& s) {
             // Two of these lines name fps_limit, one without '=' and one behind a ';', so a
             // reader that accepted either would change the value from 60.
             EXPECT_EQ(s.fps_limit, 60.0);
             EXPECT_EQ(s.fps_limit_set, 0);
         }},
        {"CR LF line ends", "vsync = on\r\nultrawide = 1\r\n",
         [](const QorSRWIniSettings& s) {
             // The splitter leaves the CR on the line, so it has to be trimmed from the value or
             // "on" would not match.
             EXPECT_EQ(s.vsync, 1);
             EXPECT_EQ(s.ultrawide, 1);
         }},
        {"a last line without LF counts", "vsync = on\nultrawide = 1",
         [](const QorSRWIniSettings& s) { EXPECT_EQ(s.ultrawide, 1); }},
        {"a byte-order mark before the first key",
         "\xEF\xBB\xBF"
         "fps_limit = 30\n",
         [](const QorSRWIniSettings& s) {
             // If the mark were kept, it would become part of the key and the line would be
             // ignored. The literal is split after \xBF because the f of fps_limit is a
             // hexadecimal digit and would be read into the escape.
             EXPECT_EQ(s.fps_limit, 30.0);
             EXPECT_EQ(s.fps_limit_set, 1);
         }},
        {"binary bytes are just lines that match no key",
         std::string("\0\x01\xFF=\x7F\n\x1A\nvsync=1\n", 16),
         [](const QorSRWIniSettings& s) { EXPECT_EQ(s.vsync, 1); }},
    };
    // Each case is parsed into fresh settings, so no case depends on the ones before it and an
    // unchanged field shows its default.
    for (const IniCase& c : cases) {
        // Names the case in a failure message, since the failing line inside a lambda does not
        // show which text was parsed.
        SCOPED_TRACE(c.why);
        c.check(parse(c.text));
    }
}

// Only decimal numbers: the C library's "nan", "inf" and hexadecimal forms are refused.
TEST(SettingsText, NumbersAreReadStrictly) {
    // The expected number is used only when the value is taken; a refused one must leave the limit
    // at 60 with the flag at 0.
    struct FpsCase {
        const char* value;
        bool taken;
        double expected;
    };
    // The longest valid decimal prefix counts: "2.5e" gives 2.5 because its exponent has no
    // digits, and "0x10" gives 0 because reading stops at the x. "1e999" has the form of a number
    // but overflows a double, so it is refused.
    const FpsCase fps[] = {
        {"nan", false, 0},      {"NaN", false, 0},   {"inf", false, 0},        {"-inf", false, 0},
        {"infinity", false, 0}, {"1e999", false, 0}, {"x90", false, 0},        {".", false, 0},
        {"+144", true, 144},    {".5", true, 0.5},   {"5.", true, 5},          {"1e2", true, 100},
        {"2.5e", true, 2.5},    {"0x10", true, 0},   {"59.94Hz", true, 59.94},
    };
    for (const FpsCase& c : fps) {
        SCOPED_TRACE(c.value);
        const QorSRWIniSettings s = parse(std::string("fps_limit = ") + c.value + "\n");
        EXPECT_EQ(s.fps_limit_set, c.taken ? 1 : 0);
        EXPECT_EQ(s.fps_limit, c.taken ? c.expected : 60.0);
    }

    // Here the whole value must be one number, so "1.5 2" and "0x1p1" are refused where fps_limit
    // would take their leading digits. "1e39" is refused because it exceeds the largest float,
    // about 3.4e38.
    struct SensitivityCase {
        const char* value;
        bool taken;
        float expected;
    };
    const SensitivityCase sensitivity[] = {
        {"nan", false, 0},  {"inf", false, 0},      {"-infinity", false, 0},
        {"1e39", false, 0}, {"0x1p1", false, 0},    {"1.5 2", false, 0},
        {"3", true, 3},     {"+0.25", true, 0.25f}, {"2E-1", true, 0.2f},
    };
    for (const SensitivityCase& c : sensitivity) {
        SCOPED_TRACE(c.value);
        const QorSRWIniSettings s = parse(std::string("mouse_sensitivity = ") + c.value + "\n");
        EXPECT_EQ(s.mouse_sensitivity, c.taken ? c.expected : 1.0f);
        // Checked for refused values too, so no input in the table can leave an infinity or a NaN
        // behind.
        EXPECT_TRUE(std::isfinite(s.mouse_sensitivity));
    }

    uint32_t v = 7;
    // 99999999999 is above 4294967295, so the result stops at the maximum instead of wrapping
    // round.
    EXPECT_TRUE(qor_srw_config_parse_u32_prefix("99999999999", &v));
    EXPECT_EQ(v, 0xFFFFFFFFu) << "a magnitude beyond 32 bits saturates";
    // A sign without a digit after it is not a number.
    EXPECT_FALSE(qor_srw_config_parse_u32_prefix("-", &v));
    EXPECT_TRUE(qor_srw_config_parse_u32_prefix("0x1F", &v));
    EXPECT_EQ(v, 0u) << "hexadecimal is not read: only the leading 0 counts";
}

TEST(SettingsText, TrimmingHelpers) {
    EXPECT_EQ(qor_srw_config_trim(" \t\r\n\v\fkey \t\r\n\v\f"), "key");
    // 0xA0 is a no-break space in Latin-1 but can also be the last byte of a UTF-8 character, so
    // trimming it could cut a character in two.
    EXPECT_EQ(qor_srw_config_trim("\xA0x\xA0"), "\xA0x\xA0") << "only ASCII white space";
    // The cut is made at whichever of '#' and ';' comes first, and the blanks left around the
    // remaining text are trimmed as well.
    EXPECT_EQ(qor_srw_config_strip_comment(" a # b ; c"), "a");
    EXPECT_EQ(qor_srw_config_strip_comment("a;b#c"), "a");
    // '[' comes directly after 'Z' in ASCII, which checks the upper end of the range; the two
    // bytes of a UTF-8 letter must pass through unchanged.
    EXPECT_EQ(qor_srw_config_ascii_lower("AbZ[\xC3\x84]"), "abz[\xC3\x84]");
    // This helper removes spaces and tabs only. From the right it stops at the LF, so the CR LF
    // and the space before it stay.
    EXPECT_EQ(qor_srw_paths_trim_blanks(" \t x \r\n\t "), "x \r\n");
}

TEST(SettingsText, DisplayValueParsers) {
    struct ResolutionCase {
        const char* text;
        bool accepted;
        uint32_t width, height;
    };
    // Accepted sizes are clamped to between 640x480 and 15360x8640, and '*' works as a separator
    // like 'x'. A zero on either side makes both sides 0, the same result as "Native", so "1920x0"
    // does not keep its width. Text between the number and the separator, a minus sign or a
    // missing side is refused.
    const ResolutionCase resolutions[] = {
        {"  2560 x 1440  ", true, 2560, 1440},
        {"100x100", true, 640, 480},
        {"20000*9000", true, 15360, 8640},
        {"1920x0", true, 0, 0},
        {"Native", true, 0, 0},
        {"0x0", true, 0, 0},
        {"1920", false, 0, 0},
        {"1920x", false, 0, 0},
        {"x1080", false, 0, 0},
        {"2560px x 1440", false, 0, 0},
        {"-1920x1080", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const ResolutionCase& c : resolutions) {
        SCOPED_TRACE(c.text);
        // Arbitrary starting values that no case expects, so the checks below show that a refused
        // text leaves both outputs untouched.
        uint32_t w = 11, h = 22;
        EXPECT_EQ(qor_srw_display_parse_resolution(c.text, &w, &h), c.accepted);
        EXPECT_EQ(w, c.accepted ? c.width : 11u);
        EXPECT_EQ(h, c.accepted ? c.height : 22u);
    }

    struct ModeCase {
        const char* text;
        int32_t mode;  // -1: not accepted
    };
    // Names are matched without regard to case or surrounding blanks, and the digit form is
    // accepted up to 4; "5" and empty text are refused.
    const ModeCase modes[] = {
        {"Borderless_Fullscreen", 1},
        {" WINDOW ", 2},
        {"exclusive", 3},
        {"auto", 4},
        {"none", 0},
        {"4", 4},
        {"5", -1},
        {"", -1},
    };
    for (const ModeCase& c : modes) {
        SCOPED_TRACE(c.text);
        // Starting at -1 lets one comparison cover both outcomes: an accepted text must store its
        // mode, and a refused one must not write at all.
        int32_t mode = -1;
        EXPECT_EQ(qor_srw_display_parse_mode(c.text, &mode), c.mode >= 0);
        EXPECT_EQ(mode, c.mode);
    }
}

TEST(SettingsText, GameDirLines) {
    struct Case {
        const char* line;
        bool is_game_dir;
        const char* value;
    };
    // Quotes are removed only when a pair encloses the whole value, so a lone quote, or text after
    // the closing one, keeps them. '#' does not start a comment inside the value, since it may
    // occur in a path, but a line that begins with '#' or ';' is not a game_dir line.
    const Case cases[] = {
        {"game_dir = \"D:\\Jogos\\Or\xC3\xA7\xC3\xA3o\"", true, "D:\\Jogos\\Or\xC3\xA7\xC3\xA3o"},
        {"\tGAME_DIR\t=\tC:\\Games\\QOR # old\t\r", true, "C:\\Games\\QOR # old"},
        {"game_dir=", true, ""},
        {"game_dir = \"\"", true, ""},
        {"game_dir = \"", true, "\""},
        {"game_dir = \"C:\\a\" b", true, "\"C:\\a\" b"},
        {"# game_dir = C:\\x", false, ""},
        {"; game_dir = C:\\x", false, ""},
        {"game_directory = C:\\x", false, ""},
        {"[game_dir = C:\\x]", false, ""},
        {"game_dir C:\\x", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<std::string> value = qor_srw_paths_game_dir_value(c.line);
        // A game_dir line with an empty value still yields a string, an empty one; no value at all
        // means that the line is something else.
        ASSERT_EQ(value.has_value(), c.is_game_dir);
        if (value) {
            EXPECT_EQ(*value, c.value);
        }
    }
}

// Each chunk stands for one read of a file, so a test can place a read boundary anywhere. The
// lines are copied into strings, so the result does not rely on a view after the callback has
// returned.
std::vector<std::string> split(const std::vector<std::string>& chunks) {
    std::vector<std::string> lines;
    QorSRWLineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); });
    for (const std::string& chunk : chunks) splitter.feed(chunk);
    splitter.finish();
    return lines;
}

TEST(SettingsText, LineSplitter) {
    using Lines = std::vector<std::string>;
    // Only LF ends a line: the CR stays for the reader to trim, and an empty line in the middle is
    // delivered as one.
    EXPECT_EQ(split({"a\r\nb\n\nc"}), (Lines{"a\r", "b", "", "c"}));
    EXPECT_EQ(split({"a\n"}), (Lines{"a"})) << "no empty line after the last LF";
    // The mark arrives one byte per read, so the splitter has to hold back the first bytes until
    // it can tell whether they form a mark.
    EXPECT_EQ(split({"\xEF", "\xBB", "\xBF", "k=v\n"}), (Lines{"k=v"}))
        << "a byte-order mark split over reads is still dropped";
    // The text ends before the mark is complete, so the bytes held back must come out as a line
    // rather than be lost.
    EXPECT_EQ(split({"\xEF\xBB"}), (Lines{"\xEF\xBB"})) << "a partial mark is text";
    // The third byte rules out a mark, and the two bytes before it must be put back in front of
    // the X.
    EXPECT_EQ(split({"\xEF\xBBX\n"}), (Lines{"\xEF\xBBX"}));
    EXPECT_EQ(split({"a\n\xEF\xBB\xBF"
                     "b\n"}),
              (Lines{"a",
                     "\xEF\xBB\xBF"
                     "b"}))
        << "only a mark at the very start is dropped";

    // One character over the limit and fed in two parts, neither of which is too long by itself,
    // so the length has to be counted across reads. The LF comes in a further chunk, and dropping
    // must go on until it is seen.
    const std::string huge(QorSRWLineSplitter::kMaxLine + 1, 'x');
    EXPECT_EQ(split({"a\n", huge.substr(0, 1000), huge.substr(1000), "\nvsync=1\n"}),
              (Lines{"a", "vsync=1"}))
        << "an overlong line is dropped whole and the next line still counts";
    // A line of exactly kMaxLine characters is still kept, here delivered by finish() because no
    // LF follows.
    const std::string longest(QorSRWLineSplitter::kMaxLine, 'y');
    EXPECT_EQ(split({longest}), (Lines{longest}));
}

}  // namespace
