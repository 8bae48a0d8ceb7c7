#include "d3d9/resources/resource_common.h"

#include <new>

QorSRWProxyRegistry* qor_srw_res_new_registry() noexcept {
    try {
        auto* registry = new QorSRWProxyRegistry;  // lives until the process ends
        qor_srw_proxy_registry_init(registry);
        return registry;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool qor_srw_res_read_iid(uint32_t riid, IID* iid) noexcept {
    if (riid == 0 || riid > 0xFFFFFFF0u) return false;
    // The 16 bytes may straddle two regions; every one must be committed and readable.
    uint64_t at = riid;
    const uint64_t end = static_cast<uint64_t>(riid) + 16;
    while (at < end) {
        MEMORY_BASIC_INFORMATION info{};
        if (VirtualQuery(reinterpret_cast<const void*>(at), &info, sizeof info) == 0) return false;
        if (info.State != MEM_COMMIT || (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0) return false;
        const uint64_t region_end = reinterpret_cast<uint64_t>(info.BaseAddress) + info.RegionSize;
        if (region_end <= at) return false;
        at = region_end;
    }
    std::memcpy(iid, qor_srw_guest_pointer<const void>(riid), sizeof *iid);
    return true;
}

uint32_t qor_srw_res_strict_query_interface(QorSRWProxyRegistry* registry, uint32_t proxy,
                                            uint32_t riid, uint32_t out, const IID& own) noexcept {
    if (out == 0) return static_cast<uint32_t>(E_POINTER);
    qor_srw_res_write_u32(out, 0);
    IID iid{};
    if (!qor_srw_res_read_iid(riid, &iid)) return static_cast<uint32_t>(E_POINTER);
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, own)) {
        return static_cast<uint32_t>(E_NOINTERFACE);
    }
    uint32_t result = 0;
    const HRESULT hr = qor_srw_proxy_query_interface(registry, proxy, &iid, &result, &own, nullptr,
                                                     nullptr);
    if (SUCCEEDED(hr)) qor_srw_res_write_u32(out, result);
    return static_cast<uint32_t>(hr);
}
