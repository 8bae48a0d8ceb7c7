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
// The display settings and their environment overrides (runtime/d3d9/startup_display.cpp).
void qor_srw_d3d9_startup_apply_display(const QorSRWIniSettings& settings) noexcept;
// The FPS limit into frame pacing and the config-loaded and renderer-requested lines.
void qor_srw_d3d9_startup_frame_limit(const QorSRWIniSettings& settings) noexcept;
void qor_srw_d3d9_set_verbose_trace(uint32_t on) noexcept;
