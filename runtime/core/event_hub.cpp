/*
 * Gathers performance figures and hands single events to one installed sink. Timed scopes add
 * their ticks to buckets, which a drain reads and zeroes, while draw counters and render pass
 * records build up until a frame trace snapshot takes them. Buckets, counters and report budgets
 * are atomics; the pass records are guarded by the trace's mutex. Arming the trace wipes earlier
 * records and counters, so it has to come before the frames to be measured.
 */
#include "core/event_hub.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/event_details.h"

const char* const kQorSRWPerfBucketNames[kQorPerfBucketCount] = {
    "io", "flush", "d3dx_tex", "tex_lock", "buf_lock", "shader", "vm"};

namespace {

constexpr uint32_t kSlowTextureCap = 80;
constexpr uint32_t kRtCreateCap = 64;

std::atomic<QorSRWEventSink> g_sink{nullptr};

// Each bucket has its own 64-byte block, so threads adding to different buckets do not fight over
// one cache line.
struct alignas(64) Bucket {
    std::atomic<uint64_t> ticks{0};
    std::atomic<uint64_t> count{0};
};
Bucket g_buckets[kQorPerfBucketCount];

std::atomic<uint64_t> g_counters[kQorDrawCounterCount];

std::atomic<uint32_t> g_slow_sent{0};
std::atomic<bool> g_slow_clock{false};
// Starts above 0 because a scope reads a start of 0 as "not running".
std::atomic<uint64_t> g_slow_clock_now{1};
std::atomic<uint32_t> g_rt_sent{0};

// Asked once and kept. 0 means that the query failed, so users must test for it before dividing.
uint64_t performance_frequency() {
    static const uint64_t frequency = [] {
        LARGE_INTEGER f{};
        return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? static_cast<uint64_t>(f.QuadPart)
                                                               : 0;
    }();
    return frequency;
}

// A 250th of a second, 4 ms: 40000 ticks at 10 MHz. With no known frequency the limit is the
// largest value, which leaves practically nothing slow.
uint64_t slow_threshold() {
    static const uint64_t threshold =
        performance_frequency() != 0 ? performance_frequency() / 250 : UINT64_MAX;
    return threshold;
}

double ms_per_tick() {
    static const double value =
        performance_frequency() != 0 ? 1000.0 / static_cast<double>(performance_frequency()) : 0;
    return value;
}

// The mutex guards the records. armed holds the number of frames still to take and is atomic so
// that it can also be read without the lock. Draws in passes[0] while pass_count is 0 are those
// made before the first target switch.
struct FrameTrace {
    std::mutex mutex;
    std::atomic<uint32_t> armed{0};
    QorSRWFrameTracePass passes[kQorSRWFrameTraceMaxPasses];
    uint64_t pass_count = 0;
    uint16_t large[kQorSRWFrameTraceMaxLargeDraws];
    uint64_t large_count = 0;

    // The caller holds the mutex. Zeroing passes matters as well as the count, since
    // passes[0].draws is tested while pass_count is still 0.
    void clear_records() {
        std::memset(passes, 0, sizeof passes);
        pass_count = 0;
        std::memset(large, 0, sizeof large);
        large_count = 0;
    }
};

FrameTrace& frame_trace() {
    static FrameTrace trace;
    return trace;
}

}  // namespace

void qor_srw_event_set_sink(QorSRWEventSink sink) noexcept { g_sink.store(sink); }

bool qor_srw_event_sink_installed() noexcept { return g_sink.load() != nullptr; }

void qor_srw_event_emit(const char* category, const char* event, uint32_t code,
                        const char* detail) noexcept {
    // One load serves both the test and the call, so a sink removed in between cannot become a
    // null call. The old sink may still be running just after a change and must stay callable.
    QorSRWEventSink sink = g_sink.load();
    if (sink == nullptr) return;
    sink(category != nullptr ? category : "runtime", event != nullptr ? event : "event", code,
         detail);
}

uint64_t qor_srw_event_perf_now() noexcept {
    // Each reading moves a full second ahead, so with a known frequency a span between two
    // readings exceeds the slow limit. fetch_add returns the old value, hence the second addition.
    if (g_slow_clock.load(std::memory_order_relaxed)) {
        const uint64_t second = performance_frequency() != 0 ? performance_frequency() : 10000000;
        return g_slow_clock_now.fetch_add(second) + second;
    }
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return static_cast<uint64_t>(now.QuadPart);
}

void qor_srw_event_perf_add(uint32_t bucket, uint64_t ticks) noexcept {
    if (bucket >= kQorPerfBucketCount) return;
    g_buckets[bucket].ticks.fetch_add(ticks, std::memory_order_relaxed);
    g_buckets[bucket].count.fetch_add(1, std::memory_order_relaxed);
}

// exchange reads and zeroes in one step, so ticks added by other threads meanwhile go to the next
// drain and are not lost. Array entries beyond the bucket count are left untouched.
void qor_srw_event_perf_drain(uint64_t* ticks, uint64_t* counts, uint32_t n) noexcept {
    for (uint32_t i = 0; i < n && i < kQorPerfBucketCount; ++i) {
        ticks[i] = g_buckets[i].ticks.exchange(0);
        counts[i] = g_buckets[i].count.exchange(0);
    }
}

// Only asks and uses up no budget; the report function claims the slot but does not check the
// limit itself.
bool qor_srw_event_perf_is_slow(uint64_t ticks) noexcept {
    return ticks != 0 && qor_srw_event_sink_installed() && g_slow_sent.load() < kSlowTextureCap &&
           ticks >= slow_threshold();
}

void qor_srw_event_set_slow_clock_for_tests(bool on) noexcept {
    // Switching on restores the full budget of 80 reports; switching off leaves it as it is.
    if (on) g_slow_sent.store(0);
    g_slow_clock.store(on);
}

void QorSRWPerfScope::end() noexcept {
    // Clearing start_ at the end makes a second call do nothing, so a scope is counted once.
    if (start_ == 0) return;
    const uint64_t now = qor_srw_event_perf_now();
    // A clock that appears to run backwards, as when the slow clock is switched on inside a scope,
    // adds 0 ticks instead of a huge wrapped difference; the count still rises.
    qor_srw_event_perf_add(bucket_, now > start_ ? now - start_ : 0);
    start_ = 0;
}

void qor_srw_event_report_slow_texture(const char* api, uint64_t ticks, uint32_t code,
                                       const void* data, uint32_t bytes, uint32_t req_w,
                                       uint32_t req_h, uint32_t req_mips, uint32_t usage,
                                       uint32_t req_fmt, uint32_t pool, uint32_t filter,
                                       uint32_t mipfilter, uint32_t out_w, uint32_t out_h,
                                       uint32_t out_mips, uint32_t out_fmt) noexcept {
    // Claiming the slot with fetch_add lets exactly the first 80 callers through, even when
    // several threads passed the slow test together.
    if (g_slow_sent.fetch_add(1) >= kSlowTextureCap) return;
    // The values follow the order of the struct's fields; two swapped uint32_t values would still
    // compile.
    QorSRWSlowTextureInfo info{api,
                               static_cast<double>(ticks) * ms_per_tick(),
                               GetCurrentThreadId(),
                               data,
                               bytes,
                               req_w,
                               req_h,
                               req_mips,
                               usage,
                               req_fmt,
                               pool,
                               filter,
                               mipfilter,
                               out_w,
                               out_h,
                               out_mips,
                               out_fmt};
    char detail[512];
    qor_srw_format_slow_texture_detail(info, detail, sizeof detail);
    qor_srw_event_emit("perf", "slow-tex", code, detail);
}

void qor_srw_event_report_rt_create(const char* kind, uint32_t w, uint32_t h, uint32_t format,
                                    uint32_t msaa, uint32_t code) noexcept {
    // Without a sink the function leaves before counting, so early creations do not use up the
    // budget of 64.
    if (!qor_srw_event_sink_installed() || g_rt_sent.load() >= kRtCreateCap) return;
    g_rt_sent.fetch_add(1);
    char detail[192];
    std::snprintf(detail, sizeof detail,
                  "{\"kind\":\"%s\",\"w\":%u,\"h\":%u,\"format\":%u,\"msaa\":%u}",
                  kind != nullptr ? kind : "rt", w, h, format, msaa);
    qor_srw_event_emit("d3d9", "rt-create", code, detail);
}

void qor_srw_event_reset_rt_create_budget() noexcept { g_rt_sent.store(0); }

// Counts whether or not a trace is armed; arming discards what has piled up until then.
void qor_srw_event_count(QorSRWDrawCounter counter, uint64_t amount) noexcept {
    if (counter < kQorDrawCounterCount)
        g_counters[counter].fetch_add(amount, std::memory_order_relaxed);
}

// Records are emptied before armed is set, so the first traced frame starts from zero. Passing 0
// frames stops a running trace.
void qor_srw_event_frame_trace_arm(uint32_t frames) noexcept {
    FrameTrace& trace = frame_trace();
    std::lock_guard<std::mutex> lock(trace.mutex);
    trace.clear_records();
    for (auto& counter : g_counters) counter.store(0);
    trace.armed.store(frames);
}

bool qor_srw_event_frame_trace_active() noexcept { return frame_trace().armed.load() != 0; }

void qor_srw_event_frame_trace_begin_pass(uint32_t target_index, uint32_t surface, uint32_t width,
                                          uint32_t height, uint32_t format) noexcept {
    FrameTrace& trace = frame_trace();
    std::lock_guard<std::mutex> lock(trace.mutex);
    if (trace.armed.load() == 0) return;
    uint64_t n = trace.pass_count;
    // Draws made before the frame's first target switch stay in pass 0.
    if (n == 0 && trace.passes[0].draws != 0) n = 1;
    // Passes beyond the limit are dropped, and their draws are then added to the last recorded
    // pass.
    if (n >= kQorSRWFrameTraceMaxPasses) return;
    trace.passes[n] =
        QorSRWFrameTracePass{target_index, surface, width, height, format, 0, 0, 0, 0, 0};
    trace.pass_count = n + 1;
}

void qor_srw_event_frame_trace_add_draw(uint32_t primitives) noexcept {
    FrameTrace& trace = frame_trace();
    std::lock_guard<std::mutex> lock(trace.mutex);
    if (trace.armed.load() == 0) return;
    // The current pass is the last one begun, or slot 0 if none has been begun yet.
    QorSRWFrameTracePass& pass = trace.passes[trace.pass_count == 0 ? 0 : trace.pass_count - 1];
    pass.draws += 1;
    if (primitives <= 4) {
        pass.small_draws += 1;
    } else {
        pass.large_draws += 1;
    }
    if (primitives > pass.largest_primitives) pass.largest_primitives = primitives;
    pass.total_primitives += primitives;
    // Single sizes are kept only from the 26th recorded pass on, for draws above 4 primitives,
    // until the list is full. They saturate at 16 bits: 70000 is stored as 65535.
    if (trace.pass_count >= 26 && primitives > 4 &&
        trace.large_count < kQorSRWFrameTraceMaxLargeDraws) {
        trace.large[trace.large_count++] =
            static_cast<uint16_t>(primitives > 0xFFFF ? 0xFFFF : primitives);
    }
}

bool qor_srw_event_frame_trace_take(QorSRWFrameTraceSnapshot* snapshot) noexcept {
    FrameTrace& trace = frame_trace();
    // The test without the lock keeps untraced frames cheap. It is repeated under the lock because
    // another thread may have taken the last frame, and subtracting from 0 would wrap and leave
    // the trace armed.
    if (trace.armed.load() == 0) return false;
    std::lock_guard<std::mutex> lock(trace.mutex);
    if (trace.armed.load() == 0) return false;
    trace.armed.fetch_sub(1);
    uint64_t counters[kQorDrawCounterCount];
    // Reset even when no snapshot is wanted, so that the next frame counts from zero.
    for (uint32_t i = 0; i < kQorDrawCounterCount; ++i) counters[i] = g_counters[i].exchange(0);
    uint64_t passes = trace.pass_count;
    // A frame with draws but no target switch still reports one pass.
    if (passes == 0 && trace.passes[0].draws != 0) passes = 1;
    // A null snapshot throws the frame's data away but still uses up one armed frame.
    if (snapshot != nullptr) {
        snapshot->indexed_draws = static_cast<uint32_t>(counters[kQorDrawIndexed]);
        snapshot->indexed_small_draws = static_cast<uint32_t>(counters[kQorDrawIndexedSmall]);
        snapshot->indexed_primitives = counters[kQorDrawIndexedPrimitives];
        snapshot->draw_primitive = static_cast<uint32_t>(counters[kQorDrawPrimitive]);
        snapshot->draw_primitive_up = static_cast<uint32_t>(counters[kQorDrawPrimitiveUp]);
        snapshot->draw_indexed_primitive_up =
            static_cast<uint32_t>(counters[kQorDrawIndexedPrimitiveUp]);
        snapshot->set_render_target = static_cast<uint32_t>(counters[kQorSetRenderTarget]);
        snapshot->clear = static_cast<uint32_t>(counters[kQorClear]);
        snapshot->vertex_buffer_locks = static_cast<uint32_t>(counters[kQorVertexBufferLock]);
        snapshot->index_buffer_locks = static_cast<uint32_t>(counters[kQorIndexBufferLock]);
        snapshot->pass_count = passes;
        // Entries after the copied passes read as zero, so nothing of an earlier snapshot remains
        // in a reused struct.
        std::memset(snapshot->passes, 0, sizeof snapshot->passes);
        std::memcpy(snapshot->passes, trace.passes, passes * sizeof(QorSRWFrameTracePass));
        std::memcpy(snapshot->large_draws, trace.large, sizeof trace.large);
        snapshot->large_draw_count = trace.large_count;
    }
    // Done under the same lock as the copy, so no draw can fall between the two and be lost.
    trace.clear_records();
    return true;
}
