#pragma once
// Creation timing of textures: the elapsed ticks go to the d3dx_tex bucket, and a slow creation
// is reported with what was asked for and what was made.

#include <windows.h>
#include <d3d9.h>

#include <cstdint>

#include "core/event_hub.h"

// What a creation asked for; the loaders also give their source bytes and filters.
struct QorSRWTextureRequest {
    QorSRWTextureRequest(uint32_t width_, uint32_t height_, uint32_t mips_, uint32_t usage_,
                         uint32_t format_, uint32_t pool_, const void* data_ = nullptr,
                         uint32_t bytes_ = 0, uint32_t filter_ = 0,
                         uint32_t mip_filter_ = 0) noexcept
        : data(data_),
          bytes(bytes_),
          width(width_),
          height(height_),
          mips(mips_),
          usage(usage_),
          format(format_),
          pool(pool_),
          filter(filter_),
          mip_filter(mip_filter_) {}

    const void* data;
    uint32_t bytes;
    uint32_t width, height, mips, usage, format, pool, filter, mip_filter;
};

class QorSRWTextureTiming {
public:
    QorSRWTextureTiming() noexcept
        : start_(qor_srw_event_sink_installed() ? qor_srw_event_perf_now() : 0) {}
    ~QorSRWTextureTiming() { finish_ticks(); }
    QorSRWTextureTiming(const QorSRWTextureTiming&) = delete;
    QorSRWTextureTiming& operator=(const QorSRWTextureTiming&) = delete;

    // Ends the timing; `created` (or null) is the texture the call made.
    template <typename T>
    void finish(const char* label, uint32_t hresult, T* created,
                const QorSRWTextureRequest& r) noexcept {
        const uint64_t ticks = finish_ticks();
        if (!qor_srw_event_perf_is_slow(ticks)) return;
        D3DSURFACE_DESC desc{};
        uint32_t levels = 0;
        if (created != nullptr && SUCCEEDED(created->GetLevelDesc(0, &desc))) {
            levels = created->GetLevelCount();
        } else {
            desc = D3DSURFACE_DESC{};
        }
        qor_srw_event_report_slow_texture(label, ticks, hresult, r.data, r.bytes, r.width, r.height,
                                          r.mips, r.usage, r.format, r.pool, r.filter, r.mip_filter,
                                          desc.Width, desc.Height, levels,
                                          static_cast<uint32_t>(desc.Format));
    }

private:
    uint64_t finish_ticks() noexcept {
        if (start_ == 0 || done_) return 0;
        done_ = true;
        const uint64_t now = qor_srw_event_perf_now();
        const uint64_t ticks = now > start_ ? now - start_ : 0;
        qor_srw_event_perf_add(kQorPerfD3dxTex, ticks);
        return ticks;
    }
    uint64_t start_;
    bool done_ = false;
};
