#pragma once
// Start-up steps that the game patches provide, called by the start-up in its order.

#include <cstdint>

struct QorSRWStartupRecord;

void qor_srw_patch_keep_sync_functions(uint64_t anchor_function, uint64_t aspect_function) noexcept;
void qor_srw_patch_image_checks(const void* pe_magic_function,
                                const void* image_base_function) noexcept;
void qor_srw_patch_ui_presets(const QorSRWStartupRecord* record) noexcept;
void qor_srw_patch_ui_camera_z(const QorSRWStartupRecord* record) noexcept;
bool qor_srw_patch_dynamic_heap(const void* heap_function) noexcept;
// Seven host addresses: menu init, commit, select, data-delta anchor, UI quad, changed test,
// engine log (0 when not asked for). Does nothing unless the display override is active.
bool qor_srw_menu_install_hooks(const uint64_t* addresses) noexcept;
