#pragma once
// Byte patches applied to translated functions at start-up, before any guest code runs: the
// image self-checks, the UI layout presets, the UI camera's Z constant and the dynamic heaps.

#include <cstddef>

struct QorSRWStartupRecord;

void qor_srw_patch_image_checks(const void* pe_magic_function,
                                const void* image_base_function) noexcept;
void qor_srw_patch_ui_presets(const QorSRWStartupRecord* record) noexcept;
void qor_srw_patch_ui_camera_z(const QorSRWStartupRecord* record) noexcept;
bool qor_srw_patch_dynamic_heap(const void* heap_function) noexcept;
bool qor_srw_patch_replace_heap_sizes(const void* heap_function, size_t limit) noexcept;

// The float the patched UI camera code loads its Z from; null when none could be placed where
// a sign-extended 32-bit displacement reaches it.
float* qor_srw_patch_ui_camera_z_slot() noexcept;
