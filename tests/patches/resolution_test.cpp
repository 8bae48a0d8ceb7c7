// The resolution catalog (labels, filters, lookups) and the resolution save on real files.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "patches/resolution_catalog.h"
#include "patches/resolution_save.h"
#include "temp_dir.h"

namespace {

struct Mode {
    uint32_t bits, width, height, rate;
};
// injected_modes reads this list on every call, so a test can change it between builds without
// setting the source again.
std::vector<Mode> g_modes;

// Answers like EnumDisplaySettingsW: indexes start at 0, and false past the last one ends the
// enumeration. A DEVMODEW whose dmSize is not filled in is refused, so a caller that forgets it
// gets no modes.
bool injected_modes(uint32_t mode, DEVMODEW* out) {
    if (mode >= g_modes.size()) return false;
    if (out->dmSize != sizeof(DEVMODEW)) return false;
    out->dmBitsPerPel = g_modes[mode].bits;
    out->dmPelsWidth = g_modes[mode].width;
    out->dmPelsHeight = g_modes[mode].height;
    out->dmDisplayFrequency = g_modes[mode].rate;
    return true;
}

std::vector<std::string> labels(const std::vector<QorSRWResolutionEntry>& entries) {
    std::vector<std::string> out;
    for (const QorSRWResolutionEntry& e : entries) out.push_back(e.label);
    return out;
}

TEST(ResolutionLabel, Table) {
    struct Case {
        uint32_t w, h;
        const char* label;
    };
    const Case cases[] = {
        {1920, 1080, "1920x1080 (16:9)"},
        {1366, 768, "1366x768 (16:9)"},
        {1920, 1200, "1920x1200 (16:10)"},
        {1024, 768, "1024x768 (4:3)"},
        {1280, 1024, "1280x1024 (5:4)"},
        {1280, 768, "1280x768 (5:3)"},
        {2560, 1080, "2560x1080 (21:9)"},
        {3440, 1440, "3440x1440 (21:9)"},
        {5120, 1440, "5120x1440 (32:9)"},
        {1000, 700, "1000x700 (10:7)"},
        {0, 720, ""},
        {1280, 0, ""},
        {4294967295u, 4294967295u, "4294967295x4294967295 (1:1)"},
    };
    for (const Case& c : cases) {
        std::string want = c.label;
        if (want.size() > 31) want.resize(31);
        EXPECT_EQ(qor_srw_menu_resolution_label(c.w, c.h).substr(0, 31), want) << c.w << "x" << c.h;
    }
}

TEST(ResolutionCatalog, RealDisplayUnderXvfbOffersItsOneMode) {
    qor_srw_menu_set_mode_source(nullptr);
    EXPECT_EQ(labels(qor_srw_menu_catalog_build(0, 0)),
              std::vector<std::string>{"1920x1080 (16:9)"});
}

TEST(ResolutionCatalog, FiltersSortsAndDropsRepeats) {
    qor_srw_menu_set_mode_source(&injected_modes);
    // Of the nine modes four entries survive: the 16-bit one goes, so do those narrower than 800
    // or lower than 600, and 1920x1080 at 60 and 144 Hz counts once. 640x480 comes back only as
    // the extra size. The result is sorted from small to large.
    g_modes = {{32, 2560, 1440, 60}, {32, 1920, 1080, 60}, {32, 1920, 1080, 144},
               {16, 1600, 900, 60},  {32, 640, 480, 60},   {32, 800, 600, 60},
               {32, 1280, 800, 60},  {32, 799, 600, 60},   {32, 800, 599, 60}};
    std::vector<QorSRWResolutionEntry> entries = qor_srw_menu_catalog_build(640, 480);
    EXPECT_EQ(labels(entries),
              (std::vector<std::string>{"640x480 (4:3)", "800x600 (4:3)", "1280x800 (16:10)",
                                        "1920x1080 (16:9)", "2560x1440 (16:9)"}))
        << "the extra size enters without the filter";
    EXPECT_EQ(qor_srw_menu_catalog_find(entries, 1920, 1080), 3u);
    // A size that is not found gives the last index, the largest entry, even though 1920x1080
    // would be nearer.
    EXPECT_EQ(qor_srw_menu_catalog_find(entries, 1600, 900), 4u) << "absent: the largest";
    EXPECT_EQ(qor_srw_menu_catalog_find({}, 1920, 1080), 0u);

    // With no modes and no usable extra size the catalog falls back to two fixed entries.
    g_modes.clear();
    EXPECT_EQ(labels(qor_srw_menu_catalog_build(0, 0)),
              (std::vector<std::string>{"1280x720 (16:9)", "1920x1080 (16:9)"}));
    EXPECT_EQ(labels(qor_srw_menu_catalog_build(3440, 0)),
              (std::vector<std::string>{"1280x720 (16:9)", "1920x1080 (16:9)"}))
        << "an extra size with a zero is ignored";
    // The only mode is 16-bit and filtered out, yet the extra size alone keeps the list from being
    // empty, so the fixed entries stay out.
    g_modes = {{16, 1920, 1080, 60}};
    EXPECT_EQ(labels(qor_srw_menu_catalog_build(3440, 1440)),
              std::vector<std::string>{"3440x1440 (21:9)"});
    // The source stays set after the test and would otherwise feed g_modes to later ones.
    qor_srw_menu_set_mode_source(nullptr);
}

const std::wstring kIni = L"qor_x64_paths.ini";

TEST(ResolutionSave, RewritesOnlyTheResolutionKeys) {
    struct Case {
        const char* name;
        std::string before;  // "<missing>": no file
        std::string after;
    };
    const std::string big(100000, 'x');
    const Case cases[] = {
        {"no blank after =", "resolution=native\r\n", "resolution= 2560x1440\r\n"},
        {"spacing before a comment stays", "resolution = 1920x1080   # updated automatically\n",
         "resolution = 2560x1440   # updated automatically\n"},
        {"comment without a blank", "resolution = 1920x1080#note", "resolution = 2560x1440 #note"},
        {"semicolon comment", "resolution = 1x1 ; c\n", "resolution = 2560x1440 ; c\n"},
        {"LF without final newline gets the line appended", "a = 1\nb = 2",
         "a = 1\nb = 2\nresolution = 2560x1440"},
        {"width and height keys", "resolution_width = 1280\r\nresolution_height = 720\r\n",
         "resolution_width = 2560\r\nresolution_height = 1440\r\nresolution = 2560x1440\r\n"},
        {"commented-out key untouched", "# resolution = 1920x1080\n",
         "# resolution = 1920x1080\nresolution = 2560x1440\n"},
        {"every matching line, any case", "Resolution=1\n[display]\nRESOLUTION = 2\n",
         "Resolution= 2560x1440\n[display]\nRESOLUTION = 2560x1440\n"},
        {"byte-order mark kept, not part of the key", "\xEF\xBB\xBFresolution = 1x1\r\n",
         "\xEF\xBB\xBFresolution = 2560x1440\r\n"},
        {"CR-only file keeps every byte", "a=1\rresolution=2\r",
         "a=1\rresolution=2\r\nresolution = 2560x1440"},
        {"binary bytes kept", std::string("x\0\xFFy\n", 5),
         std::string("x\0\xFFy\nresolution = 2560x1440\n", 28)},
        {"very long line kept", big + "\n", big + "\nresolution = 2560x1440\n"},
        {"missing file is created", "<missing>", "resolution = 2560x1440\r\n"},
        {"empty file", "", "resolution = 2560x1440\r\n"},
    };
    for (const Case& c : cases) {
        TempDir dir(L"res-save");
        if (c.before != "<missing>") {
            ASSERT_TRUE(dir.write(kIni, c.before));
        }
        EXPECT_TRUE(qor_srw_menu_rewrite_resolution_keys(dir.path() + kIni, 2560, 1440)) << c.name;
        EXPECT_EQ(dir.read(kIni), c.after) << c.name;
        EXPECT_EQ(dir.list(L"").size(), 1u) << c.name << ": no temporary file is left";
    }
}

TEST(ResolutionSave, RefusesWithoutChangingTheFile) {
    TempDir dir(L"res-save-bad");
    const std::string original = "resolution = 1920x1080\r\nfps_limit = 60\r\n";
    ASSERT_TRUE(dir.write(kIni, original));
    const std::wstring path = dir.path() + kIni;
    EXPECT_FALSE(qor_srw_menu_rewrite_resolution_keys(path, 0, 1440));
    EXPECT_FALSE(qor_srw_menu_rewrite_resolution_keys(path, 2560, 0));
    EXPECT_FALSE(qor_srw_menu_rewrite_resolution_keys(L"", 2560, 1440));
    EXPECT_EQ(dir.read(kIni), original);

    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(qor_srw_menu_rewrite_resolution_keys(path, 2560, 1440)) << "read-only";
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(dir.read(kIni), original);

    // A UTF-16 file, with or without a resolution key, gets no UTF-8 line appended: it is left
    // as a read-only file is.
    auto utf16 = [](const std::string& text, bool big_endian) {
        std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
        for (char c : text) {
            out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
        }
        return out;
    };
    for (bool big_endian : {false, true}) {
        for (const std::string& text :
             {original, std::string("fps_limit = 60\r\n"), std::string()}) {
            const std::string bytes = utf16(text, big_endian);
            ASSERT_TRUE(dir.write(kIni, bytes));
            EXPECT_FALSE(qor_srw_menu_rewrite_resolution_keys(path, 2560, 1440))
                << (big_endian ? "BE: " : "LE: ") << text;
            EXPECT_EQ(dir.read(kIni), bytes) << (big_endian ? "BE: " : "LE: ") << text;
            EXPECT_EQ(dir.list(L"").size(), 1u) << "no temporary file is left";
        }
    }
    ASSERT_TRUE(dir.write(kIni, original));

    ASSERT_TRUE(dir.make_dir(L"folder.ini"));
    EXPECT_FALSE(qor_srw_menu_rewrite_resolution_keys(dir.path() + L"folder.ini", 2560, 1440));
    EXPECT_FALSE(
        qor_srw_menu_rewrite_resolution_keys(dir.path() + L"no-such-dir\\x.ini", 2560, 1440));
}

TEST(ResolutionSave, ValueReplacement) {
    struct Case {
        std::string line;
        std::string after;
    };
    // In the first row = is at index 11, and only 1x1 at 13 to 15 is replaced; the tabs on both
    // sides and the comment stay. A line that starts as a comment comes back unchanged, even
    // though it has an =.
    const Case cases[] = {
        {"resolution =\t1x1\t# c", "resolution =\t9x9\t# c"},
        {"resolution = 1x1", "resolution = 9x9"},
        {"  ; resolution = 1", "  ; resolution = 1"},
        {"", ""},
    };
    for (const Case& c : cases) {
        const size_t e = c.line.find('=');
        EXPECT_EQ(qor_srw_menu_replace_ini_value(c.line, e == std::string::npos ? 0 : e, "9x9"),
                  c.after)
            << c.line;
    }
    // A position past the 10 characters of the line changes nothing.
    EXPECT_EQ(qor_srw_menu_replace_ini_value("resolution", 40, "9x9"), "resolution");
}

}  // namespace
