#pragma once
// Start-up of a translated executable and the runtime's process exit.

#include <cstddef>
#include <cstdint>

constexpr int kQorSRWStartupSlotCount = 30;

namespace qor_slot {
enum : int {
#define QOR_STARTUP_SLOT(index, name) name = index,
#include "startup_slots.h"
#undef QOR_STARTUP_SLOT
};
}  // namespace qor_slot

// Thirty host addresses of translated functions (below 4 GiB) or 0, built by the executable's
// entry.
struct QorSRWStartupRecord {
    uint64_t slots[kQorSRWStartupSlotCount];
};
static_assert(sizeof(QorSRWStartupRecord) == 0xF0);

// Process exit codes the runtime chooses itself.
enum QorSRWExitCode : unsigned {
    kQorExitGuestReturned = 0,
    kQorExitUnimplemented = 200,
    kQorExitImageBase = 201,
    kQorExitLowMemory = 202,
    kQorExitStackAboveLimit = 203,
    kQorExitThreadBlock = 204,
    kQorExitNoRecord = 205,
    kQorExitSaveData = 206,
    kQorExitRuntimeHighBase = 207,
    kQorExitGameData = 209,
    kQorExitTrapWithoutCallback = 213,
};

constexpr uint64_t kQorSRWExecutableBase = 0x400000;
constexpr uint32_t kQorSRWMainStackSize = 0x100000;
constexpr uint32_t kQorSRWMainStackEntryOffset = 0xFF000;  // 4 KiB below the top
constexpr uint32_t kQorSRWTlsTemplateLength = 12;

extern "C" [[noreturn]] void qor_x64_runtime_main(const QorSRWStartupRecord* record);

// The runtime's own exit from the start-up on.
[[noreturn]] void qor_srw_telemetry_exit_process(unsigned code) noexcept;
