// Gives the inactive answers until the real bodies land: no device window is recorded and every
// value passes through unchanged.
#include "display_override.h"

// With no window ever recorded, the getter below answers null and the setter and forget calls have
// nothing to change.
bool qor_srw_display_has_device_window() noexcept { return false; }
HWND qor_srw_display_get_device_window() noexcept { return nullptr; }
void qor_srw_display_set_device_window(HWND) noexcept {}
void qor_srw_display_forget_window(HWND) noexcept {}
void qor_srw_display_apply_window_style(HWND, int32_t, uint32_t, uint32_t) noexcept {}
// The mouse position stays packed in lparam exactly as it arrived, so no coordinate is rescaled.
LPARAM qor_srw_display_scale_mouse_lparam(HWND, LPARAM lparam) noexcept { return lparam; }
// False means no mapping took place, and the output rectangle is not written, so a caller must go
// on using its own rectangle.
bool qor_srw_display_map_clip_rect(const RECT*, RECT*) noexcept { return false; }
void qor_srw_display_adjust_minmax_info(HWND, MINMAXINFO*) noexcept {}
uint32_t qor_srw_display_filter_style(HWND, uint32_t style) noexcept { return style; }
uint32_t qor_srw_display_filter_ex_style(HWND, uint32_t ex_style) noexcept { return ex_style; }
bool qor_srw_display_window_rect_for_hwnd(HWND, int32_t, uint32_t, uint32_t, RECT*) noexcept {
    return false;
}
bool qor_srw_display_window_rect_for_styles(int32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                            RECT*) noexcept {
    return false;
}
// The flag is the one output written in these bodies, so the caller's bool is defined after the
// call; a null pointer is accepted.
void qor_srw_display_window_move_enter(bool* old_value) noexcept {
    if (old_value != nullptr) *old_value = false;
}
void qor_srw_display_window_move_leave(bool) noexcept {}
bool qor_srw_display_window_move_active() noexcept { return false; }
