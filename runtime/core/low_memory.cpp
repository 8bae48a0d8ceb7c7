#include "core/low_memory.h"

#include <algorithm>
#include <new>

namespace {

constexpr uint64_t kLowStart = 0x8000000;      // 128 MiB: the walk starts here
constexpr uint64_t kCapTop = 0xFFE00000;       // reservations stop below this
constexpr uint64_t kMinCandidate = 0x1000000;  // gaps under 16 MiB are left alone
constexpr uint64_t kTopBlock = 0xFFFF0000;     // last 64 KiB below 4 GiB
// Larger requests are refused before any range is searched.
constexpr uint64_t kMaxAllocation = 0xFFFF0000;
// Guest handles take these values: guest memory never does, so that a handle (a moveable
// global block, say) can never be mistaken for a pointer.
constexpr uint64_t kHandleRangeStart = 0x70000000;
constexpr uint64_t kHandleRangeEnd = 0x80000000;

// Both ranges are half-open. A block at 0x6FFF0000 of 0x10000 bytes ends exactly at 0x70000000 and
// does not overlap; with 0x20000 bytes it does.
bool overlaps_handle_range(uint64_t base, uint64_t size) {
    return base < kHandleRangeEnd && base + size > kHandleRangeStart;
}

// Works by remainder, so unit need not be a power of two, but it must not be zero.
uint64_t round_down(uint64_t value, uint64_t unit) { return value - value % unit; }

// value rounded up to a multiple of unit; false on overflow.
bool round_up(uint64_t value, uint64_t unit, uint64_t* out) {
    // With value 0x12345 and unit 0x10000, rest is 0x2345, add is 0xDCBB and the result is
    // 0x20000. An exact multiple, zero included, is returned unchanged.
    uint64_t rest = value % unit;
    if (rest == 0) {
        *out = value;
        return true;
    }
    uint64_t add = unit - rest;
    // Tested before the addition, which would otherwise wrap to a small number and look like a
    // valid result.
    if (value > UINT64_MAX - add) return false;
    *out = value + add;
    return true;
}

void* as_pointer(uint64_t address) { return reinterpret_cast<void*>(address); }
uint64_t as_address(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

// Turns FILE_MAP access bits into the page protection that map_view3 takes. Write wins over copy,
// and with neither bit set the view is read-only.
ULONG view_protection(uint32_t desired_access) {
    // FILE_MAP_ALL_ACCESS carries the copy bit too; it still means a writable shared view.
    bool write = (desired_access & FILE_MAP_WRITE) != 0;
    bool copy = !write && (desired_access & FILE_MAP_COPY) != 0;
    bool execute = (desired_access & FILE_MAP_EXECUTE) != 0;
    if (copy) return execute ? PAGE_EXECUTE_WRITECOPY : PAGE_WRITECOPY;
    if (write) return execute ? PAGE_EXECUTE_READWRITE : PAGE_READWRITE;
    return execute ? PAGE_EXECUTE_READ : PAGE_READONLY;
}

}  // namespace

bool QorSRWLowMemory::init() {
    if (!services_.has_virtual_alloc2()) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (initialised_) return true;

    SYSTEM_INFO info{};
    services_.get_system_info(&info);
    granularity_ = info.dwAllocationGranularity != 0 ? info.dwAllocationGranularity : 0x10000;
    const uint64_t g = granularity_;
    const uint64_t limit =
        std::min<uint64_t>(as_address(info.lpMaximumApplicationAddress), 0xFFFFFFFFull - g);
    const uint64_t top = limit + 1;
    const uint64_t cap = top >= kCapTop ? kCapTop : round_down(top, g);

    struct Candidate {
        uint64_t base;
        uint64_t size;
    };
    std::vector<Candidate> candidates;
    std::vector<Candidate> blocked;
    uint64_t address = kLowStart;
    while (address < cap) {
        MEMORY_BASIC_INFORMATION region{};
        if (services_.virtual_query(as_pointer(address), &region, sizeof region) != sizeof region) {
            break;
        }
        const uint64_t base = as_address(region.BaseAddress);
        const uint64_t next = base + region.RegionSize;
        if (region.State == MEM_FREE) {
            uint64_t start = 0;
            if (round_up(std::max(base, kLowStart), g, &start)) {
                const uint64_t end = round_down(std::min(next, cap), g);
                // The part of a gap inside the guest-handle range is kept free of guest memory
                // with a plain reservation; what lies on either side is a candidate.
                const uint64_t pieces[2][2] = {{start, std::min(end, kHandleRangeStart)},
                                               {std::max(start, kHandleRangeEnd), end}};
                for (const auto& piece : pieces) {
                    if (piece[1] > piece[0] && piece[1] - piece[0] >= kMinCandidate) {
                        candidates.push_back({piece[0], piece[1] - piece[0]});
                    }
                }
                const uint64_t blocked_start = std::max(start, kHandleRangeStart);
                const uint64_t blocked_end = std::min(end, kHandleRangeEnd);
                if (blocked_end > blocked_start)
                    blocked.push_back({blocked_start, blocked_end - blocked_start});
            }
        }
        if (next <= address || next >= cap) break;
        address = next;
    }

    // Placeholder reservations are refused (error 87) where the system has none, such as
    // Wine: the manager then runs with an empty free list and every request takes the
    // address-requirement path.
    bool refused = false;
    for (const Candidate& candidate : candidates) {
        void* reserved = services_.virtual_alloc2(as_pointer(candidate.base), candidate.size,
                                                  MEM_RESERVE | kQorMemReservePlaceholder,
                                                  PAGE_NOACCESS, nullptr, 0);
        if (reserved == nullptr) {
            if (GetLastError() == ERROR_INVALID_PARAMETER) refused = true;
            continue;
        }
        free_.push_back({candidate.base, candidate.size, next_region_++});
        total_reserved_ += candidate.size;
    }

    for (const Candidate& range : blocked) {
        services_.virtual_alloc(as_pointer(range.base), range.size, MEM_RESERVE, PAGE_NOACCESS);
    }

    if (top == kTopBlock && cap < 0x100000000ull) {
        MEMORY_BASIC_INFORMATION region{};
        if (services_.virtual_query(as_pointer(kTopBlock), &region, sizeof region) ==
                sizeof region &&
            region.State == MEM_FREE &&
            as_address(region.BaseAddress) + region.RegionSize >= kTopBlock + 0x10000) {
            services_.virtual_alloc(as_pointer(kTopBlock), 0x10000, MEM_RESERVE, PAGE_NOACCESS);
        }
    }

    std::sort(free_.begin(), free_.end(),
              [](const FreeRange& a, const FreeRange& b) { return a.base < b.base; });
    initialised_ = true;
    placeholders_ = total_reserved_ > 0;
    return total_reserved_ > 0 || (refused && free_.empty());
}

// Cuts a placeholder of exactly the rounded size out of the best free range. The caller holds the
// mutex and passes a non-zero size. A found range is no longer in free_, so the caller must either
// use it or give it back. Example: from 0x200000 bytes at 0x8010000, a request for 0x12000 aligned
// to 0x100000 takes 0x20000 bytes at 0x8100000 and leaves 0xF0000 free on each side.
QorSRWLowMemory::Taken QorSRWLowMemory::take_range(uint64_t size, uint64_t alignment) {
    Taken taken;
    const uint64_t g = granularity_;
    // An alignment of zero, as the view functions pass, falls back to the granularity.
    const uint64_t step = std::max(g, alignment);
    uint64_t rounded = 0;
    if (!round_up(size, g, &rounded)) return taken;

    size_t best = free_.size();
    uint64_t best_start = 0;
    for (size_t i = 0; i < free_.size(); ++i) {
        const FreeRange& range = free_[i];
        uint64_t start = 0;
        if (!round_up(range.base, step, &start)) continue;
        const uint64_t end = range.base + range.size;
        // Rounding can push start past the end of a small range, so that is checked before the
        // subtraction could wrap.
        if (start > end || end - start < rounded) continue;
        // Compares whole range sizes, not the space left after alignment. The strict comparison
        // keeps the lowest base among equals.
        if (best == free_.size() || range.size < free_[best].size) {
            best = i;
            best_start = start;
        }
    }
    if (best == free_.size()) return taken;

    // A copy, because the entry is erased below while its base, size and region are still needed.
    const FreeRange chosen = free_[best];
    const uint64_t end = chosen.base + chosen.size;
    const bool head = best_start > chosen.base;
    // Releasing part of a placeholder with the preserve flag splits it in two. If this fails
    // nothing has changed and free_ still describes the range correctly.
    if (head && !services_.virtual_free(as_pointer(chosen.base), best_start - chosen.base,
                                        MEM_RELEASE | kQorMemPreservePlaceholder)) {
        return taken;
    }
    const bool tail = best_start + rounded < end;
    if (tail && !services_.virtual_free(as_pointer(best_start), rounded,
                                        MEM_RELEASE | kQorMemPreservePlaceholder)) {
        // Undoes the first split, so that the untouched entry in free_ again matches a single
        // placeholder.
        if (head) {
            services_.virtual_free(as_pointer(chosen.base), chosen.size,
                                   MEM_RELEASE | kQorMemCoalescePlaceholders);
        }
        return taken;
    }

    // The list changes only after both splits have succeeded. The head and tail cannot merge with
    // each other, since the taken range lies between them.
    free_.erase(free_.begin() + static_cast<ptrdiff_t>(best));
    if (head) return_range({chosen.base, best_start - chosen.base, chosen.region});
    if (tail) return_range({best_start + rounded, end - (best_start + rounded), chosen.region});
    taken.found = true;
    taken.base = best_start;
    taken.size = rounded;
    taken.region = chosen.region;
    return taken;
}

void QorSRWLowMemory::return_range(FreeRange range) {
    auto position =
        std::lower_bound(free_.begin(), free_.end(), range.base,
                         [](const FreeRange& r, uint64_t base) { return r.base < base; });
    size_t index = static_cast<size_t>(position - free_.begin());
    try {
        free_.insert(position, range);
    } catch (const std::bad_alloc&) {
        // Out of memory for the list itself: the range stays reserved but unused.
        return;
    }

    if (index > 0) {
        FreeRange& before = free_[index - 1];
        if (before.region == range.region && before.base + before.size == range.base &&
            services_.virtual_free(as_pointer(before.base), before.size + range.size,
                                   MEM_RELEASE | kQorMemCoalescePlaceholders)) {
            before.size += range.size;
            free_.erase(free_.begin() + static_cast<ptrdiff_t>(index));
            --index;
        }
    }
    if (index + 1 < free_.size()) {
        FreeRange& current = free_[index];
        const FreeRange& after = free_[index + 1];
        if (after.region == current.region && current.base + current.size == after.base &&
            services_.virtual_free(as_pointer(current.base), current.size + after.size,
                                   MEM_RELEASE | kQorMemCoalescePlaceholders)) {
            current.size += after.size;
            free_.erase(free_.begin() + static_cast<ptrdiff_t>(index + 1));
        }
    }
}

// Returns the last usable address, inclusive: 0xFFFEFFFF with 64 KiB granularity and a high
// process limit. It asks the system instead of reading granularity_, so it needs neither the mutex
// nor a completed init.
uint64_t QorSRWLowMemory::highest_guest_address() {
    SYSTEM_INFO info{};
    services_.get_system_info(&info);
    const uint64_t g = info.dwAllocationGranularity != 0 ? info.dwAllocationGranularity : 0x10000;
    return std::min<uint64_t>(as_address(info.lpMaximumApplicationAddress), 0xFFFFFFFFull - g);
}

void* QorSRWLowMemory::alloc_untracked(uint64_t size, uint32_t protect, bool reserve_only,
                                       uint64_t alignment) {
    MEM_ADDRESS_REQUIREMENTS requirements{};
    requirements.LowestStartingAddress = as_pointer(std::max<uint64_t>(alignment, 0x10000));
    requirements.HighestEndingAddress = as_pointer(highest_guest_address());
    requirements.Alignment = alignment;
    MEM_EXTENDED_PARAMETER parameter{};
    parameter.Type = MemExtendedParameterAddressRequirements;
    parameter.Pointer = &requirements;
    void* block = services_.virtual_alloc2(
        nullptr, size, MEM_RESERVE | (reserve_only ? 0 : MEM_COMMIT), protect, &parameter, 1);
    if (block != nullptr && overlaps_handle_range(as_address(block), size)) {
        // Only before initialisation, which keeps that range reserved: refuse rather than
        // hand out memory that looks like a guest handle.
        services_.virtual_free(block, 0, MEM_RELEASE);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return block;
}

// Tries the reserved ranges first and falls back to alloc_untracked if init has not run or nothing
// fits. A failure after a range was taken is reported without trying the fallback. Tracked blocks
// occupy whole granularity units: with 64 KiB units, 0x12000 bytes take 0x20000.
void* QorSRWLowMemory::alloc(uint64_t size, uint32_t protect, bool reserve_only,
                             uint64_t alignment) {
    if (size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (size > kMaxAllocation) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (!services_.has_virtual_alloc2()) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    {
        // The inner scope ends the lock before alloc_untracked, which uses no shared state.
        std::lock_guard<std::mutex> lock(mutex_);
        if (initialised_) {
            const Taken taken = take_range(size, alignment);
            if (taken.found) {
                // Replacing a placeholder requires its exact base and size, hence taken.size and
                // not the size requested.
                void* block = services_.virtual_alloc2(
                    as_pointer(taken.base), taken.size,
                    MEM_RESERVE | kQorMemReplacePlaceholder | (reserve_only ? 0 : MEM_COMMIT),
                    protect, nullptr, 0);
                if (block == nullptr) {
                    // Saved because return_range may make system calls that overwrite the thread's
                    // last error.
                    const DWORD error = GetLastError();
                    return_range({taken.base, taken.size, taken.region});
                    SetLastError(error);
                    return nullptr;
                }
                try {
                    blocks_[taken.base] = Block{taken.size, taken.region, false};
                } catch (const std::bad_alloc&) {
                    // The block must become a placeholder again before return_range, which may
                    // coalesce it with its neighbours.
                    services_.virtual_free(block, taken.size,
                                           MEM_RELEASE | kQorMemPreservePlaceholder);
                    return_range({taken.base, taken.size, taken.region});
                    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                    return nullptr;
                }
                return block;
            }
        }
    }
    return alloc_untracked(size, protect, reserve_only, alignment);
}

// Only the exact base address of a tracked block is recognised. Anything else, including a
// recorded view, is passed to the system, whose answer is returned.
bool QorSRWLowMemory::free(void* address) {
    if (address == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    auto found = blocks_.find(as_address(address));
    if (found == blocks_.end() || found->second.is_view) {
        lock.unlock();
        return services_.virtual_free(address, 0, MEM_RELEASE) != FALSE;
    }
    // Copied because the map entry is erased before its size and region are used.
    const Block block = found->second;
    // The system call comes first; if it fails, the record stays and still matches the memory.
    if (!services_.virtual_free(address, block.size, MEM_RELEASE | kQorMemPreservePlaceholder)) {
        return false;
    }
    blocks_.erase(found);
    return_range({as_address(address), block.size, block.region});
    return true;
}

void* QorSRWLowMemory::map_view(HANDLE section, uint32_t desired_access, uint32_t offset_high,
                                uint32_t offset_low, uint64_t size) {
    if (section == nullptr || !services_.has_map_view3()) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialised_) return nullptr;
    const uint64_t offset = (static_cast<uint64_t>(offset_high) << 32) | offset_low;
    if (offset % granularity_ != 0) return nullptr;
    // A view of the rest of the section has the section's rest as its size: it then takes a
    // range of its own size like any other view.
    uint64_t section_bytes = 0;
    if (size == 0 && services_.section_size(section, &section_bytes)) {
        if (offset >= section_bytes) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        size = section_bytes - offset;
    }
    // The placeholders hold every large low gap, so a view that cannot replace one exactly
    // (a size off the granularity, or a whole mapping of unknown size) is placed in a yielded
    // range.
    if (size == 0 || size % granularity_ != 0)
        return map_view_yielding(section, desired_access, offset, size);
    const Taken taken = take_range(size, 0);
    if (!taken.found) return nullptr;

    void* view = services_.map_view3(section, as_pointer(taken.base), offset, taken.size,
                                     kQorMemReplacePlaceholder, view_protection(desired_access));
    if (view == nullptr) {
        const DWORD error = GetLastError();
        return_range({taken.base, taken.size, taken.region});
        SetLastError(error);
        return nullptr;
    }
    try {
        blocks_[taken.base] = Block{taken.size, taken.region, true};
    } catch (const std::bad_alloc&) {
        if (services_.has_unmap_view2()) {
            services_.unmap_view2(view, kQorMemPreservePlaceholder);
        } else {
            services_.unmap_view(view);
        }
        return_range({taken.base, taken.size, taken.region});
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return view;
}

void QorSRWLowMemory::reserve_again(uint64_t base, uint64_t size) {
    // Another thread's allocation may have landed in the range while it was yielded: every part
    // still free becomes a placeholder again, and only what the intruder holds leaves the pool.
    const uint64_t g = granularity_;
    const uint64_t end = base + size;
    uint64_t at = base;
    while (at < end) {
        MEMORY_BASIC_INFORMATION info{};
        uint64_t next = end;
        bool is_free = false;
        if (services_.virtual_query(as_pointer(at), &info, sizeof info) == sizeof info) {
            const uint64_t region_end = as_address(info.BaseAddress) + info.RegionSize;
            if (region_end > at) next = std::min(region_end, end);
            is_free = info.State == MEM_FREE;
        }
        uint64_t start = 0;
        const uint64_t stop = round_down(next, g);
        uint64_t kept = 0;
        if (is_free && round_up(at, g, &start) && stop > start &&
            services_.virtual_alloc2(as_pointer(start), stop - start,
                                     MEM_RESERVE | kQorMemReservePlaceholder, PAGE_NOACCESS,
                                     nullptr, 0) != nullptr) {
            kept = stop - start;
            return_range({start, kept, next_region_++});
        }
        total_reserved_ -= std::min(total_reserved_, next - at - kept);
        at = next;
    }
}

void* QorSRWLowMemory::map_view_yielding(HANDLE section, uint32_t desired_access, uint64_t offset,
                                         uint64_t size) {
    uint64_t wanted = 0;
    if (size != 0) {
        wanted = (size + granularity_ - 1) / granularity_ * granularity_;
    } else {
        for (const FreeRange& range : free_) wanted = std::max(wanted, range.size);
    }
    if (wanted == 0) return nullptr;
    const Taken taken = take_range(wanted, 0);
    if (!taken.found) return nullptr;
    if (!services_.virtual_free(as_pointer(taken.base), 0, MEM_RELEASE)) {
        const DWORD error = GetLastError();
        return_range({taken.base, taken.size, taken.region});
        SetLastError(error);
        return nullptr;
    }
    void* view = services_.map_view3(section, as_pointer(taken.base), offset, size, 0,
                                     view_protection(desired_access));
    if (view == nullptr) {
        const DWORD error = GetLastError();
        reserve_again(taken.base, taken.size);
        SetLastError(error);
        return nullptr;
    }
    MEMORY_BASIC_INFORMATION info{};
    uint64_t length = taken.size;
    if (services_.virtual_query(view, &info, sizeof info) != 0) {
        const uint64_t mapped =
            (as_address(info.BaseAddress) + info.RegionSize - taken.base + granularity_ - 1) /
            granularity_ * granularity_;
        length = std::min(length, mapped);
    }
    if (length < taken.size) reserve_again(taken.base + length, taken.size - length);
    try {
        blocks_[taken.base] = Block{length, taken.region, true, true};
    } catch (const std::bad_alloc&) {
        services_.unmap_view(view);
        reserve_again(taken.base, length);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return view;
}

// Chooses the way back by how the view was made. Yielded views are unmapped and reserved again,
// others return to their placeholder, and unrecorded addresses go straight to the system. The
// record is erased only after unmapping succeeds.
bool QorSRWLowMemory::unmap_view(void* address) {
    if (address == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    auto found = blocks_.find(as_address(address));
    if (found == blocks_.end() || !found->second.is_view) {
        lock.unlock();
        return services_.unmap_view(address) != FALSE;
    }
    const Block block = found->second;
    if (block.yielded) {
        if (!services_.unmap_view(address)) return false;
        blocks_.erase(found);
        // Can run only after the unmap, since the addresses are occupied until then.
        reserve_again(as_address(address), block.size);
        return true;
    }
    if (services_.has_unmap_view2()) {
        if (!services_.unmap_view2(address, kQorMemPreservePlaceholder)) return false;
        blocks_.erase(found);
        return_range({as_address(address), block.size, block.region});
        return true;
    }
    if (!services_.unmap_view(address)) return false;
    // Without the preserving form the placeholder is gone for good.
    blocks_.erase(found);
    // The range has left the manager, so it no longer counts as reserved; the minimum keeps the
    // unsigned counter from wrapping below zero.
    total_reserved_ -= std::min(total_reserved_, block.size);
    return true;
}

bool QorSRWLowMemory::initialised() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return initialised_;
}

bool QorSRWLowMemory::placeholders_available() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return placeholders_;
}

uint64_t QorSRWLowMemory::total_reserved() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return total_reserved_;
}

uint64_t QorSRWLowMemory::granularity() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return granularity_;
}

// Returns a copy taken under the lock, so the caller can read it freely, but it may be out of date
// as soon as the call returns.
std::vector<QorSRWLowMemory::FreeRange> QorSRWLowMemory::free_ranges() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return free_;
}

std::map<uint64_t, QorSRWLowMemory::Block> QorSRWLowMemory::blocks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_;
}

// The one manager behind the free functions below, built on first use; C++ guarantees that
// concurrent first calls construct it once.
QorSRWLowMemory& qor_srw_low_memory() {
    static QorSRWLowMemory manager(qor_srw_system_memory_services());
    return manager;
}

// Allocations made before this call still work but are untracked, whereas mapping a view before it
// returns null.
bool qor_srw_lowmem_init() { return qor_srw_low_memory().init(); }

void* qor_srw_lowmem_alloc(uint64_t size, uint32_t protect, bool reserve_only, uint64_t alignment) {
    return qor_srw_low_memory().alloc(size, protect, reserve_only, alignment);
}

bool qor_srw_lowmem_free(void* address) { return qor_srw_low_memory().free(address); }

void* qor_srw_lowmem_map_view(HANDLE section, uint32_t desired_access, uint32_t offset_high,
                              uint32_t offset_low, uint64_t size) {
    return qor_srw_low_memory().map_view(section, desired_access, offset_high, offset_low, size);
}

bool qor_srw_lowmem_unmap_view(void* address) { return qor_srw_low_memory().unmap_view(address); }
