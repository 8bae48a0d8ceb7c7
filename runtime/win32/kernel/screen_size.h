#pragma once
// The screen size the guest's GetSystemMetrics reports, handed down by the floor that decides
// it (the display override) at start-up.

#include <cstdint>

// Writes the screen width and height the guest is to see and returns true, or returns false
// when the system's own metrics stand.
using QorSRWScreenSizeSource = bool (*)(uint32_t* width, uint32_t* height) noexcept;

// Null (the default) leaves SM_CXSCREEN and SM_CYSCREEN to the system.
void qor_srw_win_set_screen_size_source(QorSRWScreenSizeSource source) noexcept;
