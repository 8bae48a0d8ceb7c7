#pragma once
// What the resource bridges share: the HRESULTs they return themselves, guest cells, and the
// out-object rule (clear the guest cell, call natively into a local, wrap what came back).

#include <windows.h>
#include <d3d9.h>

#include <cstdint>
#include <cstring>

#include "core/guest_memory.h"
#include "core/proxy_registry.h"
#include "d3d9/device/device_bridge.h"
#include "d3d9/resources/resource_proxies.h"

constexpr uint32_t kQorSRWResOutOfMemory = 0x8007000E;

// A registry built on first use and kept until the process ends.
QorSRWProxyRegistry* qor_srw_res_new_registry() noexcept;

// The registry and native look-up of a proxied resource interface, for handlers written once
// for several interfaces.
template <typename T>
struct QorSRWResourceKind;
#define QOR_RES_KIND(T)                                                                          \
    template <>                                                                                  \
    struct QorSRWResourceKind<T> {                                                               \
        static QorSRWProxyRegistry* registry() noexcept { return qor_srw_com_##T##_registry(); } \
        static T* native(uint32_t proxy) noexcept { return qor_srw_com_##T##_native(proxy); }    \
    };
QOR_COM_PLAIN_PROXIES(QOR_RES_KIND)
#undef QOR_RES_KIND

template <typename T>
T* qor_srw_res_native_of(uint32_t proxy) noexcept {
    return QorSRWResourceKind<T>::native(proxy);
}

// Hands `object` (a reference the caller holds, or null) to the guest cell `out` through
// `wrap`: a failed wrap releases it and gives E_OUTOFMEMORY; otherwise `hr` is returned.
template <typename T, typename Wrap>
uint32_t qor_srw_res_hand_out(HRESULT hr, T* object, uint32_t out, Wrap wrap) noexcept {
    if (SUCCEEDED(hr) && object != nullptr) {
        const uint32_t proxy = wrap(object);
        if (proxy == 0) {
            object->Release();
            return kQorSRWResOutOfMemory;
        }
        if (out != 0) qor_srw_guest_write_u32(out, proxy);
    }
    return static_cast<uint32_t>(hr);
}

// GetDevice of every family: the native device re-wrapped as the guest's device handle.
// `clear_first` clears a non-zero guest cell before the native call.
template <typename T>
uint32_t qor_srw_res_get_device(T* object, uint32_t out, bool clear_first) noexcept {
    if (out != 0 && clear_first) qor_srw_guest_write_u32(out, 0);
    IDirect3DDevice9* device = nullptr;
    const HRESULT hr = object->GetDevice(out != 0 ? &device : nullptr);
    return qor_srw_res_hand_out(hr, device, out, qor_srw_com_IDirect3DDevice9_wrap);
}

// QueryInterface of the declaration, shader and query families: E_POINTER for a 0 ppvObj,
// E_POINTER for an unreadable riid, only IUnknown and `own`, the same proxy on success.
uint32_t qor_srw_res_strict_query_interface(QorSRWProxyRegistry* registry, uint32_t proxy,
                                            uint32_t riid, uint32_t out, const IID& own) noexcept;

// d3d9/"draw-error" within the process-wide budget of 16.
void qor_srw_d3d9_report_draw_error(const char* method, uint32_t hresult,
                                    uint32_t primitives) noexcept;
