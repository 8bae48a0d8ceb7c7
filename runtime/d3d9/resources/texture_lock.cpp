// Texture LockRect/UnlockRect: the native lock, and a staging copy below 4 GiB (in the native
// row layout) whenever the locked rows do not lie wholly there.
#include <windows.h>
#include <d3d9.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "core/event_hub.h"
#include "core/fatal_trap.h"
#include "core/guest_memory.h"
#include "d3d9/resources/lock_geometry.h"
#include "d3d9/resources/lock_map.h"
#include "d3d9/resources/resource_common.h"
#include "d3d9/resources/staging_pool.h"
#include "d3d9/resources/textures.h"

namespace {

// Everything UnlockRect needs to undo one lock. `native` and `guest` both point at the first row,
// which is not the lowest address when the pitch is negative. `staging` is the start of the block
// and stays 0 when the guest uses the native memory directly.
struct Mapping {
    int32_t pitch = 0;
    uint64_t native = 0;
    uint32_t rows = 0;
    uint32_t row_bytes = 0;
    uint32_t abs_pitch = 0;
    uint32_t total = 0;
    uint32_t start_offset = 0;
    uint64_t staging = 0;
    uint64_t staging_size = 0;
    uint32_t guest = 0;
    uint32_t flags = 0;
    // The last shared_ptr to go returns the block to the pool. For a direct mapping the address is
    // 0 and the return does nothing.
    ~Mapping() { qor_srw_d3d9_texture_staging_return(staging, staging_size); }
};

using Key = std::pair<uint32_t, uint32_t>;  // texture, level
using LockMap = QorSRWNestedLockMap<std::map<Key, std::shared_ptr<Mapping>>>;

LockMap& qor_srw_d3d9_texture_lock_map() {
    static LockMap map;
    return map;
}

void copy_rows(unsigned char* to, const unsigned char* from, int32_t pitch, uint32_t rows,
               uint32_t row_bytes) {
    if (rows == 0 || row_bytes == 0) return;
    // Rows without padding form one block: 4 rows of 256 bytes at pitch 256 are a single copy of
    // 1024.
    if (pitch > 0 && static_cast<uint32_t>(pitch) == row_bytes) {
        std::memcpy(to, from, static_cast<size_t>(rows) * row_bytes);
        return;
    }
    for (uint32_t i = 0; i < rows; ++i) {
        // Signed arithmetic, so a negative pitch walks down in memory: row 3 at pitch -512 lies at
        // -1536. Only row_bytes are copied, which leaves the padding between rows alone.
        const ptrdiff_t at = static_cast<ptrdiff_t>(i) * pitch;
        std::memcpy(to + at, from + at, row_bytes);
    }
}

void erase(const Key& key) { qor_srw_d3d9_texture_lock_map().erase(key); }

void write_locked(uint32_t guest, int32_t pitch, uint32_t bits) {
    qor_srw_guest_write_u32(guest, static_cast<uint32_t>(pitch));
    qor_srw_guest_write_u32(guest + 4, bits);
}

// Undoes a native lock that succeeded when the bookkeeping after it ran out of memory. A failed
// unlock here would leave the level locked with no record of it, hence the trap. The guest gets
// the pitch and null bits.
uint32_t out_of_memory(IDirect3DTexture9* texture, const Key& key, uint32_t guest, int32_t pitch) {
    erase(key);
    if (FAILED(texture->UnlockRect(key.second))) {
        qor_srw_com_fatal_trap("IDirect3DTexture9::LockRect(allocation-cleanup)", 0, 0);
    }
    write_locked(guest, pitch, 0);
    return kQorSRWResOutOfMemory;
}

}  // namespace

bool qor_srw_d3d9_texture_lock_active(uint32_t texture) noexcept {
    return qor_srw_d3d9_texture_lock_map().with_entries([&](const auto& entries) {
        auto found = entries.lower_bound(Key{texture, 0});
        return found != entries.end() && found->first.first == texture;
    });
}

uint64_t qor_srw_d3d9_texture_lock_native(uint32_t texture, uint32_t level) noexcept {
    const std::shared_ptr<Mapping> mapping =
        qor_srw_d3d9_texture_lock_map().find(Key{texture, level});
    return mapping != nullptr ? mapping->native : 0;
}

extern "C" {

uint32_t qor_srw_com_IDirect3DTexture9_LockRect(uint32_t self, uint32_t level, uint32_t locked,
                                                uint32_t rect, uint32_t flags) noexcept {
    QorSRWPerfScope timing(kQorPerfTexLock);
    IDirect3DTexture9* texture = qor_srw_com_IDirect3DTexture9_native(self);
    if (texture == nullptr) return kQorSRWD3DErrInvalidCall;
    // The platform's runtime writes through a null D3DLOCKED_RECT: refused here instead.
    if (locked == 0) return kQorSRWD3DErrInvalidCall;
    const Key key{self, level};
    LockMap& map = qor_srw_d3d9_texture_lock_map();
    switch (map.reserve(key)) {
    case LockMap::Reserve::kNested:
        qor_srw_com_fatal_trap("IDirect3DTexture9::LockRect(nested)", 0, 0);
        break;
    case LockMap::Reserve::kNoMemory:
        return kQorSRWResOutOfMemory;
    case LockMap::Reserve::kReserved:
        break;
    }
    D3DLOCKED_RECT local{};
    if (locked != 0) {
        local.Pitch = static_cast<INT>(qor_srw_guest_read_u32(locked));
        local.pBits = qor_srw_guest_pointer<void>(qor_srw_guest_read_u32(locked + 4));
    }
    const HRESULT hr = texture->LockRect(level, locked != 0 ? &local : nullptr,
                                         qor_srw_guest_pointer<const RECT>(rect), flags);
    if (FAILED(hr)) {
        erase(key);
        if (locked != 0) {
            const auto bits = reinterpret_cast<uint64_t>(local.pBits);
            if (bits > 0xFFFFFFFFull) {
                qor_srw_com_fatal_trap("IDirect3DTexture9::LockRect(failed-output)", 0, 0);
            }
            write_locked(locked, local.Pitch, static_cast<uint32_t>(bits));
        }
        return static_cast<uint32_t>(hr);
    }
    D3DSURFACE_DESC desc{};
    if (locked == 0 || local.pBits == nullptr || FAILED(texture->GetLevelDesc(level, &desc))) {
        qor_srw_com_fatal_trap("IDirect3DTexture9::LockRect(native-output)", 0, 0);
    }
    RECT area{0, 0, static_cast<LONG>(desc.Width), static_cast<LONG>(desc.Height)};
    if (rect != 0) std::memcpy(&area, qor_srw_guest_pointer<const void>(rect), sizeof area);
    QorSRWLockGeometry g{};
    if (!qor_srw_d3d9_lock_geometry(desc, area, local.Pitch, &g)) {
        qor_srw_com_fatal_trap("IDirect3DTexture9::LockRect(format-or-range)", 0, 0);
    }
    std::shared_ptr<Mapping> mapping;
    try {
        mapping = std::make_shared<Mapping>();
    } catch (const std::bad_alloc&) {
        return out_of_memory(texture, key, locked, local.Pitch);
    }
    const auto native = reinterpret_cast<uint64_t>(local.pBits);
    mapping->pitch = local.Pitch;
    mapping->native = native;
    mapping->rows = g.rows;
    mapping->row_bytes = g.row_bytes;
    mapping->abs_pitch = g.abs_pitch;
    mapping->total = g.total;
    mapping->start_offset = g.start_offset;
    mapping->flags = flags;
    const uint64_t base = native - g.start_offset;
    if (native >= g.start_offset && base <= 0xFFFFFFFFull && base + g.total <= 0x100000000ull) {
        mapping->guest = static_cast<uint32_t>(native);
    } else {
        const uint64_t staging = qor_srw_d3d9_staging_alloc(QorSRWStagingKind::kTexture, g.total);
        if (staging == 0) {
            mapping.reset();
            return out_of_memory(texture, key, locked, local.Pitch);
        }
        mapping->staging = staging;
        mapping->staging_size = g.total;
        mapping->guest = static_cast<uint32_t>(staging + g.start_offset);
        if ((flags & D3DLOCK_DISCARD) == 0) {
            copy_rows(qor_srw_guest_pointer<unsigned char>(mapping->guest),
                      reinterpret_cast<const unsigned char*>(native), local.Pitch, g.rows,
                      g.row_bytes);
        }
    }
    if (!map.publish(key, mapping)) {
        mapping.reset();
        return out_of_memory(texture, key, locked, local.Pitch);
    }
    write_locked(locked, local.Pitch, mapping->guest);
    return static_cast<uint32_t>(hr);
}

uint32_t qor_srw_com_IDirect3DTexture9_UnlockRect(uint32_t self, uint32_t level) noexcept {
    QorSRWPerfScope timing(kQorPerfTexLock);
    IDirect3DTexture9* texture = qor_srw_com_IDirect3DTexture9_native(self);
    if (texture == nullptr) return kQorSRWD3DErrInvalidCall;
    const Key key{self, level};
    LockMap& map = qor_srw_d3d9_texture_lock_map();
    HRESULT direct = S_OK;
    const std::shared_ptr<Mapping> mapping =
        map.find_or(key, [&] { direct = texture->UnlockRect(level); });
    if (mapping == nullptr) return static_cast<uint32_t>(direct);
    if (mapping->staging != 0 && (mapping->flags & D3DLOCK_READONLY) == 0) {
        copy_rows(reinterpret_cast<unsigned char*>(mapping->native),
                  qor_srw_guest_pointer<const unsigned char>(mapping->guest), mapping->pitch,
                  mapping->rows, mapping->row_bytes);
    }
    const HRESULT hr = texture->UnlockRect(level);
    if (SUCCEEDED(hr)) map.finish(key, mapping);
    return static_cast<uint32_t>(hr);
}

}  // extern "C"
