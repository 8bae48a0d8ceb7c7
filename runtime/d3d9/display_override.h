#pragma once
// The display override of the device and its window: rewrites the presentation parameters at
// creation and reset, restyles and places the device window, tells the game patches the sizes
// it chose, and keeps the window bridge's styles, size limits, mouse coordinates and cursor
// clip in line with that.

#include <windows.h>
#include <d3d9.h>

#include <cstdint>

#include "win32/windows/window_hooks.h"

// Holds both what the guest asked for and what it was given. When active is 0 the parameters were
// left alone and guest_sync ignores the rest.
struct QorSRWDisplayOverrideResult {
    uint8_t active;
    int32_t requested_mode;
    // Never 4 after an override: that mode is resolved to 1 or 2, and a failed 3 becomes 1 with
    // fallback set.
    int32_t effective_mode;
    uint8_t fallback;
    uint32_t guest_width;
    uint32_t guest_height;
    uint8_t guest_windowed;
    uint32_t guest_refresh;
    uint32_t target_width;
    uint32_t target_height;
    // Set only for exclusive full screen; 0 for a windowed device.
    uint32_t refresh_hz;
    uint32_t swap_effect;
};

bool qor_srw_display_override_present_params(IDirect3D9* d3d, uint32_t adapter,
                                             HWND fallback_window, D3DPRESENT_PARAMETERS* params,
                                             bool is_reset,
                                             QorSRWDisplayOverrideResult* result) noexcept;
void qor_srw_display_guest_sync(HWND window, const QorSRWDisplayOverrideResult* result,
                                bool is_reset) noexcept;
void qor_srw_display_apply_window_style(HWND window, int32_t mode, uint32_t width,
                                        uint32_t height) noexcept;
bool qor_srw_display_window_rect_for_mode(HWND window, int32_t mode, uint32_t width,
                                          uint32_t height, DWORD style, DWORD ex_style,
                                          RECT* out) noexcept;
bool qor_srw_display_window_rect_for_hwnd(HWND window, int32_t mode, uint32_t width,
                                          uint32_t height, RECT* out) noexcept;
bool qor_srw_display_window_rect_for_styles(int32_t mode, uint32_t width, uint32_t height,
                                            DWORD style, DWORD ex_style, RECT* out) noexcept;
DWORD qor_srw_display_filter_style(HWND window, DWORD style) noexcept;
DWORD qor_srw_display_filter_ex_style(HWND window, DWORD ex_style) noexcept;
void qor_srw_display_adjust_minmax_info(HWND window, MINMAXINFO* info) noexcept;
LPARAM qor_srw_display_scale_mouse_lparam(HWND window, LPARAM lparam) noexcept;
// On false, out is not written and must not be used.
bool qor_srw_display_map_clip_rect(const RECT* guest, RECT* out) noexcept;
void qor_srw_display_geometry_check(HWND window, const char* phase) noexcept;
void qor_srw_display_set_device_window(HWND window) noexcept;
HWND qor_srw_display_get_device_window() noexcept;
bool qor_srw_display_is_device_window(HWND window) noexcept;
bool qor_srw_display_has_device_window() noexcept;
void qor_srw_display_forget_window(HWND window) noexcept;
void qor_srw_display_window_move_enter(bool* old_value) noexcept;
void qor_srw_display_window_move_leave(bool old_value) noexcept;
bool qor_srw_display_window_move_active() noexcept;

// What the override registers with the window bridges at start-up (its own conditions, the
// override being active among them, are inside the functions).
QorSRWWindowDisplayHooks qor_srw_display_window_hooks() noexcept;
