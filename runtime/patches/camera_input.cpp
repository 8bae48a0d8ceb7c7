// Relative mouse motion for the camera: raw input and DirectInput deltas gathered into two
// accumulators, dropped on focus changes and gamepad use, and the rule which device is active.
#include "patches/camera_input.h"
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/event_hub.h"
#include "core/sandbox_mode.h"
#include "patches/camera_settings.h"

namespace {

// Counted from the last DirectInput motion: with motion at 10000 ms, raw input is ignored through
// 10499 and accepted again at 10500.
constexpr uint64_t kDinputPriorityMs = 500;  // DirectInput, which the game reads, wins this long
constexpr uint64_t kPadHoldMs = 500;
// Largest motion per axis that one take hands out.
constexpr int64_t kTakeLimit = 4000;
constexpr uint32_t kMinRawReport = 48;

// Every word here is shared between the window, input and game threads; relaxed order is
// enough, since no word publishes another.
struct InputState {
    // Only used to recover the focus latch when that window is found in the foreground.
    std::atomic<HWND> game_window{nullptr};
    // 64 bits wide, so many 32-bit deltas can pile up between two takes without overflowing.
    std::atomic<int64_t> dx{0};
    std::atomic<int64_t> dy{0};
    // Set by the first DirectInput delta offered, even one without motion; only a state reset
    // clears it.
    std::atomic<uint8_t> dinput_seen{0};
    std::atomic<uint8_t> pad_active{0};
    std::atomic<uint8_t> focus{1};
    std::atomic<uint64_t> dinput_motion_ms{0};
    std::atomic<uint64_t> kbm_ms{0};
    std::atomic<uint64_t> pad_ms{0};
    std::atomic<uint64_t> toggle_ms{0};
    std::atomic<uint32_t> counters[kQorMouseCounterCount] = {};
    std::atomic<uint32_t> last_full_reason{0};
    std::atomic<uint32_t> last_basic_reason{0};
};

InputState g_input;
std::atomic<QorSRWMillisecondClock> g_clock{nullptr};

constexpr auto kRelaxed = std::memory_order_relaxed;

// The axes are added separately, so a take running in between may get x now and y next time. No
// motion is lost by that.
void add_motion(int32_t dx, int32_t dy) {
    g_input.dx.fetch_add(dx, kRelaxed);
    g_input.dy.fetch_add(dy, kRelaxed);
}

// Needs real motion, not just a DirectInput device that is being read: an idle one must not
// silence raw input.
bool dinput_has_priority(uint64_t now) {
    if (g_input.dinput_seen.load(kRelaxed) == 0) return false;
    const uint64_t last = g_input.dinput_motion_ms.load(kRelaxed);
    return last != 0 && now - last < kDinputPriorityMs;
}

// Takes the report and the size GetRawInputData returned. Reports are counted before the focus
// test, so the first counter also rises while the window is in the background; the motion counter
// doesn't.
void handle_report(const void* report, uint32_t result) {
    // The error value (UINT)-1 is the largest unsigned number and would pass the minimum size
    // test, so it is checked separately.
    if (result == static_cast<uint32_t>(-1) || result < kMinRawReport || report == nullptr) return;
    RAWINPUT raw;
    // Copies no more than the structure holds and no more than was delivered. The 48-byte minimum
    // ensures that the header and the mouse part are filled.
    std::memcpy(&raw, report, sizeof raw < result ? sizeof raw : result);
    if (raw.header.dwType != RIM_TYPEMOUSE) return;
    // Absolute devices report positions; adding those up as motion would make the camera jump.
    if ((raw.data.mouse.usFlags & MOUSE_MOVE_ABSOLUTE) != 0) return;
    qor_srw_mouse_count(kQorMouseWmInput);
    if (!qor_srw_mouse_has_focus()) return;
    const LONG x = raw.data.mouse.lLastX;
    const LONG y = raw.data.mouse.lLastY;
    if (x == 0 && y == 0) return;
    qor_srw_mouse_count(kQorMouseWmInputMotion);
    add_motion(x, y);
    g_input.kbm_ms.store(qor_srw_camera_now_ms(), kRelaxed);
    // Mouse motion ends gamepad mode at once.
    g_input.pad_active.store(0, kRelaxed);
}

}  // namespace

static_assert(sizeof(RAWINPUTHEADER) + sizeof(RAWMOUSE) == 48, "a mouse report is 48 bytes");

uint64_t qor_srw_camera_now_ms() noexcept {
    const QorSRWMillisecondClock clock = g_clock.load(kRelaxed);
    return clock != nullptr ? clock() : GetTickCount64();
}

void qor_srw_camera_set_clock(QorSRWMillisecondClock clock) noexcept {
    g_clock.store(clock, kRelaxed);
}

void qor_srw_mouse_count(QorSRWMouseCounter counter) noexcept {
    if (counter < kQorMouseCounterCount) g_input.counters[counter].fetch_add(1, kRelaxed);
}

// A null pointer leaves that reason as it was, so either gate can report alone.
void qor_srw_mouse_set_last_reasons(const uint32_t* full, const uint32_t* basic) noexcept {
    if (full != nullptr) g_input.last_full_reason.store(*full, kRelaxed);
    if (basic != nullptr) g_input.last_basic_reason.store(*basic, kRelaxed);
}

// The bare latch, without the foreground check that qor_srw_mouse_has_focus makes.
uint8_t qor_srw_mouse_focus_latch() noexcept { return g_input.focus.load(kRelaxed); }

void qor_srw_mouse_note_toggle(uint64_t now_ms) noexcept {
    g_input.toggle_ms.store(now_ms, kRelaxed);
}

void qor_srw_mouse_set_game_window(HWND window) noexcept {
    g_input.game_window.store(window, kRelaxed);
}

bool qor_srw_mouse_register_raw_input(HWND window) noexcept {
    if (window == nullptr || qor_srw_sandbox_gpu_mode_enabled()) return false;
    RAWINPUTDEVICE device{};
    device.usUsagePage = 1;
    device.usUsage = 2;  // mouse
    // No flags: the window goes on receiving its ordinary mouse messages beside WM_INPUT.
    device.dwFlags = 0;
    device.hwndTarget = window;
    return RegisterRawInputDevices(&device, 1, sizeof device) != FALSE;
}

// Drops gathered motion on gaining focus as well as on losing it, so moves made around a window
// switch never reach the camera.
void qor_srw_mouse_set_focus(bool focus) noexcept {
    g_input.focus.store(focus ? 1 : 0, kRelaxed);
    qor_srw_mouse_clear_delta();
}

// Not a pure query: if the latch says unfocused but the game window is in the foreground, it sets
// the latch again. A missed focus notice therefore doesn't leave the mouse dead.
bool qor_srw_mouse_has_focus() noexcept {
    if (g_input.focus.load(kRelaxed) != 0) return true;
    const HWND window = g_input.game_window.load(kRelaxed);
    if (window != nullptr && GetForegroundWindow() == window) {
        g_input.focus.store(1, kRelaxed);
        return true;
    }
    return false;
}

void qor_srw_mouse_on_raw_input(HRAWINPUT input) noexcept {
    if (dinput_has_priority(qor_srw_camera_now_ms())) return;
    // Aligned for the handle-sized fields of RAWINPUT. A report larger than the buffer makes the
    // call return (UINT)-1, which handle_report refuses.
    alignas(8) unsigned char buffer[128];
    UINT size = sizeof buffer;
    const UINT result = GetRawInputData(input, RID_INPUT, buffer, &size, sizeof(RAWINPUTHEADER));
    handle_report(buffer, result);
}

void qor_srw_mouse_on_raw_report(const void* report, uint32_t result) noexcept {
    if (dinput_has_priority(qor_srw_camera_now_ms())) return;
    handle_report(report, result);
}

void qor_srw_mouse_add_dinput_delta(int32_t dx, int32_t dy) noexcept {
    qor_srw_mouse_count(kQorMouseDinput);
    // Noted before the focus and motion tests, whereas the time that grants priority is stored
    // only after both.
    g_input.dinput_seen.store(1, kRelaxed);
    if (!qor_srw_mouse_has_focus()) return;
    if (dx == 0 && dy == 0) return;
    const uint64_t now = qor_srw_camera_now_ms();
    g_input.dinput_motion_ms.store(now, kRelaxed);
    qor_srw_mouse_count(kQorMouseDinputMotion);
    add_motion(dx, dy);
    g_input.kbm_ms.store(now, kRelaxed);
    g_input.pad_active.store(0, kRelaxed);
}

// Also throws away mouse motion not yet taken, so it can't turn the camera after the player picked
// up the gamepad.
void qor_srw_mouse_note_pad_activity() noexcept {
    g_input.pad_ms.store(qor_srw_camera_now_ms(), kRelaxed);
    g_input.pad_active.store(1, kRelaxed);
    qor_srw_mouse_clear_delta();
}

void qor_srw_mouse_note_kbm_activity() noexcept {
    g_input.kbm_ms.store(qor_srw_camera_now_ms(), kRelaxed);
    g_input.pad_active.store(0, kRelaxed);
}

// A clear gamepad flag allows the mouse immediately. While it is set, keyboard or mouse activity
// must be newer than the gamepad's and the gamepad quiet for 500 ms: pad at 1000 and mouse at 1200
// give false at 1499 and true at 1500.
bool qor_srw_mouse_allowed() noexcept {
    if (g_input.pad_active.load(kRelaxed) == 0) return true;
    const uint64_t pad = g_input.pad_ms.load(kRelaxed);
    const uint64_t kbm = g_input.kbm_ms.load(kRelaxed);
    const uint64_t now = qor_srw_camera_now_ms();
    return kbm > pad && now - pad >= kPadHoldMs;
}

void qor_srw_mouse_take_delta(int32_t* dx, int32_t* dy) noexcept {
    // Reading and zeroing is one step, so motion arriving meanwhile is either in this result or
    // kept for the next take.
    const int64_t x = g_input.dx.exchange(0, kRelaxed);
    const int64_t y = g_input.dy.exchange(0, kRelaxed);
    // The part beyond the limit is lost, not carried over: 5000 counts yield 4000 and leave 0. A
    // null pointer discards that axis.
    if (dx != nullptr) *dx = static_cast<int32_t>(std::clamp(x, -kTakeLimit, kTakeLimit));
    if (dy != nullptr) *dy = static_cast<int32_t>(std::clamp(y, -kTakeLimit, kTakeLimit));
}

void qor_srw_mouse_clear_delta() noexcept {
    g_input.dx.store(0, kRelaxed);
    g_input.dy.store(0, kRelaxed);
}

// Tests the net sum, so +3 followed by -3 counts as nothing pending.
bool qor_srw_mouse_delta_pending() noexcept {
    return g_input.dx.load(kRelaxed) != 0 || g_input.dy.load(kRelaxed) != 0;
}

// The words are read one after another while other threads may write, so the fields can be from
// slightly different moments.
QorSRWMouseDiagSnapshot qor_srw_mouse_diag_snapshot() noexcept {
    QorSRWMouseDiagSnapshot s{};
    s.mouse_look = qor_srw_camera_mouse_look_enabled() ? 1 : 0;
    s.free_camera = qor_srw_camera_free_camera_enabled() ? 1 : 0;
    s.focus = g_input.focus.load(kRelaxed);
    s.kbm_allowed = qor_srw_mouse_allowed() ? 1 : 0;
    s.dinput_seen = g_input.dinput_seen.load(kRelaxed);
    s.pad_active = g_input.pad_active.load(kRelaxed);
    for (uint32_t i = 0; i < kQorMouseCounterCount; ++i)
        s.counters[i] = g_input.counters[i].load(kRelaxed);
    s.last_full_reason = g_input.last_full_reason.load(kRelaxed);
    s.last_basic_reason = g_input.last_basic_reason.load(kRelaxed);
    s.last_toggle_ms = g_input.toggle_ms.load(kRelaxed);
    return s;
}

// Leaves the replacement clock in place; that is undone only through qor_srw_camera_set_clock.
void qor_srw_mouse_reset_state() noexcept {
    g_input.game_window.store(nullptr, kRelaxed);
    g_input.dx.store(0, kRelaxed);
    g_input.dy.store(0, kRelaxed);
    g_input.dinput_seen.store(0, kRelaxed);
    g_input.pad_active.store(0, kRelaxed);
    g_input.focus.store(1, kRelaxed);
    g_input.dinput_motion_ms.store(0, kRelaxed);
    g_input.kbm_ms.store(0, kRelaxed);
    g_input.pad_ms.store(0, kRelaxed);
    g_input.toggle_ms.store(0, kRelaxed);
    for (auto& c : g_input.counters) c.store(0, kRelaxed);
    g_input.last_full_reason.store(0, kRelaxed);
    g_input.last_basic_reason.store(0, kRelaxed);
}

bool qor_srw_camera_toggle_free_camera() noexcept {
    const bool now_on = qor_srw_camera_flip_free_camera();
    qor_srw_mouse_note_toggle(qor_srw_camera_now_ms());
    // Without an event sink the toggle is announced on the debugger output instead.
    if (qor_srw_event_sink_installed()) {
        char detail[64];
        std::snprintf(detail, sizeof detail, "{\"free_camera\":%s}", now_on ? "true" : "false");
        qor_srw_event_emit("camera", "free-camera-toggle", now_on, detail);
    } else {
        OutputDebugStringA(now_on ? "[qor-x64][camera] free-camera-toggle: ON\n"
                                  : "[qor-x64][camera] free-camera-toggle: OFF\n");
    }
    return now_on;
}

// Repeats return false even for the toggle key, so holding it flips the camera once. A key of 0
// turns the shortcut off.
bool qor_srw_camera_handle_keydown(uint64_t wparam, int64_t lparam) noexcept {
    if ((static_cast<uint64_t>(lparam) & (1ull << 30)) != 0) return false;  // auto-repeat
    const uint32_t key = qor_srw_camera_toggle_key();
    if (key == 0 || key != static_cast<uint32_t>(wparam)) return false;
    qor_srw_camera_toggle_free_camera();
    return true;
}

QorSRWWindowCameraHooks qor_srw_camera_window_hooks() noexcept {
    return {.raw_input = &qor_srw_mouse_on_raw_input,
            .kbm_activity = &qor_srw_mouse_note_kbm_activity,
            .key_down = &qor_srw_camera_handle_keydown,
            .set_focus = &qor_srw_mouse_set_focus,
            .set_game_window = &qor_srw_mouse_set_game_window,
            .register_raw_input = &qor_srw_mouse_register_raw_input};
}

QorSRWInputHooks qor_srw_camera_input_hooks() noexcept {
    return {.dinput_mouse_delta = &qor_srw_mouse_add_dinput_delta,
            .pad_activity = &qor_srw_mouse_note_pad_activity};
}
