#pragma once
// The guest handle table's logic, without Windows headers (built natively for the race tests).
// Look-ups take no lock: guest handles are issued in increasing order and never reused, so each
// has a slot of its own in a paged array indexed by (handle - first guest handle), published
// once by a release store and retired by another. Registration and removal serialise on `lock`.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "core/paged_slots.h"

enum QorSRWHandleKind : uint32_t {
    kQorHandleKernel = 0,
    kQorHandleHeap = 1,
    kQorHandleModule = 2,
    kQorHandleWindow = 3,
    kQorHandleGdi = 4,
    kQorHandleEncodedPointer = 6,
    kQorHandleExceptionFilter = 7,
    kQorHandleWideValue = 8,  // exception address or parameter wider than 32 bits
    kQorHandleIcon = 9,
    kQorHandleCursor = 10,
    kQorHandleMenu = 11,
    kQorHandleFind = 12,
    kQorHandleMonitor = 13,
    kQorHandleDeviceNotification = 14,
    kQorHandleNativeWndProc = 15,
    kQorHandleGlobalMemory = 16,
};

constexpr uint32_t kQorSRWFirstGuestHandle = 0x70000000;
constexpr uint32_t kQorSRWGuestHandleEnd = 0x80000000;

// One guest handle's slot. `state` is 0 until the handle is issued and after it is removed, and
// holds the kind with the live bit while it is registered; `native` is written once, before the
// state is published, and never changes, so a reader that saw the state sees its value.
struct QorSRWHandleSlot {
    std::atomic<uint64_t> state{0};
    std::atomic<uint64_t> native{0};

    static constexpr uint64_t live(uint32_t kind) noexcept { return (uint64_t{kind} << 32) | 1; }
};

// 2^28 slots in pages of 4096 (64 KiB): the table grows with the highest handle issued.
class QorSRWHandleSlots : public QorSRWPagedSlots<QorSRWHandleSlot, 28, 12> {
public:
    // Registered handles.
    size_t size() const noexcept { return live_.load(std::memory_order_relaxed); }
    void note_added() noexcept { live_.fetch_add(1, std::memory_order_relaxed); }
    void note_removed() noexcept { live_.fetch_sub(1, std::memory_order_relaxed); }

private:
    std::atomic<size_t> live_{0};
};
static_assert((kQorSRWGuestHandleEnd - kQorSRWFirstGuestHandle) == QorSRWHandleSlots::kCapacity);

class QorSRWHandleTable {
public:
    explicit QorSRWHandleTable(uint32_t first = kQorSRWFirstGuestHandle) : next_handle(first) {}
    QorSRWHandleTable(const QorSRWHandleTable&) = delete;
    QorSRWHandleTable& operator=(const QorSRWHandleTable&) = delete;

    struct Key {
        uint32_t kind;
        uint64_t native;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const noexcept {
            return std::hash<uint64_t>()(k.native * 31 + k.kind);
        }
    };

    std::mutex lock;            // writers only
    QorSRWHandleSlots forward;  // guest handle - first guest handle -> slot
    std::unordered_map<Key, uint32_t, KeyHash> reverse;
    uint32_t next_handle;
};

// The guest handle of {kind, native}, registering it when new; 0 once the guest handles are
// used up. Throws std::bad_alloc when the maps cannot grow.
uint32_t qor_srw_handle_register(QorSRWHandleTable& table, uint64_t native, uint32_t kind);
bool qor_srw_handle_lookup(QorSRWHandleTable& table, uint32_t guest, uint32_t kind,
                           uint64_t* native) noexcept;
bool qor_srw_handle_remove(QorSRWHandleTable& table, uint32_t guest, uint32_t kind) noexcept;
// The guest handle already issued for {kind, native}, or 0; registers nothing.
uint32_t qor_srw_handle_find_guest(QorSRWHandleTable& table, uint64_t native,
                                   uint32_t kind) noexcept;
