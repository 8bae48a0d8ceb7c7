#pragma once
// A reader-writer lock for tables that are read on every bridged call and written rarely:
// readers take one of several slim locks (their own cache line, chosen per thread), writers
// take all of them. Readers on different threads then never write to a shared line.

#include <windows.h>

#include <cstdint>

class QorSRWShardedLock {
public:
    static constexpr uint32_t kShards = 16;

    void lock_shared(uint32_t shard) noexcept { AcquireSRWLockShared(&shards_[shard].lock); }
    void unlock_shared(uint32_t shard) noexcept { ReleaseSRWLockShared(&shards_[shard].lock); }
    void lock() noexcept {
        for (Shard& s : shards_) AcquireSRWLockExclusive(&s.lock);
    }
    void unlock() noexcept {
        for (uint32_t i = kShards; i-- > 0;) ReleaseSRWLockExclusive(&shards_[i].lock);
    }

    // The calling thread's reader shard (thread ids are multiples of four).
    static uint32_t shard() noexcept { return (GetCurrentThreadId() >> 2) % kShards; }

private:
    struct alignas(64) Shard {
        SRWLOCK lock = SRWLOCK_INIT;
    };
    Shard shards_[kShards];
};

// Scoped shared hold of the calling thread's shard.
class QorSRWSharedHold {
public:
    explicit QorSRWSharedHold(QorSRWShardedLock& lock) noexcept
        : lock_(lock), shard_(QorSRWShardedLock::shard()) {
        lock_.lock_shared(shard_);
    }
    ~QorSRWSharedHold() { lock_.unlock_shared(shard_); }
    QorSRWSharedHold(const QorSRWSharedHold&) = delete;
    QorSRWSharedHold& operator=(const QorSRWSharedHold&) = delete;

private:
    QorSRWShardedLock& lock_;
    uint32_t shard_;
};

// Scoped exclusive hold that can be given up early, so that a caller can release the lock
// before it calls out (a native Release) and still have it released on every path.
class QorSRWExclusiveHold {
public:
    explicit QorSRWExclusiveHold(QorSRWShardedLock& lock) noexcept : lock_(lock), held_(true) {
        lock_.lock();
    }
    ~QorSRWExclusiveHold() { release(); }
    void release() noexcept {
        if (held_) {
            held_ = false;
            lock_.unlock();
        }
    }
    QorSRWExclusiveHold(const QorSRWExclusiveHold&) = delete;
    QorSRWExclusiveHold& operator=(const QorSRWExclusiveHold&) = delete;

private:
    QorSRWShardedLock& lock_;
    bool held_;
};
