// The display settings record, the environment overrides, the target size and the monitor
// rectangles.
#include "d3d9/display_settings.h"

#include "core/env_switches.h"
#include "core/sandbox_mode.h"

#include <algorithm>
#include <atomic>

#include "d3d9/sandbox.h"

namespace {

// Each axis is clamped on its own, so the aspect ratio is not kept: 320 x 2000 becomes 640 x 2000.
constexpr uint32_t kMinWidth = 640, kMaxWidth = 15360;
constexpr uint32_t kMinHeight = 480, kMaxHeight = 8640;

// Until settings are applied: renderer 0, mode 0, size 0 x 0 (follow the monitor) and vsync -1
// (auto).
QorSRWDisplaySettings g_settings{0, 0, 0, 0, -1, 0};
QorSRWDisplayState g_state{};
// Single words written at start-up and read without the lock.
std::atomic<uint8_t> g_not_vanilla{0};
// Both atomics copy fields of g_settings. Code that changes the mode or renderer must store them
// too, or the readers that skip the lock keep the old value.
std::atomic<int32_t> g_renderer{0};

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A decimal number followed by nothing but white space (the text is already trimmed and
// lowered); past 32 bits it saturates, to be clamped by the caller.
bool parse_size(const std::string& text, uint32_t* value) {
    // Saturating after each digit keeps v * 10 + 9 far inside 64 bits, however long the text is.
    // "99999999999" ends as 4294967295, which the caller clamps to 15360 for a width.
    size_t i = 0;
    uint64_t v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(text[i] - '0'), 0xFFFFFFFFull);
        ++i;
    }
    // Empty text, a sign or a leading letter stops here. On a false return *value is left
    // untouched.
    if (i == 0) return false;
    while (i < text.size() && is_space(text[i])) ++i;
    if (i != text.size()) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// A size is either complete or absent: if one side is zero, both become zero, so 1920 x 0 turns
// into 0 x 0 and the monitor decides.
void clamp_size(uint32_t* w, uint32_t* h) {
    if (*w != 0 && *h != 0) {
        *w = std::clamp(*w, kMinWidth, kMaxWidth);
        *h = std::clamp(*h, kMinHeight, kMaxHeight);
    } else {
        *w = 0;
        *h = 0;
    }
}

}  // namespace

// Created on first use, so it is ready even for callers that run during static initialisation. It
// is not recursive: code holding it must use the functions that take no lock, such as
// qor_srw_display_compute_target_size and qor_srw_display_resolve_mode.
std::mutex& qor_srw_display_mutex() noexcept {
    static std::mutex mutex;
    return mutex;
}

// The reference outlives the lock, so use it only while the display mutex is held.
QorSRWDisplaySettings& qor_srw_display_settings_locked() noexcept { return g_settings; }
QorSRWDisplayState& qor_srw_display_state_locked() noexcept { return g_state; }

// Replaces the whole record, so environment overrides have to be loaded after this call or they
// are lost. It also clears the recorded target, previous target and guest sizes; the device window
// stays.
void qor_srw_display_apply_settings(const QorSRWDisplaySettings* settings,
                                    QorSRWGuestDisplaySync callback) noexcept {
    if (settings == nullptr) return;
    std::lock_guard<std::mutex> lock(qor_srw_display_mutex());
    g_settings = *settings;
    clamp_size(&g_settings.width, &g_settings.height);
    g_settings.vsync = std::clamp(g_settings.vsync, -1, 1);
    g_state.guest_sync = callback;
    g_state.renderer = g_settings.renderer;
    // This is the configured mode, not a resolved one, so it can be 4 (auto) at this point.
    g_state.effective_mode = g_settings.mode;
    g_state.target_width = g_state.target_height = 0;
    g_state.previous_target_width = g_state.previous_target_height = 0;
    g_state.guest_width = g_state.guest_height = 0;
    g_state.synced = 0;
    g_state.mode_not_vanilla = g_settings.mode != 0;
    g_renderer.store(g_settings.renderer);
    g_not_vanilla.store(g_settings.mode != 0);
}

bool qor_srw_display_read_env_utf8(const wchar_t* name, std::string* value) noexcept {
    wchar_t wide[256];
    const DWORD n = GetEnvironmentVariableW(name, wide, 256);
    // Zero means the variable is missing or empty. When the buffer is too small the call returns
    // the size it needs, which is above 255, so a longer value is refused rather than cut.
    if (n == 0 || n > 255) return false;
    char utf8[512];
    // The explicit length means no terminator is written, hence the counted assign below. Text
    // needing more than 511 bytes makes the conversion return 0, and the variable then counts as
    // unset.
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), utf8, 511, nullptr, nullptr);
    if (bytes <= 0) return false;
    // The assignment can allocate and throw, which must not leave a noexcept function.
    try {
        value->assign(utf8, static_cast<size_t>(bytes));
    } catch (...) {
        return false;
    }
    return true;
}

// A variable that is unset or does not parse leaves the setting as it was. The environment is read
// before the mutex is taken, so the lock covers only the parsing and the update.
void qor_srw_display_load_env_overrides() noexcept {
    try {
        // The position in this array is the index used for values and set below, so both must
        // change together.
        const wchar_t* const names[7] = {
            qor::env::kRenderer.wide,         qor::env::kDisplayMode.wide,
            qor::env::kResolution.wide,       qor::env::kResolutionWidth.wide,
            qor::env::kResolutionHeight.wide, qor::env::kVsync.wide,
            qor::env::kUltrawide.wide};
        std::string values[7];
        bool set[7];
        for (int i = 0; i < 7; ++i) set[i] = qor_srw_display_read_env_utf8(names[i], &values[i]);
        std::lock_guard<std::mutex> lock(qor_srw_display_mutex());
        QorSRWDisplaySettings& s = g_settings;
        int32_t v = 0;
        if (set[0] && qor_srw_display_parse_renderer(values[0], &v)) s.renderer = v;
        if (set[1] && qor_srw_display_parse_mode(values[1], &v)) s.mode = v;
        uint32_t w = 0, h = 0;
        if (set[2] && qor_srw_display_parse_resolution(values[2], &w, &h)) {
            s.width = w;
            s.height = h;
        }
        // The separate width and height come after the combined resolution and win over it:
        // 1920x1080 with a width of 2560 gives 2560 x 1080.
        if (set[3] && parse_size(qor_srw_display_trim_lower(values[3]), &w)) {
            // Zero must bypass the clamp, which would otherwise turn "follow the monitor" into
            // 640.
            s.width = w == 0 ? 0 : std::clamp(w, kMinWidth, kMaxWidth);
        }
        if (set[4] && parse_size(qor_srw_display_trim_lower(values[4]), &h)) {
            s.height = h == 0 ? 0 : std::clamp(h, kMinHeight, kMaxHeight);
        }
        // Restores the both-or-neither rule. With 0 x 0 on record and only a width of 1920 given,
        // the height is still 0 and the size falls back to 0 x 0.
        if (s.width == 0 || s.height == 0) s.width = s.height = 0;
        if (set[5]) {
            const std::string t = qor_srw_display_trim_lower(values[5]);
            // Text outside these three groups, such as "2", leaves vsync unchanged.
            if (t == "auto" || t == "-1") s.vsync = -1;
            if (t == "1" || t == "true" || t == "yes" || t == "on") s.vsync = 1;
            if (t == "0" || t == "false" || t == "no" || t == "off") s.vsync = 0;
        }
        bool ultrawide = false;
        if (set[6] &&
            qor_srw_display_parse_bool(qor_srw_display_trim_lower(values[6]), &ultrawide)) {
            s.ultrawide = ultrawide ? 1 : 0;
        }
        g_state.renderer = s.renderer;
        g_state.mode_not_vanilla = s.mode != 0;
        g_renderer.store(s.renderer);
        g_not_vanilla.store(s.mode != 0);
    } catch (...) {}
}

QorSRWDisplaySettings qor_srw_display_get_settings() noexcept {
    std::lock_guard<std::mutex> lock(qor_srw_display_mutex());
    return g_settings;
}

// Takes no lock, so it can be called with or without the display mutex held.
bool qor_srw_display_override_active() noexcept {
    return g_not_vanilla.load() != 0 && !qor_srw_sandbox_gpu_mode_enabled();
}

// Reads g_settings without locking, so the caller must hold the mutex. Auto (4) becomes windowed
// for a windowed guest and borderless otherwise; values outside 1 to 4 give 0.
int32_t qor_srw_display_resolve_mode(bool guest_windowed) noexcept {
    switch (g_settings.mode) {
    case 1:
    case 2:
    case 3:
        return g_settings.mode;
    case 4:
        return guest_windowed ? 2 : 1;
    default:
        return 0;
    }
}

int32_t qor_srw_display_effective_mode(bool guest_windowed) noexcept {
    std::lock_guard<std::mutex> lock(qor_srw_display_mutex());
    return qor_srw_display_resolve_mode(guest_windowed);
}

// False means no target is recorded, and the outputs are then untouched. Any of the three pointers
// may be null.
bool qor_srw_display_get_target_size(uint32_t* w, uint32_t* h, int32_t* mode) noexcept {
    std::lock_guard<std::mutex> lock(qor_srw_display_mutex());
    if (g_state.target_width == 0 || g_state.target_height == 0) return false;
    if (w != nullptr) *w = g_state.target_width;
    if (h != nullptr) *h = g_state.target_height;
    if (mode != nullptr) *mode = g_state.effective_mode;
    return true;
}

// Unlike the current target's getter, this writes the outputs even when it returns false, so they
// may receive zeros.
bool qor_srw_display_get_previous_target_size(uint32_t* w, uint32_t* h) noexcept {
    std::lock_guard<std::mutex> lock(qor_srw_display_mutex());
    if (w != nullptr) *w = g_state.previous_target_width;
    if (h != nullptr) *h = g_state.previous_target_height;
    return g_state.previous_target_width != 0 && g_state.previous_target_height != 0;
}

// The caller holds the mutex. The result is the height, the same value as *h.
uint32_t qor_srw_display_compute_target_size(HWND window, uint32_t* w, uint32_t* h) noexcept {
    uint32_t tw = g_settings.width, th = g_settings.height;
    if (tw != 0 && th != 0) {
        // Clamped again because the record can also be written through
        // qor_srw_display_settings_locked, which checks nothing.
        tw = std::clamp(tw, kMinWidth, kMaxWidth);
        th = std::clamp(th, kMinHeight, kMaxHeight);
    } else {
        RECT monitor{};
        qor_srw_display_monitor_rects(window, &monitor, nullptr);
        const LONG mw = monitor.right - monitor.left, mh = monitor.bottom - monitor.top;
        // The monitor size is held to the same limits, so a monitor 16000 wide gives 15360.
        tw = std::clamp(mw > 0 ? static_cast<uint32_t>(mw) : 1280u, kMinWidth, kMaxWidth);
        th = std::clamp(mh > 0 ? static_cast<uint32_t>(mh) : 720u, kMinHeight, kMaxHeight);
    }
    if (w != nullptr) *w = tw;
    if (h != nullptr) *h = th;
    return th;
}

uint32_t qor_srw_display_target_size(HWND window, uint32_t* w, uint32_t* h) noexcept {
    std::lock_guard<std::mutex> lock(qor_srw_display_mutex());
    return qor_srw_display_compute_target_size(window, w, h);
}

// w and h must not be null: the recorded-target branch writes them unchecked.
bool qor_srw_display_screen_size(uint32_t* w, uint32_t* h) noexcept {
    if (!qor_srw_display_override_active()) return false;
    std::lock_guard<std::mutex> lock(qor_srw_display_mutex());
    if (g_state.target_width != 0 && g_state.target_height != 0) {
        *w = g_state.target_width;
        *h = g_state.target_height;
    } else {
        qor_srw_display_compute_target_size(g_state.device_window, w, h);
    }
    return true;
}

// Changes only the request. A target already recorded stays in force for the getters that prefer
// it.
void qor_srw_display_set_requested_size(uint32_t width, uint32_t height) noexcept {
    std::lock_guard<std::mutex> lock(qor_srw_display_mutex());
    clamp_size(&width, &height);
    g_settings.width = width;
    g_settings.height = height;
}

int32_t qor_srw_display_get_renderer() noexcept { return g_renderer.load(); }

const char* qor_srw_display_renderer_name(int32_t renderer) noexcept {
    if (renderer == 0) return "dx9";
    if (renderer == 1) return "dx12";
    return "unknown";
}

const char* qor_srw_display_mode_name(int32_t mode) noexcept {
    static const char* const kNames[] = {"vanilla", "borderless", "windowed", "fullscreen", "auto"};
    return mode >= 0 && mode <= 4 ? kNames[mode] : "unknown";
}

// Takes no lock and always yields a rectangle with positive width and height for the monitor. A
// null window selects the primary monitor.
void qor_srw_display_monitor_rects(HWND window, RECT* monitor, RECT* work) noexcept {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    HMONITOR handle = MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY);
    if (handle != nullptr && GetMonitorInfoW(handle, &info) &&
        info.rcMonitor.left < info.rcMonitor.right && info.rcMonitor.top < info.rcMonitor.bottom) {
        if (monitor != nullptr) *monitor = info.rcMonitor;
        if (work != nullptr) *work = info.rcWork;
        return;
    }
    // Fallback when the monitor query fails: the primary screen size, or 1280 x 720 if that is not
    // available either.
    const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
    const RECT screen{0, 0, cx > 0 ? cx : 1280, cy > 0 ? cy : 720};
    RECT area{};
    const bool have_work = SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0) &&
                           area.left < area.right && area.top < area.bottom;
    if (monitor != nullptr) *monitor = screen;
    if (work != nullptr) *work = have_work ? area : screen;
}

void qor_srw_display_query_monitor_rects(HWND window, RECT* monitor, RECT* work) noexcept {
    qor_srw_display_monitor_rects(window, monitor, work);
}
