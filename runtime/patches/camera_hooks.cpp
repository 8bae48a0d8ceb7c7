// The camera hooks' installer and bodies. Bodies run on the game's update thread behind hand
// written trampolines: no exception may leave them and nothing on their path allocates.
#include "patches/camera_hooks.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "patches/camera_gate.h"
#include "patches/camera_input.h"
#include "patches/camera_settings.h"
#include "patches/code_patcher.h"
#include "patches/patch_events.h"

namespace {

constexpr uint64_t kMouseLookGapMs = 150;  // a longer pause re-arms mouse look
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
// Radians per mouse count at sensitivity 1 and game step 5, so 100 counts turn the camera by 0.22.
constexpr float kRadiansPerCount = 0.0022f;
// Used in both directions when the camera's own pitch limits can't be used.
constexpr float kDefaultPitchLimit = 1.25f;
constexpr uint32_t kPitchInvertBit = 0x00800000;
constexpr uint32_t kYawSignBit = 0x00400000;

// One row per hooked function. size says how many of the 16 expected and mask bytes count; a
// 15-byte row leaves its last byte zero. type is the number the body reports its runs under and
// differs from the row index: the rows carry 0, 2, 3, 1.
struct HookSpec {
    uint32_t type;
    uint32_t size;
    uint8_t expected[16];
    uint8_t mask[16];
    void (*trampoline)();
};

#define QOR_MASK_ALL 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF

// In start-up record order: slots 0xD0, 0xD8, 0xE0, 0xE8.
const HookSpec kHooks[kQorCameraHookCount] = {
    // sub esp,0x38; test dword [abs32],0x20000
    {0,
     15,
     {0x41, 0x83, 0xEB, 0x38, 0xF7, 0x04, 0x25, 0, 0, 0, 0, 0x00, 0x00, 0x02, 0x00},
     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
     &qor_srw_guest_trampoline_h_00db9880},
    // sub esp,0x10; fldz; push esi
    {2,
     15,
     {0x41, 0x83, 0xEB, 0x10, 0xD9, 0xEE, 0x67, 0x45, 0x8D, 0x5B, 0xFC, 0x67, 0x41, 0x89, 0x33},
     {QOR_MASK_ALL, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
     &qor_srw_guest_trampoline_h_00dd0e40},
    // push ebp; mov ebp,esp; and esp,-16
    {3,
     16,
     {0x67, 0x45, 0x8D, 0x5B, 0xFC, 0x67, 0x41, 0x89, 0x2B, 0x44, 0x89, 0xDD, 0x41, 0x83, 0xE3,
      0xF0},
     {QOR_MASK_ALL, QOR_MASK_ALL},
     &qor_srw_guest_trampoline_h_00dcee20},
    // fld1; push esi; fldz; mov esi,ecx
    {1,
     15,
     {0xD9, 0xE8, 0x67, 0x45, 0x8D, 0x5B, 0xFC, 0x67, 0x41, 0x89, 0x33, 0xD9, 0xEE, 0x89, 0xCE},
     {QOR_MASK_ALL, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
     &qor_srw_guest_trampoline_h_00da0e40},
};

#undef QOR_MASK_ALL

// Shared by the installer and the bodies. The mutex serialises installers only; the bodies read
// the atomics without locking. enabled publishes delta, while installed becomes 1 only once all
// four hooks are in.
struct HookState {
    std::mutex install_mutex;
    std::atomic<uint8_t> installed{0};
    std::atomic<uint8_t> enabled{0};
    std::atomic<int64_t> delta{0};
    std::atomic<uint64_t> last_run_ms{0};
};
HookState g_hooks;

constexpr auto kRelaxed = std::memory_order_relaxed;

// The acquire load pairs with the installer's release store, so a body that sees enabled set also
// sees the delta stored before it. Call this before data_delta().
bool hooks_active(uint32_t camera) {
    return camera != 0 && g_hooks.enabled.load(std::memory_order_acquire) != 0;
}

int64_t data_delta() { return g_hooks.delta.load(kRelaxed); }

// Clears one 32-bit camera field; all-zero bits read as 0 and as 0.0f alike.
void write_zero(uint32_t camera, uint32_t offset) {
    qor_srw_patch_write_guest_dword(qor_srw_patch_guest_field(camera, offset), 0);
}

// False leaves *value untouched. The bits are copied with memcpy because reading an integer
// through a float pointer would break the aliasing rules.
bool read_float(uint32_t camera, uint32_t offset, float* value) {
    uint32_t bits = 0;
    if (!qor_srw_patch_read_guest_dword(qor_srw_patch_guest_field(camera, offset), &bits)) {
        return false;
    }
    std::memcpy(value, &bits, sizeof bits);
    return true;
}

// A game sensitivity step: unreadable or 0 means 5, then 1..10.
int32_t read_step(uint32_t game_address) {
    uint32_t step = 0;
    if (!qor_srw_patch_read_guest_dword(qor_srw_patch_game_global(data_delta(), game_address),
                                        &step) ||
        step == 0) {
        return 5;
    }
    // The value is unsigned, so a negative number stored by the game also ends up here as 10.
    if (step > 10) return 10;
    return static_cast<int32_t>(step);
}

}  // namespace

// Two straight lines that meet at step 5, where the factor is 1.0. Below it each step is worth
// 0.12 (step 1 gives 0.52), above it 0.25 (step 6 gives 1.25, step 10 gives 2.25).
float qor_srw_camera_sensitivity_factor(int32_t step) noexcept {
    if (step > 5) return static_cast<float>(step - 5) * 0.25f + 1.0f;
    return static_cast<float>(step) * 0.12f + 0.4f;
}

// True only when all four hooks are in. *installed, if given, receives the number that went in and
// is 0 on the early failures.
bool qor_srw_camera_install_hooks(const uint64_t* addresses, int64_t delta,
                                  uint32_t* installed) noexcept {
    std::lock_guard<std::mutex> lock(g_hooks.install_mutex);
    uint32_t count = 0;
    if (installed != nullptr) *installed = 0;
    // Must precede the release store below, or a body could run with a stale delta.
    g_hooks.delta.store(delta, kRelaxed);
    // Each hook works alone, so even a partial install enables the bodies.
    g_hooks.enabled.store(1, std::memory_order_release);
    // After a complete install, a repeated call only refreshes the delta and reports all four.
    if (g_hooks.installed.load(kRelaxed) != 0) {
        if (installed != nullptr) *installed = kQorCameraHookCount;
        return true;
    }
    // All rows are checked before the first patch, so a trampoline placed too high fails the call
    // with no function changed. An address of 0xFFFFFF00 is refused, since adding 0x100 no longer
    // fits in 32 bits.
    for (const HookSpec& hook : kHooks) {
        // The continuation inside the trampoline goes into a 32-bit guest return slot.
        if (reinterpret_cast<uint64_t>(hook.trampoline) + 0x100 > 0xFFFFFFFFull) return false;
    }
    if (addresses == nullptr) return false;
    for (uint32_t i = 0; i < kQorCameraHookCount; ++i) {
        const HookSpec& hook = kHooks[i];
        void* target = reinterpret_cast<void*>(static_cast<uintptr_t>(addresses[i]));
        // A failed row doesn't stop the others. Row i uses stub slot 5 + i, so the row order, the
        // address order and the slot order must change together.
        if (qor_srw_patch_install_inline_hook(
                target, hook.expected, hook.mask, hook.size,
                reinterpret_cast<const void*>(hook.trampoline),
                &qor_srw_hook_stub_slots[kQorCameraFirstStubSlot + i])) {
            ++count;
        }
    }
    if (installed != nullptr) *installed = count;
    const bool all = count == kQorCameraHookCount;
    g_hooks.installed.store(all ? 1 : 0, kRelaxed);
    return all;
}

// Type 0 body. When it may not act it also drops the gathered mouse motion, so nothing stale turns
// the camera later.
extern "C" void qor_srw_camera_hook_00db9880(uint32_t camera) noexcept {
    if (!hooks_active(camera)) {
        qor_srw_camera_count_hook_result(0, kQorGateNoDelta, 0, false, false, false);
        qor_srw_mouse_clear_delta();
        return;
    }
    QorSRWCameraSnapshot snapshot{};
    uint8_t kbm = 0;
    const uint32_t r = qor_srw_camera_gate_full(camera, data_delta(), &snapshot, &kbm);
    qor_srw_camera_count_hook_result(0, r, 0, false, false, false);
    qor_srw_camera_emit_diag("00DB9880", r, false, snapshot, kbm, 0, 0);
    if (r != kQorGateOk) {
        qor_srw_mouse_clear_delta();
        return;
    }
    write_zero(camera, 0x780);
    write_zero(camera, 0x784);
    // Only peeks at the motion: it stays in the accumulators for the mouse-look body, which is the
    // one that takes it.
    if (qor_srw_mouse_delta_pending()) {
        write_zero(camera, 0x774);
        write_zero(camera, 0x778);
        write_zero(camera, 0x77C);
        qor_srw_patch_write_guest_dword(qor_srw_patch_guest_field(camera, 0x8EC), 1);
    }
}

// Shared body of hook types 2 and 3. It asks the basic gate rather than the full one and never
// touches the mouse accumulators.
void qor_srw_camera_post_hook_common(uint32_t camera, uint32_t hook_type,
                                     const char* source_tag) noexcept {
    if (!hooks_active(camera)) {
        qor_srw_camera_count_hook_result(hook_type, 0, kQorGateNoDelta, false, false, false);
        return;
    }
    QorSRWCameraSnapshot snapshot{};
    const uint32_t r = qor_srw_camera_gate_basic(camera, data_delta(), &snapshot);
    // The basic gate's answer goes in the third argument, where the types 0 and 1 bodies pass 0
    // and put the full gate's answer in the second. The last flag marks a run that clears the
    // fields below.
    qor_srw_camera_count_hook_result(hook_type, 0, r, false, false, r == kQorGateOk);
    qor_srw_camera_emit_diag(source_tag, r, true, snapshot, 0, 0, 0);
    if (r == kQorGateOk) {
        write_zero(camera, 0x788);
        write_zero(camera, 0x78C);
    }
}

extern "C" void qor_srw_camera_hook_00dd0e40(uint32_t camera) noexcept {
    qor_srw_camera_post_hook_common(camera, 2, "00DD0E40");
}

extern "C" void qor_srw_camera_hook_00dcee20(uint32_t camera) noexcept {
    qor_srw_camera_post_hook_common(camera, 3, "00DCEE20");
}

// Type 1 body: gate, pause check, take the motion, then turn it into yaw and pitch. Each early
// exit before the take clears the accumulators.
extern "C" void qor_srw_camera_mouse_look_hook(uint32_t camera) noexcept {
    if (!hooks_active(camera)) {
        qor_srw_camera_count_hook_result(1, kQorGateNoDelta, 0, false, false, false);
        qor_srw_mouse_clear_delta();
        return;
    }
    QorSRWCameraSnapshot snapshot{};
    uint8_t kbm = 0;
    const uint32_t r = qor_srw_camera_gate_full(camera, data_delta(), &snapshot, &kbm);
    if (r != kQorGateOk) {
        qor_srw_camera_count_hook_result(1, r, 0, false, false, false);
        qor_srw_camera_emit_diag("00DA0E40", r, false, snapshot, kbm, 0, 0);
        qor_srw_mouse_clear_delta();
        return;
    }
    // Motion gathered while the camera was gated or the game paused is dropped: the first frame
    // after a pause moves nothing.
    const uint64_t now = qor_srw_camera_now_ms();
    // The new time is stored even when this run drops its motion, so the next run within 150 ms
    // works normally. Gated runs never get here and let the old time age.
    const uint64_t last = g_hooks.last_run_ms.exchange(now, kRelaxed);
    // 0 means no earlier run. A gap of exactly 150 ms still counts as continuous; 151 ms re-arms.
    if (last == 0 || now - last > kMouseLookGapMs) {
        qor_srw_camera_count_hook_result(1, r, 0, false, true, false);
        qor_srw_mouse_clear_delta();
        return;
    }
    int32_t dx = 0, dy = 0;
    qor_srw_mouse_take_delta(&dx, &dy);
    // Cleared on every run that passes the gate and the pause check, even when the mouse did not
    // move.
    write_zero(camera, 0x790);
    write_zero(camera, 0x794);
    if (dx == 0 && dy == 0) {
        qor_srw_camera_count_hook_result(1, r, 0, false, false, false);
        return;
    }
    qor_srw_camera_count_hook_result(1, r, 0, true, false, false);
    qor_srw_camera_emit_diag("00DA0E40", kQorGateOk, false, snapshot, kbm, dx, dy);

    const int32_t sh = read_step(kQorCameraGameHorizontalStep);
    const int32_t sv = read_step(kQorCameraGameVerticalStep);
    uint32_t flags = 0;
    const bool flags_ok = qor_srw_patch_read_guest_dword(
        qor_srw_patch_game_global(data_delta(), kQorCameraGameFlagsA094), &flags);
    // With unreadable flags pitch is not inverted and yaw takes the negative sign, the same as
    // with both bits clear.
    const bool pitch_inverted = flags_ok && (flags & kPitchInvertBit) != 0;
    const float yaw_sign = flags_ok && (flags & kYawSignBit) != 0 ? 1.0f : -1.0f;
    // This takes the settings mutex on the game's update thread, so code holding that mutex must
    // stay brief.
    const float k = qor_srw_camera_get_input_settings().sensitivity * kRadiansPerCount;
    const float yaw_delta =
        qor_srw_camera_sensitivity_factor(sh) * k * (static_cast<float>(dx) * yaw_sign);
    const float pitch_delta = qor_srw_camera_sensitivity_factor(sv) * k *
                              (static_cast<float>(dy) * (pitch_inverted ? -1.0f : 1.0f));

    float yaw = 0.0f;
    // An unreadable or non-finite yaw is left as it is; pitch is still handled on its own.
    if (read_float(camera, 0x364, &yaw) && std::isfinite(yaw)) {
        // Wraps yaw into -pi..pi by shifting it up by pi, reducing and shifting back: 3.1 + 0.1
        // becomes about -3.083. fmod keeps the sign of its input, so a negative remainder needs a
        // full turn added: -3.1 - 0.1 becomes about 3.083.
        float y = std::fmod(yaw + yaw_delta + kPi, kTwoPi);
        if (y < 0.0f) y += kTwoPi;
        y -= kPi;
        if (y > kPi) y -= kTwoPi;
        if (y < -kPi) y += kTwoPi;
        qor_srw_patch_write_guest_float(qor_srw_patch_guest_field(camera, 0x364), y);
    }
    float pitch = 0.0f;
    if (read_float(camera, 0x360, &pitch) && std::isfinite(pitch)) {
        float lo = -kDefaultPitchLimit, hi = kDefaultPitchLimit;
        float min = 0.0f, max = 0.0f;
        // The camera's own limits replace the default pair only if both are readable, finite and
        // in order; equal limits are refused too.
        if (read_float(camera, 0x7B0, &min) && read_float(camera, 0x7A0, &max) &&
            std::isfinite(min) && std::isfinite(max) && min < max) {
            lo = min;
            hi = max;
        }
        const float p = pitch + pitch_delta;
        qor_srw_patch_write_guest_float(qor_srw_patch_guest_field(camera, 0x360),
                                        p > hi ? hi : (p < lo ? lo : p));
    }
}

// The event goes out whatever happened, so a failed start-up is visible as well. Without a delta
// no hook is attempted and installed stays 0.
void qor_srw_camera_startup_hooks(uint64_t anchor_function, const uint64_t* addresses) noexcept {
    int64_t delta = 0;
    const bool delta_ok = qor_srw_patch_locate_data_delta(
        reinterpret_cast<const void*>(static_cast<uintptr_t>(anchor_function)), &delta);
    uint32_t installed = 0;
    bool hooks_ok = false;
    if (delta_ok) hooks_ok = qor_srw_camera_install_hooks(addresses, delta, &installed);
    const QorSRWCameraInputSettings s = qor_srw_camera_get_input_settings();
    const auto word = [](bool b) { return b ? "true" : "false"; };
    char detail[256];
    // The total is written out as 4 in the format text and must follow kQorCameraHookCount if that
    // changes.
    std::snprintf(detail, sizeof detail,
                  "{\"ok\":%s,\"installed\":%u,\"total\":4,\"delta_ok\":%s,\"raw_input\":%s,"
                  "\"free_camera\":%s,\"sensitivity\":%.3f,\"toggle_vk\":%u}",
                  word(delta_ok && hooks_ok), installed, word(delta_ok), word(s.raw_input != 0),
                  word(s.free_camera != 0), static_cast<double>(s.sensitivity), s.toggle_vk);
    qor_srw_patch_emit("camera", "hooks-installed", installed, detail);
}
