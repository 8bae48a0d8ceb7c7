/*
 * Plays the Windows calls that reserve, split, merge, replace and map address ranges, using a
 * sorted map of pieces instead of real memory. A call finds its piece by base address, checks that
 * its kind and size suit the request, and then changes the map. Placeholders turn into blocks or
 * views and come back through the preserving release or unmap. Requests that break the model's
 * rules are recorded as violations, while expected failures only set the last error. Callbacks can
 * inject failures or act in the middle of a mapping or after an unmap.
 */
#include "placeholder_model.h"

#include <algorithm>

namespace {

uint64_t addr(const void* p) { return reinterpret_cast<uint64_t>(p); }
void* ptr(uint64_t a) { return reinterpret_cast<void*>(a); }

}  // namespace

// Marks a range as held by someone else: queries show it as committed, and releasing it is a
// violation. Overlap is not checked here, so the range must be clear of other pieces.
void PlaceholderModel::add_busy(uint64_t base, uint64_t size) {
    pieces[base] = Piece{size, Kind::busy, -1, true};
}

std::vector<PlaceholderModel::Range> PlaceholderModel::placeholders() const {
    std::vector<Range> out;
    for (const auto& [base, piece] : pieces) {
        if (piece.kind == Kind::placeholder) out.push_back({base, piece.size, piece.reservation});
    }
    return out;
}

// Returns false so that BOOL methods can pass the result straight on; methods that return a
// pointer call it and then return nullptr.
bool PlaceholderModel::refuse(const std::string& why, DWORD error) {
    violations.push_back(why);
    SetLastError(error);
    return false;
}

// Called after the rule checks and before the map changes. An injected failure thus leaves the
// layout as it was, and cannot mask a request that breaks a rule.
bool PlaceholderModel::injected(const char* operation, uint64_t base, uint64_t size) {
    if (fail && fail(operation, base, size)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return true;
    }
    return false;
}

// Pieces are sorted and do not overlap, so only the two neighbours of base matter. Ends are
// exclusive: a piece at 0x20000 of size 0x10000 does not stand in the way of a request at 0x30000.
bool PlaceholderModel::range_free(uint64_t base, uint64_t size) const {
    auto next = pieces.lower_bound(base);
    if (next != pieces.end() && next->first < base + size) return false;
    if (next != pieces.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second.size > base) return false;
    }
    return true;
}

void PlaceholderModel::get_system_info(SYSTEM_INFO* info) {
    *info = SYSTEM_INFO{};
    info->dwAllocationGranularity = granularity;
    info->dwPageSize = 0x1000;
    info->lpMinimumApplicationAddress = ptr(0x10000);
    // This address is inclusive, which is why virtual_query ends the last free region at
    // highest_address + 1.
    info->lpMaximumApplicationAddress = ptr(highest_address);
}

SIZE_T PlaceholderModel::virtual_query(const void* address, MEMORY_BASIC_INFORMATION* info,
                                       SIZE_T length) {
    if (length < sizeof *info) return 0;
    const uint64_t a = addr(address);
    if (a > highest_address) return 0;
    *info = MEMORY_BASIC_INFORMATION{};
    // The first piece above the address is found, so the one before it is the only piece that can
    // contain it.
    auto next = pieces.upper_bound(a);
    if (next != pieces.begin()) {
        auto prev = std::prev(next);
        if (a < prev->first + prev->second.size) {
            info->BaseAddress = ptr(prev->first);
            info->AllocationBase = ptr(prev->first);
            info->RegionSize = prev->second.size;
            info->State = prev->second.committed ? MEM_COMMIT : MEM_RESERVE;
            return sizeof *info;
        }
    }
    // Free space is reported from the page that holds the address, not from the start of the gap.
    const uint64_t base = a & ~0xFFFull;
    uint64_t end = next != pieces.end() ? next->first : highest_address + 1;
    // Breaks shorten a free region, so a caller has to join several answers to see the whole gap.
    // From 0x10000, with a piece at 0x50000 and a break at 0x30000, the size is 0x20000 instead of
    // 0x40000.
    for (uint64_t b : query_breaks) {
        if (b > base && b < end) end = b;
    }
    info->BaseAddress = ptr(base);
    info->RegionSize = end - base;
    info->State = MEM_FREE;
    info->Protect = PAGE_NOACCESS;
    return sizeof *info;
}

void* PlaceholderModel::virtual_alloc(void* address, SIZE_T size, DWORD type, DWORD) {
    const uint64_t base = addr(address);
    if (type != MEM_RESERVE || !range_free(base, size)) {
        refuse("VirtualAlloc on a taken range");
        return nullptr;
    }
    pieces[base] = Piece{size, Kind::plain, -1, false};
    // The base stays in this list after the piece is released, as a record of the calls made.
    plain_reservations.push_back(base);
    return address;
}

// Serves three forms: a search within address requirements, a new placeholder, and the replacement
// of an existing placeholder. Any other type is a violation.
void* PlaceholderModel::virtual_alloc2(void* address, SIZE_T size, ULONG type, ULONG,
                                       MEM_EXTENDED_PARAMETER* params, ULONG param_count) {
    const uint64_t base = addr(address);
    if (param_count > 0) {
        // The address-requirement form: first fit from the lowest address.
        if (param_count != 1 || params[0].Type != MemExtendedParameterAddressRequirements ||
            address != nullptr) {
            refuse("unexpected extended parameters");
            return nullptr;
        }
        auto* req = static_cast<MEM_ADDRESS_REQUIREMENTS*>(params[0].Pointer);
        // Recorded before the search, so requests that find no room are kept too.
        fallback_requests.push_back(*req);
        const uint64_t align = std::max<uint64_t>(req->Alignment, granularity);
        // Rounds up to whole granules: with a granularity of 0x10000, a size of 0x12345 takes
        // 0x20000.
        const uint64_t rounded = (size + granularity - 1) / granularity * granularity;
        // Starting no lower than one granule keeps out address zero, which would read as a
        // failure. The highest ending address is inclusive, hence the comparison with the last
        // byte.
        for (uint64_t a = std::max<uint64_t>(addr(req->LowestStartingAddress), granularity);
             a + rounded - 1 <= addr(req->HighestEndingAddress); a += align) {
            if (a % align == 0 && range_free(a, rounded)) {
                pieces[a] = Piece{rounded, Kind::plain, -1, (type & MEM_COMMIT) != 0};
                return ptr(a);
            }
        }
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (type == (MEM_RESERVE | kQorMemReservePlaceholder)) {
        // Plays a system without placeholders; this is an expected failure, so no violation is
        // recorded.
        if (!placeholders_supported) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        if (base % granularity != 0 || size % granularity != 0 || !range_free(base, size)) {
            refuse("placeholder reservation over a taken or unaligned range");
            return nullptr;
        }
        // Each reservation gets its own number. Splits hand it on, and coalescing refuses to join
        // pieces whose numbers differ.
        pieces[base] = Piece{size, Kind::placeholder, next_reservation_++, false};
        return address;
    }
    // Masking out MEM_COMMIT accepts the replacement with or without committing.
    if ((type & ~static_cast<ULONG>(MEM_COMMIT)) == (MEM_RESERVE | kQorMemReplacePlaceholder)) {
        auto found = pieces.find(base);
        if (found == pieces.end() || found->second.kind != Kind::placeholder ||
            found->second.size != size) {
            refuse("replace of something that is not exactly one placeholder");
            return nullptr;
        }
        if (injected("replace", base, size)) return nullptr;
        // Size and reservation number stay, so a later preserving release brings back the same
        // placeholder.
        found->second.kind = Kind::block;
        found->second.committed = (type & MEM_COMMIT) != 0;
        return address;
    }
    refuse("unexpected VirtualAlloc2 type");
    return nullptr;
}

BOOL PlaceholderModel::virtual_free(void* address, SIZE_T size, DWORD type) {
    const uint64_t base = addr(address);
    auto found = pieces.find(base);
    if (type == (MEM_RELEASE | kQorMemPreservePlaceholder)) {
        if (found == pieces.end()) return refuse("preserve-release of no piece");
        Piece& piece = found->second;
        // A block goes back only as a whole; a partial size ends in the refusal below.
        if (piece.kind == Kind::block && piece.size == size) {
            piece.kind = Kind::placeholder;
            piece.committed = false;
            return TRUE;
        }
        // Splits cut at the front: a placeholder of 0x40000 at 0x100000, split with size 0x10000,
        // leaves 0x10000 there and 0x30000 at 0x110000.
        if (piece.kind == Kind::placeholder && size > 0 && size < piece.size &&
            size % granularity == 0) {
            if (injected("split", base, size)) return FALSE;
            // The rest is added before piece.size changes, because its length comes from the old
            // size. Inserting into the map leaves the piece reference valid.
            pieces[base + size] =
                Piece{piece.size - size, Kind::placeholder, piece.reservation, false};
            piece.size = size;
            return TRUE;
        }
        return refuse("preserve-release that is neither a block nor a split at a start");
    }
    if (type == (MEM_RELEASE | kQorMemCoalescePlaceholders)) {
        if (found == pieces.end() || found->second.kind != Kind::placeholder) {
            return refuse("coalesce not starting at a placeholder");
        }
        const int reservation = found->second.reservation;
        uint64_t covered = 0;
        int count = 0;
        // Each piece must begin exactly where the one before it ended, which is how a gap is
        // noticed.
        for (auto it = found; it != pieces.end() && covered < size; ++it) {
            if (it->first != base + covered || it->second.kind != Kind::placeholder ||
                it->second.reservation != reservation) {
                return refuse("coalesce across a gap, a non-placeholder or two reservations");
            }
            covered += it->second.size;
            ++count;
        }
        // If size ends inside a piece, covered overshoots: pieces of 0x10000 and 0x30000 give
        // 0x40000 for a request of 0x20000. A single piece leaves nothing to merge.
        if (covered != size || count < 2) return refuse("coalesce not covering whole pieces");
        if (injected("merge", base, size)) return FALSE;
        // Drops the pieces after the first, which then grows over their range.
        pieces.erase(std::next(found), pieces.lower_bound(base + size));
        found->second.size = size;
        return TRUE;
    }
    // A full release makes the whole piece free again, whether it is a plain reservation, a block
    // or a placeholder.
    if (type == MEM_RELEASE && size == 0) {
        if (found == pieces.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        if (found->second.kind == Kind::view) {
            SetLastError(ERROR_INVALID_PARAMETER);  // views are unmapped, not freed
            return FALSE;
        }
        if (found->second.kind == Kind::busy) return refuse("release of a foreign range");
        pieces.erase(found);
        return TRUE;
    }
    return refuse("unexpected VirtualFree type");
}

void* PlaceholderModel::map_view3(HANDLE section, void* address, ULONG64 offset, SIZE_T size,
                                  ULONG type, ULONG) {
    const uint64_t base = addr(address);
    auto found = pieces.find(base);
    if (type == 0) {
        // A view at a chosen address of free space, as MapViewOfFileEx places one.
        if (during_map) during_map(base, size);
        // The bounds and the free range are checked after during_map has run, so a range the
        // callback takes makes this mapping fail, as a race would.
        if (offset >= section_bytes || (size != 0 && offset + size > section_bytes)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        // A size of zero maps the rest of the section: with 0x50000 bytes and offset 0x10000, the
        // length is 0x40000.
        const uint64_t length = size != 0 ? size : section_bytes - offset;
        const uint64_t rounded = (length + granularity - 1) / granularity * granularity;
        if (section == nullptr || base % granularity != 0 || !range_free(base, rounded)) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return nullptr;
        }
        if (injected("map", base, rounded)) return nullptr;
        pieces[base] = Piece{rounded, Kind::view, -1, true};
        return address;
    }
    // In this form the view has to fill one placeholder exactly, so a larger one must be split
    // beforehand.
    if (section == nullptr || type != kQorMemReplacePlaceholder || found == pieces.end() ||
        found->second.kind != Kind::placeholder || found->second.size != size) {
        refuse("view not replacing exactly one placeholder");
        return nullptr;
    }
    if (injected("map", base, size)) return nullptr;
    found->second.kind = Kind::view;
    return address;
}

BOOL PlaceholderModel::unmap_view2(void* address, ULONG flags) {
    auto found = pieces.find(addr(address));
    if (flags != kQorMemPreservePlaceholder || found == pieces.end() ||
        found->second.kind != Kind::view) {
        return refuse("preserving unmap of no view");
    }
    // The range stays reserved, so no other request can take it before it is used again.
    found->second.kind = Kind::placeholder;
    return TRUE;
}

BOOL PlaceholderModel::unmap_view(const void* address) {
    auto found = pieces.find(addr(address));
    if (found == pieces.end() || found->second.kind != Kind::view) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    // Copied first because erasing invalidates found. The callback runs once the range is free and
    // can therefore claim it at once.
    const uint64_t base = found->first, size = found->second.size;
    pieces.erase(found);
    if (after_unmap) after_unmap(base, size);
    return TRUE;
}

bool PlaceholderModel::section_size(HANDLE section, uint64_t* size) {
    // On failure *size is left untouched.
    if (section == nullptr || !section_size_known) return false;
    *size = section_bytes;
    return true;
}
