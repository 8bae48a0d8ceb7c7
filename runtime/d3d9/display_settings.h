#pragma once
// The display override's settings, as the game patches read and steer them.

#include <windows.h>

#include <cstdint>

bool qor_srw_display_override_active() noexcept;
// The target size once a device has been configured; false before.
bool qor_srw_display_get_target_size(uint32_t* w, uint32_t* h, int32_t* mode) noexcept;
// The configured target size, or the monitor's, clamped.
uint32_t qor_srw_display_target_size(HWND window, uint32_t* w, uint32_t* h) noexcept;
// True with both values non-zero when a previous target size is known.
bool qor_srw_display_get_previous_target_size(uint32_t* w, uint32_t* h) noexcept;
void qor_srw_display_set_requested_size(uint32_t w, uint32_t h) noexcept;
