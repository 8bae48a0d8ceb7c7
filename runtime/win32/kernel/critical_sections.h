#pragma once
// The guest's 24-byte CRITICAL_SECTIONs: one native critical section per guest address, run
// natively, its guest-visible fields copied back after every operation.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>

// The lock of one section's mirror, held for a non-blocking native call and a 24-byte copy.
// Unlocking is a plain store, one atomic operation fewer on each enter and leave. A waiter
// spins a bounded number of times and then sleeps, so that a guest thread of higher priority
// never spins against a holder that was preempted. The unlocker wakes the sleepers it sees; one
// it misses (its read of the count may pass its own store) wakes at its short timeout.
class QorSRWMirrorLock {
public:
    bool try_lock() noexcept {
        uint32_t expected = 0;
        return state_.compare_exchange_strong(expected, 1, std::memory_order_acquire);
    }
    void lock() noexcept {
        if (!try_lock()) lock_slow();
    }
    void unlock() noexcept {
        state_.store(0, std::memory_order_release);
        if (sleepers_.load(std::memory_order_relaxed) != 0) WakeByAddressSingle(&state_);
    }

private:
    void lock_slow() noexcept {
        for (int spin = 0; spin < 256; ++spin) {
            YieldProcessor();
            if (state_.load(std::memory_order_relaxed) == 0 && try_lock()) return;
        }
        sleepers_.fetch_add(1);
        while (!try_lock()) {
            uint32_t held = 1;
            WaitOnAddress(&state_, &held, sizeof held, 1);
        }
        sleepers_.fetch_sub(1);
    }

    std::atomic<uint32_t> state_{0};
    std::atomic<uint32_t> sleepers_{0};
};

// One cache line of its own or more, so that threads on different sections do not share one.
// The registry never frees a state while the process runs: a deleted one is kept for the next
// initialisation, so a thread that read its pointer from the look-up table before the delete
// still finds a state there, takes its mirror lock and sees that it no longer answers for the
// address.
struct alignas(64) QorSRWCriticalSectionState {
    CRITICAL_SECTION native{};
    QorSRWMirrorLock mirror_lock;
    uint32_t guest = 0;
    uint32_t guest_semaphore = 0;       // kind-0 guest handle last published, or 0
    HANDLE native_semaphore = nullptr;  // the native LockSemaphore last published
    unsigned char* debug_image = nullptr;
    bool initialised = false;
    // Registered for `guest` (read and written under the mirror lock).
    bool live = false;
    // The registry's reference and those of threads blocked in the native enter; the last one
    // out releases the native section.
    std::atomic<uint32_t> references{0};
    QorSRWCriticalSectionState* next_free = nullptr;

    QorSRWCriticalSectionState() = default;
    ~QorSRWCriticalSectionState();
    // The native section, the guest semaphore handle and the debug image back to their owners.
    void release() noexcept;
    QorSRWCriticalSectionState(const QorSRWCriticalSectionState&) = delete;
    QorSRWCriticalSectionState& operator=(const QorSRWCriticalSectionState&) = delete;
};

using QorSRWCsErrorHandler = void (*)(const char* operation, uint32_t address, uint32_t last_error,
                                      uint64_t live_count);

// Start-up: the reporter of sections the registry does not hold.
void qor_srw_win_set_cs_error_handler(QorSRWCsErrorHandler handler) noexcept;

// Empty with ERROR_INVALID_PARAMETER when the address is not registered.
std::shared_ptr<QorSRWCriticalSectionState> qor_srw_win_cs_find(uint32_t address) noexcept;
bool qor_srw_win_cs_initialize(uint32_t address, uint32_t spin_count, bool plain) noexcept;
// Writes the guest's 24 bytes (and the debug-info image) from the native section; the caller
// holds the state's mirror lock. false with ERROR_NOT_ENOUGH_MEMORY when memory runs out.
bool qor_srw_win_cs_mirror(QorSRWCriticalSectionState& state) noexcept;
[[noreturn]] void qor_srw_win_cs_report_unknown(const char* operation, uint32_t address) noexcept;
uint64_t qor_srw_win_cs_live_count() noexcept;
