#pragma once
// One event interface for the bridges, forwarded to the telemetry writer's sink, plus the
// process-wide timing buckets, draw counters and frame trace that Present drains per frame.

#include <cstdint>

using QorSRWEventSink = void (*)(const char* category, const char* event, uint32_t code,
                                 const char* detail);

void qor_srw_event_set_sink(QorSRWEventSink sink) noexcept;
bool qor_srw_event_sink_installed() noexcept;
void qor_srw_event_emit(const char* category, const char* event, uint32_t code,
                        const char* detail) noexcept;

// Timing buckets, in QueryPerformanceCounter ticks.
enum QorSRWPerfBucketIndex : uint32_t {
    kQorPerfIo = 0,
    kQorPerfFlush = 1,
    kQorPerfD3dxTex = 2,
    kQorPerfTexLock = 3,
    kQorPerfBufLock = 4,
    kQorPerfShader = 5,
    kQorPerfVm = 6,
    kQorPerfBucketCount = 7,
};
extern const char* const kQorSRWPerfBucketNames[kQorPerfBucketCount];

uint64_t qor_srw_event_perf_now() noexcept;
void qor_srw_event_perf_add(uint32_t bucket, uint64_t ticks) noexcept;
void qor_srw_event_perf_drain(uint64_t* ticks, uint64_t* counts, uint32_t n) noexcept;
bool qor_srw_event_perf_is_slow(uint64_t ticks) noexcept;
// Test hook: while on, each clock read is a second after the last, so every timed call is slow
// and reported; switching it on also restarts the slow-texture report count.
void qor_srw_event_set_slow_clock_for_tests(bool on) noexcept;

// Times a scope into a bucket when a sink is installed.
class QorSRWPerfScope {
public:
    explicit QorSRWPerfScope(uint32_t bucket) noexcept
        : bucket_(bucket), start_(qor_srw_event_sink_installed() ? qor_srw_event_perf_now() : 0) {}
    ~QorSRWPerfScope() { end(); }
    QorSRWPerfScope(const QorSRWPerfScope&) = delete;
    QorSRWPerfScope& operator=(const QorSRWPerfScope&) = delete;
    void end() noexcept;

private:
    uint32_t bucket_;
    uint64_t start_;
};

void qor_srw_event_report_slow_texture(const char* api, uint64_t ticks, uint32_t code,
                                       const void* data, uint32_t bytes, uint32_t req_w,
                                       uint32_t req_h, uint32_t req_mips, uint32_t usage,
                                       uint32_t req_fmt, uint32_t pool, uint32_t filter,
                                       uint32_t mipfilter, uint32_t out_w, uint32_t out_h,
                                       uint32_t out_mips, uint32_t out_fmt) noexcept;
void qor_srw_event_report_rt_create(const char* kind, uint32_t w, uint32_t h, uint32_t format,
                                    uint32_t msaa, uint32_t code) noexcept;
void qor_srw_event_reset_rt_create_budget() noexcept;

// Draw and lock counters, incremented by the device bridge on every call.
enum QorSRWDrawCounter : uint32_t {
    kQorDrawIndexed = 0,
    kQorDrawIndexedSmall,
    kQorDrawIndexedPrimitives,  // the one 64-bit counter
    kQorDrawPrimitive,
    kQorDrawPrimitiveUp,
    kQorDrawIndexedPrimitiveUp,
    kQorSetRenderTarget,
    kQorClear,
    kQorVertexBufferLock,
    kQorIndexBufferLock,
    kQorDrawCounterCount,
};
void qor_srw_event_count(QorSRWDrawCounter counter, uint64_t amount = 1) noexcept;

struct QorSRWFrameTracePass {
    uint32_t target_index;
    uint32_t surface;
    uint32_t width;
    uint32_t height;
    uint32_t format;
    uint32_t draws;
    uint32_t small_draws;
    uint32_t large_draws;
    uint32_t largest_primitives;
    uint64_t total_primitives;
};

constexpr uint32_t kQorSRWFrameTraceMaxPasses = 48;
constexpr uint32_t kQorSRWFrameTraceMaxLargeDraws = 80;

struct QorSRWFrameTraceSnapshot {
    uint32_t indexed_draws;
    uint32_t indexed_small_draws;
    uint64_t indexed_primitives;
    uint32_t draw_primitive;
    uint32_t draw_primitive_up;
    uint32_t draw_indexed_primitive_up;
    uint32_t set_render_target;
    uint32_t clear;
    uint32_t vertex_buffer_locks;
    uint32_t index_buffer_locks;
    uint64_t pass_count;
    QorSRWFrameTracePass passes[kQorSRWFrameTraceMaxPasses];
    uint16_t large_draws[kQorSRWFrameTraceMaxLargeDraws];
    uint64_t large_draw_count;
};

void qor_srw_event_frame_trace_arm(uint32_t frames) noexcept;
bool qor_srw_event_frame_trace_active() noexcept;
void qor_srw_event_frame_trace_begin_pass(uint32_t target_index, uint32_t surface, uint32_t width,
                                          uint32_t height, uint32_t format) noexcept;
void qor_srw_event_frame_trace_add_draw(uint32_t primitives) noexcept;
bool qor_srw_event_frame_trace_take(QorSRWFrameTraceSnapshot* snapshot) noexcept;
