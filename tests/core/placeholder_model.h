#pragma once
// A model of the system's placeholder rules behind the low-memory manager's service interface.
// It holds no memory, only the address-space bookkeeping, and refuses (and records) every call
// that the real system would refuse.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/memory_services.h"

class PlaceholderModel final : public QorSRWMemoryServices {
public:
    enum class Kind { busy, placeholder, block, view, plain };
    struct Piece {
        uint64_t size;
        Kind kind;
        int reservation;  // initial placeholder reservation it belongs to, or -1
        bool committed;
    };

    // Options of the modelled system.
    bool placeholders_supported = true;
    bool virtual_alloc2_present = true;
    bool unmap_view2_present = true;
    uint32_t granularity = 0x10000;
    uint64_t highest_address = 0x7FFFFFFEFFFFull;
    // Size of every section a view is mapped from (a view of size 0 covers it from the offset).
    uint64_t section_bytes = 0x250000;
    // Whether the section's size can be asked (a handle without the query right cannot).
    bool section_size_known = true;
    // Addresses where VirtualQuery ends a free region early, so that two free regions touch.
    std::vector<uint64_t> query_breaks;
    // Return true to make a call fail with ERROR_NOT_ENOUGH_MEMORY ("split", "merge",
    // "replace", "map").
    std::function<bool(const char* operation, uint64_t base, uint64_t size)> fail;
    // Runs as a view is about to be placed in free space at (base, size): another thread's
    // allocation landing there.
    std::function<void(uint64_t base, uint64_t size)> during_map;
    // Runs once a plain unmap has left (base, size) free.
    std::function<void(uint64_t base, uint64_t size)> after_unmap;

    std::map<uint64_t, Piece> pieces;  // every non-free range by base
    std::vector<std::string> violations;
    std::vector<MEM_ADDRESS_REQUIREMENTS> fallback_requests;
    std::vector<uint64_t> plain_reservations;  // VirtualAlloc reservations

    void add_busy(uint64_t base, uint64_t size);
    // Placeholder pieces in address order, as (base, size, reservation).
    struct Range {
        uint64_t base, size;
        int reservation;
        bool operator==(const Range&) const = default;
    };
    std::vector<Range> placeholders() const;

    bool has_virtual_alloc2() const override { return virtual_alloc2_present; }
    bool has_map_view3() const override { return true; }
    bool has_unmap_view2() const override { return unmap_view2_present; }
    void get_system_info(SYSTEM_INFO* info) override;
    SIZE_T virtual_query(const void* address, MEMORY_BASIC_INFORMATION* info,
                         SIZE_T length) override;
    void* virtual_alloc(void* address, SIZE_T size, DWORD type, DWORD protect) override;
    void* virtual_alloc2(void* address, SIZE_T size, ULONG type, ULONG protect,
                         MEM_EXTENDED_PARAMETER* params, ULONG param_count) override;
    BOOL virtual_free(void* address, SIZE_T size, DWORD type) override;
    void* map_view3(HANDLE section, void* address, ULONG64 offset, SIZE_T size, ULONG type,
                    ULONG protect) override;
    BOOL unmap_view2(void* address, ULONG flags) override;
    BOOL unmap_view(const void* address) override;
    bool section_size(HANDLE section, uint64_t* size) override;

private:
    int next_reservation_ = 0;
    bool range_free(uint64_t base, uint64_t size) const;
    bool refuse(const std::string& why, DWORD error = ERROR_INVALID_PARAMETER);
    bool injected(const char* operation, uint64_t base, uint64_t size);
};
