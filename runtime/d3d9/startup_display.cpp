// The Direct3D 9 bridge's part of the start-up: display settings, the FPS limit and the two
// start-up lines that say what is in force.
#include "d3d9/startup_display.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/env_switches.h"
#include "core/telemetry.h"
#include "d3d9/device/present_pacing.h"
#include "d3d9/display_settings.h"

namespace {

// QOR_SRW_FPS_LIMIT when it reads as a number that is not negative, else the settings file's
// value, else 60.
double choose_fps_limit(const QorSRWIniSettings& settings) {
    wchar_t wide[32];
    const DWORD n = GetEnvironmentVariableW(qor::env::kFpsLimit.wide, wide, 32);
    // The buffer holds 31 characters and the terminator. 0 means unset or empty, and 32 or more is
    // the size a longer value would need, so both fall through to the settings.
    if (n >= 1 && n <= 31) {
        std::string text;
        // A plain narrowing could turn a foreign character into a digit: U+0131 would become 0x31,
        // the character '1'. Replacing it with '?' prevents that.
        for (DWORD i = 0; i < n; ++i) text += wide[i] < 0x80 ? static_cast<char>(wide[i]) : '?';
        double value = 0;
        // Zero is accepted and overrides the settings file, while a negative number such as -5
        // falls through to it.
        if (qor_srw_config_parse_double_prefix(text, &value) && value >= 0 && !std::isnan(value)) {
            return value;
        }
    }
    return settings.fps_limit_set ? settings.fps_limit : 60.0;
}

}  // namespace

// The settings go in before the environment overrides are loaded, so that the overrides are laid
// over them and not replaced by them.
void qor_srw_d3d9_startup_apply_display(const QorSRWIniSettings& settings,
                                        QorSRWGuestDisplaySync guest_sync) noexcept {
    QorSRWDisplaySettings display;
    static_assert(sizeof display == 24);
    // Copies the first 24 bytes of the settings, so QorSRWIniSettings must begin with the same
    // fields, in the same order and types, as QorSRWDisplaySettings. The assertion checks the size
    // alone; a reordered field would still compile.
    std::memcpy(&display, &settings, sizeof display);
    qor_srw_display_apply_settings(&display, guest_sync);
    qor_srw_display_load_env_overrides();
}

void qor_srw_d3d9_startup_frame_limit(const QorSRWIniSettings& settings) noexcept {
    const double fps = choose_fps_limit(settings);
    qor_srw_d3d9_set_fps_limit(fps);
    // Read back from the display module, not from `settings`, so the line shows what is in force.
    // It therefore belongs after qor_srw_d3d9_startup_apply_display.
    const QorSRWDisplaySettings d = qor_srw_display_get_settings();
    char detail[256];
    std::snprintf(detail, sizeof detail,
                  "{\"ini_found\":%s,\"display_mode\":\"%s\",\"width\":%u,\"height\":%u,"
                  "\"vsync\":%d,\"ultrawide\":%s,\"fps_limit\":%.3f,\"override_active\":%s}",
                  settings.ini_found ? "true" : "false", qor_srw_display_mode_name(d.mode), d.width,
                  d.height, d.vsync, d.ultrawide ? "true" : "false", fps,
                  qor_srw_display_override_active() ? "true" : "false");
    qor_srw_telemetry_emit("display", "config-loaded", 0, detail);
    char renderer[64];
    std::snprintf(renderer, sizeof renderer, "{\"renderer\":\"%s\"}",
                  qor_srw_display_renderer_name(qor_srw_display_get_renderer()));
    qor_srw_telemetry_emit("display", "renderer-requested", 0, renderer);
}
