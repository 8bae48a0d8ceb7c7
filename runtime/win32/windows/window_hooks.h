#pragma once
// What the game-specific floors add to the guest's windows: the display override (window
// styles, placement, the device window, the mouse-position scaling) and the camera's input (raw
// mouse, focus, activity, the free-camera key). The window bridges call only these; the higher
// floors register at start-up. With nothing registered every hook answers as an inactive
// override and an absent camera would, and the bridges still do what they do on their own (the
// guest never receives WM_INPUT).

#include <windows.h>

#include <cstdint>

struct QorSRWWindowDisplayHooks {
    bool (*override_active)() noexcept;
    // The target size and mode a device recorded (false while none did).
    bool (*recorded_target)(uint32_t* width, uint32_t* height, int32_t* mode) noexcept;
    // The target size computed for a window; returns the height.
    uint32_t (*target_size)(HWND window, uint32_t* width, uint32_t* height) noexcept;
    int32_t (*effective_mode)(bool has_caption) noexcept;
    const char* (*mode_name)(int32_t mode) noexcept;
    void (*monitor_rects)(HWND window, RECT* monitor, RECT* work) noexcept;
    bool (*has_device_window)() noexcept;
    HWND (*device_window)() noexcept;
    void (*set_device_window)(HWND window) noexcept;
    void (*forget_window)(HWND window) noexcept;
    void (*apply_window_style)(HWND window, int32_t mode, uint32_t width, uint32_t height) noexcept;
    bool (*window_rect_for_hwnd)(HWND window, int32_t mode, uint32_t width, uint32_t height,
                                 RECT* out) noexcept;
    bool (*window_rect_for_styles)(int32_t mode, uint32_t width, uint32_t height, DWORD style,
                                   DWORD ex_style, RECT* out) noexcept;
    DWORD (*filter_style)(HWND window, DWORD style) noexcept;
    DWORD (*filter_ex_style)(HWND window, DWORD ex_style) noexcept;
    void (*adjust_minmax_info)(HWND window, MINMAXINFO* info) noexcept;
    LPARAM (*scale_mouse_lparam)(HWND window, LPARAM lparam) noexcept;
    bool (*map_clip_rect)(const RECT* guest, RECT* out) noexcept;
    // The bracket around the override's own SetWindowPos of the device window.
    void (*window_move_enter)(bool* old_value) noexcept;
    void (*window_move_leave)(bool old_value) noexcept;
    bool (*window_move_active)() noexcept;
};

struct QorSRWWindowCameraHooks {
    void (*raw_input)(HRAWINPUT input) noexcept;
    void (*kbm_activity)() noexcept;
    // WM_KEYDOWN after the activity was noted: true when the key was used and must not reach
    // the guest.
    bool (*key_down)(uint64_t wparam, int64_t lparam) noexcept;
    void (*set_focus)(bool focus) noexcept;
    void (*set_game_window)(HWND window) noexcept;
    bool (*register_raw_input)(HWND window) noexcept;
};

// The hooks in force (the inactive ones until a floor registers).
const QorSRWWindowDisplayHooks& qor_srw_win_display_hooks() noexcept;
const QorSRWWindowCameraHooks& qor_srw_win_camera_hooks() noexcept;
// The inactive hooks, for a registrant that fills only some members; no member may be null.
QorSRWWindowDisplayHooks qor_srw_win_inactive_display_hooks() noexcept;
QorSRWWindowCameraHooks qor_srw_win_absent_camera_hooks() noexcept;
// Registered once at start-up, before the guest runs.
void qor_srw_win_set_display_hooks(const QorSRWWindowDisplayHooks& hooks) noexcept;
void qor_srw_win_set_camera_hooks(const QorSRWWindowCameraHooks& hooks) noexcept;
// Back to the inactive hooks (for tests).
void qor_srw_win_reset_window_hooks() noexcept;
