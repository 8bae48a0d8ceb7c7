// The camera input settings: the stored record under the input mutex, the lock-free mirrors the
// hooks and the window procedure read, the environment overrides and the free-camera toggle.
#include "patches/camera_settings.h"
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#include "core/env_switches.h"
#include "core/settings.h"
#include "patches/camera_input.h"

namespace {

// Guards the stored record only; the mirrors below are atomics and are read without it.
std::mutex g_input_mutex;
QorSRWCameraInputSettings g_settings;  // guarded by g_input_mutex

// For these three values the mirrors, not the record, are what readers get. Sensitivity has no
// mirror and needs the mutex.
std::atomic<uint8_t> g_mouse_look{1};
std::atomic<uint8_t> g_free_camera{1};
std::atomic<uint32_t> g_toggle_vk{0x77};

}  // namespace

// Brings any float into 0.05..10. NaN must be caught first, since it fails both comparisons and
// would be returned unchanged; infinities become 1 as well.
float qor_srw_camera_clamp_sensitivity(float value) noexcept {
    if (!std::isfinite(value)) return 1.0f;
    if (value < 0.05f) return 0.05f;
    if (value > 10.0f) return 10.0f;
    return value;
}

// Clamps a copy, so the caller's structure keeps its value. The mirrors are stored one by one
// after the lock is released, and a reader may briefly see old and new switches mixed.
void qor_srw_camera_set_input_settings(const QorSRWCameraInputSettings& settings) noexcept {
    QorSRWCameraInputSettings stored = settings;
    stored.sensitivity = qor_srw_camera_clamp_sensitivity(settings.sensitivity);
    {
        std::lock_guard<std::mutex> lock(g_input_mutex);
        g_settings = stored;
    }
    g_mouse_look.store(stored.raw_input, std::memory_order_relaxed);
    g_free_camera.store(stored.free_camera, std::memory_order_relaxed);
    g_toggle_vk.store(stored.toggle_vk, std::memory_order_relaxed);
}

QorSRWCameraInputSettings qor_srw_camera_get_input_settings() noexcept {
    std::lock_guard<std::mutex> lock(g_input_mutex);
    QorSRWCameraInputSettings s = g_settings;
    // Overlays the mirrors because a toggle changes its mirror before it updates the record.
    s.raw_input = g_mouse_look.load(std::memory_order_relaxed);
    s.free_camera = g_free_camera.load(std::memory_order_relaxed);
    s.toggle_vk = g_toggle_vk.load(std::memory_order_relaxed);
    return s;
}

bool qor_srw_camera_mouse_look_enabled() noexcept {
    return g_mouse_look.load(std::memory_order_relaxed) != 0;
}
bool qor_srw_camera_free_camera_enabled() noexcept {
    return g_free_camera.load(std::memory_order_relaxed) != 0;
}
uint32_t qor_srw_camera_toggle_key() noexcept {
    return g_toggle_vk.load(std::memory_order_relaxed);
}

// Returns the value as UTF-8, or nothing when it is unset, empty, too long or not convertible.
std::optional<std::string> qor_srw_camera_read_env(const wchar_t* name) noexcept {
    constexpr DWORD kChars = 128;
    wchar_t wide[kChars];
    const DWORD n = GetEnvironmentVariableW(name, wide, kChars);
    // 0: unset or empty; kChars or more: the value did not fit (128 characters and longer).
    if (n == 0 || n >= kChars) return std::nullopt;
    char utf8[256];
    // Up to 255 bytes fit. 127 characters of three bytes each would need 381; the conversion then
    // returns 0 and the variable counts as unset.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), utf8,
                                          sizeof utf8 - 1, nullptr, nullptr);
    if (bytes <= 0) return std::nullopt;
    // The function is noexcept, so an allocation failure that got out would end the process.
    try {
        return std::string(utf8, static_cast<size_t>(bytes));
    } catch (const std::bad_alloc&) {
        return std::nullopt;  // read as unset
    }
}

std::string qor_srw_camera_trim_lower(std::string_view text) noexcept {
    try {
        return qor_srw_config_ascii_lower(qor_srw_config_trim(text));
    } catch (const std::bad_alloc&) {
        return {};  // no value, which every parser refuses
    }
}

// Accepts these eight words in any letter case and with outer blanks. On false *value is
// untouched.
bool qor_srw_camera_parse_bool(std::string_view text, bool* value) noexcept {
    const std::string t = qor_srw_camera_trim_lower(text);
    if (t == "1" || t == "true" || t == "yes" || t == "on") {
        *value = true;
        return true;
    }
    if (t == "0" || t == "false" || t == "no" || t == "off") {
        *value = false;
        return true;
    }
    return false;
}

namespace {

void apply_env_bool(const wchar_t* name, uint8_t* field) {
    const std::optional<std::string> text = qor_srw_camera_read_env(name);
    bool value = false;
    // An unset or unrecognised variable keeps the value the field already had.
    if (text && qor_srw_camera_parse_bool(*text, &value)) *field = value ? 1 : 0;
}

// The whole text must read as one finite float by strtof's rules.
bool parse_sensitivity(const std::string& text, float* value) {
    // Needed because strtof would stop at the start of an empty text, which is also its end, and
    // the check below would accept it as 0.
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(text.c_str(), &end);
    // "1.5x" fails because parsing stops at the x, and "1e99" because it overflows to infinity.
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

}  // namespace

// Starts from the current settings and replaces only what a valid variable names. A sensitivity of
// "50" is stored as 10, while "nan" is refused and keeps the earlier value.
void qor_srw_camera_apply_env_overrides() noexcept {
    QorSRWCameraInputSettings s = qor_srw_camera_get_input_settings();
    apply_env_bool(qor::env::kMouseRawInput.wide, &s.raw_input);
    apply_env_bool(qor::env::kFreeCamera.wide, &s.free_camera);
    if (const std::optional<std::string> text =
            qor_srw_camera_read_env(qor::env::kMouseSensitivity.wide)) {
        float v = 0.0f;
        if (parse_sensitivity(qor_srw_camera_trim_lower(*text), &v)) {
            s.sensitivity = qor_srw_camera_clamp_sensitivity(v);
        }
    }
    qor_srw_camera_set_input_settings(s);
}

void qor_srw_camera_configure_input(const QorSRWIniSettings& settings) noexcept {
    QorSRWCameraInputSettings s;
    s.raw_input = settings.mouse_raw_input;
    s.sensitivity = settings.mouse_sensitivity;
    s.free_camera = settings.free_camera;
    s.toggle_vk = settings.free_camera_toggle_vk;
    qor_srw_camera_set_input_settings(s);
    // Must come after the stored settings are applied, so that the environment wins over them.
    qor_srw_camera_apply_env_overrides();
}

bool qor_srw_camera_flip_free_camera() noexcept {
    uint8_t old = g_free_camera.load(std::memory_order_relaxed);
    uint8_t now_on = 0;
    do {
        now_on = old != 0 ? 0 : 1;
    } while (!g_free_camera.compare_exchange_weak(old, now_on, std::memory_order_relaxed));
    std::lock_guard<std::mutex> lock(g_input_mutex);
    // Brings the record in line with the mirror that readers already see.
    g_settings.free_camera = now_on;
    return now_on != 0;
}
