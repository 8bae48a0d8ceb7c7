#pragma once
// The two Direct3D 9 root objects the guest sees are 64 KiB zeroed low blocks whose first u32
// is the guest vtable; the block's address is the guest handle.

#include <windows.h>

#include <cstdint>
#include <map>
#include <mutex>

#include "core/guest_memory.h"
#include "core/proxy_registry.h"

constexpr uint32_t kQorSRWD3D9GuestObjectSize = 0x10000;

// The block's address, 0 when low memory is exhausted.
uint32_t qor_srw_d3d9_guest_object_alloc(uint32_t vtable) noexcept;
void qor_srw_d3d9_guest_object_free(uint32_t handle) noexcept;

// QueryInterface and AddRef of a root object, whose map (a mutex and entries of {native, guest
// count}) both root interfaces keep the same way: only IUnknown and the object's own interface
// are answered, with the same handle back.
template <typename Map>
uint32_t qor_srw_d3d9_root_query_interface(Map& map, const GUID& own, uint32_t self, uint32_t riid,
                                           uint32_t out) noexcept {
    constexpr GUID kIUnknown = {
        0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    if (out == 0) return static_cast<uint32_t>(E_POINTER);
    auto* cell = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(out));
    *cell = 0;
    if (riid == 0) return static_cast<uint32_t>(E_NOINTERFACE);
    GUID iid{};
    if (!qor_srw_guest_read_iid(riid, &iid)) return static_cast<uint32_t>(E_POINTER);
    if (!IsEqualGUID(iid, kIUnknown) && !IsEqualGUID(iid, own)) {
        return static_cast<uint32_t>(E_NOINTERFACE);
    }
    std::lock_guard<std::mutex> lock(map.mutex);
    auto it = map.entries.find(self);
    if (it == map.entries.end()) return kQorSRWD3DErrInvalidCall;
    void* same = nullptr;
    const HRESULT hr = it->second.native->QueryInterface(iid, &same);
    if (SUCCEEDED(hr)) {
        it->second.count += 1;
        *cell = self;
    }
    return static_cast<uint32_t>(hr);
}

template <typename Map>
uint32_t qor_srw_d3d9_root_add_ref(Map& map, uint32_t self) noexcept {
    std::lock_guard<std::mutex> lock(map.mutex);
    auto it = map.entries.find(self);
    if (it == map.entries.end()) return 0;
    it->second.count += 1;
    return it->second.native->AddRef();
}

// The map of a root object's guest handles to {native, guest count}; each root interface keeps
// one.
template <typename Native>
struct QorSRWD3D9RootMap {
    struct Entry {
        Native* native;
        int32_t count;
    };
    std::mutex mutex;
    std::map<uint32_t, Entry> entries;
};
