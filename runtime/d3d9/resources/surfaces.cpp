// Surface proxies: reference counting, the device re-wrap and the pass-through methods. Locks,
// device contexts, private data and GetContainer are trap slots.
#include "d3d9/resources/resource_proxies.h"

#include "core/com_vtables.h"
#include "core/guest_memory.h"
#include "d3d9/resources/resource_common.h"

namespace {
// Named constants because the proxy query below takes the IIDs by address.
const IID kSurfaceIid = __uuidof(IDirect3DSurface9);
const IID kResourceIid = __uuidof(IDirect3DResource9);
}  // namespace

extern "C" {

uint32_t qor_srw_com_IDirect3DSurface9_QueryInterface(uint32_t self, uint32_t riid,
                                                      uint32_t out) noexcept {
    QorSRWProxyRegistry* registry = qor_srw_com_IDirect3DSurface9_registry();
    if (out == 0) return static_cast<uint32_t>(E_POINTER);
    IID iid{};
    if (!qor_srw_guest_read_iid(riid, &iid)) {
        qor_srw_guest_write_u32(out, 0);
        return static_cast<uint32_t>(E_POINTER);
    }
    uint32_t result = 0;
    const HRESULT hr = qor_srw_proxy_query_interface(registry, self, &iid, &result, &kSurfaceIid,
                                                     &kResourceIid, nullptr);
    qor_srw_guest_write_u32(out, result);
    return static_cast<uint32_t>(hr);
}

uint32_t qor_srw_com_IDirect3DSurface9_AddRef(uint32_t self) noexcept {
    return qor_srw_proxy_add_ref(qor_srw_com_IDirect3DSurface9_registry(), self);
}

uint32_t qor_srw_com_IDirect3DSurface9_Release(uint32_t self) noexcept {
    return qor_srw_proxy_release(qor_srw_com_IDirect3DSurface9_registry(), self);
}

uint32_t qor_srw_com_IDirect3DSurface9_GetDevice(uint32_t self, uint32_t out) noexcept {
    IDirect3DSurface9* surface = qor_srw_com_IDirect3DSurface9_native(self);
    if (surface == nullptr) return kQorSRWD3DErrInvalidCall;
    return qor_srw_res_get_device(surface, out, true);
}

// Returns the previous priority, which is a DWORD and not an HRESULT, so an unknown proxy gives 0.
uint32_t qor_srw_com_IDirect3DSurface9_SetPriority(uint32_t self, uint32_t priority) noexcept {
    IDirect3DSurface9* surface = qor_srw_com_IDirect3DSurface9_native(self);
    return surface != nullptr ? surface->SetPriority(priority) : 0;
}

uint32_t qor_srw_com_IDirect3DSurface9_GetPriority(uint32_t self) noexcept {
    IDirect3DSurface9* surface = qor_srw_com_IDirect3DSurface9_native(self);
    return surface != nullptr ? surface->GetPriority() : 0;
}

// The native method returns nothing. The 0 only fills the return value of the guest slot.
uint32_t qor_srw_com_IDirect3DSurface9_PreLoad(uint32_t self) noexcept {
    IDirect3DSurface9* surface = qor_srw_com_IDirect3DSurface9_native(self);
    if (surface != nullptr) surface->PreLoad();
    return 0;
}

// Gives 0 for an unknown proxy, which is no D3DRESOURCETYPE, since those start at 1.
uint32_t qor_srw_com_IDirect3DSurface9_GetType(uint32_t self) noexcept {
    IDirect3DSurface9* surface = qor_srw_com_IDirect3DSurface9_native(self);
    return surface != nullptr ? static_cast<uint32_t>(surface->GetType()) : 0;
}

uint32_t qor_srw_com_IDirect3DSurface9_GetDesc(uint32_t self, uint32_t desc) noexcept {
    IDirect3DSurface9* surface = qor_srw_com_IDirect3DSurface9_native(self);
    if (surface == nullptr) return kQorSRWD3DErrInvalidCall;
    return static_cast<uint32_t>(surface->GetDesc(qor_srw_guest_pointer<D3DSURFACE_DESC>(desc)));
}

}  // extern "C"
