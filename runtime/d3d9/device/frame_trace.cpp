#include "d3d9/device/frame_trace.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "d3d9/display_settings.h"

namespace {

// One flag per trigger, zero at start and never cleared here.
std::atomic<uint8_t> g_fired[5];

bool fire_once(int i, bool condition) { return condition && g_fired[i].exchange(1) == 0; }

}  // namespace

// Returns a bit mask of the triggers that fire now. At 3413x1920 with f = 10 and dip = 600, bits 1
// and 16 give 17; the same call again gives 0. At width 1280 with dip = 900, bits 4 and 8 give 12.
uint32_t qor_srw_d3d9_rt_breakdown_triggers(uint64_t f, uint32_t dip, uint32_t w,
                                            uint32_t h) noexcept {
    const bool big = w == 3413 && h == 1920;
    // A width of 0 means no known size and matches nothing. A width of 3413 with another height
    // matches neither group.
    const bool other = w != 3413 && w != 0;
    uint32_t fired = 0;
    if (fire_once(0, big && dip >= 500 && dip <= 749)) fired |= 1;
    if (fire_once(1, big && dip >= 800)) fired |= 2;
    if (fire_once(2, other && dip >= 500)) fired |= 4;
    if (fire_once(3, other && f >= 8 && dip >= 500)) fired |= 8;
    if (fire_once(4, big && f >= 8 && f <= 99 && dip >= 500)) fired |= 16;
    return fired;
}

std::string qor_srw_d3d9_rt_breakdown_detail(const QorSRWFrameTraceSnapshot& s, uint64_t f,
                                             uint32_t w, uint32_t h) {
    constexpr size_t kSize = 4096;
    char buffer[kSize];
    int head = std::snprintf(buffer, kSize,
                             "{\"frame\":%llu,\"target_w\":%u,\"target_h\":%u,\"dip\":%u,"
                             "\"dips\":%u,\"prims\":%llu,\"rt\":%u,\"passes\":\"",
                             (unsigned long long)f, w, h, s.indexed_draws, s.indexed_small_draws,
                             (unsigned long long)s.indexed_primitives, s.set_render_target);
    if (head <= 0 || static_cast<size_t>(head) + 600 >= kSize) return {};
    size_t length = static_cast<size_t>(head);
    const uint64_t passes =
        s.pass_count < kQorSRWFrameTraceMaxPasses ? s.pass_count : kQorSRWFrameTraceMaxPasses;
    for (uint64_t i = 0; i < passes; ++i) {
        const QorSRWFrameTracePass& p = s.passes[i];
        char item[160];
        const int n =
            std::snprintf(item, sizeof item, "%s%u:%x:%ux%u@%u(%u/%u/%llu)", i == 0 ? "" : ";",
                          p.target_index, p.surface, p.width, p.height, p.format, p.draws,
                          p.small_draws, (unsigned long long)p.total_primitives);
        if (n <= 0 || length + static_cast<size_t>(n) >= 3496) break;
        std::memcpy(buffer + length, item, static_cast<size_t>(n));
        length += static_cast<size_t>(n);
    }
    const int counters = std::snprintf(
        buffer + length, kSize - length, "\",\"dp\":%u,\"dpup\":%u,\"dipup\":%u,\"tail_gt4\":[",
        s.draw_primitive, s.draw_primitive_up, s.draw_indexed_primitive_up);
    if (counters <= 0 || length + static_cast<size_t>(counters) + 4 > kSize) return {};
    length += static_cast<size_t>(counters);
    const uint64_t large = s.large_draw_count < kQorSRWFrameTraceMaxLargeDraws
                               ? s.large_draw_count
                               : kQorSRWFrameTraceMaxLargeDraws;
    for (uint64_t i = 0; i < large; ++i) {
        char item[16];
        const int n = std::snprintf(item, sizeof item, "%s%u", i == 0 ? "" : ",",
                                    static_cast<unsigned>(s.large_draws[i]));
        if (n <= 0 || length + static_cast<size_t>(n) >= 4093) break;
        std::memcpy(buffer + length, item, static_cast<size_t>(n));
        length += static_cast<size_t>(n);
    }
    std::memcpy(buffer + length, "]}", 2);
    length += 2;
    return std::string(buffer, length);
}

void qor_srw_d3d9_frame_trace_after_present(uint32_t hresult, uint64_t f, int64_t t1, int64_t t2,
                                            int64_t previous_end, double tick_ms) noexcept {
    if (!qor_srw_event_frame_trace_active()) return;
    static QorSRWFrameTraceSnapshot snapshot;  // Present runs on one rendering thread
    if (!qor_srw_event_frame_trace_take(&snapshot)) return;
    const double frame_ms = previous_end > 0 && previous_end < t2
                                ? static_cast<double>(t2 - previous_end) * tick_ms
                                : 0.0;
    const double present_ms = t2 > t1 ? static_cast<double>(t2 - t1) * tick_ms : 0.0;
    char detail[256];
    std::snprintf(detail, sizeof detail,
                  "{\"frame\":%llu,\"dip\":%u,\"dips\":%llu,\"prims\":%llu,\"rt\":%u,\"clr\":%u,"
                  "\"vbl\":%u,\"ibl\":%u,\"frame_ms\":%.2f,\"present_ms\":%.2f}",
                  (unsigned long long)f, snapshot.indexed_draws,
                  (unsigned long long)snapshot.indexed_small_draws,
                  (unsigned long long)snapshot.indexed_primitives, snapshot.set_render_target,
                  snapshot.clear, snapshot.vertex_buffer_locks, snapshot.index_buffer_locks,
                  frame_ms, present_ms);
    qor_srw_event_emit("d3d9", "frame-trace", hresult, detail);
    uint32_t w = 0, h = 0;
    if (!qor_srw_display_get_target_size(&w, &h, nullptr))
        qor_srw_display_target_size(nullptr, &w, &h);
    if (qor_srw_d3d9_rt_breakdown_triggers(f, snapshot.indexed_draws, w, h) == 0) return;
    try {
        const std::string text = qor_srw_d3d9_rt_breakdown_detail(snapshot, f, w, h);
        if (!text.empty()) qor_srw_event_emit("d3d9", "rt-breakdown", hresult, text.c_str());
    } catch (...) {}
}
