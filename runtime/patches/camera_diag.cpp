// camera/diag events: why the mouse did or did not drive the camera, rate-limited so that a
// gate flipping every frame cannot flood the telemetry.
#include <atomic>
#include <cstdio>

#include "patches/camera_gate.h"
#include "patches/camera_input.h"
#include "patches/patch_events.h"

namespace {

// Total for both gates together; once it is reached nothing more is reported until the reset.
constexpr uint32_t kMaxDiagEvents = 64;
constexpr uint64_t kDiagIntervalMs = 500;
// Differs from every reason code, so a gate's first call always counts as a change.
constexpr uint32_t kNotReported = 0xFFFFFFFFu;

// Shared by the game threads that run hooks; two threads may occasionally both report.
std::atomic<uint32_t> g_last_reason[2] = {kNotReported, kNotReported};  // full, basic
// Shared by both gates: an event from one also delays the next change of the other.
std::atomic<uint64_t> g_last_event_ms{0};
std::atomic<uint8_t> g_first_ok_reported{0};
std::atomic<uint32_t> g_event_count{0};

// These values only throttle reports and guard no other data, so no ordering between them is
// needed.
constexpr auto kRelaxed = std::memory_order_relaxed;

}  // namespace

// Reports a gate's reason when it differs from the last one reported for that gate, subject to the
// total and the interval.
void qor_srw_camera_emit_diag(const char* source_tag, uint32_t reason, bool basic,
                              const QorSRWCameraSnapshot& snapshot, uint8_t kbm_mode, int32_t dx,
                              int32_t dy) noexcept {
    if (g_event_count.load(kRelaxed) >= kMaxDiagEvents) return;
    std::atomic<uint32_t>& last_reason = g_last_reason[basic ? 1 : 0];
    const uint32_t last = last_reason.load(kRelaxed);
    // The first time the full gate is open while the mouse really moves is reported once, even if
    // the reason is unchanged or the interval has not passed.
    const bool first_ok = !basic && reason == kQorGateOk && (dx != 0 || dy != 0) &&
                          g_first_ok_reported.load(kRelaxed) == 0;
    if (reason == last && !first_ok) return;
    const uint64_t now = qor_srw_camera_now_ms();
    // A change that comes too early is not stored, so it stays pending. After an event at 1000 ms,
    // a change at 1300 is held back, and a call at 1500 reports it if the reason still differs.
    if (!first_ok && last != kNotReported &&
        now - g_last_event_ms.load(kRelaxed) < kDiagIntervalMs) {
        return;
    }
    last_reason.store(reason, kRelaxed);
    g_last_event_ms.store(now, kRelaxed);
    if (first_ok) g_first_ok_reported.store(1, kRelaxed);
    g_event_count.fetch_add(1, kRelaxed);

    // Taken after the filters, so calls that report nothing skip this and the formatting.
    const QorSRWMouseDiagSnapshot m = qor_srw_mouse_diag_snapshot();
    char detail[512];
    // Arguments must follow the order of the format string. Output beyond 511 characters is cut,
    // so new fields have to fit.
    std::snprintf(
        detail, sizeof detail,
        "{\"src\":\"%s\",\"reason\":\"%s\",\"code\":%u,\"kbm_b\":%u,\"foc\":%d,\"di_act\":%d,"
        "\"wm\":%u,\"wm_nz\":%u,\"di\":%u,\"di_nz\":%u,\"applied\":%u,\"gaps\":%u,\"free_z\":%u,"
        "\"dx\":%d,\"dy\":%d,\"st\":\"0x%x\",\"st_n\":\"0x%x\",\"st_b\":\"0x%x\",\"be8e44\":%u,"
        "\"a060\":\"0x%x\",\"a070\":\"0x%x\",\"a090\":\"0x%x\",\"a094\":\"0x%x\",\"b83b50\":%u}",
        source_tag != nullptr ? source_tag : "", qor_srw_camera_reason_name(reason), reason,
        static_cast<unsigned>(kbm_mode), m.focus != 0 ? 1 : 0, m.dinput_seen != 0 ? 1 : 0,
        m.counters[kQorMouseWmInput], m.counters[kQorMouseWmInputMotion],
        m.counters[kQorMouseDinput], m.counters[kQorMouseDinputMotion],
        m.counters[kQorMouseLookApplied], m.counters[kQorMouseLookRearmed],
        m.counters[kQorMouseCameraZeroed], dx, dy, snapshot.state, snapshot.state_n,
        snapshot.state_b, snapshot.mode, snapshot.flags_a060, snapshot.flags_a070,
        snapshot.flags_a090, snapshot.flags_a094, snapshot.blade);
    qor_srw_patch_emit("camera", "diag", reason, detail);
}

// Clears the values one by one, not as a single step, so no hook should be reporting meanwhile.
void qor_srw_camera_reset_diag() noexcept {
    g_last_reason[0].store(kNotReported, kRelaxed);
    g_last_reason[1].store(kNotReported, kRelaxed);
    g_last_event_ms.store(0, kRelaxed);
    g_first_ok_reported.store(0, kRelaxed);
    g_event_count.store(0, kRelaxed);
}
