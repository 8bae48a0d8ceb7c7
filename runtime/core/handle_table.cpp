/*
 * Provides the one process-wide handle table and the release half of the exclusive lock guard.
 */
#include "core/handle_table.h"

QorSRWExclusiveGuard::~QorSRWExclusiveGuard() { qor_srw_win_exclusive_guard_release(this); }

void qor_srw_win_exclusive_guard_release(QorSRWExclusiveGuard* guard) noexcept {
    if (guard->held) {
        // Clearing the flag lets the destructor run after an early release without unlocking
        // twice.
        guard->held = false;
        ReleaseSRWLockExclusive(guard->lock);
    }
}

QorSRWHandleTable& qor_srw_handle_table() {
    static QorSRWHandleTable table;
    return table;
}

namespace {
// Built at load, before any bridge can run.
struct HandleTableAtLoad {
    HandleTableAtLoad() { qor_srw_handle_table(); }
} g_handle_table_at_load;
}  // namespace
