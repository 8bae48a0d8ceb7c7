#pragma once
// One registry per bridged COM interface: guest proxies (4-byte low blocks holding the guest
// vtable address) mapped to native interface pointers, with the guest's reference count.
// Proxy -> native look-ups take no lock (proxy_index.h); everything else holds `lock`.

#include <windows.h>
#include <unknwn.h>

#include <cstdint>
#include <unordered_map>

#include "core/low_heap.h"
#include "core/proxy_index.h"

// D3DERR_INVALIDCALL, as the bridges return it to the guest.
constexpr uint32_t kQorSRWD3DErrInvalidCall = 0x8876086C;

struct QorSRWProxyRegistry {
    QorSRWProxyIndex forward;  // proxy -> native and guest count
    std::unordered_map<IUnknown*, uint32_t> reverse;
    SRWLOCK lock = SRWLOCK_INIT;  // writers only
    QorSRWLowHeap heap{0, 0, false};
};

void qor_srw_proxy_registry_init(QorSRWProxyRegistry* registry);
// Takes over the one native reference the caller holds; 0 on failure.
uint32_t qor_srw_proxy_wrap(QorSRWProxyRegistry* registry, IUnknown* native,
                            uint64_t guest_vtable) noexcept;
IUnknown* qor_srw_proxy_native(QorSRWProxyRegistry* registry, uint32_t proxy) noexcept;
HRESULT qor_srw_proxy_query_interface(QorSRWProxyRegistry* registry, uint32_t proxy, const IID* iid,
                                      uint32_t* out, const IID* accepted, const IID* accepted2,
                                      const IID* accepted3) noexcept;
uint32_t qor_srw_proxy_add_ref(QorSRWProxyRegistry* registry, uint32_t proxy) noexcept;
uint32_t qor_srw_proxy_release(QorSRWProxyRegistry* registry, uint32_t proxy) noexcept;
// The guest count of a proxy, -1 when unknown (diagnostics and tests).
int32_t qor_srw_proxy_guest_count(QorSRWProxyRegistry* registry, uint32_t proxy) noexcept;
