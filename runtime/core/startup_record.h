#pragma once
// The start-up record a translated executable hands to the runtime, and the guest's main stack
// and thread block the start-up makes from it.

#include <cstddef>
#include <cstdint>

namespace qor_slot {
enum : int {
#define QOR_STARTUP_SLOT(index, name) name = index,
#include "core/startup_slots.h"
#undef QOR_STARTUP_SLOT
    count
};
}  // namespace qor_slot

constexpr int kQorSRWStartupSlotCount = qor_slot::count;

// Host addresses of translated functions (below 4 GiB) or 0, built by the executable's entry.
struct QorSRWStartupRecord {
    uint64_t slots[kQorSRWStartupSlotCount];
};
static_assert(sizeof(QorSRWStartupRecord) == 0xF0);

constexpr uint64_t kQorSRWExecutableBase = 0x400000;
constexpr uint32_t kQorSRWMainStackSize = 0x100000;
constexpr uint32_t kQorSRWMainStackEntryOffset = 0xFF000;  // 4 KiB below the top
constexpr uint32_t kQorSRWTlsTemplateLength = 12;
