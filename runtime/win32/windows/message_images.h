#pragma once
// 32-bit images of the structures a message points to: the guest reads and writes the image in
// its data block, and the runtime carries the fields between it and the native structure.

#include <cstdint>

#include "win32/windows/window_procs.h"

// Writes the guest image for the message at `area` (guest address `area_address`, 4096 bytes)
// and returns true when the message has one; the guest lParam is then the area.
bool qor_srw_win_image_build(QorSRWStructImage* image, uint32_t message, uint64_t wparam,
                             uint64_t lparam, uint8_t* area, uint32_t area_address) noexcept;
// After the guest procedure: the fields Windows reads back go into the native structure.
void qor_srw_win_image_copy_back(const QorSRWStructImage& image, uint32_t message, uint64_t wparam,
                                 uint64_t lparam) noexcept;
// Around a native default procedure the guest asked for: the guest's image in, its result out.
void qor_srw_win_image_to_native(const QorSRWStructImage& image, uint32_t message, uint64_t wparam,
                                 uint64_t lparam) noexcept;
void qor_srw_win_image_from_native(QorSRWStructImage& image, uint32_t message, uint64_t wparam,
                                   uint64_t lparam) noexcept;
