#pragma once
// The armed frame trace's events after a Present: frame-trace and the one-shot render-target
// breakdown.

#include <cstdint>
#include <string>

#include "core/event_hub.h"

// t1, t2 and previous_end are counter ticks of tick_ms milliseconds each.
void qor_srw_d3d9_frame_trace_after_present(uint32_t hresult, uint64_t frame, int64_t t1,
                                            int64_t t2, int64_t previous_end,
                                            double tick_ms) noexcept;
// The breakdown's detail text (empty when its head does not leave room).
std::string qor_srw_d3d9_rt_breakdown_detail(const QorSRWFrameTraceSnapshot& s, uint64_t frame,
                                             uint32_t target_w, uint32_t target_h);
// Which of the five one-shot triggers fire for this frame (bit i for trigger i); each fires
// once per process.
uint32_t qor_srw_d3d9_rt_breakdown_triggers(uint64_t frame, uint32_t dip, uint32_t target_w,
                                            uint32_t target_h) noexcept;
