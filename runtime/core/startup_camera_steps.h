#pragma once
// Start-up calls into the camera input and the sandbox decision it depends on.

struct QorSRWIniSettings;

bool qor_srw_sandbox_gpu_mode_enabled() noexcept;
// The camera part of the settings file, then the camera's environment overrides.
void qor_srw_camera_configure_input(const QorSRWIniSettings& settings) noexcept;
