// The real front end in its windowed mode, driven from outside as a user would: its controls and
// both languages, the checklist with its colours, a build on the worker thread, PLAY, the bug
// report, the crash-report folder, the folder pickers and the start-up warnings. Colours are read
// from captures of the screen; fonts differ between systems, so no glyph is ever compared.

#include <windows.h>
#include <commctrl.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "frontend_state.h"
#include "frontend_test_util.h"
#include "preflight.h"
#include "ui_text.h"
#include "window.h"
#include "window_driver.h"

using namespace fe_test;
using namespace fe_window;
using qor::frontend::ui_text;

namespace {

// These are in the 0xRRGGBB order that Capture stores, so they compare directly with at() and
// count(): rgb(16, 19, 26) is 0x10131A. A GDI COLORREF has red in the low byte instead, so the
// brush test below writes the same colours with RGB().
constexpr uint32_t kWindowBg = rgb(16, 19, 26);
constexpr uint32_t kPanelBg = rgb(24, 29, 40);
constexpr uint32_t kPanelBorder = rgb(44, 54, 74);
constexpr uint32_t kLogBg = rgb(12, 15, 21);
constexpr uint32_t kBannerBg = rgb(156, 28, 34);
constexpr uint32_t kGreen = rgb(56, 211, 122);
constexpr uint32_t kAmber = rgb(245, 184, 65);
constexpr uint32_t kRed = rgb(240, 88, 88);

// Control identifiers, which appear again as plain numbers in kControlCases; a renumbered control
// has to change in both places.
enum : int {
    kLanguage = 1001,
    kGame = 1002,
    kBrowseGame = 1003,
    kOut = 1004,
    kBrowseOut = 1005,
    kFps = 1006,
    kConfirm = 1007,
    kRecompile = 1008,
    kPlay = 1009,
    kCrash = 1010,
    kForum = 1011,
    kProgress = 1013,
    kLog = 1014,
    // First of four consecutive identifiers, 1015 to 1018, so kLine1 + line addresses a checklist
    // line counted from 0.
    kLine1 = 1015,
    kAutoDetect = 1027,
    kBugReport = 1028,
};

std::wstring package_exe(const std::wstring& package) {
    return package + L"\\QOR_x64_Recompiler.exe";
}

// A private package and game, so that a case may change them.
struct Fixture {
    // make_fixture fills in the path of `out` but does not create the folder. Tests use that: its
    // existence after a click shows that a build or a start has run.
    std::wstring root, package, game, out;
};

Fixture make_fixture() {
    Fixture f;
    f.root = scratch_dir();
    f.package = f.root + L"\\package";
    f.game = f.root + L"\\game";
    f.out = f.root + L"\\out";
    copy_tree(fixture_package(), f.package);
    copy_tree(fixture_game(), f.game);
    return f;
}

// The window, moved where little else is and ready for captures.
HWND open_window(FrontEnd& front_end) {
    // A null result means that no window became visible in time. It is handed on unchanged, so
    // each caller asserts on it before using the window.
    HWND window = front_end.wait_window();
    if (window != nullptr) {
        // SWP_NOSIZE makes the two zeros after the position meaningless, so the window keeps its
        // own size, which capture() checks. Topmost keeps ordinary windows from covering the probe
        // points.
        SetWindowPos(window, HWND_TOPMOST, 960, 370, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
        front_end.sync();
    }
    return window;
}

// Only a capture whose background probes are all the window's own is one of this window.
Capture capture(HWND window) {
    // The probes lie where no control is: x = 5 is left of the controls, which start at 22 below
    // the banner, and x = 930 is right of 918, where they end. The point (3, 3) is in the banner,
    // which ends at y = 62, above the first window probe at y = 70. A window lying over any probe
    // in another colour makes the picture unacceptable. Callers test `pixels` for empty before
    // reading from the result.
    return capture_client(window, [](const Capture& c) {
        return c.width == 940 && c.height == 656 && c.at(5, 70) == kWindowBg &&
               c.at(930, 650) == kWindowBg && c.at(5, 420) == kWindowBg &&
               c.at(930, 200) == kWindowBg && c.at(3, 3) == kBannerBg;
    });
}

// Each line gets the CR LF that an edit control needs for a line break, the last one included, so
// results can be appended to each other and to kStartLine. No lines give an empty string.
std::wstring joined_log(const std::vector<std::string>& lines) {
    std::wstring text;
    for (const std::string& line : lines) text += w(line) + L"\r\n";
    return text;
}

// The log holds this line from the start, so every exact comparison of a whole log begins with it.
const std::wstring kStartLine =
    L"QOR x64 Static Recompiler \u2014 ALPHA TEST BUILD (DirectX 9 Only, Portable LLVM "
    L"lld-link)\r\n";

// The close is posted, not sent, so this never waits inside the window procedure. If the window
// refuses to close, wait_exit returns STILL_ACTIVE, which is 259 and not 0, so a refusal and a
// failing exit code both give false.
bool close_window(FrontEnd& front_end) {
    PostMessageW(front_end.window(), WM_CLOSE, 0, 0);
    return front_end.wait_exit() == 0;
}

// An Explorer window that the front end opened for `folder_name`, closed again.
bool explorer_opened(DWORD front_end_pid, const std::wstring& folder_name) {
    // Explorer runs as another process, so the search is for a window that does not belong to the
    // front end and whose title is the folder's name. The result says whether the window appeared
    // within 30 seconds; a window that is slow to close afterwards does not change it.
    HWND explorer = nullptr;
    if (!wait_until(
            [&] { return (explorer = find_foreign_window(front_end_pid, folder_name)) != nullptr; },
            30000)) {
        return false;
    }
    PostMessageW(explorer, WM_CLOSE, 0, 0);
    wait_until([&] { return !IsWindow(explorer); }, 10000);
    return true;
}

// Returns bare names without their path. If Bug-Reports does not exist yet, the search fails at
// once and the list is empty, so callers can check for exactly one report without creating
// anything first.
std::vector<std::wstring> report_folders(const std::wstring& out) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((out + L"\\Bug-Reports\\QOR-*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    // FindFirstFileW has already delivered the first entry, so it is stored before the next one is
    // asked for.
    do names.push_back(entry.cFileName);
    while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

// Uses the front end's own hash function, so the report test checks which file each hash line
// describes, not the hash algorithm itself.
std::string sha256_of(const std::wstring& path) { return qor::frontend::hash_file_sha256(path); }

// The expected controls. Classes as the system names them; styles beyond WS_CHILD | WS_VISIBLE.
struct ControlCase {
    int id;
    const wchar_t* window_class;
    // Compared within style_mask for the class. A bit inside the mask that is not listed here must
    // be clear; a bit outside it is not checked.
    DWORD style;
    bool client_edge;
    RECT rect;    // x, y, right, bottom in client pixels (a combo's height is its list's)
    // Index into the ui_text tables, the same for both languages; expect_captions looks it up with
    // the language it is given.
    int text_id;  // -1: no caption from the tables
    // Used by the in-process test: controls with the same letter must share one font object, and
    // '-' means that WM_GETFONT returns null.
    char font;    // T title, S small, B semibold, N body, L log, '-' none
};

// BS_OWNERDRAW is a value of the button's type field, not a separate flag, so style_mask compares
// the whole field through BS_TYPEMASK. BS_AUTOCHECKBOX, used by the confirmation box, is another
// value of that field.
constexpr DWORD kOwnerDrawn = BS_OWNERDRAW | WS_TABSTOP;
// Two tests walk this table: one compares class, style, position and caption from another process,
// the other the fonts from inside the process. Controls are found by identifier, so the order of
// the rows has no effect.
const ControlCase kControlCases[] = {
    {1019, L"Static", SS_CENTER | SS_CENTERIMAGE, false, {0, 0, 940, 36}, 1, 'T'},
    {1020, L"Static", SS_CENTER | SS_CENTERIMAGE, false, {0, 36, 940, 62}, 2, 'S'},
    {1022, L"Static", SS_LEFT, false, {22, 76, 422, 96}, 4, 'B'},
    {1027, L"Button", kOwnerDrawn, false, {548, 72, 708, 98}, 9, 'N'},
    {1021, L"Static", SS_RIGHT, false, {714, 76, 782, 96}, 3, 'N'},
    {1001, L"ComboBox", CBS_DROPDOWNLIST | WS_TABSTOP, false, {788, 72, 918, 162}, -1, 'N'},
    {1002, L"Edit", ES_AUTOHSCROLL | WS_TABSTOP, true, {22, 102, 802, 130}, -1, 'N'},
    {1003, L"Button", kOwnerDrawn, false, {810, 102, 918, 130}, 8, 'B'},
    {1023, L"Static", SS_LEFT, false, {22, 140, 422, 160}, 5, 'B'},
    {1024, L"Static", SS_RIGHT, false, {622, 140, 714, 160}, 6, 'N'},
    {1006, L"ComboBox", CBS_DROPDOWNLIST | WS_TABSTOP, false, {720, 136, 918, 246}, -1, 'N'},
    {1004, L"Edit", ES_AUTOHSCROLL | WS_TABSTOP, true, {22, 164, 802, 192}, -1, 'N'},
    {1005, L"Button", kOwnerDrawn, false, {810, 164, 918, 192}, 8, 'B'},
    {1026, L"Static", SS_LEFT, false, {34, 212, 394, 230}, 7, 'B'},
    {1015, L"Static", SS_LEFT | SS_NOPREFIX, false, {36, 236, 906, 256}, -1, 'N'},
    {1016, L"Static", SS_LEFT | SS_NOPREFIX, false, {36, 258, 906, 278}, -1, 'N'},
    {1017, L"Static", SS_LEFT | SS_NOPREFIX, false, {36, 280, 906, 300}, -1, 'N'},
    {1018, L"Static", SS_LEFT | SS_NOPREFIX, false, {36, 302, 906, 322}, -1, 'N'},
    {1007, L"Button", BS_AUTOCHECKBOX | WS_TABSTOP, false, {22, 342, 918, 366}, 10, 'B'},
    {1008, L"Button", kOwnerDrawn, false, {22, 376, 272, 414}, 11, 'B'},
    {1009, L"Button", kOwnerDrawn, false, {282, 376, 442, 414}, 12, 'B'},
    {1010, L"Button", kOwnerDrawn, false, {452, 376, 598, 414}, 13, 'N'},
    {1028, L"Button", kOwnerDrawn, false, {608, 376, 738, 414}, 14, 'B'},
    {1011, L"Button", kOwnerDrawn, false, {748, 376, 918, 414}, 15, 'B'},
    {1013, L"msctls_progress32", 0, false, {22, 424, 918, 440}, -1, '-'},
    {1025, L"Static", SS_LEFT, false, {22, 448, 322, 466}, 16, 'B'},
    {1014,
     L"Edit",
     ES_MULTILINE | ES_READONLY | WS_VSCROLL | ES_AUTOVSCROLL,
     true,
     {22, 470, 918, 638},
     -1,
     'L'},
};

// Selects the style bits worth comparing for a class: the type field and the flags that matter for
// it. The log box shows the effect: WS_TABSTOP is in the Edit mask but not in its row, so the test
// fails if the log becomes a tab stop. A class not named here, such as the progress bar, gives 0,
// and its row must then list the style 0.
DWORD style_mask(const std::wstring& window_class) {
    if (window_class == L"Static") return 0x1F | SS_CENTERIMAGE | SS_NOPREFIX;
    if (window_class == L"Button") return BS_TYPEMASK | WS_TABSTOP;
    if (window_class == L"ComboBox") return 0x3 | WS_TABSTOP;
    if (window_class == L"Edit") {
        return ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL | ES_AUTOVSCROLL | WS_VSCROLL |
               WS_TABSTOP;
    }
    return 0;
}

// Text 0 is the window title. Controls with text_id -1 are skipped because their text is content,
// such as a folder or the log, and does not come from a caption table.
void expect_captions(const FrontEnd& fe, bool portuguese) {
    EXPECT_EQ(fe.title(), ui_text(portuguese, 0));
    for (const ControlCase& c : kControlCases) {
        if (c.text_id >= 0) {
            EXPECT_EQ(fe.text(c.id), ui_text(portuguese, c.text_id)) << "control " << c.id;
        }
    }
}

void expect_checklist(const FrontEnd& fe, bool portuguese, const std::vector<int>& text_ids) {
    for (int line = 0; line < 4; ++line) {
        EXPECT_EQ(fe.text(kLine1 + line), ui_text(portuguese, text_ids[line]))
            << "checklist line " << line + 1;
    }
}

// The checklist line's text colour is present and neither of the other two.
void expect_line_colour(const Capture& c, int line, uint32_t colour) {
    const RECT rect{36, 236 + 22 * line, 906, 256 + 22 * line};
    for (uint32_t candidate : {kGreen, kAmber, kRed}) {
        if (candidate == colour) {
            // Smoothed glyph edges are blends of text and background and do not match exactly, so
            // this counts the solid cores of the strokes. A low threshold of 20 leaves room for
            // different fonts, while the other two colours must not occur at all.
            EXPECT_GT(c.count(rect, candidate), 20) << "line " << line + 1 << " lacks its colour";
        } else {
            EXPECT_EQ(c.count(rect, candidate), 0)
                << "line " << line + 1 << " shows another colour";
        }
    }
}

// Fill three pixels inside the corner, border at the corner: the caption never reaches there.
void expect_button(const Capture& c, int x, int y, uint32_t fill, uint32_t border,
                   const char* name) {
    EXPECT_EQ(c.at(x + 3, y + 3), fill) << name;
    EXPECT_EQ(c.at(x, y), border) << name;
}

}  // namespace

TEST(FrontEndWindow, DrawsEveryControlInBothLanguages) {
    const Fixture f = make_fixture();
    FrontEnd fe(package_exe(f.package), L"");
    ASSERT_TRUE(fe.started());
    HWND window = open_window(fe);
    ASSERT_NE(window, nullptr);

    // The left and top of a client rectangle are 0, so right and bottom are its width and height.
    // capture() accepts no other size, so a change of layout has to be made there as well.
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 940);
    EXPECT_EQ(client.bottom, 656);
    // The mask also contains WS_THICKFRAME and WS_MAXIMIZEBOX, which the expected value leaves
    // out: the window must not be resizable or maximizable, and the fixed pixel positions depend
    // on that.
    const LONG style = GetWindowLongW(window, GWL_STYLE);
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_THICKFRAME | WS_MAXIMIZEBOX),
              WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);

    for (const ControlCase& c : kControlCases) {
        HWND control = fe.item(c.id);
        ASSERT_NE(control, nullptr) << "control " << c.id;
        wchar_t window_class[64];
        GetClassNameW(control, window_class, 64);
        EXPECT_STREQ(window_class, c.window_class) << "control " << c.id;
        const DWORD control_style = static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE));
        EXPECT_EQ(control_style & (WS_CHILD | WS_VISIBLE), DWORD(WS_CHILD | WS_VISIBLE))
            << "control " << c.id;
        EXPECT_EQ(control_style & style_mask(c.window_class), c.style) << "control " << c.id;
        EXPECT_EQ((GetWindowLongW(control, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0, c.client_edge)
            << "control " << c.id;
        RECT r;
        // GetWindowRect answers in screen coordinates. Mapping the rectangle as two points from
        // the desktop to the window turns both corners into client coordinates, so the result does
        // not depend on where open_window put the window.
        GetWindowRect(control, &r);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
        EXPECT_EQ(r.left, c.rect.left) << "control " << c.id;
        EXPECT_EQ(r.top, c.rect.top) << "control " << c.id;
        EXPECT_EQ(r.right, c.rect.right) << "control " << c.id;
        // A closed combo is as high as its font makes it.
        if (std::wstring(c.window_class) != L"ComboBox") {
            EXPECT_EQ(r.bottom, c.rect.bottom) << "control " << c.id;
        }
    }
    // The combos' items and first choices; the default output folder.
    EXPECT_EQ(fe.send(kLanguage, CB_GETCOUNT), 2);
    // Index 0 is English. The system's UI language decides the first choice, so this expects a
    // system whose language does not select Portuguese.
    EXPECT_EQ(fe.send(kLanguage, CB_GETCURSEL), 0);
    EXPECT_EQ(fe.send(kFps, CB_GETCOUNT), 3);
    EXPECT_EQ(fe.send(kFps, CB_GETCURSEL), 0);
    const wchar_t* const items[] = {L"English", L"Portugu\u00eas (BR)", L"60 FPS (Recommended)",
                                    L"Uncapped (0)", L"120 FPS"};
    // The array holds the items of both combos in a row: 0 and 1 are languages, 2 to 4 frame
    // rates. For example, i = 3 reads item 1 of kFps, "Uncapped (0)".
    for (int i = 0; i < 5; ++i) {
        const int id = i < 2 ? kLanguage : kFps;
        const int index = i < 2 ? i : i - 2;
        wchar_t text[64] = {};
        // CB_GETLBTEXT is given no buffer size, so the length is checked first. The length
        // excludes the terminator, so anything below 64 still leaves room for it.
        ASSERT_LT(fe.send(id, CB_GETLBTEXTLEN, index), 64);
        fe.send(id, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text));
        EXPECT_STREQ(text, items[i]);
    }
    EXPECT_EQ(fe.text(kOut), f.package + L"\\output\\QOR-x64-DX9");
    EXPECT_EQ(fe.text(kGame), L"");
    EXPECT_EQ(fe.text(kLog), kStartLine);

    // The text is sent, so the change has been handled when this returns and the checklist can be
    // read without a sync.
    ASSERT_TRUE(fe.set_text(kGame, f.game));
    expect_captions(fe, false);
    expect_checklist(fe, false, {19, 22, 24, 27});

    const Capture english = capture(window);
    ASSERT_FALSE(english.pixels.empty()) << "no steady capture of the window";
    // The panel is probed between the end of the fourth checklist line at y = 322 and the lower
    // border at y = 331, where no text can fall. The four border probes put its edges at x = 20
    // and 919 and y = 204 and 331.
    EXPECT_EQ(english.at(25, 329), kPanelBg);
    EXPECT_EQ(english.at(20, 250), kPanelBorder);
    EXPECT_EQ(english.at(919, 250), kPanelBorder);
    EXPECT_EQ(english.at(400, 204), kPanelBorder);
    EXPECT_EQ(english.at(400, 331), kPanelBorder);
    // Near the bottom of the log box, which ends at y = 638. The log holds just its opening line
    // here, so this point shows bare background.
    EXPECT_EQ(english.at(30, 634), kLogBg);
    EXPECT_EQ(english.at(797, 126), kLogBg);  // folder box, below its text
    EXPECT_EQ(english.at(930, 40), kBannerBg);
    // Owner-drawn buttons: RECOMPILE and PLAY disabled (no confirmation, nothing built yet).
    const uint32_t border = rgb(75, 90, 118), disabled_border = rgb(55, 62, 76);
    expect_button(english, 22, 376, rgb(45, 52, 66), disabled_border, "RECOMPILE");
    expect_button(english, 282, 376, rgb(45, 52, 66), disabled_border, "PLAY");
    expect_button(english, 452, 376, rgb(42, 50, 68), border, "Crash Reports");
    expect_button(english, 608, 376, rgb(42, 50, 68), border, "Bug Report");
    expect_button(english, 748, 376, rgb(88, 101, 242), border, "forum");
    expect_button(english, 548, 72, rgb(42, 50, 68), border, "Auto-Detect");
    expect_button(english, 810, 102, rgb(42, 50, 68), border, "Browse game");
    expect_button(english, 810, 164, rgb(42, 50, 68), border, "Browse output");
    // Text colours, where only text is drawn in them.
    EXPECT_GT(english.count({22, 76, 422, 96}, rgb(0, 206, 255)), 20) << "step 1 label";
    EXPECT_GT(english.count({34, 212, 394, 230}, rgb(0, 206, 255)), 20) << "checklist heading";
    EXPECT_GT(english.count({26, 472, 900, 500}, rgb(180, 228, 200)), 20) << "log text";
    EXPECT_GT(english.count({0, 0, 940, 36}, rgb(255, 255, 255)), 20) << "banner text";
    for (int line = 0; line < 4; ++line) expect_line_colour(english, line, kGreen);
    EXPECT_TRUE(save_png(english, fe_dir() + L"window_english.png"));

    // Every caption and the checklist change at once; the log keeps what it said.
    fe.choose(kLanguage, 1);
    ASSERT_TRUE(fe.sync());
    expect_captions(fe, true);
    expect_checklist(fe, true, {19, 22, 24, 27});
    EXPECT_EQ(fe.text(kLog), kStartLine);
    const Capture portuguese = capture(window);
    ASSERT_FALSE(portuguese.pixels.empty());
    for (int line = 0; line < 4; ++line) expect_line_colour(portuguese, line, kGreen);
    EXPECT_TRUE(save_png(portuguese, fe_dir() + L"window_portuguese.png"));

    // Going back shows that the switch works in both directions and that the checklist still
    // follows the game folder entered earlier.
    fe.choose(kLanguage, 0);
    ASSERT_TRUE(fe.sync());
    expect_captions(fe, false);
    expect_checklist(fe, false, {19, 22, 24, 27});
    EXPECT_TRUE(close_window(fe));
}

// Fonts cannot be asked of another process's window, so this one is made here, from the same
// window procedure.
TEST(FrontEndWindowInProcess, FontsAndBrushesLiveAsLongAsTheWindow) {
    qor::frontend::FrontEndState& state = qor::frontend::front_end_state();
    // The program's own start-up does not run in this process, so the test supplies the package
    // folder itself before the window is created.
    state.app_dir = fixture_package();
    HWND window = qor::frontend::create_front_end_window(GetModuleHandleW(nullptr));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(state.main_window, window);

    struct FontCase {
        char kind;
        // A negative height asks for a character height instead of a cell height: -14 means
        // characters of 14 pixels without internal leading.
        LONG height, weight;
        const wchar_t* face;
        BYTE pitch;
    };
    const FontCase kinds[] = {{'T', -17, FW_BOLD, L"Segoe UI", DEFAULT_PITCH},
                              {'S', -13, FW_NORMAL, L"Segoe UI", DEFAULT_PITCH},
                              {'B', -14, FW_SEMIBOLD, L"Segoe UI", DEFAULT_PITCH},
                              {'N', -14, FW_NORMAL, L"Segoe UI", DEFAULT_PITCH},
                              {'L', -13, FW_NORMAL, L"Consolas", FIXED_PITCH}};
    std::map<char, HFONT> font_of_kind;
    for (const ControlCase& c : kControlCases) {
        // WM_GETFONT returns null when a control was never given a font, which is what the table
        // expects of the progress bar.
        const HFONT font =
            reinterpret_cast<HFONT>(SendDlgItemMessageW(window, c.id, WM_GETFONT, 0, 0));
        if (c.font == '-') {
            EXPECT_EQ(font, nullptr) << "control " << c.id;
            continue;
        }
        // One font object per kind, shared by its controls.
        auto [known, added] = font_of_kind.emplace(c.font, font);
        EXPECT_EQ(known->second, font) << "control " << c.id;
    }
    // Makes sure that each letter looked up below is present; operator[] would otherwise insert a
    // null font for it.
    ASSERT_EQ(font_of_kind.size(), 5u);
    for (const FontCase& kind : kinds) {
        SCOPED_TRACE(kind.kind);
        LOGFONTW lf{};
        ASSERT_EQ(GetObjectW(font_of_kind[kind.kind], sizeof lf, &lf), int(sizeof lf));
        EXPECT_EQ(lf.lfHeight, kind.height);
        EXPECT_EQ(lf.lfWeight, kind.weight);
        EXPECT_STREQ(lf.lfFaceName, kind.face);
        // The two low bits of this field hold the pitch and the upper ones the font family, which
        // is left unchecked.
        EXPECT_EQ(lf.lfPitchAndFamily & 3, kind.pitch);
        EXPECT_EQ(lf.lfCharSet, DEFAULT_CHARSET);
        EXPECT_EQ(lf.lfOutPrecision, OUT_DEFAULT_PRECIS);
        EXPECT_EQ(lf.lfClipPrecision, CLIP_DEFAULT_PRECIS);
        EXPECT_EQ(lf.lfQuality, CLEARTYPE_QUALITY);
        EXPECT_FALSE(lf.lfItalic || lf.lfUnderline || lf.lfStrikeOut);
    }
    // The handles are copied out of the state so that they can still be queried after the window
    // is destroyed, whatever the state holds by then. The colours are COLORREF values, as LOGBRUSH
    // stores them.
    const std::pair<HBRUSH, COLORREF> brushes[] = {{state.window_brush, RGB(16, 19, 26)},
                                                   {state.panel_brush, RGB(24, 29, 40)},
                                                   {state.log_brush, RGB(12, 15, 21)},
                                                   {state.banner_brush, RGB(156, 28, 34)}};
    for (const auto& [brush, colour] : brushes) {
        LOGBRUSH lb{};
        ASSERT_EQ(GetObjectW(brush, sizeof lb, &lb), int(sizeof lb));
        EXPECT_EQ(lb.lbColor, colour);
    }

    // Destroyed: every font and brush deleted, the quit message posted with code 0.
    DestroyWindow(window);
    // GetObjectType returns 0 for a handle that no longer names a GDI object, so 0 shows that the
    // font was deleted.
    for (const auto& [kind, font] : font_of_kind) EXPECT_EQ(GetObjectType(font), 0u) << kind;
    for (const auto& [brush, colour] : brushes) EXPECT_EQ(GetObjectType(brush), 0u);
    MSG quit;
    // Looks for WM_QUIT alone and removes it, so the message cannot end a message loop that runs
    // later on this thread.
    ASSERT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(quit.wParam, 0u);
    EXPECT_EQ(state.main_window, nullptr);
}

// Takes one running window through different game folders, then through PLAY's conditions, and
// finally starts a second window on a damaged package. The steps share state: each folder case
// must leave the confirmation unticked for the next one.
TEST(FrontEndWindow, ChecklistFollowsTheGameFolderAndTheConfirmation) {
    const Fixture f = make_fixture();
    // Game folders of every kind beside the complete one.
    const std::wstring other_hash = f.root + L"\\other-hash";
    copy_tree(f.game, other_hash);
    // One extra byte changes the file's hash but not its name. The executable is therefore found
    // but not recognised, which gives the amber line and not the red one.
    write_bytes(other_hash + L"\\VORANTH KELDRIX.exe",
                read_file_bytes(f.game + L"\\VORANTH KELDRIX.exe") + "x");
    const std::wstring one_shader = f.root + L"\\one-shader";
    copy_tree(f.game, one_shader);
    DeleteFileW((one_shader + L"\\shader2.dat").c_str());
    const std::wstring no_game_data = f.root + L"\\no-game-data";
    CreateDirectoryW(no_game_data.c_str(), nullptr);
    CopyFileW((f.game + L"\\VORANTH KELDRIX.exe").c_str(),
              (no_game_data + L"\\VORANTH KELDRIX.exe").c_str(), FALSE);
    const std::wstring data_only = f.root + L"\\data-only";
    copy_tree(f.game, data_only);
    DeleteFileW((data_only + L"\\VORANTH KELDRIX.exe").c_str());

    // line1 and line2 are text numbers for the first two checklist lines, and the colours belong
    // to the same lines. The other two lines depend on the package, which stays complete in these
    // cases, so they are always 24 and 27, in green.
    struct Case {
        const char* name;
        std::wstring game;
        int line1, line2;
        uint32_t colour1, colour2;
        bool buildable;
    };
    // The rows show the rule for RECOMPILE: an amber line still allows a build, while a red line
    // on either the executable or the game data prevents it, even with the confirmation ticked.
    const Case cases[] = {
        {"complete", f.game, 19, 22, kGreen, kGreen, true},
        {"other hash", other_hash, 20, 22, kAmber, kGreen, true},
        {"one shader archive", one_shader, 19, 23, kGreen, kRed, false},
        {"no GameData", no_game_data, 19, 23, kGreen, kRed, false},
        {"no executable", data_only, 21, 22, kRed, kGreen, false},
        {"no folder", f.root + L"\\missing", 21, 23, kRed, kRed, false},
    };

    FrontEnd fe(package_exe(f.package), L"");
    ASSERT_TRUE(fe.started());
    HWND window = open_window(fe);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(fe.set_text(kOut, f.out));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fe.set_text(kGame, c.game));
        expect_checklist(fe, false, {c.line1, c.line2, 24, 27});
        // Still unticked here, either from the start or from the end of the previous case, so a
        // complete folder alone must not enable the button.
        EXPECT_FALSE(fe.enabled(kRecompile));
        fe.click(kConfirm);
        // The click was posted, so the button's state can be read reliably once sync has confirmed
        // that it was handled.
        ASSERT_TRUE(fe.sync());
        EXPECT_TRUE(fe.checked(kConfirm));
        EXPECT_EQ(fe.enabled(kRecompile), c.buildable);
        EXPECT_FALSE(fe.enabled(kPlay));
        const Capture shown = capture(window);
        ASSERT_FALSE(shown.pixels.empty());
        expect_line_colour(shown, 0, c.colour1);
        expect_line_colour(shown, 1, c.colour2);
        expect_line_colour(shown, 2, kGreen);
        expect_line_colour(shown, 3, kGreen);
        // The point is 3 pixels inside RECOMPILE's corner at (22, 376), clear of its caption. It
        // confirms that the button is repainted when its state changes, not just enabled.
        EXPECT_EQ(shown.at(25, 379), c.buildable ? rgb(0, 175, 225) : rgb(45, 52, 66));
        // Unticking disables RECOMPILE at once.
        fe.click(kConfirm);
        ASSERT_TRUE(fe.sync());
        EXPECT_FALSE(fe.checked(kConfirm));
        EXPECT_FALSE(fe.enabled(kRecompile));
    }

    // A click that reaches a disabled RECOMPILE or PLAY (sent, not made with the mouse) does
    // nothing: no build without the confirmation, no start without a build.
    ASSERT_TRUE(fe.set_text(kGame, f.game));
    ASSERT_FALSE(fe.enabled(kRecompile));
    ASSERT_FALSE(fe.enabled(kPlay));
    // Nothing may be added to this text, and f.out has not been created up to this point. Together
    // they would reveal either a build or a start.
    const std::wstring quiet_log = fe.text(kLog);
    fe.click(kRecompile);
    fe.click(kPlay);
    ASSERT_TRUE(fe.sync());
    EXPECT_EQ(fe.text(kLog), quiet_log);
    EXPECT_FALSE(exists(f.out)) << "a build or a start ran";

    // Typed by hand: every keystroke refreshes the checklist.
    const std::wstring almost = f.game.substr(0, f.game.size() - 1);
    ASSERT_TRUE(fe.set_text(kGame, almost));
    EXPECT_EQ(fe.text(kLine1), ui_text(false, 21));
    ASSERT_TRUE(fe.type_char(kGame, f.game.back()));
    EXPECT_EQ(fe.text(kGame), f.game);
    EXPECT_EQ(fe.text(kLine1), ui_text(false, 19));

    // PLAY needs the built executable and runtime in the output folder, not the confirmation.
    CreateDirectoryW(f.out.c_str(), nullptr);
    // Two bytes are enough, because the button depends on the files being there and not on their
    // being valid programs.
    write_bytes(f.out + L"\\qor_x64.exe", "MZ");
    // Writing a file does not notify the window. Setting the same folder again triggers the change
    // notification, which makes it look at the disk once more.
    ASSERT_TRUE(fe.set_text(kOut, f.out));
    EXPECT_FALSE(fe.enabled(kPlay));
    write_bytes(f.out + L"\\qor_x64_runtime.dll", "MZ");
    ASSERT_TRUE(fe.set_text(kOut, f.out));
    EXPECT_TRUE(fe.enabled(kPlay));
    const Capture play = capture(window);
    ASSERT_FALSE(play.pixels.empty());
    EXPECT_EQ(play.at(285, 379), rgb(40, 168, 98));
    // Without an output folder there is nothing to start, even though the built files still exist
    // on disk.
    ASSERT_TRUE(fe.set_text(kOut, L""));
    EXPECT_FALSE(fe.enabled(kPlay));
    EXPECT_TRUE(close_window(fe));

    // A package without its assembler and resources: lines 3 and 4 red, no build possible.
    DeleteFileW((f.package + L"\\bin\\nasm\\nasm.exe").c_str());
    DeleteFileW((f.package + L"\\lib\\qor_x64.res").c_str());
    FrontEnd broken(package_exe(f.package), L"");
    HWND broken_window = open_window(broken);
    ASSERT_NE(broken_window, nullptr);
    ASSERT_TRUE(broken.set_text(kGame, f.game));
    // With a complete game folder and the confirmation ticked, the damaged package is the one
    // reason left for RECOMPILE to stay disabled.
    broken.click(kConfirm);
    ASSERT_TRUE(broken.sync());
    expect_checklist(broken, false, {19, 22, 26, 28});
    EXPECT_FALSE(broken.enabled(kRecompile));
    const Capture missing = capture(broken_window);
    ASSERT_FALSE(missing.pixels.empty());
    expect_line_colour(missing, 2, kRed);
    expect_line_colour(missing, 3, kRed);
    EXPECT_TRUE(close_window(broken));
}

// Follows one session in order: a build held halfway, a second build, PLAY, and a bug report.
// Later steps need what earlier ones left behind, such as the built files, the log text and the
// game's session file.
TEST(FrontEndWindow, RecompilesOnItsWorkerThenPlaysAndReports) {
    const Fixture f = make_fixture();
    // The gate is a file that does not exist yet; the translator waits until the test creates it.
    // This holds the build at a known point, so the checks in between do not race against it. The
    // tool log gains three entries with each full build.
    const std::wstring gate = f.root + L"\\gate";
    const std::wstring tool_log = f.root + L"\\tools.log";
    FrontEnd fe(package_exe(f.package), L"",
                {{L"STANDIN_SRW_GATE", gate}, {L"STANDIN_LOG", tool_log}});
    ASSERT_TRUE(fe.started());
    HWND window = open_window(fe);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(fe.set_text(kGame, f.game));
    ASSERT_TRUE(fe.set_text(kOut, f.out));
    // Item 2 is "120 FPS" and must reach the settings file as fps_limit=120. Item 1, chosen later,
    // is "Uncapped (0)" and is written as 0.
    fe.choose(kFps, 2);
    fe.click(kConfirm);
    fe.click(kRecompile);

    // The translator waits at its gate: the build runs, and the window still answers.
    ASSERT_TRUE(
        wait_until([&] { return fe.text(kLog).find(L"[1/6] Running") != std::wstring::npos; }));
    EXPECT_FALSE(fe.enabled(kRecompile));
    EXPECT_FALSE(fe.enabled(kPlay));
    EXPECT_EQ(fe.send(kProgress, PBM_GETPOS), 15);
    fe.click(kRecompile);  // ignored: one build at a time
    PostMessageW(window, WM_CLOSE, 0, 0);
    // Both the second RECOMPILE click and the close were posted, so after this they have been
    // handled. A window that still exists has therefore refused the close, not merely left it
    // waiting.
    ASSERT_TRUE(fe.sync());
    EXPECT_TRUE(IsWindow(window)) << "closed during a build";
    // An empty file is enough, because its existence opens the gate. It stays in place, so the
    // second build is not held.
    ASSERT_TRUE(write_bytes(gate, ""));

    HWND box = fe.wait_box(ui_text(false, 31));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(message_box_text(box), ui_text(false, 32));
    // Read while the box is still open: the log and the progress bar must be complete before the
    // user is told of the success.
    EXPECT_EQ(fe.text(kLog), kStartLine + joined_log(full_build_log()));
    EXPECT_EQ(fe.send(kProgress, PBM_GETPOS), 100);
    EXPECT_TRUE(press_button(box, IDOK));
    ASSERT_TRUE(wait_until([&] { return !IsWindow(box); }));
    EXPECT_TRUE(fe.enabled(kRecompile));
    EXPECT_TRUE(fe.enabled(kPlay));
    // Had the click during the build been accepted, or queued for later, a second run would have
    // added three more entries.
    EXPECT_EQ(read_tool_log(tool_log).size(), 3u) << "a second build ran";
    EXPECT_NE(read_file_bytes(f.out + L"\\qor_x64_paths.ini").find("fps_limit=120\r\n"),
              std::string::npos);

    // The next RECOMPILE joins the finished worker and builds again.
    fe.click(kRecompile);
    box = fe.wait_box(ui_text(false, 31));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(press_button(box, IDOK));
    ASSERT_TRUE(wait_until([&] { return !IsWindow(box); }));
    EXPECT_EQ(read_tool_log(tool_log).size(), 6u);
    // The log is appended to, not cleared: the second build's lines follow the first's, and the
    // start line appears once.
    EXPECT_EQ(fe.text(kLog),
              kStartLine + joined_log(full_build_log()) + joined_log(full_build_log()));

    // PLAY recreates a deleted settings file with the current choice and starts the game.
    DeleteFileW((f.out + L"\\qor_x64_paths.ini").c_str());
    fe.choose(kFps, 1);
    fe.click(kPlay);
    ASSERT_TRUE(fe.sync());
    const std::wstring crash = f.out + L"\\runtime-data\\crash-reports";
    std::wstring session;
    // The session file is the sign that the game really started. Its name is kept because the
    // report must later list and contain this very file.
    ASSERT_TRUE(wait_until([&] {
        WIN32_FIND_DATAW entry;
        HANDLE find = FindFirstFileW((crash + L"\\session_*.jsonl").c_str(), &entry);
        if (find == INVALID_HANDLE_VALUE) return false;
        session = entry.cFileName;
        FindClose(find);
        return true;
    })) << "the game did not start";
    const std::string ini = read_file_bytes(f.out + L"\\qor_x64_paths.ini");
    EXPECT_NE(ini.find("fps_limit=0\r\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("game_dir=" + u8(f.game) + "\r\n"), std::string::npos) << ini;
    // The game ends by itself; until then its executable cannot be opened for writing.
    EXPECT_TRUE(wait_until([&] {
        HANDLE exe = CreateFileW((f.out + L"\\qor_x64.exe").c_str(), GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        if (exe == INVALID_HANDLE_VALUE) return false;
        CloseHandle(exe);
        return true;
    }));

    // Bug Report: the window's log and the game's telemetry in a new report folder.
    const std::wstring log_before = fe.text(kLog);
    fe.click(kBugReport);
    ASSERT_TRUE(wait_until(
        [&] { return fe.text(kLog) == log_before + L"Report saved in Bug-Reports.\r\n"; }));
    const std::vector<std::wstring> folders = report_folders(f.out);
    ASSERT_EQ(folders.size(), 1u);
    const std::wstring report = f.out + L"\\Bug-Reports\\" + folders[0];
    const std::string report_txt = read_file_bytes(report + L"\\report.txt");
    // Compares everything above the list of logs exactly. If that heading were missing, find would
    // return npos, substr would return the whole text, and the comparison would fail. The
    // fps_limit of 0 comes from the settings file that PLAY has just recreated.
    EXPECT_EQ(
        report_txt.substr(0, report_txt.find("\n[Logs included]")),
        "QOR x64 | GitHub Bug Report | schema 1\n"
        "Recompiler SHA-256: " +
            sha256_of(package_exe(f.package)) +
            "\n"
            "Runtime DLL SHA-256: " +
            sha256_of(f.out + L"\\qor_x64_runtime.dll") +
            "\n"
            "Local x64 executable SHA-256: " +
            sha256_of(f.out + L"\\qor_x64.exe") +
            "\n"
            "\n[Graphics and input settings]\n"
            "fps_limit = 0\ndisplay_mode = auto\nresolution = native\nvsync = auto\nultrawide = 0\n"
            "mouse_raw_input = 1\nmouse_sensitivity = 1.0\nfree_camera = 1\nfree_camera_toggle_key "
            "= f8\n");
    EXPECT_NE(report_txt.find("\n[Logs included]\n" + u8(session) +
                              "\nlatest_events.jsonl\nrecompiler-log.txt\n"),
              std::string::npos)
        << report_txt;
    EXPECT_EQ(read_file_bytes(report + L"\\recompiler-log.txt"), u8(log_before));
    const std::string copied_session = read_file_bytes(report + L"\\" + session);
    // First shows that the copied session has content; otherwise the next check, that no local
    // path is in it, would also pass on an empty file.
    EXPECT_NE(copied_session.find("session-start"), std::string::npos);
    EXPECT_EQ(copied_session.find(u8(f.root)), std::string::npos) << "a local path in the report";
    EXPECT_TRUE(explorer_opened(fe.pid(), folders[0])) << "the report folder was not opened";

    // Closing works again once the build is over.
    EXPECT_TRUE(close_window(fe));
}

TEST(FrontEndWindow, LongLinkerErrorStaysWholeInTheLogAndTheReport) {
    const Fixture f = make_fixture();
    // Over 100 KB of linker output, well past an edit control's default limit, each line naming
    // a file in the user's profile.
    const std::string path = "C:\\Users\\zqxplanted\\obj\\x.obj";
    // Each copy is 89 bytes long, so the loop stops after 1124 copies, at 100036 bytes. The path
    // stands in every line, so each one has to be redacted in the report.
    const std::string unit =
        "lld-link: error: undefined symbol: qor_srw_missing_0042 in " + path + "\n";
    std::string output;
    while (output.size() < 100000) output += unit;
    // The value gives the exit code, the total size and the text to repeat. The linker produces
    // the long output itself, since an environment variable holds at most 32767 characters.
    FrontEnd fe(package_exe(f.package), L"",
                {{L"STANDIN_LLD_FAIL", L"1:" + std::to_wstring(output.size()) + L":" + w(unit)}});
    ASSERT_TRUE(fe.started());
    ASSERT_NE(open_window(fe), nullptr);
    ASSERT_TRUE(fe.set_text(kGame, f.game));
    ASSERT_TRUE(fe.set_text(kOut, f.out));
    fe.click(kConfirm);
    fe.click(kRecompile);

    HWND box = fe.wait_box(ui_text(false, 33));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(message_box_text(box), ui_text(false, 34));
    EXPECT_TRUE(press_button(box, IDOK));
    ASSERT_TRUE(wait_until([&] { return !IsWindow(box); }));
    const std::vector<std::string> steps = full_build_log();
    // The ten steps before linking are logged as in a good build, followed by the error. The
    // linker's bare line feeds are expected to reach the log unchanged; just the closing CR LF is
    // added.
    const std::wstring expected = kStartLine + joined_log({steps.begin(), steps.begin() + 10}) +
                                  L"[ERROR] Portable lld-link failed (exit 1):\r\n" + w(output) +
                                  L"\r\n";
    const std::wstring log = fe.text(kLog);
    EXPECT_EQ(log.size(), expected.size());
    // Compared as a plain condition so that a mismatch does not print two texts of over 100 KB;
    // the sizes above give the first hint of what was lost.
    EXPECT_TRUE(log == expected) << "the log lost part of the linker's output";
    EXPECT_TRUE(fe.enabled(kRecompile));

    fe.click(kBugReport);
    ASSERT_TRUE(wait_until(
        [&] { return fe.text(kLog) == expected + L"Report saved in Bug-Reports.\r\n"; }));
    const std::vector<std::wstring> folders = report_folders(f.out);
    ASSERT_EQ(folders.size(), 1u);
    const std::wstring report = f.out + L"\\Bug-Reports\\" + folders[0];
    // The log in the window keeps the real paths; the copy in the report has each one replaced.
    // The text shrinks by 17 characters each time, from 29 to 12. The search resumes at the
    // replacement, which does not contain the path, so the loop ends.
    std::string redacted = u8(expected);
    for (size_t at = 0; (at = redacted.find(path, at)) != std::string::npos;) {
        redacted.replace(at, path.size(), "[local path]");
    }
    const std::string copy = read_file_bytes(report + L"\\recompiler-log.txt");
    EXPECT_EQ(copy.size(), redacted.size());
    EXPECT_TRUE(copy == redacted);
    EXPECT_EQ(read_file_bytes(report + L"\\report.txt").find("zqxplanted"), std::string::npos);
    EXPECT_TRUE(explorer_opened(fe.pid(), folders[0]));
    EXPECT_TRUE(close_window(fe));
}

// The game folder given again as the output folder (in other letter case) is refused like any
// failed build: one log line, the failure box, and the installation as it was.
TEST(FrontEndWindow, OutputFolderThatIsTheGameFolderFailsTheBuild) {
    const Fixture f = make_fixture();
    // Records the game folder before anything runs, so the comparison at the end notices a file
    // that was added, removed or altered.
    const auto before = snapshot_tree(f.game);
    FrontEnd fe(package_exe(f.package), L"");
    ASSERT_TRUE(fe.started());
    ASSERT_NE(open_window(fe), nullptr);
    // Windows paths ignore letter case, so this names the same folder although the strings differ;
    // comparing the two texts exactly would not recognise it.
    std::wstring same = f.game;
    for (wchar_t& c : same) c = static_cast<wchar_t>(towupper(c));
    ASSERT_TRUE(fe.set_text(kGame, f.game));
    ASSERT_TRUE(fe.set_text(kOut, same));
    fe.click(kConfirm);
    // The checklist raises no objection to this output folder: the button becomes enabled, and the
    // refusal comes from the build itself.
    ASSERT_TRUE(wait_until([&] { return fe.enabled(kRecompile); }));
    fe.click(kRecompile);

    HWND box = fe.wait_box(ui_text(false, 33));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(message_box_text(box), ui_text(false, 34));
    EXPECT_TRUE(press_button(box, IDOK));
    ASSERT_TRUE(wait_until([&] { return !IsWindow(box); }));
    // No step line stands before the error, so the refusal has to come before the first step of
    // the build is logged.
    EXPECT_EQ(
        fe.text(kLog),
        kStartLine +
            L"[ERROR] The output folder is the game folder itself, and the build would overwrite "
            L"the game's own files. Choose an output folder outside the game folder (such as "
            L"C:\\QOR-x64): a subfolder of the game folder builds, but the whole game folder is "
            L"write-protected, so a game built there cannot write into its own folder beyond its "
            L"saves.\r\n");
    EXPECT_TRUE(snapshot_tree(f.game) == before) << "the game's folder changed";
    EXPECT_TRUE(fe.enabled(kRecompile));
    EXPECT_TRUE(close_window(fe));
}

TEST(FrontEndWindow, FailedReportShowsTheErrorBoxAndLogsNothing) {
    const Fixture f = make_fixture();
    // A file where the output folder should be: no Bug-Reports folder can be created beneath it,
    // so saving the report has to fail.
    const std::wstring file = f.root + L"\\not-a-folder";
    ASSERT_TRUE(write_bytes(file, "x"));
    struct Case {
        const char* name;
        bool portuguese;
        std::wstring out;
    };
    const Case cases[] = {
        {"output folder is a file", false, file},
        {"output folder is a file, in Portuguese", true, file},
        {"no output folder", false, L""},
    };
    FrontEnd fe(package_exe(f.package), L"");
    ASSERT_TRUE(fe.started());
    ASSERT_NE(open_window(fe), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fe.choose(kLanguage, c.portuguese ? 1 : 0);
        ASSERT_TRUE(fe.sync());
        ASSERT_TRUE(fe.set_text(kOut, c.out));
        const std::wstring log = fe.text(kLog);
        fe.click(kBugReport);
        // Text 14 is also the caption of the Bug Report button, so the box carries the button's
        // name in the current language.
        HWND box = fe.wait_box(ui_text(c.portuguese, 14));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(message_box_text(box), qor::frontend::report_error_text(c.portuguese));
        EXPECT_TRUE(press_button(box, IDOK));
        ASSERT_TRUE(wait_until([&] { return !IsWindow(box); }));
        EXPECT_EQ(fe.text(kLog), log);
    }
    // The failed attempts must not have replaced or deleted the file that was in the way.
    EXPECT_EQ(read_file_bytes(file), "x");
    EXPECT_TRUE(close_window(fe));
}

TEST(FrontEndWindow, CrashReportsMakesTheFolderAndOpensIt) {
    const Fixture f = make_fixture();
    // An empty folder used as the program's current directory. With no output folder, a path built
    // from the empty text would be relative and would show up here as runtime-data.
    const std::wstring started_in = f.root + L"\\started-in";
    CreateDirectoryW(started_in.c_str(), nullptr);
    FrontEnd fe(package_exe(f.package), L"", {}, started_in);
    ASSERT_TRUE(fe.started());
    ASSERT_NE(open_window(fe), nullptr);

    // No output folder: nothing is made relative to wherever the program runs.
    ASSERT_TRUE(fe.set_text(kOut, L""));
    fe.click(kCrash);
    ASSERT_TRUE(fe.sync());
    EXPECT_FALSE(exists(started_in + L"\\runtime-data"));

    ASSERT_TRUE(fe.set_text(kOut, f.out));
    fe.click(kCrash);
    // The click is posted and the folder is made when the window handles it, so its appearance is
    // waited for. Explorer's title is the last part of the path, crash-reports.
    EXPECT_TRUE(wait_until([&] { return is_dir(f.out + L"\\runtime-data\\crash-reports"); }));
    EXPECT_TRUE(explorer_opened(fe.pid(), L"crash-reports"));
    EXPECT_TRUE(close_window(fe));
}

TEST(FrontEndWindow, FolderPickersFillTheirBoxOrLeaveIt) {
    const Fixture f = make_fixture();
    FrontEnd fe(package_exe(f.package), L"");
    ASSERT_TRUE(fe.started());
    ASSERT_NE(open_window(fe), nullptr);
    // Recognisable text in both boxes, so that a cancelled picker which clears or changes its box
    // is noticed.
    ASSERT_TRUE(fe.set_text(kGame, L"typed before"));
    ASSERT_TRUE(fe.set_text(kOut, L"typed before"));
    struct Case {
        const char* name;
        int button, box, title_id;
        bool portuguese, pick;
    };
    const Case cases[] = {
        {"game folder, cancelled", kBrowseGame, kGame, 17, false, false},
        {"game folder, picked", kBrowseGame, kGame, 17, false, true},
        {"output folder in Portuguese, cancelled", kBrowseOut, kOut, 18, true, false},
        {"output folder in Portuguese, picked", kBrowseOut, kOut, 18, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fe.choose(kLanguage, c.portuguese ? 1 : 0);
        ASSERT_TRUE(fe.sync());
        // For each box the cancelled case comes first. The game box keeps "typed before" through
        // that case and holds f.game after the next.
        const std::wstring before = fe.text(c.box);
        fe.click(c.button);
        HWND dialog = fe.wait_box(ui_text(c.portuguese, c.title_id));
        ASSERT_NE(dialog, nullptr);
        if (c.pick) {
            // The folder typed into the dialog's name box and taken with its OK button.
            SendMessageW(GetDlgItem(dialog, 1152), WM_SETTEXT, 0,
                         reinterpret_cast<LPARAM>(f.game.c_str()));
            // Posted, because taking the folder ends the dialog, and a sent click would wait on a
            // window that is being destroyed.
            PostMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
            EXPECT_TRUE(wait_until([&] { return fe.text(c.box) == f.game; }));
        } else {
            EXPECT_TRUE(press_button(dialog, IDCANCEL));
        }
        ASSERT_TRUE(
            wait_until([&] { return fe.find_box(ui_text(c.portuguese, c.title_id)) == nullptr; }));
        // The dialog can be gone before the code that opened it has finished. Waiting for the
        // window to answer makes sure that a cancelled picker has had its chance to change the box
        // before the box is read.
        ASSERT_TRUE(fe.sync());
        EXPECT_EQ(fe.text(c.box), c.pick ? f.game : before);
    }
    EXPECT_TRUE(close_window(fe));
}

// Expects a system on which no Steam installation of the game can be found. The box is empty at
// the start for the same reason, and the failed search must leave a folder that was entered by
// hand.
TEST(FrontEndWindow, AutoDetectWithoutSteamKeepsTheBoxAndSaysSo) {
    const Fixture f = make_fixture();
    FrontEnd fe(package_exe(f.package), L"");
    ASSERT_TRUE(fe.started());
    ASSERT_NE(open_window(fe), nullptr);
    EXPECT_EQ(fe.text(kGame), L"");
    ASSERT_TRUE(fe.set_text(kGame, f.game));
    fe.click(kAutoDetect);
    ASSERT_TRUE(fe.sync());
    EXPECT_EQ(fe.text(kLog),
              kStartLine +
                  L"[AUTO-DETECT] Steam QOR:K folder not found automatically. Click Browse...\r\n");
    EXPECT_EQ(fe.text(kGame), f.game);
    EXPECT_TRUE(close_window(fe));
}

TEST(FrontEndWindow, ZipExtractionFolderWarnsUnlessThePackageIsBesideIt) {
    const std::wstring base = scratch_dir();
    // Where ZIP viewers run a program from: a temporary folder, or inside the archive itself.
    for (const std::wstring& folder :
         {base + L"\\AppData\\Local\\Temp\\Temp1_qor.zip", base + L"\\qor-alpha.zip\\qor"}) {
        SCOPED_TRACE(u8(folder));
        const std::wstring bare = folder + L"\\bare";
        const std::wstring full = folder + L"\\full";
        // Creates one level at a time, because CreateDirectoryW does not make parent folders. For
        // base\qor-alpha.zip\qor\bare it makes base, which already exists and is left alone, then
        // qor-alpha.zip, qor and bare. The end of the string is tested first, so bare[i] is not
        // read there. The parent of `full` exists afterwards too.
        for (size_t i = base.size(); i <= bare.size(); ++i) {
            if (i == bare.size() || bare[i] == L'\\')
                CreateDirectoryW(bare.substr(0, i).c_str(), nullptr);
        }
        // Just the program is copied here, as when a ZIP viewer extracts the one file that was
        // clicked. The second folder receives the whole package, and its location alone must not
        // cause a warning.
        CopyFileW(package_exe(fixture_package()).c_str(), package_exe(bare).c_str(), FALSE);
        copy_tree(fixture_package(), full);
        {
            FrontEnd fe(package_exe(bare), L"");
            ASSERT_TRUE(fe.started());
            ASSERT_NE(fe.wait_window(), nullptr);
            HWND box = fe.wait_box(ui_text(false, 29));
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(message_box_text(box), ui_text(false, 30));
            EXPECT_TRUE(press_button(box, IDOK));
            ASSERT_TRUE(wait_until([&] { return !IsWindow(box); }));
            EXPECT_EQ(fe.text(kLog),
                      kStartLine +
                          L"[WARNING] Launched from inside a .zip archive! Extract All "
                          L"files first before running.\r\n");
            expect_checklist(fe, false, {21, 23, 25, 28});
            EXPECT_TRUE(close_window(fe));
        }
        {
            FrontEnd fe(package_exe(full), L"");
            ASSERT_TRUE(fe.started());
            ASSERT_NE(fe.wait_window(), nullptr);
            // The box would be up before the window answers anything.
            ASSERT_TRUE(fe.sync());
            EXPECT_EQ(fe.find_box(ui_text(false, 29)), nullptr);
            EXPECT_EQ(fe.text(kLog), kStartLine);
            expect_checklist(fe, false, {21, 23, 24, 27});
            EXPECT_TRUE(close_window(fe));
        }
    }
}

// Forms that are neither command-line mode open the window and write nothing.
TEST(FrontEndWindow, OtherCommandLinesOpenTheWindow) {
    const std::wstring base = scratch_dir();
    const std::wstring out = base + L"\\out";
    const std::wstring game = quoted(fixture_game());
    // Near misses of the two command-line modes: a missing argument, one too many, or the option
    // in capitals. Each must count as an ordinary start.
    const std::wstring forms[] = {
        L"--export-bug-report",
        L"--export-bug-report " + quoted(out) + L" extra",
        L"--EXPORT-BUG-REPORT " + quoted(out),
        L"--headless-test",
        L"--headless-test " + game,
        L"--HEADLESS-TEST " + game + L" " + quoted(out),
    };
    for (const std::wstring& arguments : forms) {
        SCOPED_TRACE(u8(arguments));
        FrontEnd fe(package_exe(fixture_package()), arguments);
        ASSERT_TRUE(fe.started());
        ASSERT_NE(fe.wait_window(), nullptr);
        EXPECT_EQ(fe.title(), ui_text(false, 0));
        EXPECT_TRUE(close_window(fe));
        // Checked after the program has ended, so nothing can still be writing to the folder named
        // on the command line.
        EXPECT_FALSE(exists(out));
    }
}

namespace {

using UnixSpawn = NTSTATUS(CDECL*)(char* const argv[], int wait);
using UnixFileName = char*(CDECL*)(const wchar_t* path);

}  // namespace

// The system's UI language decides the first language. Under Wine a program takes it from the
// locale of the Unix process that starts it, so the program is started from that side.
TEST(FrontEndWindow, StartsInBrazilianPortugueseUnderAPortugalUi) {
    // Both functions are extensions that Wine exports. Elsewhere GetProcAddress returns null and
    // the test is skipped. The cast through void* avoids the compiler's warning about converting
    // between unrelated function types.
    const auto spawn = reinterpret_cast<UnixSpawn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "__wine_unix_spawnvp")));
    const auto unix_name = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (spawn == nullptr || unix_name == nullptr)
        GTEST_SKIP() << "needs a way to start a program in another locale";
    char* exe = unix_name(package_exe(fixture_package()).c_str());
    ASSERT_NE(exe, nullptr);
    // The returned name was allocated on the process heap and belongs to the caller, so it is
    // copied before it is freed.
    std::string exe_path = exe;
    HeapFree(GetProcessHeap(), 0, exe);
    // argv takes pointers to writable characters, so the words live in strings that outlast the
    // call. env sets LC_ALL for the wine process it starts, and a null pointer ends the list.
    std::string env = "/usr/bin/env", locale = "LC_ALL=pt_PT.UTF-8", wine = "wine";
    char* argv[] = {env.data(), locale.data(), wine.data(), exe_path.data(), nullptr};
    ASSERT_EQ(spawn(argv, 0), 0);

    HWND window = nullptr;
    ASSERT_TRUE(wait_until([&] {
        // The started program's Windows process id is not known here, so the window is found by
        // its class among all processes, and the id is then taken from the window.
        return (window = FindWindowW(L"QORx64RecompilerAlphaWindow", nullptr)) != nullptr;
    }));
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    FrontEnd fe(pid);
    ASSERT_TRUE(fe.started());
    ASSERT_EQ(fe.wait_window(), window);
    // Item 1 is "Português (BR)": the Portugal locale also selects the Brazilian texts.
    EXPECT_EQ(fe.send(kLanguage, CB_GETCURSEL), 1);
    expect_captions(fe, true);
    expect_checklist(fe, true, {21, 23, 24, 27});
    EXPECT_TRUE(close_window(fe));
}

// The program's own manifest, as the loader reads it, and what it does to the running window.
TEST(FrontEndWindow, EmbeddedManifestBringsCommonControls6) {
    // Loaded as data, the image can be searched for resources without any of its code being run.
    HMODULE image =
        LoadLibraryExW(package_exe(fixture_package()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(image, nullptr);
    // Type 24 is RT_MANIFEST, and identifier 1 is where the loader looks for the manifest of an
    // executable.
    HRSRC resource = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(resource, nullptr) << "no manifest resource 1";
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(image, resource)));
    // The resource is not zero-terminated and lies inside the mapped image, so it is copied with
    // its size before FreeLibrary unmaps it.
    const std::string manifest(bytes, SizeofResource(image, resource));
    FreeLibrary(image);
    for (
        const char* part : {
            R"(<assemblyIdentity version="0.1.0.0" processorArchitecture="amd64" name="QOR.x64.Recompiler.Alpha" type="win32"/>)",
            "<description>QOR x64 Static Recompiler (DX9 Alpha Test Build)</description>",
            R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
            R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
            R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true</dpiAware>)",
        }) {
        EXPECT_NE(manifest.find(part), std::string::npos) << part << "\nin:\n" << manifest;
    }

    // The window's controls come from the side-by-side common controls 6, not the system's 5.
    FrontEnd fe(package_exe(fixture_package()), L"");
    ASSERT_TRUE(fe.started());
    ASSERT_NE(fe.wait_window(), nullptr);
    // Listing another process's modules and reading their names needs both the query and the
    // memory-read right.
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, fe.pid());
    ASSERT_NE(process, nullptr);
    HMODULE modules[1024];
    DWORD needed = 0;
    ASSERT_TRUE(EnumProcessModulesEx(process, modules, sizeof modules, &needed, LIST_MODULES_ALL));
    std::wstring comctl, all;
    // `needed` is in bytes and can be larger than the array when there are more modules than fit,
    // so the loop is bounded by both.
    for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < 1024; ++i) {
        wchar_t path[MAX_PATH * 2];
        const DWORD n = GetModuleFileNameExW(process, modules[i], path, MAX_PATH * 2);
        std::wstring lower(path, n);
        for (wchar_t& c : lower) c = static_cast<wchar_t>(towlower(c));
        all += lower + L"\n";
        const std::wstring name = L"\\comctl32.dll";
        // A test for the end of the path. The size check keeps the subtraction from wrapping
        // around on a short path, and the leading backslash in the name keeps a longer file name
        // with the same ending from matching.
        if (lower.size() >= name.size() &&
            lower.compare(lower.size() - name.size(), name.size(), name) == 0) {
            comctl = lower;
        }
    }
    CloseHandle(process);
    // The side-by-side copy is loaded from a folder whose name carries the assembly name, its
    // public key token and the version. The library in the system folder has no such part in its
    // path. On failure the complete module list is printed.
    EXPECT_NE(comctl.find(L"common-controls_6595b64144ccf1df_6.0"), std::wstring::npos) << u8(all);
    EXPECT_TRUE(close_window(fe));
}
