// The device's surface methods: creation, the getters, render-target binding and copies, with
// the render-target telemetry.
#include <windows.h>
#include <d3d9.h>

#include <atomic>
#include <cstdio>

#include "core/event_hub.h"
#include "core/fatal_trap.h"
#include "core/guest_memory.h"
#include "d3d9/device/device_internal.h"
#include "d3d9/resources/resource_common.h"
#include "d3d9/resources/resource_proxies.h"

namespace {

constexpr uint32_t kEventBudget = 16;
// Failures counted for SetRenderTarget and StretchRect together, separate from the budget of the
// state methods.
std::atomic<uint32_t> g_rt_errors{0};

// Turns a guest surface handle into a native pointer and keeps "no surface" apart from "bad
// handle". Zero gives true with a null pointer, a known handle gives true with its surface, and an
// unresolved one gives false. Callers must test the return value, since null alone does not mean
// failure.
bool translate(uint32_t proxy, IDirect3DSurface9** out) {
    *out = nullptr;
    if (proxy == 0) return true;
    *out = qor_srw_com_IDirect3DSurface9_native(proxy);
    return *out != nullptr;
}

// Emits at most 16 events over the run. The first test avoids spending budget while no sink is
// installed; the fetch_add result then settles races between threads.
void rt_error(HRESULT hr, const char* detail) {
    if (g_rt_errors.load() >= kEventBudget || !qor_srw_event_sink_installed()) return;
    if (g_rt_errors.fetch_add(1) >= kEventBudget) return;
    qor_srw_event_emit("d3d9", "rt-error", static_cast<uint32_t>(hr), detail);
}

// Gives the telemetry a description without a failure path: a null surface or a failed GetDesc
// yields all zeros. The reset after a failure discards anything the call may have partly written.
D3DSURFACE_DESC describe(IDirect3DSurface9* surface) {
    D3DSURFACE_DESC desc{};
    if (surface != nullptr && FAILED(surface->GetDesc(&desc))) desc = D3DSURFACE_DESC{};
    return desc;
}

// Creation: the shared handle refused, the output cleared, the native call into a local (a
// null output is refused without one).
template <typename Create>
uint32_t create(const char* shared_text, uint32_t out, uint32_t shared, Create call,
                const char* rt_kind, uint32_t w, uint32_t h, uint32_t format, uint32_t msaa) {
    if (shared != 0) qor_srw_com_fatal_trap(shared_text, 0, 0);
    if (out != 0) qor_srw_guest_write_u32(out, 0);
    IDirect3DSurface9* local = nullptr;
    // The platform's runtime writes through a null out pointer: refused here instead.
    const HRESULT hr = out == 0 ? static_cast<HRESULT>(kQorSRWD3DErrInvalidCall) : call(&local);
    if (rt_kind != nullptr) {
        qor_srw_event_report_rt_create(rt_kind, w, h, format, msaa, static_cast<uint32_t>(hr));
    }
    return qor_srw_res_hand_out(hr, local, out, qor_srw_com_IDirect3DSurface9_wrap);
}

template <typename Get>
uint32_t fetch(uint32_t out, Get call) {
    if (out != 0) qor_srw_guest_write_u32(out, 0);
    IDirect3DSurface9* local = nullptr;
    const HRESULT hr = call(out != 0 ? &local : nullptr);
    return qor_srw_res_hand_out(hr, local, out, qor_srw_com_IDirect3DSurface9_wrap);
}

}  // namespace

extern "C" {

uint32_t qor_srw_com_IDirect3DDevice9_CreateRenderTarget(uint32_t self, uint32_t w, uint32_t h,
                                                         uint32_t format, uint32_t msaa,
                                                         uint32_t quality, uint32_t lockable,
                                                         uint32_t out, uint32_t shared) noexcept {
    QOR_DEVICE_OR_INVALID();
    return create(
        "IDirect3DDevice9::CreateRenderTarget(shared-handle)", out, shared,
        [&](IDirect3DSurface9** p) {
            return device->CreateRenderTarget(w, h, static_cast<D3DFORMAT>(format),
                                              static_cast<D3DMULTISAMPLE_TYPE>(msaa), quality,
                                              lockable, p, nullptr);
        },
        "rt", w, h, format, msaa);
}

uint32_t qor_srw_com_IDirect3DDevice9_CreateDepthStencilSurface(uint32_t self, uint32_t w,
                                                                uint32_t h, uint32_t format,
                                                                uint32_t msaa, uint32_t quality,
                                                                uint32_t discard, uint32_t out,
                                                                uint32_t shared) noexcept {
    QOR_DEVICE_OR_INVALID();
    return create(
        "IDirect3DDevice9::CreateDepthStencilSurface(shared-handle)", out, shared,
        [&](IDirect3DSurface9** p) {
            return device->CreateDepthStencilSurface(w, h, static_cast<D3DFORMAT>(format),
                                                     static_cast<D3DMULTISAMPLE_TYPE>(msaa),
                                                     quality, discard, p, nullptr);
        },
        "ds", w, h, format, msaa);
}

uint32_t qor_srw_com_IDirect3DDevice9_CreateOffscreenPlainSurface(uint32_t self, uint32_t w,
                                                                  uint32_t h, uint32_t format,
                                                                  uint32_t pool, uint32_t out,
                                                                  uint32_t shared) noexcept {
    QOR_DEVICE_OR_INVALID();
    return create(
        "IDirect3DDevice9::CreateOffscreenPlainSurface(shared-handle)", out, shared,
        [&](IDirect3DSurface9** p) {
            return device->CreateOffscreenPlainSurface(w, h, static_cast<D3DFORMAT>(format),
                                                       static_cast<D3DPOOL>(pool), p, nullptr);
        },
        nullptr, 0, 0, 0, 0);
}

uint32_t qor_srw_com_IDirect3DDevice9_GetBackBuffer(uint32_t self, uint32_t chain, uint32_t index,
                                                    uint32_t type, uint32_t out) noexcept {
    QOR_DEVICE_OR_INVALID();
    return fetch(out, [&](IDirect3DSurface9** p) {
        return device->GetBackBuffer(chain, index, static_cast<D3DBACKBUFFER_TYPE>(type), p);
    });
}

uint32_t qor_srw_com_IDirect3DDevice9_GetRenderTarget(uint32_t self, uint32_t index,
                                                      uint32_t out) noexcept {
    QOR_DEVICE_OR_INVALID();
    return fetch(out, [&](IDirect3DSurface9** p) { return device->GetRenderTarget(index, p); });
}

uint32_t qor_srw_com_IDirect3DDevice9_GetDepthStencilSurface(uint32_t self, uint32_t out) noexcept {
    QOR_DEVICE_OR_INVALID();
    return fetch(out, [&](IDirect3DSurface9** p) { return device->GetDepthStencilSurface(p); });
}

uint32_t qor_srw_com_IDirect3DDevice9_GetRenderTargetData(uint32_t self, uint32_t target,
                                                          uint32_t dest) noexcept {
    QOR_DEVICE_OR_INVALID();
    IDirect3DSurface9* from = nullptr;
    IDirect3DSurface9* to = nullptr;
    if (!translate(target, &from) || !translate(dest, &to)) return kQorSRWD3DErrInvalidCall;
    return static_cast<uint32_t>(device->GetRenderTargetData(from, to));
}

uint32_t qor_srw_com_IDirect3DDevice9_SetDepthStencilSurface(uint32_t self,
                                                             uint32_t surface) noexcept {
    QOR_DEVICE_OR_INVALID();
    IDirect3DSurface9* native = nullptr;
    if (!translate(surface, &native)) return kQorSRWD3DErrInvalidCall;
    return static_cast<uint32_t>(device->SetDepthStencilSurface(native));
}

uint32_t qor_srw_com_IDirect3DDevice9_SetRenderTarget(uint32_t self, uint32_t index,
                                                      uint32_t surface) noexcept {
    QOR_DEVICE_OR_INVALID();
    IDirect3DSurface9* native = nullptr;
    if (!translate(surface, &native)) return kQorSRWD3DErrInvalidCall;
    qor_srw_event_count(kQorSetRenderTarget);
    if (qor_srw_event_frame_trace_active()) {
        const D3DSURFACE_DESC desc = describe(native);
        qor_srw_event_frame_trace_begin_pass(index, surface, desc.Width, desc.Height,
                                             static_cast<uint32_t>(desc.Format));
    }
    const HRESULT hr = device->SetRenderTarget(index, native);
    if (FAILED(hr)) {
        const D3DSURFACE_DESC desc = describe(native);
        char detail[192];
        std::snprintf(detail, sizeof detail,
                      "{\"method\":\"SetRenderTarget\",\"index\":%u,\"null\":%s,\"w\":%u,\"h\":%u,"
                      "\"fmt\":%u,\"msaa\":%u}",
                      index, native == nullptr ? "true" : "false", desc.Width, desc.Height,
                      static_cast<unsigned>(desc.Format),
                      static_cast<unsigned>(desc.MultiSampleType));
        rt_error(hr, detail);
    }
    return static_cast<uint32_t>(hr);
}

uint32_t qor_srw_com_IDirect3DDevice9_StretchRect(uint32_t self, uint32_t source,
                                                  uint32_t source_rect, uint32_t dest,
                                                  uint32_t dest_rect, uint32_t filter) noexcept {
    QOR_DEVICE_OR_INVALID();
    IDirect3DSurface9* from = nullptr;
    IDirect3DSurface9* to = nullptr;
    if (!translate(source, &from) || !translate(dest, &to)) return kQorSRWD3DErrInvalidCall;
    const HRESULT hr = device->StretchRect(from, qor_srw_guest_pointer<const RECT>(source_rect), to,
                                           qor_srw_guest_pointer<const RECT>(dest_rect),
                                           static_cast<D3DTEXTUREFILTERTYPE>(filter));
    if (FAILED(hr)) {
        const D3DSURFACE_DESC s = describe(from);
        const D3DSURFACE_DESC d = describe(to);
        char detail[256];
        std::snprintf(detail, sizeof detail,
                      "{\"method\":\"StretchRect\",\"filter\":%u,\"src_w\":%u,\"src_h\":%u,"
                      "\"src_fmt\":%u,\"dst_w\":%u,\"dst_h\":%u,\"dst_fmt\":%u}",
                      filter, s.Width, s.Height, static_cast<unsigned>(s.Format), d.Width, d.Height,
                      static_cast<unsigned>(d.Format));
        rt_error(hr, detail);
    }
    return static_cast<uint32_t>(hr);
}

}  // extern "C"
