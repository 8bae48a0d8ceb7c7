#pragma once
// The machine as a 32-bit program sees it: nothing at or above the guest's ceiling below 4 GiB.

#include <windows.h>

#include <cstdint>

struct QorSRWGuestMemoryInfo {
    uint32_t base_address, allocation_base, allocation_protect, region_size, state, protect, type;
};
static_assert(sizeof(QorSRWGuestMemoryInfo) == 28);

struct QorSRWGuestSystemInfo {
    uint32_t architecture;  // PROCESSOR_ARCHITECTURE_INTEL and the reserved word
    uint32_t page_size, minimum_address, maximum_address, active_mask, processors;
    uint32_t processor_type, allocation_granularity;
    uint16_t processor_level, processor_revision;
};
static_assert(sizeof(QorSRWGuestSystemInfo) == 36);

// The smaller of the highest application address and 0xFFFFFFFF minus the granularity
// (0xFFFFFFFF when the granularity is 0 or 0xFFFFFFFF).
uint64_t qor_srw_win_guest_ceiling(uint64_t highest_application_address,
                                   uint64_t granularity) noexcept;
uint64_t qor_srw_win_guest_ceiling() noexcept;

// A region as the guest sees it: a free region across the ceiling ends there. false
// (ERROR_ARITHMETIC_OVERFLOW for the caller) when the region cannot be shown in 32 bits.
bool qor_srw_win_guest_memory_info(const MEMORY_BASIC_INFORMATION& native, uint64_t ceiling,
                                   QorSRWGuestMemoryInfo* out) noexcept;

// The 32-bit view of the machine; on more than 32 logical processors only the first 32 are
// shown, as a 64-bit system shows a 32-bit program. false when the machine cannot be shown.
bool qor_srw_win_guest_system_info(const SYSTEM_INFO& native, QorSRWGuestSystemInfo* out) noexcept;
