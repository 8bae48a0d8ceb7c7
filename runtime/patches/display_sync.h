#pragma once
// Makes the game's own idea of its screen follow the size the display override chose: screen
// variables, UI scale, viewport, fractional render targets, UI camera Z and, on ultrawide
// screens, one aspect constant in its code.

#include <cstdint>

void qor_srw_patch_keep_sync_functions(uint64_t anchor_function, uint64_t aspect_function) noexcept;

// The display override's guest-sync callback: on every device creation and reset.
void qor_srw_patch_guest_display_sync(uint32_t guest_w, uint32_t guest_h, uint32_t w, uint32_t h,
                                      uint8_t not_fullscreen, uint8_t ultrawide,
                                      uint8_t is_reset) noexcept;

uint32_t qor_srw_patch_resize_fractional_targets(int64_t delta, uint32_t previous_w,
                                                 uint32_t previous_h, uint32_t new_w,
                                                 uint32_t new_h) noexcept;
