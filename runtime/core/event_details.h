#pragma once
// Detail texts of the event hub's own events (ready JSON fragments). No platform headers.

#include <cstddef>
#include <cstdint>

struct QorSRWSlowTextureInfo {
    const char* api;
    double ms;
    unsigned long tid;
    const void* data;
    uint32_t bytes;
    uint32_t req_w, req_h, req_mips, usage, req_fmt, pool, filter, mipfilter;
    uint32_t out_w, out_h, out_mips, out_fmt;
};

// Formats the perf/"slow-tex" detail into out (512 bytes are enough); returns its length.
size_t qor_srw_format_slow_texture_detail(const QorSRWSlowTextureInfo& info, char* out,
                                          size_t out_size);
