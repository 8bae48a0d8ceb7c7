#include "handle_table.h"

#include <new>

QorSRWExclusiveGuard::~QorSRWExclusiveGuard() { qor_srw_win_exclusive_guard_release(this); }

void qor_srw_win_exclusive_guard_release(QorSRWExclusiveGuard* guard) noexcept {
    if (guard->held) {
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

uint32_t qor_srw_handle_register(QorSRWHandleTable& table, uint64_t native, uint32_t kind) {
    QorSRWExclusiveHold hold(table.lock);
    const QorSRWHandleTable::Key key{kind, native};
    auto existing = table.reverse.find(key);
    if (existing != table.reverse.end()) return existing->second;
    if (table.next_handle >= kQorSRWGuestHandleEnd) return 0;
    const uint32_t guest = table.next_handle;
    if (!table.forward.insert(guest, QorSRWHandleTable::Entry{kind, native})) throw std::bad_alloc();
    try {
        table.reverse.emplace(key, guest);
    } catch (...) {
        table.forward.erase(guest);
        throw;
    }
    ++table.next_handle;
    return guest;
}

bool qor_srw_handle_lookup(QorSRWHandleTable& table, uint32_t guest, uint32_t kind,
                           uint64_t* native) noexcept {
    QorSRWSharedHold hold(table.lock);
    const QorSRWHandleTable::Entry* found = table.forward.find(guest);
    if (found == nullptr || found->kind != kind) return false;
    *native = found->native;
    return true;
}

bool qor_srw_handle_remove(QorSRWHandleTable& table, uint32_t guest, uint32_t kind) noexcept {
    QorSRWExclusiveHold hold(table.lock);
    const QorSRWHandleTable::Entry* found = table.forward.find(guest);
    if (found == nullptr || found->kind != kind) return false;
    table.reverse.erase(QorSRWHandleTable::Key{kind, found->native});
    table.forward.erase(guest);
    return true;
}
