// The frame's methods outside Present: the cooperative level, the scene brackets and Clear.
#include <windows.h>
#include <d3d9.h>

#include <atomic>
#include <cstdio>

#include "core/event_hub.h"
#include "d3d9/device/device_internal.h"
#include "d3d9/guest_object.h"

namespace {

// Forwards the scene and clear calls to the native device, resolving the guest handle anew in each
// method and returning the native result unchanged. The cooperative level is polled, so this value
// remembers the last result and only changes become events. It starts at D3D_OK and is shared by
// all devices in the process. A failed Clear goes to the shared state-error budget instead.
std::atomic<int32_t> g_last_cooperative{0};

}  // namespace

extern "C" {

uint32_t qor_srw_com_IDirect3DDevice9_TestCooperativeLevel(uint32_t self) noexcept {
    QOR_DEVICE_OR(kQorSRWD3DErrInvalidCall);
    const HRESULT hr = device->TestCooperativeLevel();
    // The exchange stores and compares in one step, so two polling threads cannot both report the
    // same change. OK, lost, lost, not-reset, OK gives three events.
    const int32_t previous = g_last_cooperative.exchange(hr);
    if (previous != hr) {
        const char* event = "coop-level-changed";
        if (hr == D3DERR_DEVICELOST) event = "device-lost";
        if (hr == D3DERR_DEVICENOTRESET) event = "device-not-reset";
        if (hr == D3D_OK) event = "device-recovered";
        qor_srw_event_emit("d3d9", event, static_cast<uint32_t>(hr), nullptr);
    }
    return static_cast<uint32_t>(hr);
}

uint32_t qor_srw_com_IDirect3DDevice9_BeginScene(uint32_t self) noexcept {
    QOR_DEVICE_OR(kQorSRWD3DErrInvalidCall);
    return static_cast<uint32_t>(device->BeginScene());
}

uint32_t qor_srw_com_IDirect3DDevice9_EndScene(uint32_t self) noexcept {
    QOR_DEVICE_OR(kQorSRWD3DErrInvalidCall);
    return static_cast<uint32_t>(device->EndScene());
}

uint32_t qor_srw_com_IDirect3DDevice9_Clear(uint32_t self, uint32_t count, uint32_t rects,
                                            uint32_t flags, uint32_t color, uint32_t z,
                                            uint32_t stencil) noexcept {
    QOR_DEVICE_OR(kQorSRWD3DErrInvalidCall);
    qor_srw_event_count(kQorClear);
    float depth;
    static_assert(sizeof depth == sizeof z);
    // z carries the bits of a float: 0x3F800000 must become 1.0, which a numeric conversion would
    // turn into 1065353216.
    __builtin_memcpy(&depth, &z, sizeof depth);
    const HRESULT hr = device->Clear(count, qor_srw_guest_pointer<const D3DRECT>(rects), flags,
                                     color, depth, stencil);
    if (FAILED(hr)) {
        char detail[128];
        std::snprintf(detail, sizeof detail,
                      "{\"method\":\"Clear\",\"count\":%u,\"flags\":\"0x%08x\"}", count, flags);
        qor_srw_d3d9_state_error(static_cast<uint32_t>(hr), detail);
    }
    return static_cast<uint32_t>(hr);
}

}  // extern "C"
