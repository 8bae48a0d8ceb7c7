#pragma once
// The display settings the window bridges consult: whether the override is active, the target
// size and the effective mode.

#include <windows.h>

#include <cstdint>

bool qor_srw_display_override_active() noexcept;
// False until a device has recorded a target; each output may be null.
bool qor_srw_display_get_target_size(uint32_t* width, uint32_t* height, int32_t* mode) noexcept;
// The target size for the window's monitor (window may be null); returns the height.
uint32_t qor_srw_display_target_size(HWND window, uint32_t* width, uint32_t* height) noexcept;
int32_t qor_srw_display_effective_mode(bool guest_windowed) noexcept;
const char* qor_srw_display_mode_name(int32_t mode) noexcept;
void qor_srw_display_query_monitor_rects(HWND window, RECT* monitor, RECT* work) noexcept;
