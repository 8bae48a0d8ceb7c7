#pragma once
// The camera's input settings: the settings file's camera keys, their environment overrides and
// the free-camera toggle key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct QorSRWIniSettings;

struct QorSRWCameraInputSettings {
    uint8_t raw_input = 1;     // mouse look on
    float sensitivity = 1.0f;  // always within 0.05..10 once stored
    uint8_t free_camera = 1;
    uint32_t toggle_vk = 0x77;  // F8; 0 = no key
};

void qor_srw_camera_set_input_settings(const QorSRWCameraInputSettings& settings) noexcept;
QorSRWCameraInputSettings qor_srw_camera_get_input_settings() noexcept;
void qor_srw_camera_apply_env_overrides() noexcept;
float qor_srw_camera_clamp_sensitivity(float value) noexcept;
bool qor_srw_camera_mouse_look_enabled() noexcept;
bool qor_srw_camera_free_camera_enabled() noexcept;
uint32_t qor_srw_camera_toggle_key() noexcept;  // 0: none
// Flips the free-camera switch; the new state.
bool qor_srw_camera_flip_free_camera() noexcept;
std::optional<std::string> qor_srw_camera_read_env(const wchar_t* name) noexcept;
std::string qor_srw_camera_trim_lower(std::string_view text) noexcept;
bool qor_srw_camera_parse_bool(std::string_view text, bool* value) noexcept;

// Start-up: the camera part of the settings file, then the environment overrides.
void qor_srw_camera_configure_input(const QorSRWIniSettings& settings) noexcept;
