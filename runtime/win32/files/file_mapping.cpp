// File mappings for the guest: every view lies below 4 GiB, outside the guest-handle range,
// from the low-memory manager's placeholders or from a search of the free low address space.

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "core/api_bodies.h"
#include "core/guest_memory.h"
#include "core/low_memory.h"
#include "win32/files/file_handles.h"
#include "win32/kernel/kernel_handles.h"

namespace {

// Guest handles are values in this range; a view there would be mistaken for one.
constexpr uint64_t kHandleRangeStart = 0x70000000;
// Exclusive end: a view may start at exactly this address.
constexpr uint64_t kHandleRangeEnd = 0x80000000;

struct Candidate {
    uint64_t base;
    uint64_t length;
};

// The ceiling is the last address a view may occupy, not one past it. With 64 KiB granularity it
// is at most 0xFFFFFFFF - 0x10000 = 0xFFFEFFFF, and lower where the process address space ends
// sooner.
uint64_t view_ceiling(const SYSTEM_INFO& info, uint64_t granularity) {
    const uint64_t highest = reinterpret_cast<uintptr_t>(info.lpMaximumApplicationAddress);
    return std::min<uint64_t>(highest, 0xFFFFFFFFull - granularity);
}

// Free, aligned ranges below the ceiling at least `needed` long, largest first.
std::vector<Candidate> free_candidates(uint64_t needed, uint64_t granularity, uint64_t ceiling) {
    std::vector<Candidate> out;
    auto consider = [&](uint64_t start, uint64_t last) {
        // Rounds up to a multiple of the granularity, as a requested view address must be: with
        // 0x10000, 0x12345 becomes 0x20000. The mask works only for a power of two.
        start = (start + granularity - 1) & ~(granularity - 1);
        // Rounding can carry the start past the end of a small range; the unsigned length below
        // would then wrap to a huge one.
        if (last < start) return;
        if (last - start + 1 >= needed) out.push_back({start, last - start + 1});
    };
    // Starting one granule up keeps address 0 out of the candidates; a null base would let the
    // system choose the place.
    uint64_t address = granularity;
    while (address < ceiling) {
        MEMORY_BASIC_INFORMATION region;
        if (VirtualQuery(reinterpret_cast<void*>(address), &region, sizeof region) == 0) break;
        const uint64_t base = reinterpret_cast<uintptr_t>(region.BaseAddress);
        const uint64_t end = base + region.RegionSize;
        if (region.State == MEM_FREE) {
            const uint64_t start = std::max(address, base);
            const uint64_t last = std::min(end - 1, ceiling);
            // A free range touching the handle range gives up to two candidates. Free space from
            // 0x60000000 to 0x8FFFFFFF becomes 0x60000000 and 0x80000000, each 0x10000000 long.
            if (start < kHandleRangeEnd && last >= kHandleRangeStart) {
                if (start < kHandleRangeStart) consider(start, kHandleRangeStart - 1);
                if (last >= kHandleRangeEnd) consider(kHandleRangeEnd, last);
            } else {
                consider(start, last);
            }
        }
        // The second test guarantees that the walk moves forward or stops.
        if (end > ceiling || end <= address) break;
        address = end;
    }
    // The longest range has the best chance of holding a view whose length is not known yet; the
    // lower base wins a tie.
    std::sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) {
        return a.length != b.length ? a.length > b.length : a.base < b.base;
    });
    return out;
}

enum class Fit { fits, beyond_ceiling, in_handle_range };

// Measures the view as it was really mapped, because a requested size of 0 says nothing about its
// length. The end is one past the last byte, hence the comparison with ceiling + 1.
Fit view_fit(void* view, uint64_t ceiling) {
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(view, &region, sizeof region) == 0) return Fit::beyond_ceiling;
    const uint64_t base = reinterpret_cast<uintptr_t>(view);
    const uint64_t end = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
    if (end > ceiling + 1) return Fit::beyond_ceiling;
    if (base < kHandleRangeEnd && end > kHandleRangeStart) return Fit::in_handle_range;
    return Fit::fits;
}

uint32_t search_and_map(HANDLE mapping, uint32_t access, uint32_t offset_high, uint32_t offset_low,
                        uint32_t size) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const uint64_t granularity =
        info.dwAllocationGranularity != 0 ? info.dwAllocationGranularity : 0x10000;
    const uint64_t ceiling = view_ceiling(info, granularity);
    // Size 0 asks for the whole mapping, so any aligned free range is tried.
    const std::vector<Candidate> candidates =
        free_candidates(size != 0 ? size : 1, granularity, ceiling);
    for (const Candidate& candidate : candidates) {
        void* view = MapViewOfFileEx(mapping, access, offset_high, offset_low, size,
                                     reinterpret_cast<void*>(candidate.base));
        if (view == nullptr) {
            // The range may have been taken since the scan, or be too short for a whole-mapping
            // view. Another error ends the search and stays as the last error.
            if (GetLastError() == ERROR_INVALID_ADDRESS) continue;
            return 0;
        }
        // Kept because the query in view_fit may change the last error before success is reported.
        const DWORD error = GetLastError();
        const Fit fit = view_fit(view, ceiling);
        if (fit == Fit::in_handle_range) {
            // A whole-mapping view ran from a free range into the handle range: try the next.
            UnmapViewOfFile(view);
            continue;
        }
        // Such a view is longer than its candidate, and later candidates are no longer than this
        // one, so the search ends.
        if (fit == Fit::beyond_ceiling) {
            UnmapViewOfFile(view);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        SetLastError(error);
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(view));
    }
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
}

}  // namespace

extern "C" {

uint32_t qor_srw_body_CreateFileMappingA(uint32_t file, uint32_t security, uint32_t protect,
                                         uint32_t size_high, uint32_t size_low,
                                         uint32_t name) noexcept {
    QorSRWGuestSecurityAttributes attributes;
    if (!qor_srw_win_convert_security_attributes(&attributes, security)) return 0;
    std::lock_guard<std::mutex> hold(qor_srw_win_kernel_handle_mutex());
    HANDLE native = INVALID_HANDLE_VALUE;
    // 0xFFFFFFFF is the guest's 32-bit INVALID_HANDLE_VALUE, meaning memory backed by the paging
    // file. It skips the lookup, and native keeps the full-width value.
    if (file != 0xFFFFFFFF && !qor_srw_win_kernel_handle_lookup(file, &native)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    HANDLE mapping = CreateFileMappingA(native, attributes.native, protect, size_high, size_low,
                                        static_cast<const char*>(qor_srw_guest_pointer(name)));
    if (mapping == nullptr) return 0;
    return qor_srw_win_kernel_handle_register(mapping);
}

uint32_t qor_srw_body_MapViewOfFile(uint32_t mapping, uint32_t access, uint32_t offset_high,
                                    uint32_t offset_low, uint32_t size) noexcept {
    HANDLE duplicate = qor_srw_win_file_handle_dup(mapping);
    if (duplicate == nullptr) return 0;
    uint32_t result = 0;
    // The low-memory manager is tried first, but only with a known size. Size 0, or a null result
    // from it, leads to the search.
    void* view = size != 0
                     ? qor_srw_lowmem_map_view(duplicate, access, offset_high, offset_low, size)
                     : nullptr;
    if (view != nullptr) {
        result = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(view));
    } else {
        // The candidate list allocates; an exception leaving this noexcept function would end the
        // process, and the duplicate would not be closed.
        try {
            result = search_and_map(duplicate, access, offset_high, offset_low, size);
        } catch (const std::bad_alloc&) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        }
    }
    // A mapped view keeps the mapping object alive by itself, so the duplicate can go on success
    // as well.
    qor_srw_win_close_handle_keep_error(duplicate);
    return result;
}

uint32_t qor_srw_body_UnmapViewOfFile(uint32_t address) noexcept {
    if (address == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return qor_srw_lowmem_unmap_view(qor_srw_guest_pointer(address)) ? 1 : 0;
}

}  // extern "C"
