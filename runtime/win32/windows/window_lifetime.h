#pragma once
// The guest's window creation, destruction and placement exports; the first top-level window
// becomes the display override's primary window.

#include <windows.h>

#include <cstdint>

// 0 gives NULL, a window handle its window; anything else fails with
// ERROR_INVALID_WINDOW_HANDLE.
bool qor_srw_win_insert_after_to_native(uint32_t guest, HWND* out) noexcept;

extern "C" {
uint32_t qor_srw_body_CreateWindowExA(uint32_t ex_style, uint32_t class_name, uint32_t window_name,
                                      uint32_t style, uint32_t x, uint32_t y, uint32_t width,
                                      uint32_t height, uint32_t parent, uint32_t menu,
                                      uint32_t instance, uint32_t param) noexcept;
uint32_t qor_srw_body_DestroyWindow(uint32_t window) noexcept;
uint32_t qor_srw_body_ShowWindow(uint32_t window, uint32_t command) noexcept;
uint32_t qor_srw_body_SetFocus(uint32_t window) noexcept;
uint32_t qor_srw_body_SetWindowPos(uint32_t window, uint32_t insert_after, uint32_t x, uint32_t y,
                                   uint32_t cx, uint32_t cy, uint32_t flags) noexcept;
uint32_t qor_srw_body_GetWindowRect(uint32_t window, uint32_t rect) noexcept;
uint32_t qor_srw_body_IsIconic(uint32_t window) noexcept;
uint32_t qor_srw_body_FindWindowA(uint32_t class_name, uint32_t window_name) noexcept;
uint32_t qor_srw_body_GetForegroundWindow() noexcept;
uint32_t qor_srw_body_ClipCursor(uint32_t rect) noexcept;
uint32_t qor_srw_body_AdjustWindowRect(uint32_t rect, uint32_t style, uint32_t menu) noexcept;
uint32_t qor_srw_body_ShowCursor(uint32_t show) noexcept;
uint32_t qor_srw_body_PostQuitMessage(uint32_t exit_code) noexcept;
}
