#include "win32/kernel/critical_sections.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "core/guest_memory.h"
#include "core/handle_table.h"
#include "core/low_heap.h"
#include "win32/kernel/kernel_bodies.h"
#include "win32/kernel/kernel_handles.h"

namespace {

constexpr uint32_t kShardCount = 64;
constexpr uint32_t kGuestSectionSize = 24;
constexpr uint32_t kDebugImageSize = 32;
constexpr DWORD kStatusNoMemory = 0xC0000017;

// A reader-writer lock of one atomic word: readers add one, a writer sets the top bit and
// waits for the readers to leave. Readers hold it only for a lookup and a non-blocking native
// call, and writers (initialise, delete) are rare, so a reader costs one atomic add and one
// atomic subtract, several times less than a slim lock here.
class ShardLock {
public:
    void lock_shared() noexcept {
        while ((state_.fetch_add(1, std::memory_order_acquire) & kWriter) != 0) {
            state_.fetch_sub(1, std::memory_order_relaxed);
            while ((state_.load(std::memory_order_relaxed) & kWriter) != 0) YieldProcessor();
        }
    }
    void unlock_shared() noexcept { state_.fetch_sub(1, std::memory_order_release); }
    void lock() noexcept {
        while ((state_.fetch_or(kWriter, std::memory_order_acquire) & kWriter) != 0) SwitchToThread();
        while ((state_.load(std::memory_order_acquire) & ~kWriter) != 0) YieldProcessor();
    }
    void unlock() noexcept { state_.fetch_and(~kWriter, std::memory_order_release); }

private:
    static constexpr uint32_t kWriter = 0x80000000u;
    std::atomic<uint32_t> state_{0};
};

struct alignas(64) QorSRWCriticalSectionShard {
    ShardLock lock;
    std::unordered_map<uint32_t, std::shared_ptr<QorSRWCriticalSectionState>> states;
    QorSRWCriticalSectionShard() {
        states.max_load_factor(1.0f);
        states.rehash(8);
    }
};

struct CsRegistry {
    QorSRWCriticalSectionShard shards[kShardCount];
    std::atomic<uint64_t> live{0};
};

CsRegistry& qor_srw_win_cs_shards() {
    static CsRegistry registry;
    return registry;
}

QorSRWCriticalSectionShard& shard_of(uint32_t address) {
    return qor_srw_win_cs_shards().shards[(address >> 4) & (kShardCount - 1)];
}

std::atomic<QorSRWCsErrorHandler> g_error_handler{nullptr};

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

struct SharedGuard {
    ShardLock& lock;
    explicit SharedGuard(ShardLock& l) : lock(l) { lock.lock_shared(); }
    ~SharedGuard() { lock.unlock_shared(); }
};

struct ExclusiveGuard {
    ShardLock& lock;
    explicit ExclusiveGuard(ShardLock& l) : lock(l) { lock.lock(); }
    ~ExclusiveGuard() { lock.unlock(); }
};

uint32_t low32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

void refresh_debug_image(unsigned char* image, const unsigned char* native, uint32_t guest) {
    // The native RTL_CRITICAL_SECTION_DEBUG: 8-byte pointers, the counters from offset 32.
    unsigned char fresh[kDebugImageSize];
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

// Leave and the spin count never block, so they run with the shard held.
template <typename Operation>
uint32_t under_mirror(const char* name, uint32_t section, Operation operation) noexcept {
    QorSRWCriticalSectionShard& shard = shard_of(section);
    bool known = false, mirrored = false;
    uint32_t result = 0;
    {
        SharedGuard guard(shard.lock);
        auto it = shard.states.find(section);
        if (it != shard.states.end()) {
            known = true;
            QorSRWCriticalSectionState& s = *it->second;
            QorSRWFastMutexHold mirror(s.mirror_lock);
            result = operation(&s.native);
            mirrored = qor_srw_win_cs_mirror(s);
        }
    }
    if (!known) {
        SetLastError(ERROR_INVALID_PARAMETER);
        qor_srw_win_cs_report_unknown(name, section);
    }
    if (!mirrored) qor_srw_win_cs_report_unknown(name, section);
    return result;
}

}  // namespace

QorSRWCriticalSectionState::~QorSRWCriticalSectionState() {
    if (initialised) DeleteCriticalSection(&native);
    if (guest_semaphore != 0) {
        qor_srw_handle_remove(qor_srw_handle_table(), guest_semaphore, kQorHandleKernel);
    }
    if (debug_image != nullptr) qor_srw_heap_free(qor_srw_win_cs_low_heap(), debug_image);
}

void qor_srw_win_set_cs_error_handler(QorSRWCsErrorHandler handler) noexcept {
    g_error_handler.store(handler);
}

uint64_t qor_srw_win_cs_live_count() noexcept { return qor_srw_win_cs_shards().live.load(); }

std::shared_ptr<QorSRWCriticalSectionState> qor_srw_win_cs_find(uint32_t address) noexcept {
    QorSRWCriticalSectionShard& shard = shard_of(address);
    {
        SharedGuard guard(shard.lock);
        auto it = shard.states.find(address);
        if (it != shard.states.end()) return it->second;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return {};
}

bool qor_srw_win_cs_mirror(QorSRWCriticalSectionState& state) noexcept {
    const CRITICAL_SECTION& n = state.native;
    uint32_t debug = 0;
    if (n.DebugInfo == reinterpret_cast<PRTL_CRITICAL_SECTION_DEBUG>(-1)) {
        debug = 0xFFFFFFFF;
    } else if (n.DebugInfo != nullptr) {
        if (state.debug_image == nullptr) {
            QorSRWLowHeap* heap = qor_srw_win_cs_low_heap();
            state.debug_image = heap != nullptr ? static_cast<unsigned char*>(
                                                      qor_srw_heap_alloc(heap, kDebugImageSize, true))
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
        if (state.guest_semaphore != 0 && state.guest_semaphore != published) {
            qor_srw_handle_remove(qor_srw_handle_table(), state.guest_semaphore, kQorHandleKernel);
        }
        state.guest_semaphore = published;
        state.native_semaphore = n.LockSemaphore;
    }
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
    std::shared_ptr<QorSRWCriticalSectionState> state;
    try {
        state = std::make_shared<QorSRWCriticalSectionState>();
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    state->guest = address;
    if (plain) {
        InitializeCriticalSection(&state->native);
    } else if (!InitializeCriticalSectionAndSpinCount(&state->native, spin_count)) {
        return false;
    }
    state->initialised = true;

    std::shared_ptr<QorSRWCriticalSectionState> replaced;
    QorSRWCriticalSectionShard& shard = shard_of(address);
    {
        ExclusiveGuard guard(shard.lock);
        bool mirrored;
        {
            QorSRWFastMutexHold mirror(state->mirror_lock);
            mirrored = qor_srw_win_cs_mirror(*state);
        }
        if (!mirrored) return false;  // the state goes with its last reference, after the lock
        try {
            auto [it, inserted] = shard.states.try_emplace(address, state);
            if (inserted) {
                qor_srw_win_cs_shards().live.fetch_add(1);
            } else {
                // Initialised again without a delete: the new section replaces the old one.
                replaced = std::move(it->second);
                it->second = state;
            }
        } catch (const std::bad_alloc&) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
    }
    return true;
}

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
    QorSRWCriticalSectionShard& shard = shard_of(section);
    std::shared_ptr<QorSRWCriticalSectionState> state;
    bool known = false, mirrored = false;
    {
        SharedGuard guard(shard.lock);
        auto it = shard.states.find(section);
        if (it != shard.states.end()) {
            known = true;
            QorSRWCriticalSectionState& s = *it->second;
            // Uncontended: entered without blocking, so the shard may stay held and the state
            // needs no reference of its own.
            if (TryEnterCriticalSection(&s.native)) {
                QorSRWFastMutexHold mirror(s.mirror_lock);
                mirrored = qor_srw_win_cs_mirror(s);
            } else {
                state = it->second;
            }
        }
    }
    if (!known) {
        SetLastError(ERROR_INVALID_PARAMETER);
        qor_srw_win_cs_report_unknown("EnterCriticalSection", section);
    }
    if (state) {
        // Entered before the mirror lock is taken: a thread blocked here holds no runtime lock.
        EnterCriticalSection(&state->native);
        QorSRWFastMutexHold mirror(state->mirror_lock);
        mirrored = qor_srw_win_cs_mirror(*state);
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
    std::shared_ptr<QorSRWCriticalSectionState> state;
    QorSRWCriticalSectionShard& shard = shard_of(section);
    shard.lock.lock();
    auto it = shard.states.find(section);
    if (it == shard.states.end()) {
        shard.lock.unlock();
        SetLastError(ERROR_INVALID_PARAMETER);
        qor_srw_win_cs_report_unknown("DeleteCriticalSection", section);
    }
    state = std::move(it->second);
    shard.states.erase(it);
    qor_srw_win_cs_shards().live.fetch_sub(1);
    shard.lock.unlock();
    // The native section goes when no operation still holds the state.
    state.reset();
    std::memset(qor_srw_guest_pointer(section), 0, kGuestSectionSize);
    return 0;
}

}  // extern "C"
