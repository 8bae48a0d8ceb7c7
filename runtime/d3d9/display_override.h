#pragma once
// The display override's window routines: the device window record, its placement and the
// translations the window bridges apply to it.

#include <windows.h>

#include <cstdint>

bool qor_srw_display_has_device_window() noexcept;
HWND qor_srw_display_get_device_window() noexcept;
void qor_srw_display_set_device_window(HWND window) noexcept;
void qor_srw_display_forget_window(HWND window) noexcept;
void qor_srw_display_apply_window_style(HWND window, int32_t mode, uint32_t width,
                                        uint32_t height) noexcept;
LPARAM qor_srw_display_scale_mouse_lparam(HWND window, LPARAM lparam) noexcept;
bool qor_srw_display_map_clip_rect(const RECT* guest, RECT* out) noexcept;
void qor_srw_display_adjust_minmax_info(HWND window, MINMAXINFO* info) noexcept;
uint32_t qor_srw_display_filter_style(HWND window, uint32_t style) noexcept;
uint32_t qor_srw_display_filter_ex_style(HWND window, uint32_t ex_style) noexcept;
bool qor_srw_display_window_rect_for_hwnd(HWND window, int32_t mode, uint32_t width,
                                          uint32_t height, RECT* out) noexcept;
bool qor_srw_display_window_rect_for_styles(int32_t mode, uint32_t width, uint32_t height,
                                            uint32_t style, uint32_t ex_style, RECT* out) noexcept;
void qor_srw_display_window_move_enter(bool* old_value) noexcept;
void qor_srw_display_window_move_leave(bool old_value) noexcept;
bool qor_srw_display_window_move_active() noexcept;
