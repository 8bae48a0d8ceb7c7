// DirectSound buffers for the guest. A locked region that the system maps above 4 GiB reaches
// the guest as a low staging block, which holds the region's current bytes from Lock on and is
// copied back into the buffer at Unlock.

#include <windows.h>
#include <dsound.h>

#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "core/com_query.h"
#include "core/com_vtables.h"
#include "core/fatal_trap.h"
#include "core/guest_memory.h"
#include "core/low_heap.h"
#include "core/proxy_registry.h"
#include "win32/audio/dsound_bridge.h"
#include "win32/kernel/kernel_handles.h"

namespace {

const IID kIidUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIidSoundBuffer = {
    0x279AFA85, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
const IID kIidSoundBuffer8 = {
    0x6825A449, 0x7524, 0x4D82, {0x92, 0x0F, 0x50, 0xE3, 0x6A, 0xB3, 0xAB, 0x1E}};

uint32_t hr(HRESULT value) { return static_cast<uint32_t>(value); }
QorSRWLowHeap& staging_heap() {
    static QorSRWLowHeap heap{0, 0, false};
    return heap;
}

// One of the two parts of a locked range. native is the address DirectSound gave, guest the 32-bit
// address the guest was told, and staging is set only when those two differ because a copy stands
// between them. A part that was not asked for stays all zero.
struct Region {
    uint64_t native = 0;
    uint32_t bytes = 0;
    uint32_t guest = 0;
    void* staging = nullptr;
};

// Owns the staging blocks of one Lock call and frees them when destroyed, so both a failed Lock
// and a completed Unlock release them just by dropping the record. It is shared by pointer because
// a copied record would free the same blocks twice.
struct Lock {
    Region regions[2];
    ~Lock() {
        for (Region& r : regions) {
            if (r.staging != nullptr) qor_srw_heap_free(&staging_heap(), r.staging);
        }
    }
};

// Open locks by guest buffer address. A buffer may have several ranges locked at once, hence a
// list for each. The mutex guards the map and the lists in it.
struct LockMap {
    std::mutex mutex;
    std::map<uint32_t, std::list<std::shared_ptr<Lock>>> by_buffer;
};
LockMap& lock_map() {
    static LockMap map;
    return map;
}

// Serialises the "last reference while locked" test with the release it guards, so that two
// threads dropping the last two references cannot both see a count above 1.
std::mutex& release_mutex() {
    static std::mutex mutex;
    return mutex;
}

// The guest pointer for one locked region; false when no staging block can be had.
bool stage_region(Region* r) noexcept {
    if (r->native == 0) {
        r->guest = 0;
        return true;
    }
    if (r->native + r->bytes <= 0x100000000ull) {
        r->guest = static_cast<uint32_t>(r->native);
        return true;
    }
    const uint64_t size = r->bytes == 0 ? 1 : r->bytes;
    // Zeroed only when there is nothing to copy into it.
    void* block = qor_srw_heap_alloc(&staging_heap(), size, r->bytes == 0);
    if (block == nullptr) return false;
    // The guest may rewrite only part of the region and still unlock all of it: what it leaves
    // alone must go back unchanged.
    if (r->bytes != 0)
        std::memcpy(block, reinterpret_cast<void*>(static_cast<uintptr_t>(r->native)), r->bytes);
    r->staging = block;
    r->guest = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block));
    return true;
}

IDirectSoundBuffer* native_of(uint32_t self) {
    return qor_srw_com_IDirectSoundBuffer8_native(self);
}

void* as_pointer(uint64_t value) { return reinterpret_cast<void*>(static_cast<uintptr_t>(value)); }

}  // namespace

// The lambda runs once, on the first call, so the registry is initialised before its pointer is
// given to anyone; other threads arriving meanwhile wait for it.
QorSRWProxyRegistry* qor_srw_com_IDirectSoundBuffer8_registry() noexcept {
    static QorSRWProxyRegistry* registry = [] {
        static QorSRWProxyRegistry r;
        qor_srw_proxy_registry_init(&r);
        return &r;
    }();
    return registry;
}

uint32_t qor_srw_com_IDirectSoundBuffer8_wrap(IDirectSoundBuffer* native) noexcept {
    if (native == nullptr) return 0;
    return qor_srw_proxy_wrap(qor_srw_com_IDirectSoundBuffer8_registry(), native,
                              qor_srw_com_vtable_IDirectSoundBuffer8());
}

IDirectSoundBuffer* qor_srw_com_IDirectSoundBuffer8_native(uint32_t guest) noexcept {
    return static_cast<IDirectSoundBuffer*>(
        qor_srw_proxy_native(qor_srw_com_IDirectSoundBuffer8_registry(), guest));
}

// Takes the lock map's mutex, which is not recursive: a caller must not already hold it.
bool qor_srw_dsound_buffer_locked(uint32_t guest) noexcept {
    std::lock_guard<std::mutex> hold(lock_map().mutex);
    return lock_map().by_buffer.count(guest) != 0;
}

extern "C" {

uint32_t qor_srw_com_IDirectSoundBuffer8_QueryInterface(uint32_t self, uint32_t riid,
                                                        uint32_t ppv) noexcept {
    if (riid == 0) {
        if (ppv != 0) *qor_srw_guest_pointer<uint32_t>(ppv) = 0;
        return hr(E_POINTER);
    }
    IID iid;
    std::memcpy(&iid, qor_srw_guest_pointer<void>(riid), sizeof iid);
    QorSRWProxyRegistry* registry = qor_srw_com_IDirectSoundBuffer8_registry();
    if (IsEqualIID(iid, kIidUnknown) || IsEqualIID(iid, kIidSoundBuffer) ||
        IsEqualIID(iid, kIidSoundBuffer8)) {
        return hr(qor_srw_proxy_query_interface(registry, self, &iid,
                                                qor_srw_guest_pointer<uint32_t>(ppv),
                                                &kIidSoundBuffer, &kIidSoundBuffer8, nullptr));
    }
    IDirectSoundBuffer* native = native_of(self);
    if (native == nullptr) return hr(E_INVALIDARG);
    return qor_srw_com_query_untranslated(native, iid, ppv,
                                          "IDirectSoundBuffer::QueryInterface(interface-layout)");
}

uint32_t qor_srw_com_IDirectSoundBuffer8_AddRef(uint32_t self) noexcept {
    return qor_srw_proxy_add_ref(qor_srw_com_IDirectSoundBuffer8_registry(), self);
}

// Count test and release are one step under the release mutex. With two references and an open
// lock, the first thread sees 2 and releases, the second sees 1 and traps. The lock map's mutex is
// taken inside the release mutex, so code holding the former must not ask for the latter.
uint32_t qor_srw_com_IDirectSoundBuffer8_Release(uint32_t self) noexcept {
    QorSRWProxyRegistry* registry = qor_srw_com_IDirectSoundBuffer8_registry();
    std::lock_guard<std::mutex> hold(release_mutex());
    if (qor_srw_proxy_guest_count(registry, self) == 1 && qor_srw_dsound_buffer_locked(self))
        qor_srw_com_fatal_trap("IDirectSoundBuffer::Release(locked)", 0, 0);
    return qor_srw_proxy_release(registry, self);
}

uint32_t qor_srw_com_IDirectSoundBuffer8_GetCaps(uint32_t self, uint32_t caps) noexcept {
    IDirectSoundBuffer* b = native_of(self);
    return b == nullptr ? hr(E_INVALIDARG) : hr(b->GetCaps(qor_srw_guest_pointer<DSBCAPS>(caps)));
}
uint32_t qor_srw_com_IDirectSoundBuffer8_GetCurrentPosition(uint32_t self, uint32_t play,
                                                            uint32_t write) noexcept {
    IDirectSoundBuffer* b = native_of(self);
    return b == nullptr ? hr(E_INVALIDARG)
                        : hr(b->GetCurrentPosition(qor_srw_guest_pointer<DWORD>(play),
                                                   qor_srw_guest_pointer<DWORD>(write)));
}
uint32_t qor_srw_com_IDirectSoundBuffer8_GetFormat(uint32_t self, uint32_t format, uint32_t size,
                                                   uint32_t written) noexcept {
    IDirectSoundBuffer* b = native_of(self);
    return b == nullptr ? hr(E_INVALIDARG)
                        : hr(b->GetFormat(qor_srw_guest_pointer<WAVEFORMATEX>(format), size,
                                          qor_srw_guest_pointer<DWORD>(written)));
}
uint32_t qor_srw_com_IDirectSoundBuffer8_GetVolume(uint32_t self, uint32_t out) noexcept {
    IDirectSoundBuffer* b = native_of(self);
    return b == nullptr ? hr(E_INVALIDARG) : hr(b->GetVolume(qor_srw_guest_pointer<LONG>(out)));
}
uint32_t qor_srw_com_IDirectSoundBuffer8_GetPan(uint32_t self, uint32_t out) noexcept {
    IDirectSoundBuffer* b = native_of(self);
    return b == nullptr ? hr(E_INVALIDARG) : hr(b->GetPan(qor_srw_guest_pointer<LONG>(out)));
}
uint32_t qor_srw_com_IDirectSoundBuffer8_GetFrequency(uint32_t self, uint32_t out) noexcept {
    IDirectSoundBuffer* b = native_of(self);
    return b == nullptr ? hr(E_INVALIDARG) : hr(b->GetFrequency(qor_srw_guest_pointer<DWORD>(out)));
}
uint32_t qor_srw_com_IDirectSoundBuffer8_GetStatus(uint32_t self, uint32_t out) noexcept {
    IDirectSoundBuffer* b = native_of(self);
    return b == nullptr ? hr(E_INVALIDARG) : hr(b->GetStatus(qor_srw_guest_pointer<DWORD>(out)));
}

uint32_t qor_srw_com_IDirectSoundBuffer8_Lock(uint32_t self, uint32_t offset, uint32_t bytes,
                                              uint32_t ptr1, uint32_t bytes1, uint32_t ptr2,
                                              uint32_t bytes2, uint32_t flags) noexcept {
    IDirectSoundBuffer* b = native_of(self);
    if (b == nullptr) return hr(E_INVALIDARG);
    const uint32_t guest_cells[4] = {ptr1, bytes1, ptr2, bytes2};
    const uint64_t start_p1 = ptr1 != 0 ? *qor_srw_guest_pointer<uint32_t>(ptr1) : 0;
    const uint64_t start_p2 = ptr2 != 0 ? *qor_srw_guest_pointer<uint32_t>(ptr2) : 0;
    void* p1 = as_pointer(start_p1);
    void* p2 = as_pointer(start_p2);
    DWORD n1 = bytes1 != 0 ? *qor_srw_guest_pointer<uint32_t>(bytes1) : 0;
    DWORD n2 = bytes2 != 0 ? *qor_srw_guest_pointer<uint32_t>(bytes2) : 0;
    const HRESULT result =
        b->Lock(offset, bytes, ptr1 != 0 ? &p1 : nullptr, bytes1 != 0 ? &n1 : nullptr,
                ptr2 != 0 ? &p2 : nullptr, bytes2 != 0 ? &n2 : nullptr, flags);
    if (bytes1 != 0) *qor_srw_guest_pointer<uint32_t>(bytes1) = n1;
    if (bytes2 != 0) *qor_srw_guest_pointer<uint32_t>(bytes2) = n2;
    const uint64_t got1 = reinterpret_cast<uintptr_t>(p1);
    const uint64_t got2 = reinterpret_cast<uintptr_t>(p2);
    if (FAILED(result)) {
        const struct {
            uint32_t guest;
            uint64_t start, got;
        } outs[2] = {{ptr1, start_p1, got1}, {ptr2, start_p2, got2}};
        for (const auto& o : outs) {
            if (o.guest == 0) continue;
            if (o.got > 0xFFFFFFFFull && o.got != o.start)
                qor_srw_com_fatal_trap("IDirectSoundBuffer::Lock(failed-output)", 0, 0);
            *qor_srw_guest_pointer<uint32_t>(o.guest) = static_cast<uint32_t>(o.got);
        }
        return hr(result);
    }

    std::shared_ptr<Lock> lock;
    bool made = false;
    try {
        lock = std::make_shared<Lock>();
        Region* r = lock->regions;
        if (ptr1 != 0) r[0].native = got1, r[0].bytes = bytes1 != 0 ? n1 : 0;
        if (ptr2 != 0) r[1].native = got2, r[1].bytes = bytes2 != 0 ? n2 : 0;
        if (stage_region(&r[0]) && stage_region(&r[1])) {
            std::lock_guard<std::mutex> hold(lock_map().mutex);
            lock_map().by_buffer[self].push_back(lock);
            made = true;
        }
    } catch (const std::bad_alloc&) {}
    if (!made) {
        lock.reset();
        if (FAILED(b->Unlock(p1, n1, p2, n2)))
            qor_srw_com_fatal_trap("IDirectSoundBuffer::Lock(allocation-cleanup)", 0, 0);
        for (uint32_t guest : guest_cells) {
            if (guest != 0) *qor_srw_guest_pointer<uint32_t>(guest) = 0;
        }
        return hr(E_OUTOFMEMORY);
    }
    if (ptr1 != 0) *qor_srw_guest_pointer<uint32_t>(ptr1) = lock->regions[0].guest;
    if (ptr2 != 0) *qor_srw_guest_pointer<uint32_t>(ptr2) = lock->regions[1].guest;
    return hr(result);
}

uint32_t qor_srw_com_IDirectSoundBuffer8_Play(uint32_t self, uint32_t reserved, uint32_t priority,
                                              uint32_t flags) noexcept {
    IDirectSoundBuffer* b = native_of(self);
    return b == nullptr ? hr(E_INVALIDARG) : hr(b->Play(reserved, priority, flags));
}
uint32_t qor_srw_com_IDirectSoundBuffer8_SetCurrentPosition(uint32_t self,
                                                            uint32_t position) noexcept {
    IDirectSoundBuffer* b = native_of(self);
    return b == nullptr ? hr(E_INVALIDARG) : hr(b->SetCurrentPosition(position));
}
uint32_t qor_srw_com_IDirectSoundBuffer8_SetFormat(uint32_t self, uint32_t format) noexcept {
    IDirectSoundBuffer* b = native_of(self);
    return b == nullptr ? hr(E_INVALIDARG)
                        : hr(b->SetFormat(qor_srw_guest_pointer<const WAVEFORMATEX>(format)));
}
uint32_t qor_srw_com_IDirectSoundBuffer8_SetVolume(uint32_t self, uint32_t volume) noexcept {
    IDirectSoundBuffer* b = native_of(self);
    return b == nullptr ? hr(E_INVALIDARG) : hr(b->SetVolume(static_cast<LONG>(volume)));
}
uint32_t qor_srw_com_IDirectSoundBuffer8_SetPan(uint32_t self, uint32_t pan) noexcept {
    IDirectSoundBuffer* b = native_of(self);
    return b == nullptr ? hr(E_INVALIDARG) : hr(b->SetPan(static_cast<LONG>(pan)));
}
uint32_t qor_srw_com_IDirectSoundBuffer8_SetFrequency(uint32_t self, uint32_t frequency) noexcept {
    IDirectSoundBuffer* b = native_of(self);
    return b == nullptr ? hr(E_INVALIDARG) : hr(b->SetFrequency(frequency));
}
uint32_t qor_srw_com_IDirectSoundBuffer8_Stop(uint32_t self) noexcept {
    IDirectSoundBuffer* b = native_of(self);
    return b == nullptr ? hr(E_INVALIDARG) : hr(b->Stop());
}

uint32_t qor_srw_com_IDirectSoundBuffer8_Unlock(uint32_t self, uint32_t ptr1, uint32_t bytes1,
                                                uint32_t ptr2, uint32_t bytes2) noexcept {
    IDirectSoundBuffer* b = native_of(self);
    if (b == nullptr) return hr(E_INVALIDARG);
    std::lock_guard<std::mutex> hold(lock_map().mutex);
    auto entry = lock_map().by_buffer.find(self);
    if (entry == lock_map().by_buffer.end()) return hr(E_INVALIDARG);
    std::list<std::shared_ptr<Lock>>& locks = entry->second;
    auto found = locks.begin();
    for (; found != locks.end(); ++found) {
        if ((*found)->regions[0].guest == ptr1 && (*found)->regions[1].guest == ptr2) break;
    }
    if (found == locks.end()) return hr(E_INVALIDARG);
    const Region* r = (*found)->regions;
    if (bytes1 > r[0].bytes || bytes2 > r[1].bytes) return hr(E_INVALIDARG);
    const uint32_t counts[2] = {bytes1, bytes2};
    for (int i = 0; i < 2; ++i) {
        if (r[i].staging != nullptr && counts[i] != 0)
            std::memcpy(as_pointer(r[i].native), r[i].staging, counts[i]);
    }
    const HRESULT result =
        b->Unlock(as_pointer(r[0].native), bytes1, as_pointer(r[1].native), bytes2);
    if (SUCCEEDED(result)) {
        locks.erase(found);
        if (locks.empty()) lock_map().by_buffer.erase(entry);
    }
    return hr(result);
}

uint32_t qor_srw_com_IDirectSoundBuffer8_Restore(uint32_t self) noexcept {
    IDirectSoundBuffer* b = native_of(self);
    return b == nullptr ? hr(E_INVALIDARG) : hr(b->Restore());
}

}  // extern "C"
