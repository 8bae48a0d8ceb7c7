/*
 * Runs each 24-byte guest critical section on a native CRITICAL_SECTION, found through a table
 * indexed by guest address. Enter, leave and spin-count changes look the state up, take its mirror
 * lock, make the native call and copy the native fields to guest memory; an enter that has to wait
 * does so outside that lock, holding a counted reference. Initialise and delete change the table
 * under the registry's writers mutex, and released states go to a free list for reuse. Where both
 * locks are held, writers is taken before the mirror lock. A guest section must be initialised
 * first: entering, leaving or deleting an unknown one ends in the reporter, which does not return.
 */
#include "win32/kernel/critical_sections.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "core/api_bodies.h"
#include "core/guest_memory.h"
#include "core/handle_table.h"
#include "core/low_heap.h"
#include "core/paged_slots.h"
#include "win32/kernel/kernel_handles.h"

namespace {

// Six 32-bit words, the same six that the mirror writes.
constexpr uint32_t kGuestSectionSize = 24;
// The 32-bit debug layout: 4 bytes of type and index, a 4-byte section address, two 4-byte links
// and 16 bytes of counters.
constexpr uint32_t kDebugImageSize = 32;
constexpr DWORD kStatusNoMemory = 0xC0000017;

// One slot per 4-byte granule of guest memory, read without a lock: enter and leave find their
// section with two dependent loads and no atomic read-modify-write. Two live sections cannot
// start in one granule unless their 24 bytes overlap.
using StateSlot = std::atomic<QorSRWCriticalSectionState*>;
using SectionSlots = QorSRWPagedSlots<StateSlot, 30, 10>;

struct CsRegistry {
    std::mutex writers;  // initialise, delete and the free list; readers never take it
    SectionSlots slots;
    // Linked through next_free and used from the head, so the state released last is reused first.
    QorSRWCriticalSectionState* free_states = nullptr;
    // Counts occupied slots: replacing a section that is still registered leaves it unchanged.
    std::atomic<uint64_t> live{0};
};

CsRegistry& registry() {
    static CsRegistry* r = new CsRegistry();  // never destroyed: guest threads outlive exit
    return *r;
}

// While this is null, a failure is raised without being reported first.
std::atomic<QorSRWCsErrorHandler> g_error_handler{nullptr};

// Built on first use. A failed attempt is remembered as well: later calls return null again, and a
// mirror that needs a debug image then fails.
QorSRWLowHeap* qor_srw_win_cs_low_heap() noexcept {
    static QorSRWLowHeap* heap = []() -> QorSRWLowHeap* {
        auto* h = new (std::nothrow) QorSRWLowHeap();
        if (h == nullptr) return nullptr;
        try {
            qor_srw_heap_init(h, 0, 0, false);
        } catch (const std::bad_alloc&) {
            delete h;
            return nullptr;
        }
        return h;
    }();
    return heap;
}

// Addresses 0x1000 to 0x1003 all map to slot 0x400, so the caller must still compare the state's
// guest address. The acquire load pairs with the release store in initialise, which makes the
// state's fields visible along with the pointer.
QorSRWCriticalSectionState* slot_state(uint32_t address) noexcept {
    const StateSlot* slot = registry().slots.find(address >> 2);
    return slot != nullptr ? slot->load(std::memory_order_acquire) : nullptr;
}

// The state registered for `address` with its mirror lock held, or null.
QorSRWCriticalSectionState* lock_registered(uint32_t address) noexcept {
    QorSRWCriticalSectionState* s = slot_state(address);
    while (s != nullptr) {
        s->mirror_lock.lock();
        // Checked under the lock because, since the slot was read, the state may have been deleted
        // and reused for another address.
        if (s->live && s->guest == address) return s;
        s->mirror_lock.unlock();
        // Deleted, replaced or another address's: the slot tells which.
        QorSRWCriticalSectionState* again = slot_state(address);
        // The slot still names the state just rejected, so another round would not help. This is
        // the result for 0x1002 when the registered section starts at 0x1000.
        if (again == s) return nullptr;
        s = again;
    }
    return nullptr;
}

// The caller owns the result until it is registered or handed to keep_state. Null means that the
// free list was empty and the allocation failed.
QorSRWCriticalSectionState* take_state() noexcept {
    CsRegistry& r = registry();
    {
        std::lock_guard<std::mutex> guard(r.writers);
        if (QorSRWCriticalSectionState* s = r.free_states) {
            r.free_states = s->next_free;
            s->next_free = nullptr;
            return s;
        }
    }
    return new (std::nothrow) QorSRWCriticalSectionState();
}

// Keeps the last error across the clean-up, because a failed initialise passes through here and
// its error must still reach the guest. The release comes before the push, so a state on the free
// list holds no native section, handle or image.
void keep_state(QorSRWCriticalSectionState* s) noexcept {
    const DWORD error = GetLastError();
    s->release();
    CsRegistry& r = registry();
    {
        std::lock_guard<std::mutex> guard(r.writers);
        s->next_free = r.free_states;
        r.free_states = s;
    }
    SetLastError(error);
}

// The acquire-release order makes the work of the threads that left earlier visible to the last
// one before it deletes the native section.
void unref(QorSRWCriticalSectionState* s) noexcept {
    if (s->references.fetch_sub(1, std::memory_order_acq_rel) == 1) keep_state(s);
}

// No longer registered: later look-ups miss it, and the last reference releases it.
void retire(QorSRWCriticalSectionState* s) noexcept {
    {
        // Waits for an enter or leave running under this lock, since those hold no reference of
        // their own. Once live is false no new one can start, so the registry's reference can go.
        std::lock_guard<QorSRWMirrorLock> mirror(s->mirror_lock);
        s->live = false;
    }
    unref(s);
}

// Keeps the low 32 bits, so a pointer survives only if it lies below 4 GiB.
uint32_t low32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

void refresh_debug_image(unsigned char* image, const unsigned char* native, uint32_t guest) {
    // The native RTL_CRITICAL_SECTION_DEBUG: 8-byte pointers, the counters from offset 32.
    unsigned char fresh[kDebugImageSize];
    // Both links point at the image's own list field, which reads as an empty list: an image at
    // 0x10000 gets 0x10008 twice. The native links are 64-bit and would not fit.
    const uint32_t list = low32(image) + 8;
    std::memcpy(fresh + 0, native + 0, 4);     // Type, CreatorBackTraceIndex
    std::memcpy(fresh + 4, &guest, 4);         // CriticalSection
    std::memcpy(fresh + 8, &list, 4);          // ProcessLocksList.Flink
    std::memcpy(fresh + 12, &list, 4);         // ProcessLocksList.Blink
    std::memcpy(fresh + 16, native + 32, 16);  // EntryCount .. SpareWORD
    // Written only when it changed: images of different sections share cache lines, and
    // threads on different sections should not write to one.
    if (std::memcmp(image, fresh, kDebugImageSize) != 0) std::memcpy(image, fresh, kDebugImageSize);
}

// Leave and the spin count never block, so they run under the mirror lock.
template <typename Operation>
uint32_t under_mirror(const char* name, uint32_t section, Operation operation) noexcept {
    // The reporter does not return, so the state is known to exist after the null check.
    QorSRWCriticalSectionState* s = lock_registered(section);
    if (s == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        qor_srw_win_cs_report_unknown(name, section);
    }
    const uint32_t result = operation(&s->native);
    const bool mirrored = qor_srw_win_cs_mirror(*s);
    s->mirror_lock.unlock();
    // Reported only after the unlock: the reporter never comes back, and the lock would stay held.
    if (!mirrored) qor_srw_win_cs_report_unknown(name, section);
    return result;
}

}  // namespace

QorSRWCriticalSectionState::~QorSRWCriticalSectionState() { release(); }

// Clears each field as it gives it back, so the destructor can call this again after keep_state
// without returning anything twice.
void QorSRWCriticalSectionState::release() noexcept {
    // A fresh state, or one whose initialisation failed, has no native section to delete.
    if (initialised) DeleteCriticalSection(&native);
    initialised = false;
    std::memset(&native, 0, sizeof native);
    if (guest_semaphore != 0) {
        qor_srw_handle_remove(qor_srw_handle_table(), guest_semaphore, kQorHandleKernel);
    }
    guest_semaphore = 0;
    native_semaphore = nullptr;
    // An image exists only if the low heap was created, so the heap is not null here.
    if (debug_image != nullptr) qor_srw_heap_free(qor_srw_win_cs_low_heap(), debug_image);
    debug_image = nullptr;
}

void qor_srw_win_set_cs_error_handler(QorSRWCsErrorHandler handler) noexcept {
    g_error_handler.store(handler);
}

uint64_t qor_srw_win_cs_live_count() noexcept { return registry().live.load(); }

std::shared_ptr<QorSRWCriticalSectionState> qor_srw_win_cs_find(uint32_t address) noexcept {
    QorSRWCriticalSectionState* s = lock_registered(address);
    if (s == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return {};
    }
    // Taken while the state is live and locked, when the registry's reference still holds the
    // count above zero. A delete from here on leaves the native section in place until the
    // caller's pointer is dropped.
    s->references.fetch_add(1, std::memory_order_relaxed);
    s->mirror_lock.unlock();
    try {
        // With unref as the deleter, the last copy gives up one reference instead of freeing the
        // state.
        return std::shared_ptr<QorSRWCriticalSectionState>(s, unref);
    } catch (const std::bad_alloc&) {
        // The constructor has dropped the reference already.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return {};
    }
}

// The steps that can fail come first and the guest's 24 bytes are written last, so a failure
// leaves those bytes as they were.
bool qor_srw_win_cs_mirror(QorSRWCriticalSectionState& state) noexcept {
    const CRITICAL_SECTION& n = state.native;
    uint32_t debug = 0;
    // Windows marks a section without debug information with -1; the guest gets the 32-bit form of
    // the same mark.
    if (n.DebugInfo == reinterpret_cast<PRTL_CRITICAL_SECTION_DEBUG>(-1)) {
        debug = 0xFFFFFFFF;
    } else if (n.DebugInfo != nullptr) {
        // Allocated once and kept until release, so the guest sees the same debug address in each
        // mirror.
        if (state.debug_image == nullptr) {
            QorSRWLowHeap* heap = qor_srw_win_cs_low_heap();
            state.debug_image =
                heap != nullptr
                    ? static_cast<unsigned char*>(qor_srw_heap_alloc(heap, kDebugImageSize, true))
                    : nullptr;
            if (state.debug_image == nullptr) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return false;
            }
        }
        refresh_debug_image(state.debug_image, reinterpret_cast<const unsigned char*>(n.DebugInfo),
                            state.guest);
        debug = low32(state.debug_image);
    }
    // The native semaphore can appear after initialisation, so it is compared each time, but a
    // handle is registered only when it has changed.
    if (n.LockSemaphore != state.native_semaphore) {
        uint32_t published = 0;
        if (n.LockSemaphore != nullptr) {
            try {
                published = qor_srw_handle_register(qor_srw_handle_table(),
                                                    reinterpret_cast<uint64_t>(n.LockSemaphore),
                                                    kQorHandleKernel);
            } catch (const std::bad_alloc&) {
                published = 0;
            }
            if (published == 0) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return false;
            }
        }
        // The new handle is registered before the old one is removed, so a failed registration
        // leaves the old one published. An equal value is kept, since removing it would drop the
        // handle just registered.
        if (state.guest_semaphore != 0 && state.guest_semaphore != published) {
            qor_srw_handle_remove(qor_srw_handle_table(), state.guest_semaphore, kQorHandleKernel);
        }
        state.guest_semaphore = published;
        state.native_semaphore = n.LockSemaphore;
    }
    // The guest's field order at offsets 0, 4, 8, 12, 16 and 20. The pointer-sized native fields
    // are narrowed to 32 bits.
    const uint32_t words[6] = {debug,
                               static_cast<uint32_t>(n.LockCount),
                               static_cast<uint32_t>(n.RecursionCount),
                               low32(n.OwningThread),
                               state.guest_semaphore,
                               static_cast<uint32_t>(n.SpinCount)};
    std::memcpy(qor_srw_guest_pointer(state.guest), words, kGuestSectionSize);
    return true;
}

bool qor_srw_win_cs_initialize(uint32_t address, uint32_t spin_count, bool plain) noexcept {
    if (address == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    QorSRWCriticalSectionState* state = take_state();
    if (state == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    {
        // A thread that read this state's pointer before it was last deleted may look at it.
        std::lock_guard<QorSRWMirrorLock> mirror(state->mirror_lock);
        state->guest = address;
        if (plain) {
            InitializeCriticalSection(&state->native);
            state->initialised = true;
        } else {
            state->initialised =
                InitializeCriticalSectionAndSpinCount(&state->native, spin_count) != FALSE;
        }
    }
    // The native call has set the last error, and keep_state preserves it for the caller.
    if (!state->initialised) {
        keep_state(state);
        return false;
    }

    CsRegistry& r = registry();
    QorSRWCriticalSectionState* replaced = nullptr;
    {
        std::unique_lock<std::mutex> guard(r.writers);
        bool mirrored;
        {
            std::lock_guard<QorSRWMirrorLock> mirror(state->mirror_lock);
            mirrored = qor_srw_win_cs_mirror(*state);
            // Set before the slot is stored, so a thread that finds the state through the slot
            // does not reject it as deleted.
            state->live = mirrored;
        }
        StateSlot* slot = mirrored ? r.slots.make(address >> 2) : nullptr;
        if (slot == nullptr) {
            if (mirrored) {
                std::lock_guard<QorSRWMirrorLock> mirror(state->mirror_lock);
                // The state was never published, so it must stop answering for the address before
                // it returns to the free list.
                state->live = false;
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            }
            // keep_state locks writers itself, and a std::mutex cannot be locked twice by one
            // thread.
            guard.unlock();
            keep_state(state);
            return false;
        }
        state->references.store(1, std::memory_order_relaxed);
        // Initialised again without a delete (or a section overlapping one still live): the new
        // section replaces the old one.
        replaced = slot->load(std::memory_order_relaxed);
        slot->store(state, std::memory_order_release);
        if (replaced == nullptr) r.live.fetch_add(1);
    }
    // Done after writers is released, because dropping the last reference leads to keep_state,
    // which takes that mutex.
    if (replaced != nullptr) retire(replaced);
    return true;
}

// Also the end of a failed mirror or a failed plain initialise. The error is read first and
// restored after the handler, which may change it. ExitProcess keeps the promise not to return if
// the exception is handled by continuing.
void qor_srw_win_cs_report_unknown(const char* operation, uint32_t address) noexcept {
    const DWORD error = GetLastError();
    if (QorSRWCsErrorHandler handler = g_error_handler.load()) {
        handler(operation, address, error, qor_srw_win_cs_live_count());
    }
    SetLastError(error);
    RaiseException(kStatusNoMemory, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    ExitProcess(kStatusNoMemory);
}

extern "C" {

uint32_t qor_srw_body_InitializeCriticalSection(uint32_t section) noexcept {
    // This call has no result in which the guest could see a failure, so a failure is raised; the
    // spin-count variant returns FALSE instead.
    if (!qor_srw_win_cs_initialize(section, 0, true)) {
        qor_srw_win_cs_report_unknown("InitializeCriticalSection", section);
    }
    return 0;
}

uint32_t qor_srw_body_InitializeCriticalSectionAndSpinCount(uint32_t section,
                                                            uint32_t spin) noexcept {
    return qor_srw_win_cs_initialize(section, spin, false) ? TRUE : FALSE;
}

uint32_t qor_srw_body_EnterCriticalSection(uint32_t section) noexcept {
    QorSRWCriticalSectionState* s = lock_registered(section);
    if (s == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        qor_srw_win_cs_report_unknown("EnterCriticalSection", section);
    }
    bool mirrored;
    // The try never blocks, so it may run under the mirror lock.
    if (TryEnterCriticalSection(&s->native)) {
        mirrored = qor_srw_win_cs_mirror(*s);
        s->mirror_lock.unlock();
    } else {
        // Owned elsewhere: wait holding no runtime lock, with a reference that keeps the native
        // section from a concurrent delete.
        s->references.fetch_add(1, std::memory_order_relaxed);
        s->mirror_lock.unlock();
        // The owner needs the mirror lock to leave, so waiting here with it held would deadlock.
        EnterCriticalSection(&s->native);
        {
            std::lock_guard<QorSRWMirrorLock> mirror(s->mirror_lock);
            mirrored = qor_srw_win_cs_mirror(*s);
        }
        // If the section was deleted during the wait, this may be the last reference, and this
        // thread then releases the native section.
        unref(s);
    }
    if (!mirrored) qor_srw_win_cs_report_unknown("EnterCriticalSection", section);
    return 0;
}

uint32_t qor_srw_body_LeaveCriticalSection(uint32_t section) noexcept {
    return under_mirror("LeaveCriticalSection", section, [](CRITICAL_SECTION* native) {
        LeaveCriticalSection(native);
        return 0u;
    });
}

uint32_t qor_srw_body_SetCriticalSectionSpinCount(uint32_t section, uint32_t spin) noexcept {
    return under_mirror("SetCriticalSectionSpinCount", section, [spin](CRITICAL_SECTION* native) {
        return static_cast<uint32_t>(SetCriticalSectionSpinCount(native, spin));
    });
}

uint32_t qor_srw_body_DeleteCriticalSection(uint32_t section) noexcept {
    CsRegistry& r = registry();
    QorSRWCriticalSectionState* state = nullptr;
    r.writers.lock();
    StateSlot* slot = r.slots.existing(section >> 2);
    if (slot != nullptr) state = slot->load(std::memory_order_relaxed);
    // Only the exact start address deletes a section; another address in the same 4-byte granule
    // is reported as unknown.
    if (state == nullptr || state->guest != section) {
        // Unlocked by hand because the reporter does not return and no guard's destructor would
        // run.
        r.writers.unlock();
        SetLastError(ERROR_INVALID_PARAMETER);
        qor_srw_win_cs_report_unknown("DeleteCriticalSection", section);
    }
    // Cleared before the state is retired, so a look-up that finds the state dead and reads the
    // slot again does not get it back.
    slot->store(nullptr, std::memory_order_release);
    r.live.fetch_sub(1);
    r.writers.unlock();
    // The native section goes when no operation still holds the state.
    retire(state);
    std::memset(qor_srw_guest_pointer(section), 0, kGuestSectionSize);
    return 0;
}

}  // extern "C"
