// VirtualQuery, GetSystemInfo and GetLogicalProcessorInformation in 32-bit terms.
#include "win32/kernel/system_info.h"

#include <bit>
#include <cstring>
#include <vector>

#include "core/api_bodies.h"
#include "core/guest_memory.h"
#include "core/last_error.h"
#include "win32/kernel/kernel_handles.h"
#include "win32/kernel/thread_bridge.h"

namespace {

// The native record has an 8-byte mask, a 4-byte relationship, 4 bytes of padding and a 16-byte
// union. The guest's mask takes 4 bytes and needs no padding, so 4 + 4 + 16 gives 24.
constexpr uint32_t kGuestProcessorRecord = 24;
constexpr uint32_t kNativeProcessorRecord = 32;
static_assert(sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION) == kNativeProcessorRecord);

}  // namespace

// Gives the highest address the guest may be told about: the system's own limit or one granule
// below the 4 GiB top, whichever is lower. With granularity 0x10000 the top is 0xFFFEFFFF. The two
// special granularities would give no useful top, so they fall back to 0xFFFFFFFF.
uint64_t qor_srw_win_guest_ceiling(uint64_t highest, uint64_t granularity) noexcept {
    const uint64_t top = (granularity == 0 || granularity == 0xFFFFFFFFull)
                             ? 0xFFFFFFFFull
                             : 0xFFFFFFFFull - granularity;
    return highest < top ? highest : top;
}

uint64_t qor_srw_win_guest_ceiling() noexcept {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return qor_srw_win_guest_ceiling(reinterpret_cast<uintptr_t>(si.lpMaximumApplicationAddress),
                                     si.dwAllocationGranularity);
}

bool qor_srw_win_guest_memory_info(const MEMORY_BASIC_INFORMATION& native, uint64_t ceiling,
                                   QorSRWGuestMemoryInfo* out) noexcept {
    const auto base = reinterpret_cast<uint64_t>(native.BaseAddress);
    const auto allocation = reinterpret_cast<uint64_t>(native.AllocationBase);
    uint64_t size = native.RegionSize;
    if (native.State == MEM_FREE && base <= ceiling && base + size > ceiling + 1) {
        size = ceiling + 1 - base;
    }
    if (base > ceiling || allocation > ceiling || size > 0xFFFFFFFFull ||
        base + size > ceiling + 1) {
        return false;
    }
    *out = {static_cast<uint32_t>(base),
            static_cast<uint32_t>(allocation),
            native.AllocationProtect,
            static_cast<uint32_t>(size),
            native.State,
            native.Protect,
            native.Type};
    return true;
}

bool qor_srw_win_guest_system_info(const SYSTEM_INFO& native, QorSRWGuestSystemInfo* out) noexcept {
    // The guest's mask has 32 bits, so processors above the first 32 are dropped.
    const auto mask = static_cast<uint64_t>(native.dwActiveProcessorMask) & 0xFFFFFFFFull;
    const auto minimum = reinterpret_cast<uint64_t>(native.lpMinimumApplicationAddress);
    if (native.wProcessorArchitecture != PROCESSOR_ARCHITECTURE_AMD64 || minimum > 0xFFFFFFFFull ||
        native.dwAllocationGranularity == 0) {
        return false;
    }
    // Above 32 processors the count follows the shortened mask, so that both fields agree: 48
    // processors with a full mask are reported as 32.
    const uint32_t processors = native.dwNumberOfProcessors > 32
                                    ? static_cast<uint32_t>(std::popcount(mask))
                                    : native.dwNumberOfProcessors;
    // 0 is the x86 architecture code, which the guest sees although the host must be AMD64 to get
    // this far.
    out->architecture = 0;
    out->page_size = native.dwPageSize;
    out->minimum_address = static_cast<uint32_t>(minimum);
    out->maximum_address = 0xFFFFFFFFu - native.dwAllocationGranularity;
    out->active_mask = static_cast<uint32_t>(mask);
    out->processors = processors;
    out->processor_type = PROCESSOR_INTEL_PENTIUM;
    out->allocation_granularity = native.dwAllocationGranularity;
    out->processor_level = native.wProcessorLevel;
    out->processor_revision = native.wProcessorRevision;
    return true;
}

extern "C" {

uint32_t qor_srw_body_VirtualQuery(uint32_t address, uint32_t buffer, uint32_t length) noexcept {
    if (length < sizeof(QorSRWGuestMemoryInfo)) {
        SetLastError(ERROR_BAD_LENGTH);
        return 0;
    }
    if (buffer == 0) {
        SetLastError(ERROR_NOACCESS);
        return 0;
    }
    const uint64_t ceiling = qor_srw_win_guest_ceiling();
    if (address > ceiling) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    MEMORY_BASIC_INFORMATION native;
    if (VirtualQuery(qor_srw_guest_pointer(address), &native, sizeof native) == 0) return 0;
    QorSRWGuestMemoryInfo info;
    if (!qor_srw_win_guest_memory_info(native, ceiling, &info)) {
        SetLastError(ERROR_ARITHMETIC_OVERFLOW);
        return 0;
    }
    std::memcpy(qor_srw_guest_pointer(buffer), &info, sizeof info);
    return sizeof info;
}

uint32_t qor_srw_body_GetSystemInfo(uint32_t info) noexcept {
    QorSRWLastErrorKeeper keep;
    SYSTEM_INFO native;
    GetSystemInfo(&native);
    QorSRWGuestSystemInfo guest;
    if (!qor_srw_win_guest_system_info(native, &guest)) qor_srw_win_raise_not_supported();
    std::memcpy(qor_srw_guest_pointer(info), &guest, sizeof guest);
    return 0;
}

uint32_t qor_srw_body_GetLogicalProcessorInformation(uint32_t buffer, uint32_t length) noexcept {
    if (length == 0) {
        SetLastError(ERROR_NOACCESS);
        return 0;
    }
    auto* guest_length = static_cast<uint32_t*>(qor_srw_guest_pointer(length));
    const uint32_t guest_capacity = *guest_length;
    const DWORD entry_error = GetLastError();
    DWORD native_size = 0;
    if (GetLogicalProcessorInformation(nullptr, &native_size) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || native_size % kNativeProcessorRecord != 0) {
        return 0;
    }
    const uint32_t guest_size = native_size / kNativeProcessorRecord * kGuestProcessorRecord;
    *guest_length = guest_size;
    if (buffer == 0 || guest_size > guest_capacity) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> records;
    try {
        records.resize(native_size / kNativeProcessorRecord);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    DWORD returned = native_size;
    SetLastError(entry_error);
    if (!GetLogicalProcessorInformation(records.data(), &returned)) {
        *guest_length = returned / kNativeProcessorRecord * kGuestProcessorRecord;
        return 0;
    }
    if (returned % kNativeProcessorRecord != 0 || returned > native_size) {
        SetLastError(ERROR_BAD_LENGTH);
        return 0;
    }
    const uint32_t count = returned / kNativeProcessorRecord;
    *guest_length = count * kGuestProcessorRecord;
    if (*guest_length > guest_capacity) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (records[i].ProcessorMask > 0xFFFFFFFFull) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return 0;
        }
    }
    auto* out = static_cast<unsigned char*>(qor_srw_guest_pointer(buffer));
    for (uint32_t i = 0; i < count; ++i) {
        const auto mask = static_cast<uint32_t>(records[i].ProcessorMask);
        const auto relationship = static_cast<uint32_t>(records[i].Relationship);
        unsigned char* record = out + i * kGuestProcessorRecord;
        std::memcpy(record, &mask, 4);
        std::memcpy(record + 4, &relationship, 4);
        std::memcpy(record + 8, reinterpret_cast<const unsigned char*>(&records[i]) + 16, 16);
    }
    return 1;
}

}  // extern "C"
