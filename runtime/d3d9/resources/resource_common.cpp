#include "d3d9/resources/resource_common.h"

#include <new>

#include "core/guest_memory.h"

QorSRWProxyRegistry* qor_srw_res_new_registry() noexcept {
    try {
        auto* registry = new QorSRWProxyRegistry;  // lives until the process ends
        qor_srw_proxy_registry_init(registry);
        return registry;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

uint32_t qor_srw_res_strict_query_interface(QorSRWProxyRegistry* registry, uint32_t proxy,
                                            uint32_t riid, uint32_t out, const IID& own) noexcept {
    if (out == 0) return static_cast<uint32_t>(E_POINTER);
    qor_srw_guest_write_u32(out, 0);
    IID iid{};
    if (!qor_srw_guest_read_iid(riid, &iid)) return static_cast<uint32_t>(E_POINTER);
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, own)) {
        return static_cast<uint32_t>(E_NOINTERFACE);
    }
    uint32_t result = 0;
    const HRESULT hr =
        qor_srw_proxy_query_interface(registry, proxy, &iid, &result, &own, nullptr, nullptr);
    if (SUCCEEDED(hr)) qor_srw_guest_write_u32(out, result);
    return static_cast<uint32_t>(hr);
}
