#pragma once
// 32-bit guest handles for native handles and pointers, typed by kind so that a lookup succeeds
// only for the kind its bridge expects. The table itself is in handle_index.h.

#include <windows.h>

#include <cstdint>

#include "core/handle_index.h"

// Releases an exclusively held slim lock on every path.
struct QorSRWExclusiveGuard {
    SRWLOCK* lock;
    bool held;
    explicit QorSRWExclusiveGuard(SRWLOCK* l) : lock(l), held(true) { AcquireSRWLockExclusive(l); }
    ~QorSRWExclusiveGuard();
    QorSRWExclusiveGuard(const QorSRWExclusiveGuard&) = delete;
    QorSRWExclusiveGuard& operator=(const QorSRWExclusiveGuard&) = delete;
};
void qor_srw_win_exclusive_guard_release(QorSRWExclusiveGuard* guard) noexcept;

QorSRWHandleTable& qor_srw_handle_table();
