#pragma once
// What the display override is told: the settings record (settings file, then environment),
// the target size derived from it and the monitor, and the device-window state the override
// records at device creation and reset. One mutex guards both.

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "core/display_value_parsers.h"

struct QorSRWDisplaySettings {
    int32_t renderer;  // 0 dx9, 1 dx12
    int32_t mode;      // 0 vanilla, 1 borderless, 2 windowed, 3 fullscreen, 4 auto
    uint32_t width;    // 0 x 0: follow the monitor
    uint32_t height;
    int32_t vsync;  // -1 auto, 0 off, 1 on
    uint8_t ultrawide;
};
static_assert(sizeof(QorSRWDisplaySettings) == 24);

// (guest w, guest h, target w, target h, not fullscreen, ultrawide, is reset)
using QorSRWGuestDisplaySync = void (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint8_t, uint8_t,
                                        uint8_t);

struct QorSRWDisplayState {
    HWND device_window;
    uint32_t target_width, target_height;
    uint32_t previous_target_width, previous_target_height;
    uint32_t guest_width, guest_height;
    int32_t effective_mode;
    uint8_t synced;
    uint8_t mode_not_vanilla;
    int32_t renderer;
    QorSRWGuestDisplaySync guest_sync;
};

std::mutex& qor_srw_display_mutex() noexcept;
// Both guarded by the display mutex.
QorSRWDisplaySettings& qor_srw_display_settings_locked() noexcept;
QorSRWDisplayState& qor_srw_display_state_locked() noexcept;

void qor_srw_display_apply_settings(const QorSRWDisplaySettings* settings,
                                    QorSRWGuestDisplaySync callback) noexcept;
void qor_srw_display_load_env_overrides() noexcept;
QorSRWDisplaySettings qor_srw_display_get_settings() noexcept;
bool qor_srw_display_override_active() noexcept;
int32_t qor_srw_display_effective_mode(bool guest_windowed) noexcept;
int32_t qor_srw_display_resolve_mode(bool guest_windowed) noexcept;
bool qor_srw_display_get_target_size(uint32_t* w, uint32_t* h, int32_t* mode) noexcept;
bool qor_srw_display_get_previous_target_size(uint32_t* w, uint32_t* h) noexcept;
uint32_t qor_srw_display_target_size(HWND window, uint32_t* w, uint32_t* h) noexcept;
uint32_t qor_srw_display_compute_target_size(HWND window, uint32_t* w, uint32_t* h) noexcept;
// The screen size the guest sees while the override is active: the recorded target, else the
// target for the recorded device window. False when the override is inactive.
bool qor_srw_display_screen_size(uint32_t* w, uint32_t* h) noexcept;
void qor_srw_display_set_requested_size(uint32_t width, uint32_t height) noexcept;
int32_t qor_srw_display_get_renderer() noexcept;
const char* qor_srw_display_renderer_name(int32_t renderer) noexcept;
const char* qor_srw_display_mode_name(int32_t mode) noexcept;
void qor_srw_display_monitor_rects(HWND window, RECT* monitor, RECT* work) noexcept;
void qor_srw_display_query_monitor_rects(HWND window, RECT* monitor, RECT* work) noexcept;
// The text parsers (mode, renderer, resolution, bool, trim_lower) are display_value_parsers.h's.
bool qor_srw_display_read_env_utf8(const wchar_t* name, std::string* value) noexcept;
