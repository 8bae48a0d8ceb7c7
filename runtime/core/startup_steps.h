#pragma once
// Start-up work of the bridges that the start-up calls in its order; each is defined by its
// bridge, so core includes no bridge header.

#include <cstdint>

#include "settings.h"

bool qor_srw_sandbox_gpu_mode_enabled() noexcept;
// The display settings and their environment overrides (runtime/d3d9/startup_display.cpp).
void qor_srw_d3d9_startup_apply_display(const QorSRWIniSettings& settings) noexcept;
// The FPS limit into frame pacing and the config-loaded and renderer-requested lines.
void qor_srw_d3d9_startup_frame_limit(const QorSRWIniSettings& settings) noexcept;
void qor_srw_d3d9_set_verbose_trace(uint32_t on) noexcept;
