#pragma once
// Start-up calls into the camera input and the sandbox decision it depends on.

#include <cstdint>

struct QorSRWIniSettings;

bool qor_srw_sandbox_gpu_mode_enabled() noexcept;
// The camera part of the settings file, then the camera's environment overrides.
void qor_srw_camera_configure_input(const QorSRWIniSettings& settings) noexcept;
// The data-delta search from the anchor function, the four camera hooks (their host addresses
// in record order) when the delta was found, and the camera/hooks-installed event.
void qor_srw_camera_startup_hooks(uint64_t anchor_function, const uint64_t* addresses) noexcept;
