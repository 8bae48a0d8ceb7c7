#include "core/guest_memory.h"

#include <windows.h>

bool qor_srw_guest_range_ok(uint32_t address, uint64_t size, bool writable) noexcept {
    const uint64_t end = uint64_t{address} + size;
    if (address == 0 || end > 0x100000000ull) return false;
    // The range may straddle several regions; every one must pass.
    uint64_t at = address;
    while (at < end) {
        MEMORY_BASIC_INFORMATION info{};
        if (VirtualQuery(reinterpret_cast<const void*>(at), &info, sizeof info) == 0) return false;
        if (info.State != MEM_COMMIT || (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0)
            return false;
        if (writable) {
            const DWORD low = info.Protect & 0xFF;
            if (low != PAGE_READWRITE && low != PAGE_WRITECOPY && low != PAGE_EXECUTE_READWRITE &&
                low != PAGE_EXECUTE_WRITECOPY) {
                return false;
            }
        }
        const uint64_t region_end = reinterpret_cast<uint64_t>(info.BaseAddress) + info.RegionSize;
        if (region_end <= at) return false;
        at = region_end;
    }
    return true;
}

bool qor_srw_guest_read_iid(uint32_t address, void* iid) noexcept {
    if (!qor_srw_guest_range_ok(address, 16, false)) return false;
    std::memcpy(iid, qor_srw_guest_pointer<const void>(address), 16);
    return true;
}
