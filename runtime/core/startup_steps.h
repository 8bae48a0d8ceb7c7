#pragma once
// Start-up entry points of the bridges that the start-up calls, one line each; each is defined
// by its bridge, so core includes no bridge header.

#include <cstdint>

#include "settings.h"

void qor_srw_win_set_cs_error_handler(void (*handler)(const char* operation, uint32_t address,
                                                      uint32_t last_error,
                                                      uint64_t live_count)) noexcept;
void qor_srw_win_register_locale_callback(uint64_t guest_address) noexcept;
void qor_srw_win_register_guest_wndproc(uint64_t address, uint32_t fs_base) noexcept;

bool qor_srw_sandbox_gpu_mode_enabled() noexcept;
// The display settings and their environment overrides (runtime/d3d9/startup_display.cpp), with
// the game patches' guest display sync as the callback of every device creation and reset.
using QorSRWStartupDisplaySync = void (*)(uint32_t guest_w, uint32_t guest_h, uint32_t w,
                                          uint32_t h, uint8_t not_fullscreen, uint8_t ultrawide,
                                          uint8_t is_reset);
void qor_srw_d3d9_startup_apply_display(const QorSRWIniSettings& settings,
                                        QorSRWStartupDisplaySync guest_sync) noexcept;
// The display settings' answer to the guest's screen-size query (runtime/d3d9/display_settings.cpp),
// handed to the kernel bridge (runtime/win32/kernel/screen_size.h).
bool qor_srw_display_screen_size(uint32_t* w, uint32_t* h) noexcept;
void qor_srw_win_set_screen_size_source(bool (*source)(uint32_t* w, uint32_t* h) noexcept) noexcept;
// The FPS limit into frame pacing and the config-loaded and renderer-requested lines.
void qor_srw_d3d9_startup_frame_limit(const QorSRWIniSettings& settings) noexcept;
void qor_srw_d3d9_set_verbose_trace(uint32_t on) noexcept;

// Start-up steps that the game patches provide.
struct QorSRWStartupRecord;

void qor_srw_patch_guest_display_sync(uint32_t guest_w, uint32_t guest_h, uint32_t w, uint32_t h,
                                      uint8_t not_fullscreen, uint8_t ultrawide,
                                      uint8_t is_reset) noexcept;
void qor_srw_patch_keep_sync_functions(uint64_t anchor_function, uint64_t aspect_function) noexcept;
void qor_srw_patch_image_checks(const void* pe_magic_function,
                                const void* image_base_function) noexcept;
void qor_srw_patch_ui_presets(const QorSRWStartupRecord* record) noexcept;
void qor_srw_patch_ui_camera_z(const QorSRWStartupRecord* record) noexcept;
bool qor_srw_patch_dynamic_heap(const void* heap_function) noexcept;
// Seven host addresses: menu init, commit, select, data-delta anchor, UI quad, changed test,
// engine log (0 when not asked for). Does nothing unless the display override is active.
bool qor_srw_menu_install_hooks(const uint64_t* addresses) noexcept;
void qor_srw_win_set_file_trace(bool on) noexcept;
void qor_srw_win_register_io_completion(uint64_t guest_address) noexcept;
