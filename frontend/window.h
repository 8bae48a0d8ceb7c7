#pragma once
// The front end's one window: controls, colours, the two languages and the actions.

#include <windows.h>

#include <string>

namespace qor::frontend {

inline constexpr wchar_t kWindowClassName[] = L"QORx64RecompilerAlphaWindow";
inline constexpr int kClientWidth = 940;
inline constexpr int kClientHeight = 656;

// Control ids.
enum : int {
    kIdLanguage = 1001,
    kIdGameFolder = 1002,
    kIdBrowseGame = 1003,
    kIdOutputFolder = 1004,
    kIdBrowseOutput = 1005,
    kIdFps = 1006,
    kIdConfirm = 1007,
    kIdRecompile = 1008,
    kIdPlay = 1009,
    kIdCrashReports = 1010,
    kIdForum = 1011,
    kIdProgress = 1013,
    kIdLog = 1014,
    kIdChecklistFirst = 1015,  // 1015-1018
    kIdBanner = 1019,
    kIdNotice = 1020,
    kIdLanguageLabel = 1021,
    kIdStep1Label = 1022,
    kIdStep2Label = 1023,
    kIdFpsLabel = 1024,
    kIdLogHeading = 1025,
    kIdChecklistHeading = 1026,
    kIdAutoDetect = 1027,
    kIdBugReport = 1028,
};

LRESULT CALLBACK front_end_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Registers the window class (once) and creates the hidden main window with a client area of
// 940 x 656 and the title of the current language; null on failure.
HWND create_front_end_window(HINSTANCE instance);

void apply_ui_language(HWND window);
void refresh_preflight_checklist(HWND window);
void append_log_line(HWND window, const std::wstring& text);
std::wstring read_control_text(HWND window, int id);
// Empty on cancel or any failure.
std::wstring pick_folder(HWND owner, const std::wstring& title);
// "60", "0" or "120".
std::wstring selected_fps_limit(HWND window);

}  // namespace qor::frontend
