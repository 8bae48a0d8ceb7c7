// The device's small methods: cooperative level, scene brackets, Clear, viewport, scissor,
// render states and the read-only queries.
#include <windows.h>
#include <d3d9.h>

#include <atomic>
#include <cstdio>

#include "device_internal.h"
#include "event_hub.h"
#include "guest_object.h"

namespace {

// Last cooperative level seen, one value for the process rather than one per device. It starts at
// 0, which equals D3D_OK, so a first successful test raises no event.
std::atomic<int32_t> g_last_cooperative{0};
// Failures counted toward the budget. Nothing in this unit resets it, so the limit holds for the
// whole run rather than per frame.
std::atomic<uint32_t> g_state_errors{0};
constexpr uint32_t kStateErrorBudget = 16;

}  // namespace

// Reports a failed state call until 16 have been sent, so a call failing every frame cannot flood
// the event stream. Clear, SetViewport and SetScissorRect draw on the same budget, so sixteen
// failed Clears leave nothing for a later viewport failure.
void qor_srw_d3d9_state_error(uint32_t hresult, const char* detail) noexcept {
    // Both tests come before the increment: failures with no sink installed cost no budget, and
    // once the budget is spent the counter stops climbing.
    if (g_state_errors.load() >= kStateErrorBudget || !qor_srw_event_sink_installed()) return;
    // Threads may pass the first test together, so the value returned by fetch_add decides. With
    // the counter at 15, two racing callers get 15 and 16, and only the first emits.
    if (g_state_errors.fetch_add(1) >= kStateErrorBudget) return;
    qor_srw_event_emit("d3d9", "state-error", hresult, detail);
}

// Declares the local named device and returns early when the handle in self does not resolve. It
// expands to two statements and lacks the final semicolon, so use it once, at the top level of a
// function body that has a self parameter.
#define QOR_DEVICE_OR(value)                                                   \
    IDirect3DDevice9* device = qor_srw_com_IDirect3DDevice9_native(self);     \
    if (device == nullptr) return value

extern "C" {

// Passes the test through and emits an event only when the result differs from the last one. The
// results OK, lost, lost, not-reset, OK give three events: device-lost, device-not-reset and
// device-recovered.
uint32_t qor_srw_com_IDirect3DDevice9_TestCooperativeLevel(uint32_t self) noexcept {
    QOR_DEVICE_OR(kQorSRWD3DErrInvalidCall);
    const HRESULT hr = device->TestCooperativeLevel();
    // Storing and reading the old value in one atomic step means that when two threads see the
    // same change, only one of them finds a difference and reports it.
    const int32_t previous = g_last_cooperative.exchange(hr);
    if (previous != hr) {
        // This general name stays for a result other than the three tested below, such as a driver
        // internal error.
        const char* event = "coop-level-changed";
        if (hr == D3DERR_DEVICELOST) event = "device-lost";
        if (hr == D3DERR_DEVICENOTRESET) event = "device-not-reset";
        if (hr == D3D_OK) event = "device-recovered";
        qor_srw_event_emit("d3d9", event, static_cast<uint32_t>(hr), nullptr);
    }
    return static_cast<uint32_t>(hr);
}

uint32_t qor_srw_com_IDirect3DDevice9_GetDeviceCaps(uint32_t self, uint32_t caps) noexcept {
    QOR_DEVICE_OR(kQorSRWD3DErrInvalidCall);
    if (caps == 0) return kQorSRWD3DErrInvalidCall;  // refused before the platform sees it
    return static_cast<uint32_t>(device->GetDeviceCaps(qor_srw_guest_pointer<D3DCAPS9>(caps)));
}

uint32_t qor_srw_com_IDirect3DDevice9_GetDisplayMode(uint32_t self, uint32_t swap_chain,
                                                     uint32_t mode) noexcept {
    QOR_DEVICE_OR(kQorSRWD3DErrInvalidCall);
    if (mode == 0) return kQorSRWD3DErrInvalidCall;  // refused before the platform sees it
    return static_cast<uint32_t>(
        device->GetDisplayMode(swap_chain, qor_srw_guest_pointer<D3DDISPLAYMODE>(mode)));
}

uint32_t qor_srw_com_IDirect3DDevice9_GetNumberOfSwapChains(uint32_t self) noexcept {
    // The result is a count and not an HRESULT, so an unresolved device gives 0 instead of an
    // error code.
    QOR_DEVICE_OR(0);
    return device->GetNumberOfSwapChains();
}

uint32_t qor_srw_com_IDirect3DDevice9_BeginScene(uint32_t self) noexcept {
    QOR_DEVICE_OR(kQorSRWD3DErrInvalidCall);
    return static_cast<uint32_t>(device->BeginScene());
}

uint32_t qor_srw_com_IDirect3DDevice9_EndScene(uint32_t self) noexcept {
    QOR_DEVICE_OR(kQorSRWD3DErrInvalidCall);
    return static_cast<uint32_t>(device->EndScene());
}

// Forwards the clear and reports a failure with its count and flags. The rects argument is a guest
// address, while z carries the bits of a float.
uint32_t qor_srw_com_IDirect3DDevice9_Clear(uint32_t self, uint32_t count, uint32_t rects,
                                            uint32_t flags, uint32_t color, uint32_t z,
                                            uint32_t stencil) noexcept {
    QOR_DEVICE_OR(kQorSRWD3DErrInvalidCall);
    // Counted before the native call, so the total includes clears that fail.
    qor_srw_event_count(kQorClear);
    float depth;
    static_assert(sizeof depth == sizeof z);
    // Copies the bits and does not convert the number: 0x3F800000 becomes 1.0f, where a cast would
    // give about 1.07 billion.
    __builtin_memcpy(&depth, &z, sizeof depth);
    const HRESULT hr = device->Clear(count, qor_srw_guest_pointer<const D3DRECT>(rects), flags,
                                     color, depth, stencil);
    if (FAILED(hr)) {
        char detail[128];
        std::snprintf(detail, sizeof detail, "{\"method\":\"Clear\",\"count\":%u,\"flags\":\"0x%08x\"}",
                      count, flags);
        qor_srw_d3d9_state_error(static_cast<uint32_t>(hr), detail);
    }
    return static_cast<uint32_t>(hr);
}

uint32_t qor_srw_com_IDirect3DDevice9_SetViewport(uint32_t self, uint32_t viewport) noexcept {
    QOR_DEVICE_OR(kQorSRWD3DErrInvalidCall);
    const auto* vp = qor_srw_guest_pointer<const D3DVIEWPORT9>(viewport);
    // A null viewport never reaches the runtime. It gets the same error code here, so it still
    // takes the reporting path below.
    const HRESULT hr = vp != nullptr ? device->SetViewport(vp) : D3DERR_INVALIDCALL;
    if (FAILED(hr)) {
        char detail[160];
        // The fields can be read only through a non-null pointer, so the null case has its own
        // text.
        if (vp == nullptr) {
            std::snprintf(detail, sizeof detail, "{\"method\":\"SetViewport\",\"null\":true}");
        } else {
            std::snprintf(detail, sizeof detail,
                          "{\"method\":\"SetViewport\",\"X\":%lu,\"Y\":%lu,\"W\":%lu,\"H\":%lu}",
                          vp->X, vp->Y, vp->Width, vp->Height);
        }
        qor_srw_d3d9_state_error(static_cast<uint32_t>(hr), detail);
    }
    return static_cast<uint32_t>(hr);
}

uint32_t qor_srw_com_IDirect3DDevice9_GetViewport(uint32_t self, uint32_t viewport) noexcept {
    QOR_DEVICE_OR(kQorSRWD3DErrInvalidCall);
    if (viewport == 0) return kQorSRWD3DErrInvalidCall;  // refused before the platform sees it
    return static_cast<uint32_t>(device->GetViewport(qor_srw_guest_pointer<D3DVIEWPORT9>(viewport)));
}

// The value is handed over as raw 32 bits, which is also how Direct3D 9 takes its float-valued
// states. A failure is only returned, with no event.
uint32_t qor_srw_com_IDirect3DDevice9_SetRenderState(uint32_t self, uint32_t state,
                                                     uint32_t value) noexcept {
    QOR_DEVICE_OR(kQorSRWD3DErrInvalidCall);
    return static_cast<uint32_t>(device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state), value));
}

// Here value is the guest address that receives the state, unlike in SetRenderState, where it is
// the state's new value.
uint32_t qor_srw_com_IDirect3DDevice9_GetRenderState(uint32_t self, uint32_t state,
                                                     uint32_t value) noexcept {
    QOR_DEVICE_OR(kQorSRWD3DErrInvalidCall);
    if (value == 0) return kQorSRWD3DErrInvalidCall;  // refused before the platform sees it
    return static_cast<uint32_t>(device->GetRenderState(static_cast<D3DRENDERSTATETYPE>(state),
                                                        qor_srw_guest_pointer<DWORD>(value)));
}

uint32_t qor_srw_com_IDirect3DDevice9_SetScissorRect(uint32_t self, uint32_t rect) noexcept {
    QOR_DEVICE_OR(kQorSRWD3DErrInvalidCall);
    const auto* r = qor_srw_guest_pointer<const RECT>(rect);
    // Same pattern as SetViewport: null becomes an invalid-call result that is still reported and
    // still uses budget.
    const HRESULT hr = r != nullptr ? device->SetScissorRect(r) : D3DERR_INVALIDCALL;
    if (FAILED(hr)) {
        char detail[160];
        if (r == nullptr) {
            std::snprintf(detail, sizeof detail, "{\"method\":\"SetScissorRect\",\"null\":true}");
        } else {
            std::snprintf(detail, sizeof detail,
                          "{\"method\":\"SetScissorRect\",\"L\":%ld,\"T\":%ld,\"R\":%ld,\"B\":%ld}",
                          r->left, r->top, r->right, r->bottom);
        }
        qor_srw_d3d9_state_error(static_cast<uint32_t>(hr), detail);
    }
    return static_cast<uint32_t>(hr);
}

uint32_t qor_srw_com_IDirect3DDevice9_GetScissorRect(uint32_t self, uint32_t rect) noexcept {
    QOR_DEVICE_OR(kQorSRWD3DErrInvalidCall);
    if (rect == 0) return kQorSRWD3DErrInvalidCall;  // refused before the platform sees it
    return static_cast<uint32_t>(device->GetScissorRect(qor_srw_guest_pointer<RECT>(rect)));
}

}  // extern "C"
