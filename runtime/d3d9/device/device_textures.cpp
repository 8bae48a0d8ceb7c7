// The device's texture methods: creation (timed, with the render-target and slow-texture
// reports), the bound texture of a stage, and binding.
#include <windows.h>
#include <d3d9.h>

#include "core/event_hub.h"
#include "core/fatal_trap.h"
#include "core/guest_memory.h"
#include "d3d9/device/device_internal.h"
#include "d3d9/resources/resource_common.h"
#include "d3d9/resources/texture_timing.h"
#include "d3d9/resources/textures.h"

namespace {
// Interface ids that GetTexture uses to turn the base pointer from the runtime into the concrete
// type its wrapper expects.
const IID kTextureIid = __uuidof(IDirect3DTexture9);
const IID kCubeTextureIid = __uuidof(IDirect3DCubeTexture9);
}  // namespace

extern "C" {

uint32_t qor_srw_com_IDirect3DDevice9_CreateTexture(uint32_t self, uint32_t w, uint32_t h,
                                                    uint32_t levels, uint32_t usage,
                                                    uint32_t format, uint32_t pool, uint32_t out,
                                                    uint32_t shared) noexcept {
    QorSRWTextureTiming timing;
    IDirect3DDevice9* device = qor_srw_com_IDirect3DDevice9_native(self);
    if (device == nullptr) return kQorSRWD3DErrInvalidCall;
    if (shared != 0) qor_srw_com_fatal_trap("IDirect3DDevice9::CreateTexture(shared-handle)", 0, 0);
    if (out != 0) qor_srw_guest_write_u32(out, 0);
    IDirect3DTexture9* local = nullptr;
    // The platform's runtime writes through a null out pointer: refused here instead.
    const HRESULT hr =
        out == 0 ? static_cast<HRESULT>(kQorSRWD3DErrInvalidCall)
                 : device->CreateTexture(w, h, levels, usage, static_cast<D3DFORMAT>(format),
                                         static_cast<D3DPOOL>(pool), &local, nullptr);
    if ((usage & D3DUSAGE_RENDERTARGET) != 0) {
        qor_srw_event_report_rt_create("tex_rt", w, h, format, 0, static_cast<uint32_t>(hr));
    } else if ((usage & D3DUSAGE_DEPTHSTENCIL) != 0) {
        qor_srw_event_report_rt_create("tex_ds", w, h, format, 0, static_cast<uint32_t>(hr));
    }
    const QorSRWTextureRequest request(w, h, levels, usage, format, pool);
    timing.finish("create2d", static_cast<uint32_t>(hr), SUCCEEDED(hr) ? local : nullptr, request);
    return qor_srw_res_hand_out(hr, local, out, qor_srw_com_IDirect3DTexture9_wrap);
}

uint32_t qor_srw_com_IDirect3DDevice9_GetTexture(uint32_t self, uint32_t stage,
                                                 uint32_t out) noexcept {
    IDirect3DDevice9* device = qor_srw_com_IDirect3DDevice9_native(self);
    if (device == nullptr) return kQorSRWD3DErrInvalidCall;
    if (out != 0) qor_srw_guest_write_u32(out, 0);
    IDirect3DBaseTexture9* base = nullptr;
    const HRESULT hr = device->GetTexture(stage, out != 0 ? &base : nullptr);
    if (FAILED(hr) || base == nullptr) return static_cast<uint32_t>(hr);
    if (base->GetType() == D3DRTYPE_CUBETEXTURE) {
        IDirect3DCubeTexture9* cube = nullptr;
        const HRESULT qi = base->QueryInterface(kCubeTextureIid, reinterpret_cast<void**>(&cube));
        base->Release();
        if (FAILED(qi)) return static_cast<uint32_t>(qi);
        return qor_srw_res_hand_out(hr, cube, out, qor_srw_com_IDirect3DCubeTexture9_wrap);
    }
    IDirect3DTexture9* texture = nullptr;
    const HRESULT qi = base->QueryInterface(kTextureIid, reinterpret_cast<void**>(&texture));
    base->Release();
    if (FAILED(qi)) qor_srw_com_fatal_trap("IDirect3DDevice9::GetTexture(resource-type)", 0, 0);
    return qor_srw_res_hand_out(hr, texture, out, qor_srw_com_IDirect3DTexture9_wrap);
}

uint32_t qor_srw_com_IDirect3DDevice9_SetTexture(uint32_t self, uint32_t stage,
                                                 uint32_t texture) noexcept {
    IDirect3DDevice9* device = qor_srw_com_IDirect3DDevice9_native(self);
    if (device == nullptr) return kQorSRWD3DErrInvalidCall;
    IDirect3DBaseTexture9* native = nullptr;
    if (texture != 0) {
        native = qor_srw_com_IDirect3DTexture9_native(texture);
        if (native == nullptr) native = qor_srw_com_IDirect3DCubeTexture9_native(texture);
        if (native == nullptr) return kQorSRWD3DErrInvalidCall;
    }
    return static_cast<uint32_t>(device->SetTexture(stage, native));
}

}  // extern "C"
