// The device's fixed states: viewport, scissor, render, texture-stage and sampler states and the
// FVF, with the state-error budget their failures share.
#include <windows.h>
#include <d3d9.h>

#include <atomic>
#include <cstdio>

#include "core/event_hub.h"
#include "d3d9/device/device_internal.h"
#include "d3d9/guest_object.h"
#include "d3d9/resources/resource_common.h"

namespace {

// Passes viewport, scissor, render, texture-stage, sampler and FVF calls to the native device,
// reading and writing guest memory in place. Only the viewport and scissor setters report their
// failures here; the other methods just return the native result. Those reports, and the ones
// Clear sends, draw on this one counter. It never goes down, so once the budget is spent, later
// failures in the process reach the guest only as return values.
std::atomic<uint32_t> g_state_errors{0};
constexpr uint32_t kStateErrorBudget = 16;

}  // namespace

// detail must be complete JSON text, since it is handed to the event as it stands. Calling this
// never alters the result that the guest receives.
void qor_srw_d3d9_state_error(uint32_t hresult, const char* detail) noexcept {
    // Without a sink no budget is spent, so failures before one is installed do not use up later
    // reports. Checking the count first also stops the counter from climbing with every further
    // failure.
    if (g_state_errors.load() >= kStateErrorBudget || !qor_srw_event_sink_installed()) return;
    // Decides between threads that passed the check together. At 15, two of them draw 15 and 16:
    // the first emits, the second returns, and the total stays at 16.
    if (g_state_errors.fetch_add(1) >= kStateErrorBudget) return;
    qor_srw_event_emit("d3d9", "state-error", hresult, detail);
}

extern "C" {

uint32_t qor_srw_com_IDirect3DDevice9_SetViewport(uint32_t self, uint32_t viewport) noexcept {
    QOR_DEVICE_OR(kQorSRWD3DErrInvalidCall);
    const auto* vp = qor_srw_guest_pointer<const D3DVIEWPORT9>(viewport);
    // A null viewport becomes the invalid call without reaching the device, but still counts as a
    // failure and uses up one report.
    const HRESULT hr =
        vp != nullptr ? device->SetViewport(vp) : static_cast<HRESULT>(kQorSRWD3DErrInvalidCall);
    if (FAILED(hr)) {
        char detail[160];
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
    return static_cast<uint32_t>(
        device->GetViewport(qor_srw_guest_pointer<D3DVIEWPORT9>(viewport)));
}

// value is passed as raw 32 bits. States that Direct3D defines as floats, such as the fog start,
// arrive as the float's bit pattern and need no conversion.
uint32_t qor_srw_com_IDirect3DDevice9_SetRenderState(uint32_t self, uint32_t state,
                                                     uint32_t value) noexcept {
    QOR_DEVICE_OR(kQorSRWD3DErrInvalidCall);
    return static_cast<uint32_t>(
        device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state), value));
}

// Here value is the guest address that receives the state, not the state itself as in
// SetRenderState.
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
    // Handled as in SetViewport: null is refused here and reported with its own text, because the
    // other text reads the rectangle's fields.
    const HRESULT hr =
        r != nullptr ? device->SetScissorRect(r) : static_cast<HRESULT>(kQorSRWD3DErrInvalidCall);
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

// value is a guest address that the device fills with one DWORD, while the setter below takes the
// state itself under the same name.
uint32_t qor_srw_com_IDirect3DDevice9_GetTextureStageState(uint32_t self, uint32_t stage,
                                                           uint32_t type, uint32_t value) noexcept {
    QOR_DEVICE_OR_INVALID();
    return static_cast<uint32_t>(device->GetTextureStageState(
        stage, static_cast<D3DTEXTURESTAGESTATETYPE>(type), qor_srw_guest_pointer<DWORD>(value)));
}

uint32_t qor_srw_com_IDirect3DDevice9_SetTextureStageState(uint32_t self, uint32_t stage,
                                                           uint32_t type, uint32_t value) noexcept {
    QOR_DEVICE_OR_INVALID();
    return static_cast<uint32_t>(
        device->SetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(type), value));
}

uint32_t qor_srw_com_IDirect3DDevice9_GetSamplerState(uint32_t self, uint32_t sampler,
                                                      uint32_t type, uint32_t value) noexcept {
    QOR_DEVICE_OR_INVALID();
    return static_cast<uint32_t>(device->GetSamplerState(
        sampler, static_cast<D3DSAMPLERSTATETYPE>(type), qor_srw_guest_pointer<DWORD>(value)));
}

// Like the texture-stage setter, it casts type without a range check, so an unknown state is the
// native device's to judge.
uint32_t qor_srw_com_IDirect3DDevice9_SetSamplerState(uint32_t self, uint32_t sampler,
                                                      uint32_t type, uint32_t value) noexcept {
    QOR_DEVICE_OR_INVALID();
    return static_cast<uint32_t>(
        device->SetSamplerState(sampler, static_cast<D3DSAMPLERSTATETYPE>(type), value));
}

uint32_t qor_srw_com_IDirect3DDevice9_SetFVF(uint32_t self, uint32_t fvf) noexcept {
    QOR_DEVICE_OR_INVALID();
    return static_cast<uint32_t>(device->SetFVF(fvf));
}

// Despite its name, fvf is the guest address that receives the format code; in SetFVF it is the
// code itself.
uint32_t qor_srw_com_IDirect3DDevice9_GetFVF(uint32_t self, uint32_t fvf) noexcept {
    QOR_DEVICE_OR_INVALID();
    return static_cast<uint32_t>(device->GetFVF(qor_srw_guest_pointer<DWORD>(fvf)));
}

}  // extern "C"
