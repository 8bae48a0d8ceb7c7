/*
 * Keeps the two tables of function pointers through which the window bridges reach the display
 * override and the camera input. Both start as copies of constant tables whose functions do
 * nothing or pass their input through, so callers need no null checks. Registration overwrites a
 * table in place without a lock, so it must finish before other threads read the hooks.
 */
#include "win32/windows/window_hooks.h"

namespace {

bool no() noexcept { return false; }
// The outputs stay untouched, so a caller must test the result before reading them.
bool no_target(uint32_t*, uint32_t*, int32_t*) noexcept { return false; }
// The sizes are cleared as well as the returned height, so a caller that reads them gets 0 and not
// leftover stack data.
uint32_t zero_target(HWND, uint32_t* width, uint32_t* height) noexcept {
    if (width != nullptr) *width = 0;
    if (height != nullptr) *height = 0;
    return 0;
}
int32_t vanilla(bool) noexcept { return 0; }
const char* mode_name(int32_t) noexcept { return "vanilla"; }
void no_rects(HWND, RECT* monitor, RECT* work) noexcept {
    if (monitor != nullptr) *monitor = RECT{};
    if (work != nullptr) *work = RECT{};
}
HWND no_window() noexcept { return nullptr; }
void ignore_window(HWND) noexcept {}
void ignore_style(HWND, int32_t, uint32_t, uint32_t) noexcept {}
bool no_rect_for_hwnd(HWND, int32_t, uint32_t, uint32_t, RECT*) noexcept { return false; }
bool no_rect_for_styles(int32_t, uint32_t, uint32_t, DWORD, DWORD, RECT*) noexcept { return false; }
// Serves both the style and the extended-style filter: the bits come back unchanged.
DWORD same_style(HWND, DWORD style) noexcept { return style; }
void ignore_minmax(HWND, MINMAXINFO*) noexcept {}
LPARAM same_lparam(HWND, LPARAM lparam) noexcept { return lparam; }
bool no_clip(const RECT*, RECT*) noexcept { return false; }
// Writes false so that the value the caller later hands to window_move_leave is defined.
void move_enter(bool* old_value) noexcept {
    if (old_value != nullptr) *old_value = false;
}
void move_leave(bool) noexcept {}

void ignore_raw_input(HRAWINPUT) noexcept {}
void nothing() noexcept {}
// False lets the key go on to the guest.
bool key_unused(uint64_t, int64_t) noexcept { return false; }
void ignore_focus(bool) noexcept {}
bool no_raw_input(HWND) noexcept { return false; }

constexpr QorSRWWindowDisplayHooks kInactiveDisplay = {
    .override_active = &no,
    .recorded_target = &no_target,
    .target_size = &zero_target,
    .effective_mode = &vanilla,
    .mode_name = &mode_name,
    .monitor_rects = &no_rects,
    .has_device_window = &no,
    .device_window = &no_window,
    .set_device_window = &ignore_window,
    .forget_window = &ignore_window,
    .apply_window_style = &ignore_style,
    .window_rect_for_hwnd = &no_rect_for_hwnd,
    .window_rect_for_styles = &no_rect_for_styles,
    .filter_style = &same_style,
    .filter_ex_style = &same_style,
    .adjust_minmax_info = &ignore_minmax,
    .scale_mouse_lparam = &same_lparam,
    .map_clip_rect = &no_clip,
    .window_move_enter = &move_enter,
    .window_move_leave = &move_leave,
    .window_move_active = &no,
};
constexpr QorSRWWindowCameraHooks kAbsentCamera = {
    .raw_input = &ignore_raw_input,
    .kbm_activity = &nothing,
    .key_down = &key_unused,
    .set_focus = &ignore_focus,
    .set_game_window = &ignore_window,
    .register_raw_input = &no_raw_input,
};

// Constant-initialised from the inert tables, so the hooks are callable even while other static
// objects are being constructed.
QorSRWWindowDisplayHooks g_display = kInactiveDisplay;
QorSRWWindowCameraHooks g_input = kAbsentCamera;

}  // namespace

// The reference is to the live table: a later registration or reset shows through it.
const QorSRWWindowDisplayHooks& qor_srw_win_display_hooks() noexcept { return g_display; }
const QorSRWWindowCameraHooks& qor_srw_win_camera_hooks() noexcept { return g_input; }

QorSRWWindowDisplayHooks qor_srw_win_inactive_display_hooks() noexcept { return kInactiveDisplay; }
QorSRWWindowCameraHooks qor_srw_win_absent_camera_hooks() noexcept { return kAbsentCamera; }

// Replaces the whole table and merges nothing. If one registrant sets device_window and a second
// starts from the inactive table to set filter_style, device_window is inert again.
void qor_srw_win_set_display_hooks(const QorSRWWindowDisplayHooks& hooks) noexcept {
    g_display = hooks;
}

void qor_srw_win_set_camera_hooks(const QorSRWWindowCameraHooks& hooks) noexcept {
    g_input = hooks;
}

void qor_srw_win_reset_window_hooks() noexcept {
    g_display = kInactiveDisplay;
    g_input = kAbsentCamera;
}
