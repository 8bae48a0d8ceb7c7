#pragma once
// The Direct3D 9 bridge's part of the start-up: the display settings with their environment
// overrides, and the FPS limit with the two lines that say what is in force.

#include <cstdint>

#include "core/settings.h"
#include "d3d9/display_settings.h"

// guest_sync is called at every device creation and reset (the game patches' display sync).
void qor_srw_d3d9_startup_apply_display(const QorSRWIniSettings& settings,
                                        QorSRWGuestDisplaySync guest_sync) noexcept;
// The FPS limit into frame pacing and the config-loaded and renderer-requested lines.
void qor_srw_d3d9_startup_frame_limit(const QorSRWIniSettings& settings) noexcept;
