#pragma once
// The guest's 24-byte CRITICAL_SECTIONs: one native critical section per guest address, run
// natively, its guest-visible fields copied back after every operation.

#include <windows.h>

#include <cstdint>
#include <memory>

#include "core/fast_mutex.h"

// One cache line of its own or more, so that threads on different sections do not share one.
struct alignas(64) QorSRWCriticalSectionState {
    CRITICAL_SECTION native{};
    QorSRWFastMutex mirror_lock;
    uint32_t guest = 0;
    uint32_t guest_semaphore = 0;      // kind-0 guest handle last published, or 0
    HANDLE native_semaphore = nullptr;  // the native LockSemaphore last published
    unsigned char* debug_image = nullptr;
    bool initialised = false;

    QorSRWCriticalSectionState() = default;
    ~QorSRWCriticalSectionState();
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
