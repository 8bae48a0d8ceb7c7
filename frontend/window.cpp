/*
 * Builds the front end's single fixed-size window and turns its messages into actions. Window
 * messages enter through front_end_window_proc and go on to handle_message, which sends clicks and
 * edits to on_command and drawing requests to the colour and paint helpers. The language, the
 * checklist results, the GDI objects and the build thread live in the shared FrontEndState. Most
 * changes to the inputs end in refresh_preflight_checklist, which rewrites the checklist and
 * enables or disables the Recompile and Play buttons. A build runs on its own thread; its log
 * lines, progress and end are handled here as WM_APP messages. on_create must make the fonts and
 * brushes before the controls, and on_destroy joins the thread before it deletes them.
 */
#include "window.h"

#include <commctrl.h>
#include <dwmapi.h>
#include <shellapi.h>
#include <shobjidl.h>
#include <uxtheme.h>

#include <exception>
#include <memory>
#include <thread>

#include "bug_report.h"
#include "build_steps.h"
#include "core/env_switches.h"
#include "core/settings_keys.h"
#include "file_util.h"
#include "frontend_state.h"
#include "helpers.h"
#include "pipeline.h"
#include "preflight.h"
#include "ui_text.h"

namespace qor::frontend {

namespace {

// The community forum that the forum button opens. The project has no forum address of its own
// yet: this reserved example address opens nothing that anyone else controls.
constexpr wchar_t kForumUrl[] = L"https://example.com/qor-x64/forum";

// The window, panel, log and banner colours each have a matching brush made in create_gdi_objects.
// control_colours hands out colour and brush as a pair, so a new background needs both.
constexpr COLORREF kWindowColour = RGB(16, 19, 26);
constexpr COLORREF kPanelColour = RGB(24, 29, 40);
constexpr COLORREF kLogColour = RGB(12, 15, 21);
constexpr COLORREF kBannerColour = RGB(156, 28, 34);
constexpr COLORREF kPanelBorder = RGB(44, 54, 74);
constexpr COLORREF kLightText = RGB(232, 238, 247);
constexpr COLORREF kLogText = RGB(180, 228, 200);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kLabelText = RGB(0, 206, 255);
constexpr COLORREF kGreen = RGB(56, 211, 122);
constexpr COLORREF kAmber = RGB(245, 184, 65);
constexpr COLORREF kRed = RGB(240, 88, 88);
// Left, top, right, bottom in client pixels: 900 wide and 128 high. The checklist rows of
// kControls must stay inside; the last one ends at 302 + 20 = 322, above the bottom edge at 332.
constexpr RECT kPanelRect{20, 204, 920, 332};

// none is for a control that shows no text, such as the progress bar; font_of then gives null and
// no font is sent.
enum class FontKind { none, body, small, semibold, title, log };

// One row of the window's fixed layout. style holds only the extra bits, since create_controls
// adds WS_CHILD and WS_VISIBLE to every row. Positions are client pixels within kClientWidth by
// kClientHeight.
struct ControlLayout {
    int id;
    const wchar_t* window_class;
    DWORD style;
    DWORD ex_style;
    int x, y, width, height;
    FontKind font;
};

// SS_CENTERIMAGE centres a single line of text vertically, which SS_CENTER alone does not do.
constexpr DWORD kStaticCentred = SS_CENTER | SS_CENTERIMAGE;
// An owner-drawn button paints nothing itself: the parent gets WM_DRAWITEM and draw_button does
// the whole face.
constexpr DWORD kOwnerDrawn = BS_OWNERDRAW | WS_TABSTOP;
// The user can pick but not type, so the selected index is enough to read the choice. For these
// boxes the height in the layout row includes the opened list.
constexpr DWORD kDropDown = CBS_DROPDOWNLIST | WS_TABSTOP;
// Without ES_AUTOHSCROLL the box would refuse characters beyond its visible width, and long paths
// could not be entered.
constexpr DWORD kFolderBox = ES_AUTOHSCROLL | WS_TABSTOP;

// In creation order, which is also the TAB order.
constexpr ControlLayout kControls[] = {
    {kIdBanner, WC_STATICW, kStaticCentred, 0, 0, 0, 940, 36, FontKind::title},
    {kIdNotice, WC_STATICW, kStaticCentred, 0, 0, 36, 940, 26, FontKind::small},
    {kIdStep1Label, WC_STATICW, 0, 0, 22, 76, 400, 20, FontKind::semibold},
    {kIdAutoDetect, WC_BUTTONW, kOwnerDrawn, 0, 548, 72, 160, 26, FontKind::body},
    {kIdLanguageLabel, WC_STATICW, SS_RIGHT, 0, 714, 76, 68, 20, FontKind::body},
    {kIdLanguage, WC_COMBOBOXW, kDropDown, 0, 788, 72, 130, 90, FontKind::body},
    {kIdGameFolder, WC_EDITW, kFolderBox, WS_EX_CLIENTEDGE, 22, 102, 780, 28, FontKind::body},
    {kIdBrowseGame, WC_BUTTONW, kOwnerDrawn, 0, 810, 102, 108, 28, FontKind::semibold},
    {kIdStep2Label, WC_STATICW, 0, 0, 22, 140, 400, 20, FontKind::semibold},
    {kIdFpsLabel, WC_STATICW, SS_RIGHT, 0, 622, 140, 92, 20, FontKind::body},
    {kIdFps, WC_COMBOBOXW, kDropDown, 0, 720, 136, 198, 110, FontKind::body},
    {kIdOutputFolder, WC_EDITW, kFolderBox, WS_EX_CLIENTEDGE, 22, 164, 780, 28, FontKind::body},
    {kIdBrowseOutput, WC_BUTTONW, kOwnerDrawn, 0, 810, 164, 108, 28, FontKind::semibold},
    {kIdChecklistHeading, WC_STATICW, 0, 0, 34, 212, 360, 18, FontKind::semibold},
    // The lines' texts hold "&", which a static would take for a mnemonic and hide.
    {kIdChecklistFirst + 0, WC_STATICW, SS_NOPREFIX, 0, 36, 236, 870, 20, FontKind::body},
    {kIdChecklistFirst + 1, WC_STATICW, SS_NOPREFIX, 0, 36, 258, 870, 20, FontKind::body},
    {kIdChecklistFirst + 2, WC_STATICW, SS_NOPREFIX, 0, 36, 280, 870, 20, FontKind::body},
    {kIdChecklistFirst + 3, WC_STATICW, SS_NOPREFIX, 0, 36, 302, 870, 20, FontKind::body},
    {kIdConfirm, WC_BUTTONW, BS_AUTOCHECKBOX | WS_TABSTOP, 0, 22, 342, 896, 24, FontKind::semibold},
    {kIdRecompile, WC_BUTTONW, kOwnerDrawn, 0, 22, 376, 250, 38, FontKind::semibold},
    {kIdPlay, WC_BUTTONW, kOwnerDrawn, 0, 282, 376, 160, 38, FontKind::semibold},
    {kIdCrashReports, WC_BUTTONW, kOwnerDrawn, 0, 452, 376, 146, 38, FontKind::body},
    {kIdBugReport, WC_BUTTONW, kOwnerDrawn, 0, 608, 376, 130, 38, FontKind::semibold},
    {kIdForum, WC_BUTTONW, kOwnerDrawn, 0, 748, 376, 170, 38, FontKind::semibold},
    {kIdProgress, PROGRESS_CLASSW, 0, 0, 22, 424, 896, 16, FontKind::none},
    {kIdLogHeading, WC_STATICW, 0, 0, 22, 448, 300, 18, FontKind::semibold},
    {kIdLog, WC_EDITW, ES_MULTILINE | ES_READONLY | WS_VSCROLL | ES_AUTOVSCROLL, WS_EX_CLIENTEDGE,
     22, 470, 896, 168, FontKind::log},
};

// Text id of each captioned control, as the language is applied.
struct Caption {
    int control;
    int text_id;
};
// Controls missing here get their text elsewhere: the checklist lines from
// refresh_preflight_checklist, the combo box items from create_controls, and the folder boxes and
// log while the program runs.
constexpr Caption kCaptions[] = {
    {kIdBanner, kUiBanner},
    {kIdNotice, kUiNotice},
    {kIdLanguageLabel, kUiLanguageLabel},
    {kIdStep1Label, kUiStep1},
    {kIdStep2Label, kUiStep2},
    {kIdFpsLabel, kUiFpsLabel},
    {kIdChecklistHeading, kUiChecklistHeading},
    {kIdBrowseGame, kUiBrowse},
    {kIdBrowseOutput, kUiBrowse},
    {kIdAutoDetect, kUiAutoDetectSteam},
    {kIdConfirm, kUiConfirmOwnership},
    {kIdRecompile, kUiRecompile},
    {kIdPlay, kUiPlay},
    {kIdCrashReports, kUiCrashReports},
    {kIdBugReport, kUiBugReport},
    {kIdForum, kUiForum},
    {kIdLogHeading, kUiLogHeading},
};

// Read afresh on every call, so a language change takes effect with the next text that is fetched.
bool portuguese() { return front_end_state().ui_portuguese; }
const wchar_t* text(int id) { return ui_text(portuguese(), id); }

// The height is negated because CreateFontW takes a negative value as the character height and a
// positive one as the taller cell height, which includes internal leading.
HFONT make_font(int height, int weight, DWORD pitch, const wchar_t* face) {
    return CreateFontW(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, pitch, face);
}

// The state owns these objects until on_destroy. Controls and colour replies only borrow the
// handles, so none may be deleted while the window is still in use.
void create_gdi_objects(FrontEndState& s) {
    s.body_font = make_font(14, FW_NORMAL, DEFAULT_PITCH, L"Segoe UI");
    s.small_font = make_font(13, FW_NORMAL, DEFAULT_PITCH, L"Segoe UI");
    s.semibold_font = make_font(14, FW_SEMIBOLD, DEFAULT_PITCH, L"Segoe UI");
    s.title_font = make_font(17, FW_BOLD, DEFAULT_PITCH, L"Segoe UI");
    s.log_font = make_font(13, FW_NORMAL, FIXED_PITCH, L"Consolas");
    s.window_brush = CreateSolidBrush(kWindowColour);
    s.panel_brush = CreateSolidBrush(kPanelColour);
    s.log_brush = CreateSolidBrush(kLogColour);
    s.banner_brush = CreateSolidBrush(kBannerColour);
}

// Walks pointers to the handles rather than copies, so that each field in the state is cleared
// too. A repeated call then finds nulls and does nothing.
void delete_gdi_objects(FrontEndState& s) {
    for (HGDIOBJ* object :
         {reinterpret_cast<HGDIOBJ*>(&s.body_font), reinterpret_cast<HGDIOBJ*>(&s.small_font),
          reinterpret_cast<HGDIOBJ*>(&s.semibold_font), reinterpret_cast<HGDIOBJ*>(&s.title_font),
          reinterpret_cast<HGDIOBJ*>(&s.log_font), reinterpret_cast<HGDIOBJ*>(&s.window_brush),
          reinterpret_cast<HGDIOBJ*>(&s.panel_brush), reinterpret_cast<HGDIOBJ*>(&s.log_brush),
          reinterpret_cast<HGDIOBJ*>(&s.banner_brush)}) {
        if (*object != nullptr) DeleteObject(*object);
        *object = nullptr;
    }
}

HFONT font_of(const FrontEndState& s, FontKind kind) {
    switch (kind) {
    case FontKind::body:
        return s.body_font;
    case FontKind::small:
        return s.small_font;
    case FontKind::semibold:
        return s.semibold_font;
    case FontKind::title:
        return s.title_font;
    case FontKind::log:
        return s.log_font;
    case FontKind::none:
        break;
    }
    return nullptr;
}

// Creates the children from kControls, then fills in what the table cannot hold: fonts, ranges,
// limits and list items. The fonts must already exist in the state.
void create_controls(HWND window, FrontEndState& s) {
    const HINSTANCE instance =
        reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE));
    for (const ControlLayout& layout : kControls) {
        HWND control = CreateWindowExW(
            layout.ex_style, layout.window_class, L"", WS_CHILD | WS_VISIBLE | layout.style,
            layout.x, layout.y, layout.width, layout.height, window,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(layout.id)), instance, nullptr);
        // A row that failed to create, or has no font, is passed over and the loop goes on with
        // the next control.
        if (HFONT font = font_of(s, layout.font); control != nullptr && font != nullptr) {
            SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        }
    }
    // Without visual styles the check box asks the parent for its colours, like the statics.
    // The call fails on systems without themes; the box then keeps its look, which is fine.
    SetWindowTheme(GetDlgItem(window, kIdConfirm), L"", L"");
    // Progress positions are therefore percentages; WM_APP_PROGRESS passes its wparam straight on
    // as the position.
    SendDlgItemMessageW(window, kIdProgress, PBM_SETRANGE32, 0, 100);
    // The default limit (about 30,000 characters) would silently drop the rest of a long linker
    // error from the log and from the report's copy of it.
    SendDlgItemMessageW(window, kIdLog, EM_SETLIMITTEXT, 0, 0);

    // The order matters: on_command takes index 1 as Portuguese and any other index as English.
    for (const wchar_t* item : {L"English", L"Português (BR)"}) {
        SendDlgItemMessageW(window, kIdLanguage, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    }
    // Setting the selection from code sends no CBN_SELCHANGE, so the language is not applied here;
    // on_create does that once the controls exist.
    SendDlgItemMessageW(window, kIdLanguage, CB_SETCURSEL, s.ui_portuguese ? 1 : 0, 0);
    // selected_fps_limit maps these items by index (0 gives "60", 1 gives "0", 2 gives "120"), so
    // the two must change together.
    for (const wchar_t* item : {L"60 FPS (Recommended)", L"Uncapped (0)", L"120 FPS"}) {
        SendDlgItemMessageW(window, kIdFps, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    }
    SendDlgItemMessageW(window, kIdFps, CB_SETCURSEL, 0, 0);
}

// line counts from 0 within the four checklist rows. Only the first has a third state: an
// executable that is present but whose hash differs is amber, while a missing one is red.
COLORREF checklist_colour(const FrontEndState& s, int line) {
    bool ok = false;
    switch (line) {
    case 0:
        if (s.exe_found && !s.hash_matches) return kAmber;
        ok = s.exe_found;
        break;
    case 1:
        ok = s.game_data_ok;
        break;
    case 2:
        ok = s.tools_ok;
        break;
    default:
        ok = s.linker_ok;
        break;
    }
    return ok ? kGreen : kRed;
}

// WM_CTLCOLOR* for one control: false leaves it to the default procedure.
bool control_colours(UINT message, int id, COLORREF& text_colour, COLORREF& background,
                     HBRUSH& brush) {
    // The defaults suit a control lying directly on the window; each case overrides only what
    // differs, so the outputs are set even when the result is false.
    const FrontEndState& s = front_end_state();
    text_colour = kLightText;
    background = kWindowColour;
    brush = s.window_brush;
    switch (id) {
    case kIdGameFolder:
    case kIdOutputFolder:
        background = kLogColour;
        brush = s.log_brush;
        return true;
    // A read-only edit asks with WM_CTLCOLORSTATIC instead of WM_CTLCOLOREDIT. Choosing by id
    // rather than by message gives the log its colours either way.
    case kIdLog:
        text_colour = kLogText;
        background = kLogColour;
        brush = s.log_brush;
        return true;
    case kIdBanner:
    case kIdNotice:
        text_colour = kWhite;
        background = kBannerColour;
        brush = s.banner_brush;
        return true;
    case kIdStep1Label:
    case kIdStep2Label:
    case kIdLogHeading:
        text_colour = kLabelText;
        return true;
    case kIdChecklistHeading:
        text_colour = kLabelText;
        background = kPanelColour;
        brush = s.panel_brush;
        return true;
    case kIdChecklistFirst:
    case kIdChecklistFirst + 1:
    case kIdChecklistFirst + 2:
    case kIdChecklistFirst + 3:
        text_colour = checklist_colour(s, id - kIdChecklistFirst);
        background = kPanelColour;
        brush = s.panel_brush;
        return true;
    case kIdConfirm:
    case kIdLanguageLabel:
    case kIdFpsLabel:
        return true;
    default:
        // Buttons not named above get the window's colours, which fill the background behind them;
        // other controls keep the system's.
        return message == WM_CTLCOLORBTN;
    }
}

// lparam is the asking control and wparam its device context. The returned brush stays the state's
// property, as the system does not delete it.
LRESULT colour_control(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    COLORREF text_colour, background;
    HBRUSH brush;
    if (!control_colours(message, GetDlgCtrlID(reinterpret_cast<HWND>(lparam)), text_colour,
                         background, brush)) {
        return DefWindowProcW(window, message, wparam, lparam);
    }
    HDC dc = reinterpret_cast<HDC>(wparam);
    SetTextColor(dc, text_colour);
    // The text background must match the returned brush, or each line of text would stand in a box
    // of another colour.
    SetBkColor(dc, background);
    return reinterpret_cast<LRESULT>(brush);
}

// Uses the stock DC brush, recoloured for each call, so there is no brush to create or delete.
// frame does the same for a one-pixel outline.
void fill(HDC dc, const RECT& rect, COLORREF colour) {
    SetDCBrushColor(dc, colour);
    FillRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

void frame(HDC dc, const RECT& rect, COLORREF colour) {
    SetDCBrushColor(dc, colour);
    FrameRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

// Draws a button's complete face from its item state. Recompile, Play and the forum button have
// colours of their own; the others share the neutral pair.
void draw_button(const DRAWITEMSTRUCT& item) {
    const bool enabled = (item.itemState & ODS_DISABLED) == 0;
    // A disabled button never looks pressed, whatever its selected bit says.
    const bool pressed = enabled && (item.itemState & ODS_SELECTED) != 0;
    COLORREF text_colour = kLightText;
    COLORREF fill_colour = pressed ? RGB(58, 68, 90) : RGB(42, 50, 68);
    switch (item.CtlID) {
    case kIdRecompile:
        text_colour = RGB(10, 14, 20);
        fill_colour = pressed ? RGB(0, 145, 195) : RGB(0, 175, 225);
        break;
    case kIdPlay:
        text_colour = kWhite;
        fill_colour = pressed ? RGB(30, 140, 82) : RGB(40, 168, 98);
        break;
    case kIdForum:
        text_colour = kWhite;
        fill_colour = pressed ? RGB(68, 78, 185) : RGB(88, 101, 242);
        break;
    default:
        break;
    }
    // Comes after the switch so that grey replaces the accent colours. Other buttons show a
    // disabled state only through their paler text-free frame colour below.
    if (!enabled && (item.CtlID == kIdRecompile || item.CtlID == kIdPlay)) {
        text_colour = RGB(115, 125, 142);
        fill_colour = RGB(45, 52, 66);
    }
    HDC dc = item.hDC;
    fill(dc, item.rcItem, fill_colour);
    frame(dc, item.rcItem, enabled ? RGB(75, 90, 118) : RGB(55, 62, 76));
    wchar_t caption[128];
    // Longer captions are cut at 127 characters plus the terminator. The returned length is the
    // one given to DrawTextW.
    const int length = GetWindowTextW(item.hwndItem, caption, 128);
    RECT text_rect = item.rcItem;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, text_colour);
    DrawTextW(dc, caption, length, &text_rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

// Later fills cover earlier ones, so the order must stay window, panel, border. The window class
// has no background brush, which makes this the only place where the background is drawn.
void paint(HWND window) {
    const FrontEndState& s = front_end_state();
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client;
    GetClientRect(window, &client);
    FillRect(dc, &client, s.window_brush);
    FillRect(dc, &kPanelRect, s.panel_brush);
    frame(dc, kPanelRect, kPanelBorder);
    EndPaint(window, &ps);
}

// Silent on failure: no error box of the shell's own.
void shell_execute(HWND window, const wchar_t* verb, const std::wstring& file,
                   const std::wstring& folder = {}) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_FLAG_NO_UI;
    info.hwnd = window;
    info.lpVerb = verb;
    info.lpFile = file.c_str();
    // A null directory makes the shell use the current one.
    info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
    info.nShow = SW_SHOWNORMAL;
    ShellExecuteExW(&info);
}

bool control_enabled(HWND window, int id) {
    return IsWindowEnabled(GetDlgItem(window, id)) != FALSE;
}

// Starts a build from the folder boxes and the FPS choice, read here on the window's thread so
// that the worker gets a finished request and need not read the controls.
void start_build(HWND window) {
    FrontEndState& s = front_end_state();
    // The checklist (with the confirmation box) decides, whatever sent the click.
    if (s.building.load() != 0 || !control_enabled(window, kIdRecompile)) return;
    auto request = std::make_unique<BuildRequest>(
        BuildRequest{read_control_text(window, kIdGameFolder),
                     read_control_text(window, kIdOutputFolder), selected_fps_limit(window)});
    // Set before the checklist is refreshed and the thread started, so that a second click returns
    // at the check above and WM_CLOSE is ignored from here on.
    s.building.exchange(1);
    refresh_preflight_checklist(window);
    SendDlgItemMessageW(window, kIdProgress, PBM_SETPOS, 0, 0);
    // The previous worker has reported its end but its thread object is still joinable, and
    // assigning over a joinable std::thread ends the program.
    if (s.build_thread.joinable()) s.build_thread.join();
    try {
        s.build_thread = std::thread(build_worker_main, request.get());
        // Ownership passes to the worker only once the thread exists. If the constructor throws,
        // this line is skipped and the unique_ptr frees the request.
        request.release();
    } catch (const std::exception&) {
        // No worker will report: end the build as a failed one.
        append_log_line(window, L"[ERROR] Could not start the build thread.");
        // Posted rather than handled directly, so a failed start takes the same path as a finished
        // build: on_build_finished clears the flag set above and shows the failure message.
        PostMessageW(window, WM_APP_BUILD_FINISHED, 0, 0);
    }
}

// Passes the game folder and FPS limit to the game in two ways, the settings file and environment
// variables, then starts it in the output folder.
void play(HWND window) {
    FrontEndState& s = front_end_state();
    if (s.building.load() != 0 || !control_enabled(window, kIdPlay)) return;
    const std::wstring game = read_control_text(window, kIdGameFolder);
    const std::wstring out = read_control_text(window, kIdOutputFolder);
    const std::wstring fps = selected_fps_limit(window);
    write_paths_ini(join_path(out, qor::settings::kFileNameW), game, fps);
    // Must come before CreateProcessW: its null environment argument lets the child inherit this
    // process's variables as they are at that moment.
    SetEnvironmentVariableW(qor::env::kGameDirectory.wide, game.c_str());
    SetEnvironmentVariableW(qor::env::kFpsLimit.wide, fps.c_str());

    const std::wstring exe = join_path(out, L"qor_x64.exe");
    // The quotes keep a path with spaces together as one argument. CreateProcessW may write to the
    // command line, so it needs this modifiable string and not a literal.
    std::wstring command_line = L"\"" + exe + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       out.c_str(), &startup, &info)) {
        // Closing the handles does not stop the game; it only gives up this program's references
        // to it.
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return;
    }
    // The shell can start some programs that CreateProcessW refuses, such as one that needs
    // elevation.
    shell_execute(window, L"open", exe, out);
}

void open_crash_reports(HWND window) {
    const std::wstring out = read_control_text(window, kIdOutputFolder);
    // An empty box would make the folder relative to wherever the program was started.
    if (out.empty()) return;
    const std::wstring folder = join_path(join_path(out, L"runtime-data"), L"crash-reports");
    // Comes before the open, so that the button has a folder to show even when no crash has been
    // reported yet.
    create_directories(folder);
    shell_execute(window, L"explore", folder);
}

void export_report(HWND window) {
    const FrontEndState& s = front_end_state();
    try {
        const std::wstring out = read_control_text(window, kIdOutputFolder);
        // The log is copied before the "saved" line is appended, so the report does not contain
        // that line.
        const std::string log = wide_to_utf8(read_control_text(window, kIdLog));
        const std::string exe_hash = hash_file_sha256(join_path(out, L"qor_x64.exe"));
        const std::string runtime_hash = hash_file_sha256(join_path(out, L"qor_x64_runtime.dll"));
        const std::string front_end_hash =
            hash_file_sha256(join_path(s.app_dir, L"QOR_x64_Recompiler.exe"));
        const std::wstring folder =
            export_bug_report(out, front_end_hash, runtime_hash, exe_hash, log);
        append_log_line(window, report_saved_text(s.ui_portuguese));
        shell_execute(window, L"explore", folder);
    } catch (const std::exception&) {
        // Any standard exception from reading, hashing or exporting ends here, and the saved
        // message and the folder window are then skipped.
        MessageBoxW(window, report_error_text(s.ui_portuguese), text(kUiBugReport),
                    MB_OK | MB_ICONERROR);
    }
}

void auto_detect(HWND window) {
    const std::wstring found = detect_steam_game_folder();
    if (found.empty()) {
        append_log_line(
            window, L"[AUTO-DETECT] Steam QOR:K folder not found automatically. Click Browse...");
        return;
    }
    // Changing the text sends EN_CHANGE, and on_command then refreshes the checklist, so no
    // refresh is needed here. browse relies on the same effect.
    SetDlgItemTextW(window, kIdGameFolder, found.c_str());
    append_log_line(window, L"[AUTO-DETECT] Found Steam QOR:K folder.");
}

void browse(HWND window, int box, int title_id) {
    const std::wstring chosen = pick_folder(window, text(title_id));
    // An empty result means cancel or failure, and the path already in the box is kept.
    if (!chosen.empty()) SetDlgItemTextW(window, box, chosen.c_str());
}

// Control ids are sorted out before the notification code, because the same number means different
// things for combo boxes, edits and buttons.
void on_command(HWND window, int id, int notification) {
    FrontEndState& s = front_end_state();
    if (id == kIdLanguage) {
        if (notification == CBN_SELCHANGE) {
            s.ui_portuguese = SendDlgItemMessageW(window, kIdLanguage, CB_GETCURSEL, 0, 0) == 1;
            apply_ui_language(window);
        }
        return;
    }
    if (id == kIdGameFolder || id == kIdOutputFolder) {
        // Runs for every edit, typed or set from code, so the checks follow the path character by
        // character.
        if (notification == EN_CHANGE) refresh_preflight_checklist(window);
        return;
    }
    // FPS box notifications also end here: its selection is read only when a build or the game
    // starts.
    if (notification != BN_CLICKED) return;
    switch (id) {
    case kIdBrowseGame:
        // 17 and 18 are the positions of kUiPickGameFolder and kUiPickOutputFolder in UiTextId. A
        // text id inserted before them would shift both dialog titles.
        browse(window, kIdGameFolder, 17);
        break;
    case kIdBrowseOutput:
        browse(window, kIdOutputFolder, 18);
        break;
    case kIdConfirm:
        // An automatic check box flips its own state before it sends the click, so the refresh
        // already reads the new value.
        refresh_preflight_checklist(window);
        break;
    case kIdRecompile:
        start_build(window);
        break;
    case kIdPlay:
        play(window);
        break;
    case kIdCrashReports:
        open_crash_reports(window);
        break;
    case kIdForum:
        shell_execute(window, L"open", kForumUrl);
        break;
    case kIdAutoDetect:
        auto_detect(window);
        break;
    case kIdBugReport:
        export_report(window);
        break;
    default:
        break;
    }
}

LRESULT on_create(HWND window) {
    FrontEndState& s = front_end_state();
    s.main_window = window;
    // Dark title bar; older systems and other window managers refuse it, which is fine.
    const BOOL dark = TRUE;
    DwmSetWindowAttribute(window, 20, &dark, sizeof dark);
    // create_controls sends these fonts to the children, so they have to exist first.
    create_gdi_objects(s);
    create_controls(window, s);

    const std::wstring steam = detect_steam_game_folder();
    // Each text set here already triggers a checklist refresh through EN_CHANGE, which is why the
    // controls must all have been created by now.
    if (!steam.empty()) SetDlgItemTextW(window, kIdGameFolder, steam.c_str());
    SetDlgItemTextW(window, kIdOutputFolder, join_path(s.app_dir, L"output\\QOR-x64-DX9").c_str());
    // Fills in the captions and ends with a refresh, so the checklist shows both starting folders
    // in the current language.
    apply_ui_language(window);

    append_log_line(
        window,
        L"QOR x64 Static Recompiler — ALPHA TEST BUILD (DirectX 9 Only, Portable LLVM lld-link)");
    if (!steam.empty())
        append_log_line(window, L"[AUTO-DETECT] Legal Steam installation found automatically.");
    if (s.launched_from_zip) {
        append_log_line(window,
                        L"[WARNING] Launched from inside a .zip archive! Extract All files first "
                        L"before running.");
    }
    return 0;
}

void on_build_finished(HWND window, bool succeeded) {
    FrontEndState& s = front_end_state();
    // Cleared before the message box opens. The box runs its own message loop and returns only
    // when dismissed; until then the state would still count as building.
    s.building.exchange(0);
    refresh_preflight_checklist(window);
    if (succeeded) {
        MessageBoxW(window, text(kUiBuildDoneMessage), text(kUiBuildDoneTitle),
                    MB_OK | MB_ICONINFORMATION);
    } else {
        MessageBoxW(window, text(kUiBuildFailedMessage), text(kUiBuildFailedTitle),
                    MB_OK | MB_ICONERROR);
    }
}

void on_destroy() {
    FrontEndState& s = front_end_state();
    // A finished worker stays joinable until the next build or this point, and destroying a
    // joinable std::thread would end the program.
    if (s.build_thread.joinable()) s.build_thread.join();
    delete_gdi_objects(s);
    s.main_window = nullptr;
    PostQuitMessage(0);
}

LRESULT handle_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CREATE:
        return on_create(window);
    case WM_COMMAND:
        on_command(window, LOWORD(wparam), HIWORD(wparam));
        return 0;
    case WM_APP_LOG_LINE: {
        // The message carries ownership of a heap string. Taking it into a unique_ptr first frees
        // it even if appending throws.
        std::unique_ptr<std::wstring> line(reinterpret_cast<std::wstring*>(lparam));
        if (line) append_log_line(window, *line);
        return 0;
    }
    case WM_APP_PROGRESS:
        SendDlgItemMessageW(window, kIdProgress, PBM_SETPOS, wparam, 0);
        return 0;
    case WM_APP_BUILD_FINISHED:
        // A nonzero wparam means success; start_build posts 0 when no thread could be started.
        on_build_finished(window, wparam != 0);
        return 0;
    case WM_PAINT:
        paint(window);
        return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
        return colour_control(window, message, wparam, lparam);
    case WM_DRAWITEM:
        draw_button(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
        return TRUE;
    case WM_CLOSE:
        // A close request during a build is dropped, so the window stays until the worker has
        // reported its end.
        if (front_end_state().building.load() == 0) DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        on_destroy();
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace

LRESULT CALLBACK front_end_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Nothing may unwind into the system's dispatch code.
    try {
        return handle_message(window, message, wparam, lparam);
    } catch (...) {
        // -1 from WM_CREATE makes CreateWindowExW fail and return null, so create_front_end_window
        // reports the failure to its caller.
        return message == WM_CREATE ? -1 : 0;
    }
}

HWND create_front_end_window(HINSTANCE instance) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = front_end_window_proc;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    window_class.lpszClassName = kWindowClassName;
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    // A class that is already registered is reused, since registering the same name again would
    // fail and count as an error here.
    if (!GetClassInfoExW(instance, kWindowClassName, &existing) &&
        RegisterClassExW(&window_class) == 0) {
        return nullptr;
    }
    // Fixed size: no sizing border, no maximise box.
    const DWORD style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    RECT frame{0, 0, kClientWidth, kClientHeight};
    // Grows the rectangle outwards, so left and top turn negative. With borders of 8 on each side,
    // left is -8 and right 948, and the width passed on is 948 - (-8) = 956.
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    return CreateWindowExW(0, kWindowClassName, text(kUiTitle), style, CW_USEDEFAULT, CW_USEDEFAULT,
                           frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                           instance, nullptr);
}

// Safe to repeat at any time after the controls exist: it rewrites captions only, leaving folder
// paths, list selections and the log as they are.
void apply_ui_language(HWND window) {
    SetWindowTextW(window, text(kUiTitle));
    for (const Caption& caption : kCaptions)
        SetDlgItemTextW(window, caption.control, text(caption.text_id));
    refresh_preflight_checklist(window);
}

// Reads the inputs from the controls, runs the checks and shows the result. start_build and play
// test the enabled state set here, so this decides whether their clicks count.
void refresh_preflight_checklist(HWND window) {
    FrontEndState& s = front_end_state();
    PreflightInputs inputs;
    inputs.game_dir = read_control_text(window, kIdGameFolder);
    inputs.output_dir = read_control_text(window, kIdOutputFolder);
    inputs.confirmed = IsDlgButtonChecked(window, kIdConfirm) == BST_CHECKED;
    const PreflightView view = run_preflight_checks(s, inputs);
    for (int line = 0; line < 4; ++line) {
        SetDlgItemTextW(window, kIdChecklistFirst + line, text(view.text_id[line]));
    }
    EnableWindow(GetDlgItem(window, kIdRecompile), view.recompile_enabled);
    EnableWindow(GetDlgItem(window, kIdPlay), view.play_enabled);
    // Repaints the line colours as well as the panel.
    InvalidateRect(window, nullptr, FALSE);
}

void append_log_line(HWND window, const std::wstring& line) {
    HWND log = GetDlgItem(window, kIdLog);
    if (log == nullptr) return;
    const int end = GetWindowTextLengthW(log);
    // An empty selection at the end makes the replacement below an append; without it the text
    // would go in at the user's caret or over a selection.
    SendMessageW(log, EM_SETSEL, static_cast<WPARAM>(end), static_cast<LPARAM>(end));
    // A multiline edit needs both characters to break a line.
    const std::wstring with_break = line + L"\r\n";
    // EM_REPLACESEL also works on a read-only edit. FALSE keeps the appended text out of the undo
    // buffer.
    SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(with_break.c_str()));
}

// Gives an empty string for a missing control, an empty one and a failed read alike, so callers
// cannot tell these apart.
std::wstring read_control_text(HWND window, int id) {
    HWND control = GetDlgItem(window, id);
    if (control == nullptr) return {};
    const int length = GetWindowTextLengthW(control);
    if (length <= 0) return {};
    // One extra place for the terminator: a text of 4 characters needs a buffer of 5, and the
    // count returned is 4.
    std::wstring value(static_cast<size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(control, value.data(), length + 1);
    // The reported length may exceed the real one, so the string is cut to what was copied, which
    // also drops the terminator.
    value.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return value;
}

// COM must already be initialised on the calling thread; otherwise creating the dialog fails and
// the result is empty.
std::wstring pick_folder(HWND owner, const std::wstring& title) {
    IFileOpenDialog* dialog = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&dialog)))) {
        return {};
    }
    std::wstring chosen;
    FILEOPENDIALOGOPTIONS options = 0;
    // Stops at the first step that fails. The dialog's default options are kept and extended, and
    // Show reports a cancel as a failure, so chosen stays empty.
    if (SUCCEEDED(dialog->GetOptions(&options)) &&
        SUCCEEDED(dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM |
                                     FOS_PATHMUSTEXIST)) &&
        SUCCEEDED(dialog->SetTitle(title.c_str())) && SUCCEEDED(dialog->Show(owner))) {
        IShellItem* item = nullptr;
        if (SUCCEEDED(dialog->GetResult(&item))) {
            PWSTR path = nullptr;
            if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path != nullptr) {
                chosen = path;
                // The path was allocated by the shell, so it is copied into chosen first and then
                // returned to the COM allocator.
                CoTaskMemFree(path);
            }
            item->Release();
        }
    }
    dialog->Release();
    return chosen;
}

std::wstring selected_fps_limit(HWND window) {
    switch (SendDlgItemMessageW(window, kIdFps, CB_GETCURSEL, 0, 0)) {
    case 1:
        return L"0";
    case 2:
        return L"120";
    // Also covers CB_ERR, the -1 for no selection, so the result is always one of the three
    // values.
    default:
        return L"60";
    }
}

}  // namespace qor::frontend
