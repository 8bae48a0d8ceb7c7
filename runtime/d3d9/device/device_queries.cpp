// The device's queries: the support probe and the query objects whose data has one layout.
#include <windows.h>
#include <d3d9.h>

#include "core/fatal_trap.h"
#include "core/guest_memory.h"
#include "d3d9/device/device_internal.h"
#include "d3d9/resources/resource_common.h"
#include "d3d9/resources/resource_proxies.h"

extern "C" {

uint32_t qor_srw_com_IDirect3DDevice9_CreateQuery(uint32_t self, uint32_t type,
                                                  uint32_t out) noexcept {
    QOR_DEVICE_OR_INVALID();
    if (out == 0) {  // the support probe
        return static_cast<uint32_t>(device->CreateQuery(static_cast<D3DQUERYTYPE>(type), nullptr));
    }
    qor_srw_guest_write_u32(out, 0);
    IDirect3DQuery9* query = nullptr;
    const HRESULT hr = device->CreateQuery(static_cast<D3DQUERYTYPE>(type), &query);
    if (FAILED(hr) || query == nullptr) return static_cast<uint32_t>(hr);
    // Only these types' data has one layout for the guest and the native side.
    if (type < D3DQUERYTYPE_EVENT || type > D3DQUERYTYPE_TIMESTAMPFREQ) {
        query->Release();
        qor_srw_com_fatal_trap("IDirect3DDevice9::CreateQuery(type-layout)", 0, 0);
    }
    return qor_srw_res_hand_out(hr, query, out, qor_srw_com_IDirect3DQuery9_wrap);
}

}  // extern "C"
