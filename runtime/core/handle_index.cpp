#include "core/handle_index.h"

#include <new>

uint32_t qor_srw_handle_register(QorSRWHandleTable& table, uint64_t native, uint32_t kind) {
    std::lock_guard<std::mutex> hold(table.lock);
    const QorSRWHandleTable::Key key{kind, native};
    auto existing = table.reverse.find(key);
    if (existing != table.reverse.end()) return existing->second;
    const uint32_t guest = table.next_handle;
    if (guest >= kQorSRWGuestHandleEnd || guest < kQorSRWFirstGuestHandle) return 0;
    QorSRWHandleSlot* slot = table.forward.make(guest - kQorSRWFirstGuestHandle);
    if (slot == nullptr) throw std::bad_alloc();
    table.reverse.emplace(key, guest);
    // Readers see the value with the state, or the slot still unissued.
    slot->native.store(native, std::memory_order_relaxed);
    slot->state.store(QorSRWHandleSlot::live(kind), std::memory_order_release);
    table.forward.note_added();
    ++table.next_handle;
    return guest;
}

bool qor_srw_handle_lookup(QorSRWHandleTable& table, uint32_t guest, uint32_t kind,
                           uint64_t* native) noexcept {
    // Below the first handle the difference wraps past the capacity, so one range check does.
    const QorSRWHandleSlot* slot = table.forward.find(guest - kQorSRWFirstGuestHandle);
    if (slot == nullptr) return false;
    if (slot->state.load(std::memory_order_acquire) != QorSRWHandleSlot::live(kind)) return false;
    *native = slot->native.load(std::memory_order_relaxed);
    return true;
}

bool qor_srw_handle_remove(QorSRWHandleTable& table, uint32_t guest, uint32_t kind) noexcept {
    std::lock_guard<std::mutex> hold(table.lock);
    QorSRWHandleSlot* slot = table.forward.existing(guest - kQorSRWFirstGuestHandle);
    if (slot == nullptr) return false;
    if (slot->state.load(std::memory_order_relaxed) != QorSRWHandleSlot::live(kind)) return false;
    table.reverse.erase(QorSRWHandleTable::Key{kind, slot->native.load(std::memory_order_relaxed)});
    // The value stays: a reader that saw the live state a moment ago still reads the old entry.
    slot->state.store(0, std::memory_order_release);
    table.forward.note_removed();
    return true;
}

uint32_t qor_srw_handle_find_guest(QorSRWHandleTable& table, uint64_t native,
                                   uint32_t kind) noexcept {
    std::lock_guard<std::mutex> hold(table.lock);
    const auto found = table.reverse.find(QorSRWHandleTable::Key{kind, native});
    return found == table.reverse.end() ? 0 : found->second;
}
