#pragma once
// The guest's window creation, destruction and placement exports; the first top-level window
// becomes the display override's primary window.

#include <windows.h>

#include <cstdint>

// 0 gives NULL, a window handle its window; anything else fails with
// ERROR_INVALID_WINDOW_HANDLE.
bool qor_srw_win_insert_after_to_native(uint32_t guest, HWND* out) noexcept;
