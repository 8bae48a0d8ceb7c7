/*
 * Keeps each native COM object paired with one guest proxy, a low block whose address is the
 * guest's interface pointer. Wrap creates the pair, the query, add and release calls move the
 * guest count and the native count together, and the last guest release removes the pair. Each
 * guest reference is backed by one native reference. Writers hold the registry's lock over both
 * maps, while a plain look-up of the native pointer goes through the forward index without it.
 */
#include "core/proxy_registry.h"

#include <new>

#include "core/handle_table.h"

namespace {

constexpr IID kIUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

bool same_iid(const IID& a, const IID* b) { return b != nullptr && IsEqualIID(a, *b); }

IUnknown* as_unknown(uint64_t native) {
    return reinterpret_cast<IUnknown*>(static_cast<uintptr_t>(native));
}

}  // namespace

// Clearing the forward index frees its pages, so no look-up may be running on another thread.
void qor_srw_proxy_registry_init(QorSRWProxyRegistry* registry) {
    registry->forward.clear();
    registry->reverse.clear();
    qor_srw_heap_init(&registry->heap, 0, 0, false);
}

uint32_t qor_srw_proxy_wrap(QorSRWProxyRegistry* registry, IUnknown* native,
                            uint64_t guest_vtable) noexcept {
    QorSRWExclusiveGuard hold(&registry->lock);
    auto known = registry->reverse.find(native);
    // A known object keeps its proxy and the vtable argument is ignored; the caller's native
    // reference backs the added guest count.
    if (known != registry->reverse.end()) {
        *registry->forward.count(known->second) += 1;
        return known->second;
    }
    if (guest_vtable > 0xFFFFFFFFull) return 0;
    auto* cell = static_cast<uint32_t*>(qor_srw_heap_alloc(&registry->heap, 4, true));
    if (cell == nullptr) return 0;
    *cell = static_cast<uint32_t>(guest_vtable);
    const auto proxy = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(cell));
    // The map may throw, and an exception leaving this noexcept function would end the process.
    try {
        registry->reverse.emplace(native, proxy);
    } catch (const std::bad_alloc&) {
        qor_srw_heap_free(&registry->heap, cell);
        return 0;
    }
    // Entered last, so that no reader finds a proxy that wrap then takes back.
    if (!registry->forward.insert(proxy, reinterpret_cast<uintptr_t>(native))) {
        registry->reverse.erase(native);
        qor_srw_heap_free(&registry->heap, cell);
        return 0;
    }
    return proxy;
}

// Null for an unknown proxy. The pointer carries no reference of its own, so the caller must keep
// the proxy alive while using it.
IUnknown* qor_srw_proxy_native(QorSRWProxyRegistry* registry, uint32_t proxy) noexcept {
    return as_unknown(registry->forward.find(proxy));
}

HRESULT qor_srw_proxy_query_interface(QorSRWProxyRegistry* registry, uint32_t proxy, const IID* iid,
                                      uint32_t* out, const IID* accepted, const IID* accepted2,
                                      const IID* accepted3) noexcept {
    if (out == nullptr) return E_POINTER;
    *out = 0;
    if (iid == nullptr) return E_NOINTERFACE;
    if (!IsEqualIID(*iid, kIUnknown) && !same_iid(*iid, accepted) && !same_iid(*iid, accepted2) &&
        !same_iid(*iid, accepted3)) {
        return E_NOINTERFACE;
    }
    // Held across the native call, so a concurrent last release cannot retire the proxy before its
    // count is raised.
    QorSRWExclusiveGuard hold(&registry->lock);
    int32_t* count = registry->forward.count(proxy);
    if (count == nullptr) return static_cast<HRESULT>(kQorSRWD3DErrInvalidCall);
    void* obtained = nullptr;
    HRESULT hr = as_unknown(registry->forward.find(proxy))->QueryInterface(*iid, &obtained);
    if (SUCCEEDED(hr)) {
        // The reference obtained natively backs the new guest reference on the same proxy.
        *count += 1;
        *out = proxy;
    }
    return hr;
}

uint32_t qor_srw_proxy_add_ref(QorSRWProxyRegistry* registry, uint32_t proxy) noexcept {
    QorSRWExclusiveGuard hold(&registry->lock);
    int32_t* count = registry->forward.count(proxy);
    if (count == nullptr) return 0;
    *count += 1;
    return as_unknown(registry->forward.find(proxy))->AddRef();
}

uint32_t qor_srw_proxy_release(QorSRWProxyRegistry* registry, uint32_t proxy) noexcept {
    QorSRWExclusiveGuard hold(&registry->lock);
    int32_t* count = registry->forward.count(proxy);
    if (count == nullptr) return 0;
    IUnknown* native = as_unknown(registry->forward.find(proxy));
    const int32_t before = *count;
    *count = before - 1;
    // With a count of 2, one reference goes and the entry stays; only a count of 1 retires it.
    if (before != 1) {
        qor_srw_win_exclusive_guard_release(&hold);
        return native->Release();
    }
    registry->reverse.erase(native);
    registry->forward.erase(proxy);
    // SRW locks are not recursive: a native destructor that came back into this registry would
    // deadlock if the lock were still held.
    qor_srw_win_exclusive_guard_release(&hold);
    const ULONG result = native->Release();
    // Freed only after its entry is gone, so a wrap that is given the same address finds the slot
    // empty.
    qor_srw_heap_free(&registry->heap, reinterpret_cast<void*>(static_cast<uintptr_t>(proxy)));
    return result;
}

int32_t qor_srw_proxy_guest_count(QorSRWProxyRegistry* registry, uint32_t proxy) noexcept {
    QorSRWExclusiveGuard hold(&registry->lock);
    const int32_t* count = registry->forward.count(proxy);
    return count != nullptr ? *count : -1;
}
