// Buffer Lock/Unlock: the native lock, and a staging copy below 4 GiB whenever the locked range
// does not lie wholly there. Every open lock is recorded so nested locks, a Release of a locked
// buffer and failures can be handled.
#include <windows.h>
#include <d3d9.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "core/event_hub.h"
#include "core/fatal_trap.h"
#include "core/guest_memory.h"
#include "d3d9/resources/buffers.h"
#include "d3d9/resources/lock_map.h"
#include "d3d9/resources/resource_common.h"
#include "d3d9/resources/staging_pool.h"

namespace {

constexpr uint32_t kUsageDynamic = 0x200;
// Caps the zero-flag events for the life of the process, so a guest that locks this way each frame
// does not flood the sink.
constexpr uint32_t kZeroFlagReports = 8;

// One open lock. native is the address the runtime returned and guest the 32-bit address handed
// out. staging stays 0 when the guest can use the native memory directly.
struct Mapping {
    uint64_t native = 0;
    uint64_t staging = 0;
    uint64_t staging_size = 0;
    uint32_t length = 0;
    uint32_t flags = 0;
    uint32_t guest = 0;
    // The staging block goes back with the last shared_ptr, so a thread still copying from it
    // keeps it alive even after the map entry is gone.
    ~Mapping() { qor_srw_d3d9_buffer_staging_return(staging, staging_size); }
};

using LockMap = QorSRWNestedLockMap<std::unordered_map<uint32_t, std::shared_ptr<Mapping>>>;

LockMap& qor_srw_d3d9_buffer_lock_map() {
    static LockMap map;
    return map;
}

std::atomic<uint32_t> g_zero_flag_locks{0};

void erase(uint32_t proxy) { qor_srw_d3d9_buffer_lock_map().erase(proxy); }

template <typename T>
void copy_back_and_unlock(T* buffer, const Mapping& m, HRESULT* result) {
    if (m.staging != 0 && (m.flags & D3DLOCK_READONLY) == 0) {
        std::memcpy(reinterpret_cast<void*>(m.native), reinterpret_cast<const void*>(m.staging),
                    m.length);
    }
    const HRESULT hr = buffer->Unlock();
    if (result != nullptr) *result = hr;
}

template <typename T>
uint32_t out_of_memory(T* buffer, uint32_t proxy, uint32_t ppb_data) {
    erase(proxy);
    if (FAILED(buffer->Unlock())) {
        qor_srw_com_fatal_trap("IDirect3DBuffer9::Lock(allocation-cleanup)", 0, 0);
    }
    qor_srw_guest_write_u32(ppb_data, 0);
    return kQorSRWResOutOfMemory;
}

template <typename T, typename Desc>
uint32_t lock(T* buffer, uint32_t proxy, uint32_t offset, uint32_t size, uint32_t ppb_data,
              uint32_t flags) {
    QorSRWPerfScope timing(kQorPerfBufLock);
    if (buffer == nullptr) return kQorSRWD3DErrInvalidCall;
    // The platform's runtime writes through a null data cell: refused here instead.
    if (ppb_data == 0) return kQorSRWD3DErrInvalidCall;
    LockMap& map = qor_srw_d3d9_buffer_lock_map();
    switch (map.reserve(proxy)) {
    case LockMap::Reserve::kNested:
        qor_srw_com_fatal_trap("IDirect3DBuffer9::Lock(nested)", 0, 0);
        break;
    case LockMap::Reserve::kNoMemory:
        return kQorSRWResOutOfMemory;
    case LockMap::Reserve::kReserved:
        break;
    }
    void* local =
        ppb_data != 0 ? qor_srw_guest_pointer<void>(qor_srw_guest_read_u32(ppb_data)) : nullptr;
    const HRESULT hr = buffer->Lock(offset, size, ppb_data != 0 ? &local : nullptr, flags);
    if (FAILED(hr)) {
        erase(proxy);
        if (ppb_data != 0) {
            const auto value = reinterpret_cast<uint64_t>(local);
            if (value > 0xFFFFFFFFull) {
                qor_srw_com_fatal_trap("IDirect3DBuffer9::Lock(failed-output)", 0, 0);
            }
            qor_srw_guest_write_u32(ppb_data, static_cast<uint32_t>(value));
        }
        return static_cast<uint32_t>(hr);
    }
    Desc desc{};
    if (FAILED(buffer->GetDesc(&desc)) || offset > desc.Size ||
        (size != 0 && size > desc.Size - offset) || ppb_data == 0 || local == nullptr) {
        qor_srw_com_fatal_trap("IDirect3DBuffer9::Lock(mapped-range)", 0, 0);
    }
    if ((desc.Usage & kUsageDynamic) != 0 &&
        (flags & (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE | D3DLOCK_READONLY)) == 0) {
        const uint32_t seen = g_zero_flag_locks.fetch_add(1);
        if (seen < kZeroFlagReports && qor_srw_event_sink_installed()) {
            char detail[160];
            std::snprintf(
                detail, sizeof detail,
                "{\"size\":%lu,\"offset\":%lu,\"desc_size\":%u,\"desc_usage\":%lu,\"flags\":%lu}",
                static_cast<unsigned long>(size), static_cast<unsigned long>(offset),
                static_cast<unsigned>(desc.Size), static_cast<unsigned long>(desc.Usage),
                static_cast<unsigned long>(flags));
            qor_srw_event_emit("d3d9", "dyn-lock-zero-flags", flags, detail);
        }
    }
    std::shared_ptr<Mapping> mapping;
    try {
        mapping = std::make_shared<Mapping>();
    } catch (const std::bad_alloc&) {
        return out_of_memory(buffer, proxy, ppb_data);
    }
    const uint64_t native = reinterpret_cast<uint64_t>(local);
    mapping->native = native;
    mapping->length = size != 0 ? size : desc.Size - offset;
    mapping->flags = flags;
    if (native <= 0xFFFFFFFFull && mapping->length <= 0x100000000ull - native) {
        mapping->guest = static_cast<uint32_t>(native);
    } else {
        // Every lock the guest cannot reach is staged, appends to write-only buffers included:
        // the copy-in keeps the bytes the guest does not write as the native lock showed them.
        const uint64_t request = mapping->length != 0 ? mapping->length : 1;
        const uint64_t staging = qor_srw_d3d9_buffer_staging_alloc(request);
        if (staging == 0) return out_of_memory(buffer, proxy, ppb_data);
        mapping->staging = staging;
        mapping->staging_size = request;
        mapping->guest = static_cast<uint32_t>(staging);
        if ((flags & D3DLOCK_DISCARD) == 0) {
            std::memcpy(reinterpret_cast<void*>(staging), local, mapping->length);
        }
    }
    if (!map.publish(proxy, mapping)) {
        mapping.reset();
        return out_of_memory(buffer, proxy, ppb_data);
    }
    qor_srw_guest_write_u32(ppb_data, mapping->guest);
    return static_cast<uint32_t>(hr);
}

template <typename T>
uint32_t unlock(T* buffer, uint32_t proxy) {
    QorSRWPerfScope timing(kQorPerfBufLock);
    if (buffer == nullptr) return kQorSRWD3DErrInvalidCall;
    LockMap& map = qor_srw_d3d9_buffer_lock_map();
    HRESULT hr = S_OK;
    const std::shared_ptr<Mapping> mapping = map.find_or(proxy, [&] { hr = buffer->Unlock(); });
    if (mapping == nullptr) return static_cast<uint32_t>(hr);
    copy_back_and_unlock(buffer, *mapping, &hr);
    if (SUCCEEDED(hr)) map.finish(proxy, mapping);
    return static_cast<uint32_t>(hr);
}

template <typename T>
void force_unlock(T* buffer, uint32_t proxy) {
    const std::shared_ptr<Mapping> mapping = qor_srw_d3d9_buffer_lock_map().take(proxy);
    if (buffer != nullptr && mapping != nullptr) copy_back_and_unlock(buffer, *mapping, nullptr);
}

}  // namespace

uint32_t qor_srw_d3d9_index_buffer_lock(IDirect3DIndexBuffer9* buffer, uint32_t proxy,
                                        uint32_t offset, uint32_t size, uint32_t ppb_data,
                                        uint32_t flags) noexcept {
    return lock<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>(buffer, proxy, offset, size, ppb_data,
                                                            flags);
}
uint32_t qor_srw_d3d9_vertex_buffer_lock(IDirect3DVertexBuffer9* buffer, uint32_t proxy,
                                         uint32_t offset, uint32_t size, uint32_t ppb_data,
                                         uint32_t flags) noexcept {
    return lock<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>(buffer, proxy, offset, size, ppb_data,
                                                              flags);
}
uint32_t qor_srw_d3d9_buffer_unlock(IDirect3DIndexBuffer9* buffer, uint32_t proxy) noexcept {
    return unlock(buffer, proxy);
}
uint32_t qor_srw_d3d9_buffer_unlock(IDirect3DVertexBuffer9* buffer, uint32_t proxy) noexcept {
    return unlock(buffer, proxy);
}
bool qor_srw_d3d9_buffer_lock_active(uint32_t proxy) noexcept {
    return qor_srw_d3d9_buffer_lock_map().with_entries(
        [&](const auto& entries) { return entries.count(proxy) != 0; });
}
void qor_srw_d3d9_buffer_force_unlock(IDirect3DIndexBuffer9* buffer, uint32_t proxy) noexcept {
    force_unlock(buffer, proxy);
}
void qor_srw_d3d9_buffer_force_unlock(IDirect3DVertexBuffer9* buffer, uint32_t proxy) noexcept {
    force_unlock(buffer, proxy);
}

uint64_t qor_srw_d3d9_buffer_lock_native(uint32_t proxy) noexcept {
    const std::shared_ptr<Mapping> mapping = qor_srw_d3d9_buffer_lock_map().find(proxy);
    return mapping != nullptr ? mapping->native : 0;
}
