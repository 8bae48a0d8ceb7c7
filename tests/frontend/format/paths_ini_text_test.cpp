/*
 * Tests how the settings file is written and updated, by whole-text comparison. The row tables and
 * joined() assemble the expected text, so one change to a documented row is made in one place
 * here. A new file must equal the full template; an existing file goes through a table of input
 * and output pairs, which fixes the handling of line ends, byte-order marks, UTF-16 and user
 * lines. The last test covers the trimming and control-character helpers.
 */
#include "format/paths_ini_text.h"

#include <gtest/gtest.h>

#include <vector>

using namespace qor::frontend;

namespace {

// The four display rows as the file must show them: each is one or two comment lines followed by
// its key. Tests pick lines by index, for example 6 and 7 for vsync, so inserting a line shifts
// those picks.
const std::vector<std::string> kDisplayRows = {
    "# display_mode = auto | borderless | windowed | fullscreen | vanilla",
    "#   auto: follows the in-game WINDOW MODE option (OFF = borderless, ON = windowed)",
    "display_mode = auto",
    "# resolution = native | 1920x1080 | 2560x1440 | 3413x1920 | 3840x2160 | 3440x1440",
    "#   updated automatically when you confirm it in GRAPHIC OPTIONS -> RESOLUTION",
    "resolution = native",
    "# vsync = auto | 0 | 1",
    "vsync = auto",
    "# ultrawide = 0 | 1",
    "ultrawide = 0",
};
const std::vector<std::string> kCameraRows = {
    "# mouse_raw_input = 0 | 1",
    "mouse_raw_input = 1",
    "# mouse_sensitivity = 1.0",
    "mouse_sensitivity = 1.0",
    "# free_camera = 0 | 1",
    "free_camera = 1",
    "# free_camera_toggle_key = F1..F12 | 0 | none",
    "free_camera_toggle_key = F8",
};

// With last false the final line gets no newline, which models a file that ends without one. An
// empty list gives empty text.
std::string joined(const std::vector<std::string>& lines, const char* newline, bool last = true) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (last || i + 1 < lines.size()) text += newline;
    }
    return text;
}

// Works on whole rows, not lines: skipping 1 drops the three display_mode lines and leaves 15 of
// the 18.
std::vector<std::string> all_rows_but(size_t skip_first_rows) {
    // Rows of the table after the first `skip_first_rows` of them, without headings.
    std::vector<std::string> rows;
    // Comment lines plus key line for each of the eight rows. The sum must equal the 18 lines of
    // both tables: a larger sum would index past the end of `all`, a smaller one would drop the
    // last lines.
    const size_t lines_per_row[] = {3, 3, 2, 2, 2, 2, 2, 2};
    std::vector<std::string> all = kDisplayRows;
    all.insert(all.end(), kCameraRows.begin(), kCameraRows.end());
    size_t at = 0;
    for (size_t r = 0; r < 8; ++r) {
        for (size_t i = 0; i < lines_per_row[r]; ++i, ++at) {
            if (r >= skip_first_rows) rows.push_back(all[at]);
        }
    }
    return rows;
}

// All eight keys, with values that mostly differ from the defaults, so a case using it shows both
// that no row is appended and that no user value is reset.
const std::string kAllKeys =
    "display_mode = borderless\nresolution = 2560x1440\nvsync = 1\nultrawide = 0\n"
    "mouse_raw_input = 0\nmouse_sensitivity = 2.5\nfree_camera = 0\nfree_camera_toggle_key = "
    "none\n";

// Text as a UTF-16 file with its byte-order mark, as a text editor saves "Unicode".
std::string utf16_file(std::u16string_view text, bool big_endian) {
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t unit : text) {
        // Splits each 16-bit unit into bytes: U+20AC becomes AC 20 in little-endian order and 20
        // AC in big-endian order. Surrogate pairs are simply two units in a row.
        const char lo = static_cast<char>(unit & 0xFF), hi = static_cast<char>(unit >> 8);
        bytes += big_endian ? hi : lo;
        bytes += big_endian ? lo : hi;
    }
    return bytes;
}

}  // namespace

TEST(PathsIniText, NewFileIsTheTemplate) {
    std::vector<std::string> lines = {"game_dir=C:\\Jogos\\Ação", "fps_limit=120", "",
                                      "# Display options (DX9)"};
    lines.insert(lines.end(), kDisplayRows.begin(), kDisplayRows.end());
    lines.push_back("");
    lines.push_back("# Camera QoL options (DX9)");
    lines.insert(lines.end(), kCameraRows.begin(), kCameraRows.end());
    // 4 opening lines, 10 display lines, 2 separator lines and 8 camera lines make 24; a changed
    // table stops here before the long text comparison.
    ASSERT_EQ(lines.size(), 24u);
    EXPECT_EQ(new_paths_ini_text("C:\\Jogos\\Ação", "120"), joined(lines, "\r\n"));
}

TEST(PathsIniText, UpdatesExistingFiles) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const std::string rows_crlf = joined(all_rows_but(0), "\r\n");
    // Together the cases fix these rules. A line for game_dir or fps_limit is replaced where it
    // stands, without blanks around '='; if missing, it is appended, game_dir first. Then come one
    // empty line and the rows whose key is absent. Headings are not added to an existing file.
    // Non-empty text without any line break counts as LF, while empty text counts as CR LF. In the
    // UTF-16 cases substr(2) removes the second and later marks, so the joined pieces form one
    // file with a single mark.
    const Case cases[] = {
        {"all keys present: only the two values change",
         "; mine\ngame_dir = old\n" + kAllKeys + "fps_limit=0\nrenderer = dx9\n",
         "; mine\ngame_dir=G\n" + kAllKeys + "fps_limit=60\nrenderer = dx9\n"},
        {"LF and no final newline stay, also after appending", "vsync = 1",
         joined({"vsync = 1", "game_dir=G", "fps_limit=60", ""}, "\n") +
             joined({kDisplayRows[0], kDisplayRows[1], kDisplayRows[2], kDisplayRows[3],
                     kDisplayRows[4], kDisplayRows[5], kDisplayRows[8], kDisplayRows[9]},
                    "\n") +
             joined(kCameraRows, "\n", false)},
        {"GAME_DIR in capitals with blanks; a comment mentioning it stays",
         "# game_dir = keep me\r\n  GAME_DIR  =  C:\\old  \r\n",
         "# game_dir = keep me\r\ngame_dir=G\r\nfps_limit=60\r\n\r\n" + rows_crlf},
        {"indented vsync keeps its value and loses its indent", "\t vsync = 1\n",
         "vsync = 1\ngame_dir=G\nfps_limit=60\n\n" +
             joined({kDisplayRows[0], kDisplayRows[1], kDisplayRows[2], kDisplayRows[3],
                     kDisplayRows[4], kDisplayRows[5], kDisplayRows[8], kDisplayRows[9]},
                    "\n") +
             joined(kCameraRows, "\n")},
        {"two fps_limit lines both replaced", "fps_limit=0\n" + kAllKeys + "fps_limit = 120\n",
         "fps_limit=60\n" + kAllKeys + "fps_limit=60\ngame_dir=G\n"},
        {"only display_mode: values, one empty line, rows 2-8 without headings",
         "display_mode = windowed\r\n",
         "display_mode = windowed\r\ngame_dir=G\r\nfps_limit=60\r\n\r\n" +
             joined(all_rows_but(1), "\r\n")},
        {"an empty last line is not doubled", "game_dir=a\nfps_limit=1\n\n",
         "game_dir=G\nfps_limit=60\n\n" + joined(all_rows_but(0), "\n")},
        {"empty file counts as CR LF", "", "game_dir=G\r\nfps_limit=60\r\n\r\n" + rows_crlf},
        {"one CR LF anywhere makes the file CR LF", "a=1\nb=2\r\n" + kAllKeys,
         "a=1\r\nb=2\r\n" + joined({"display_mode = borderless", "resolution = 2560x1440",
                                    "vsync = 1", "ultrawide = 0", "mouse_raw_input = 0",
                                    "mouse_sensitivity = 2.5", "free_camera = 0",
                                    "free_camera_toggle_key = none", "game_dir=G", "fps_limit=60"},
                                   "\r\n")},
        {"odd lines kept: no '=', sections, ';' and blanks",
         "[section]\nno equals here\n   \n;x=1\n" + kAllKeys,
         "[section]\nno equals here\n   \n;x=1\n" + kAllKeys + "game_dir=G\nfps_limit=60\n"},
        {"byte-order mark kept in front of a replaced first line",
         "\xEF\xBB\xBFgame_dir=old\n" + kAllKeys,
         "\xEF\xBB\xBFgame_dir=G\n" + kAllKeys + "fps_limit=60\n"},
        {"byte-order mark kept on a first comment line", "\xEF\xBB\xBF# mine\n" + kAllKeys,
         "\xEF\xBB\xBF# mine\n" + kAllKeys + "game_dir=G\nfps_limit=60\n"},
        // UTF-16 files come back as UTF-8 with every user line, without the mark.
        {"UTF-16 little-endian: lines, CR LF and non-ASCII text kept",
         utf16_file(
             u"# Jos\u00e9's \u20ac settings \U0001F3AE\r\nGame_Dir = C:\\old\r\nvsync = 1\r\n"
             u"renderer = dx9\r\n",
             false),
         "# Jos\xC3\xA9's \xE2\x82\xAC settings \xF0\x9F\x8E\xAE\r\ngame_dir=G\r\nvsync = 1\r\n"
         "renderer = dx9\r\nfps_limit=60\r\n\r\n" +
             joined({kDisplayRows[0], kDisplayRows[1], kDisplayRows[2], kDisplayRows[3],
                     kDisplayRows[4], kDisplayRows[5], kDisplayRows[8], kDisplayRows[9]},
                    "\r\n") +
             joined(kCameraRows, "\r\n")},
        {"UTF-16 big-endian with every key, LF and no final newline",
         utf16_file(u"; mine \u00e7\ngame_dir=old\n", true) +
             utf16_file(std::u16string(kAllKeys.begin(), kAllKeys.end()), true).substr(2) +
             utf16_file(u"fps_limit=0", true).substr(2),
         "; mine \xC3\xA7\ngame_dir=G\n" + kAllKeys + "fps_limit=60"},
        {"UTF-16 with a lone surrogate and an odd last byte: marked, nothing lost",
         utf16_file(std::u16string(u"x = a") + char16_t(0xD800) + u"b\n" +
                        std::u16string(kAllKeys.begin(), kAllKeys.end()) +
                        u"game_dir=\nfps_limit=\n#",
                    false) +
             "Z",
         "x = a\xEF\xBF\xBD"
         "b\n" +
             kAllKeys + "game_dir=G\nfps_limit=60\n#\xEF\xBF\xBD"},
        {"two bytes FF FE alone: an empty UTF-16 file", "\xFF\xFE",
         "game_dir=G\r\nfps_limit=60\r\n\r\n" + rows_crlf},
    };
    for (const Case& c : cases) {
        // "G" and "60" are short values that do not occur as settings in the inputs, so each one
        // in the result comes from the update.
        EXPECT_EQ(update_paths_ini_text(c.in, "G", "60"), c.out) << c.name;
    }
}

TEST(PathsIniText, TrimsAndFindsControlCharacters) {
    EXPECT_EQ(trim_ascii_space(" \t\r\nab c\r\n\t "), "ab c");
    // Text made only of blanks trims to an empty string.
    EXPECT_EQ(trim_ascii_space(" \t"), "");
    // Bytes of 0x80 and above, which UTF-8 uses for accented letters, must not count as control
    // characters, even where char is signed and they compare as negative.
    EXPECT_FALSE(has_control_characters("C:\\Jogos\\Ação 100% & ü"));
    // Besides line breaks and tabs, the escape byte and 0x7F count too, although 0x7F lies above
    // the range below 0x20.
    for (const char* bad : {"a\rb", "a\nb", "a\tb", "\x1b", "a\x7f"}) {
        EXPECT_TRUE(has_control_characters(bad)) << bad;
    }
}
