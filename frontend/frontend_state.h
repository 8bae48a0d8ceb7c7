#pragma once
// The front end's process-wide state and the messages the build posts to the window.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace qor::frontend {

inline constexpr UINT WM_APP_LOG_LINE =
    WM_APP + 1;  // lParam: new std::wstring, freed by the receiver
inline constexpr UINT WM_APP_PROGRESS = WM_APP + 2;        // wParam: percent 0-100
inline constexpr UINT WM_APP_BUILD_FINISHED = WM_APP + 3;  // wParam: 1 success, 0 failure

// Written by the UI thread only; a build worker reads app_dir and main_window, which do not
// change while a build runs.
struct FrontEndState {
    HWND main_window = nullptr;  // stays null in the command-line modes
    std::wstring app_dir;
    bool ui_portuguese = false;
    bool launched_from_zip = false;
    std::string expected_sha256;
    std::atomic<uint8_t> building{0};
    std::thread build_thread;

    // Pre-flight results and the hash cache.
    std::wstring game_exe_path;
    std::string hashed_exe_path;
    std::string exe_sha256;
    bool exe_found = false;
    bool hash_matches = false;
    bool game_data_ok = false;
    bool tools_ok = false;
    bool linker_ok = false;

    // The window's GDI objects: made on WM_CREATE, deleted on WM_DESTROY.
    HFONT body_font = nullptr;
    HFONT small_font = nullptr;
    HFONT semibold_font = nullptr;
    HFONT title_font = nullptr;
    HFONT log_font = nullptr;
    HBRUSH window_brush = nullptr;
    HBRUSH panel_brush = nullptr;
    HBRUSH log_brush = nullptr;
    HBRUSH banner_brush = nullptr;
};

FrontEndState& front_end_state();

}  // namespace qor::frontend
