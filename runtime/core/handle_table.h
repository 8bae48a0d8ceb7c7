#pragma once
// 32-bit guest handles for native handles and pointers, typed by kind so that a lookup succeeds
// only for the kind its bridge expects.

#include <windows.h>

#include <cstdint>
#include <unordered_map>

#include "address_map.h"
#include "sharded_lock.h"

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

class QorSRWHandleTable {
public:
    explicit QorSRWHandleTable(uint32_t first = kQorSRWFirstGuestHandle) : next_handle(first) {}
    QorSRWHandleTable(const QorSRWHandleTable&) = delete;
    QorSRWHandleTable& operator=(const QorSRWHandleTable&) = delete;

    struct Entry {
        uint32_t kind;
        uint64_t native;
    };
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

    QorSRWShardedLock lock;
    QorSRWAddressMap<Entry> forward;  // guest handle -> entry
    std::unordered_map<Key, uint32_t, KeyHash> reverse;
    uint32_t next_handle;
};

QorSRWHandleTable& qor_srw_handle_table();

// The guest handle of {kind, native}, registering it when new; 0 once the guest handles are
// used up. Throws std::bad_alloc when the maps cannot grow.
uint32_t qor_srw_handle_register(QorSRWHandleTable& table, uint64_t native, uint32_t kind);
bool qor_srw_handle_lookup(QorSRWHandleTable& table, uint32_t guest, uint32_t kind,
                           uint64_t* native) noexcept;
bool qor_srw_handle_remove(QorSRWHandleTable& table, uint32_t guest, uint32_t kind) noexcept;
