// Present: pacing to the FPS limit, the frame counters, hitch reports, present errors and the
// tenth-frame geometry check; the sandbox mode counts and captures instead.
#include "d3d9/device/present_pacing.h"

#include "core/sandbox_mode.h"

#include <windows.h>
#include <d3d9.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/event_hub.h"
#include "core/handle_table.h"
#include "core/runtime_output.h"
#include "d3d9/device/device_internal.h"
#include "d3d9/device/frame_trace.h"
#include "d3d9/device/sandbox_capture.h"
#include "d3d9/display_override.h"
#include "d3d9/display_settings.h"
#include "d3d9/guest_object.h"
#include "d3d9/sandbox.h"
#include "d3d9/sandbox.h"

namespace {

// Both queries report failure as false and leave the caller's variable untouched, so callers
// supply their own fallback value.
class SystemClock final : public QorSRWPacingClock {
public:
    bool frequency(int64_t* f) override {
        LARGE_INTEGER v;
        if (!QueryPerformanceFrequency(&v)) return false;
        *f = v.QuadPart;
        return true;
    }
    bool now(int64_t* n) override {
        LARGE_INTEGER v;
        if (!QueryPerformanceCounter(&v)) return false;
        *n = v.QuadPart;
        return true;
    }
    void sleep_ms(uint32_t ms) override { Sleep(ms); }
    void pause() override { YieldProcessor(); }
};

SystemClock g_system_clock;
// Not null once set up: the setter turns null into the system clock, and Present dereferences it
// unchecked. The pointer is not owned, so an installed clock must outlive its use here.
std::atomic<QorSRWPacingClock*> g_clock{&g_system_clock};

// In clock ticks; 0 means pacing is off and Present skips the wait.
std::atomic<int64_t> g_interval{0};
// The tick at which the next Present may go out. 0 means there is no schedule, so the next paced
// Present goes at once and starts one.
std::atomic<int64_t> g_deadline{0};
// Successful Presents still exempt from the hitch rule. Present counts it down only while an event
// sink is installed.
std::atomic<int32_t> g_grace{3};
// The t2 of the last judged Present, or 0 when there is none to measure from.
std::atomic<int64_t> g_previous_end{0};
// Starts equal to S_OK, so a failure on the very first Present counts as a change and is emitted.
std::atomic<int32_t> g_last_result{0};
std::atomic<uint64_t> g_frames{0};
// Restarting the pacing leaves this alone, so the report limit holds for the whole process.
QorSRWHitchState g_hitches;

constexpr uint32_t kMaxHitchReports = 200;
constexpr uint32_t kLongestSleep = 0xFFFFFFFE;  // INFINITE is one more

// A failed reading becomes 0, which the hitch rule rejects as a frame end.
int64_t now_or_zero(QorSRWPacingClock& clock) {
    int64_t n = 0;
    return clock.now(&n) ? n : 0;
}

bool sandbox_prints(uint64_t n) {
    switch (n) {
    case 1:
    case 2:
    case 5:
    case 10:
    case 15:
    case 30:
    case 60:
    case 120:
    case 180:
        return true;
    default:
        return n != 0 && n % 300 == 0;
    }
}

}  // namespace

QorSRWPacingClock& qor_srw_d3d9_system_clock() noexcept { return g_system_clock; }

void qor_srw_d3d9_set_pacing_clock(QorSRWPacingClock* clock) noexcept {
    g_clock.store(clock != nullptr ? clock : &g_system_clock);
}

// Rounds to the nearest tick. At 10,000,000 ticks a second, 30 fps gives 333,333; 60 fps is first
// raised to 60.1 and gives 166,389 rather than 166,667.
int64_t qor_srw_d3d9_interval_for(double fps, int64_t frequency) noexcept {
    // The negated comparison also catches NaN, which would pass a plain fps <= 0 test.
    if (!(fps > 0) || !std::isfinite(fps) || frequency <= 0) return 0;
    if (fps >= 59.5 && fps <= 60.5) fps = 60.1;
    const double ticks = static_cast<double>(frequency) / fps + 0.5;
    // An interval that does not fit the tick type would never pace sensibly: pacing is off.
    if (!std::isfinite(ticks) || ticks >= 9.2e18) return 0;
    const auto interval = static_cast<int64_t>(static_cast<uint64_t>(ticks));
    // 0 would read as pacing off, so a limit above the clock's resolution becomes the shortest
    // interval, one tick.
    return interval == 0 ? 1 : interval;
}

// The old deadline was built from the old interval, so it is dropped and the next Present starts a
// new schedule. If the clock gives no frequency, the interval becomes 0 and pacing is off.
void qor_srw_d3d9_set_fps_limit(double fps) noexcept {
    g_deadline.store(0);
    int64_t frequency = 0;
    if (!g_clock.load()->frequency(&frequency)) frequency = 0;
    g_interval.store(qor_srw_d3d9_interval_for(fps, frequency));
}

int64_t qor_srw_d3d9_pacing_interval() noexcept { return g_interval.load(); }
int64_t qor_srw_d3d9_pacing_deadline() noexcept { return g_deadline.load(); }
void qor_srw_d3d9_set_pacing_deadline(int64_t deadline) noexcept { g_deadline.store(deadline); }
int32_t qor_srw_d3d9_hitch_grace() noexcept { return g_grace.load(); }

int64_t qor_srw_d3d9_pace(QorSRWPacingClock& clock, int64_t interval, int64_t deadline) noexcept {
    int64_t frequency = 0, n = 0;
    if (interval <= 0 || !clock.frequency(&frequency) || frequency <= 0 || !clock.now(&n)) {
        return deadline;
    }
    const bool late_by_more_than_two =
        deadline != 0 && n - deadline > interval && n - deadline - interval > interval;
    if (deadline == 0 || late_by_more_than_two) return n + interval;
    const int64_t spin_window = frequency / 800;  // 1.25 ms
    while (n < deadline) {
        const int64_t left = deadline - n;
        if (left > spin_window) {
            // Whole milliseconds, computed without overflowing and never INFINITE.
            const int64_t ticks = left - spin_window;
            const int64_t whole = ticks / frequency;
            const int64_t part = (ticks % frequency) * 1000 / frequency;
            int64_t ms = whole > (kLongestSleep / 1000) ? kLongestSleep : whole * 1000 + part;
            if (ms > kLongestSleep) ms = kLongestSleep;
            clock.sleep_ms(ms == 0 ? 1 : static_cast<uint32_t>(ms));
        } else {
            clock.pause();
        }
        if (!clock.now(&n)) break;
    }
    return deadline + interval < n ? n + interval : deadline + interval;
}

bool qor_srw_d3d9_judge_hitch(QorSRWHitchState& state, int64_t previous_end, int64_t t2,
                              double ms_per_tick, double* frame_ms) noexcept {
    // frame_ms stays unwritten when there is no usable pair of end times.
    if (previous_end <= 0 || t2 <= previous_end) return false;
    const double ms = static_cast<double>(t2 - previous_end) * ms_per_tick;
    if (frame_ms != nullptr) *frame_ms = ms;
    if (ms < 50.0 || state.reports >= kMaxHitchReports) return false;
    // Reports are at least 250 ms apart; the first is exempt because last_report holds no real
    // time yet. A dropped hitch does not move last_report, so after a report at 1000 ms one at
    // 1200 is dropped and one at 1250 passes.
    if (state.reports != 0 && static_cast<double>(t2 - state.last_report) * ms_per_tick < 250.0) {
        return false;
    }
    state.last_report = t2;
    state.reports += 1;
    return true;
}

// Worked out once from the system counter, not from the replaceable clock. On failure it is 0,
// which makes each frame measure 0 ms, so no hitch is reported.
double qor_srw_d3d9_ms_per_qpc_tick() noexcept {
    static const double value = [] {
        LARGE_INTEGER f;
        if (!QueryPerformanceFrequency(&f) || f.QuadPart <= 0) return 0.0;
        return 1000.0 / static_cast<double>(f.QuadPart);
    }();
    return value;
}

void qor_srw_d3d9_reset_frame_counter() noexcept { g_frames.store(0); }

// Frame numbers start again from 1, so the tenth-frame geometry check can run again, and the next
// three judged Presents are exempt from the hitch rule.
void qor_srw_d3d9_restart_pacing() noexcept {
    g_frames.store(0);
    g_deadline.store(0);
    g_grace.store(3);
    g_previous_end.store(0);
}

uint64_t qor_srw_d3d9_present_frame_counter() noexcept { return g_frames.load(); }

extern "C" uint32_t qor_srw_com_IDirect3DDevice9_Present(uint32_t self, uint32_t source,
                                                         uint32_t dest, uint32_t window,
                                                         uint32_t dirty) noexcept {
    IDirect3DDevice9* device = qor_srw_com_IDirect3DDevice9_native(self);
    if (device == nullptr) return kQorSRWD3DErrInvalidCall;
    HWND override_window = nullptr;
    if (!qor_srw_d3d9_native_hwnd(window, &override_window)) return kQorSRWD3DErrInvalidCall;

    QorSRWPacingClock& clock = *g_clock.load();
    const bool sandbox = qor_srw_sandbox_gpu_mode_enabled();
    uint64_t sandbox_n = 0;
    bool judge = false, timing = false;
    int64_t t0 = 0, t1 = 0, t2 = 0;
    if (sandbox) {
        sandbox_n = qor_srw_sandbox_count_present();
        if (qor_srw_sandbox_capture_wanted(sandbox_n))
            qor_srw_sandbox_capture_frame(device, sandbox_n);
    } else {
        judge = qor_srw_event_sink_installed();
        timing = judge || qor_srw_event_frame_trace_active();
        if (timing) t0 = now_or_zero(clock);
        const int64_t interval = g_interval.load();
        if (interval != 0) g_deadline.store(qor_srw_d3d9_pace(clock, interval, g_deadline.load()));
    }
    if (timing) t1 = now_or_zero(clock);
    const HRESULT hr = device->Present(qor_srw_guest_pointer<const RECT>(source),
                                       qor_srw_guest_pointer<const RECT>(dest), override_window,
                                       qor_srw_guest_pointer<const RGNDATA>(dirty));
    if (timing) t2 = now_or_zero(clock);
    const uint64_t f = g_frames.fetch_add(1) + 1;

    qor_srw_d3d9_frame_trace_after_present(static_cast<uint32_t>(hr), f, t1, t2,
                                           g_previous_end.load(), qor_srw_d3d9_ms_per_qpc_tick());
    {
        if (f == 10 && qor_srw_display_override_active()) {
            HWND target = override_window;
            if (target == nullptr) target = qor_srw_display_get_device_window();
            if (target == nullptr) {
                D3DDEVICE_CREATION_PARAMETERS creation{};
                if (SUCCEEDED(device->GetCreationParameters(&creation)))
                    target = creation.hFocusWindow;
            }
            if (target != nullptr) qor_srw_display_geometry_check(target, "present-f10");
        }
    }

    const int32_t previous = g_last_result.exchange(hr);
    if (hr != S_OK) {
        if (hr != previous)
            qor_srw_event_emit("d3d9", "present-error", static_cast<uint32_t>(hr), nullptr);
        g_deadline.store(0);
        g_grace.store(3);
        g_previous_end.store(0);
    } else if (judge) {
        uint64_t ticks[kQorPerfBucketCount] = {}, counts[kQorPerfBucketCount] = {};
        qor_srw_event_perf_drain(ticks, counts, kQorPerfBucketCount);
        const int64_t e = g_previous_end.exchange(t2);
        if (g_grace.load() > 0) {
            g_grace.fetch_sub(1);
        } else {
            const double tick_ms = qor_srw_d3d9_ms_per_qpc_tick();
            double frame_ms = 0;
            if (qor_srw_d3d9_judge_hitch(g_hitches, e, t2, tick_ms, &frame_ms)) {
                const double work_ms = t0 > e ? static_cast<double>(t0 - e) * tick_ms : 0.0;
                const double present_ms = t2 > t1 ? static_cast<double>(t2 - t1) * tick_ms : 0.0;
                double b[kQorPerfBucketCount];
                for (uint32_t i = 0; i < kQorPerfBucketCount; ++i)
                    b[i] = static_cast<double>(ticks[i]) * tick_ms;
                char detail[512];
                std::snprintf(
                    detail, sizeof detail,
                    "{\"frame_ms\":%.1f,\"work_ms\":%.1f,\"present_ms\":%.1f,\"io_ms\":%.1f,"
                    "\"io_n\":%llu,\"flush_ms\":%.1f,\"flush_n\":%llu,\"d3dx_tex_ms\":%.1f,"
                    "\"d3dx_tex_n\":%llu,\"tex_lock_ms\":%.1f,\"tex_lock_n\":%llu,"
                    "\"buf_lock_ms\":%.1f,\"buf_lock_n\":%llu,\"shader_ms\":%.1f,"
                    "\"shader_n\":%llu,\"vm_ms\":%.1f,\"vm_n\":%llu}",
                    frame_ms, work_ms, present_ms, b[0], (unsigned long long)counts[0], b[1],
                    (unsigned long long)counts[1], b[2], (unsigned long long)counts[2], b[3],
                    (unsigned long long)counts[3], b[4], (unsigned long long)counts[4], b[5],
                    (unsigned long long)counts[5], b[6], (unsigned long long)counts[6]);
                qor_srw_event_emit("perf", "frame-hitch", static_cast<uint32_t>(frame_ms), detail);
            }
        }
    }

    if (sandbox && sandbox_prints(sandbox_n)) {
        char line[192];
        std::snprintf(line, sizeof line,
                      "{\"diagnostic_only\":true,\"sandbox_gpu_mode\":true,\"event\":"
                      "\"sandbox-d3d9-present\",\"frame\":%llu,\"hresult\":\"0x%08lx\"}\n",
                      (unsigned long long)sandbox_n, static_cast<unsigned long>(hr));
        qor_srw_write_stdout(line);
    }
    return static_cast<uint32_t>(hr);
}
