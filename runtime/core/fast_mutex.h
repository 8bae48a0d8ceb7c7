#pragma once
// A mutex for short critical sections on hot paths: one atomic exchange when uncontended,
// and a wait on the lock word (no spinning) when it is not. The slim reader-writer lock costs
// several times more per acquire on some systems.

#include <windows.h>

#include <atomic>
#include <cstdint>

class QorSRWFastMutex {
public:
    void lock() noexcept {
        uint32_t expected = 0;
        if (state_.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return;
        // 2: held, and someone may be waiting.
        while (state_.exchange(2, std::memory_order_acquire) != 0) {
            uint32_t held = 2;
            WaitOnAddress(&state_, &held, sizeof held, INFINITE);
        }
    }
    void unlock() noexcept {
        if (state_.exchange(0, std::memory_order_release) == 2) WakeByAddressSingle(&state_);
    }

private:
    std::atomic<uint32_t> state_{0};
};

class QorSRWFastMutexHold {
public:
    explicit QorSRWFastMutexHold(QorSRWFastMutex& mutex) noexcept : mutex_(mutex) { mutex_.lock(); }
    ~QorSRWFastMutexHold() { mutex_.unlock(); }
    QorSRWFastMutexHold(const QorSRWFastMutexHold&) = delete;
    QorSRWFastMutexHold& operator=(const QorSRWFastMutexHold&) = delete;

private:
    QorSRWFastMutex& mutex_;
};
