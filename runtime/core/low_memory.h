#pragma once
// The process's supply of address space below 4 GiB: placeholder reservations made at start-up,
// carved into blocks and file views and merged again when they come back.

#include <windows.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "core/memory_services.h"

class QorSRWLowMemory {
public:
    struct FreeRange {
        uint64_t base;
        uint64_t size;
        uint32_t region;
    };
    struct Block {
        uint64_t size;
        uint32_t region;
        bool is_view;
        // A view of a size no placeholder can take: its range was released for it and is
        // reserved as a placeholder again when it is unmapped.
        bool yielded = false;
    };

    explicit QorSRWLowMemory(QorSRWMemoryServices& services) : services_(services) {}
    QorSRWLowMemory(const QorSRWLowMemory&) = delete;
    QorSRWLowMemory& operator=(const QorSRWLowMemory&) = delete;

    bool init();
    void* alloc(uint64_t size, uint32_t protect, bool reserve_only, uint64_t alignment);
    bool free(void* address);
    void* map_view(HANDLE section, uint32_t desired_access, uint32_t offset_high,
                   uint32_t offset_low, uint64_t size);
    bool unmap_view(void* address);

    // Observers for diagnostics and tests.
    bool initialised() const;
    bool placeholders_available() const;
    uint64_t total_reserved() const;
    uint64_t granularity() const;
    std::vector<FreeRange> free_ranges() const;
    std::map<uint64_t, Block> blocks() const;

private:
    struct Taken {
        bool found = false;
        uint64_t base = 0;
        uint64_t size = 0;
        uint32_t region = 0;
    };

    Taken take_range(uint64_t size, uint64_t alignment);
    void* map_view_yielding(HANDLE section, uint32_t desired_access, uint64_t offset,
                            uint64_t size);
    void reserve_again(uint64_t base, uint64_t size);
    void return_range(FreeRange range);
    void* alloc_untracked(uint64_t size, uint32_t protect, bool reserve_only, uint64_t alignment);
    uint64_t highest_guest_address();

    QorSRWMemoryServices& services_;
    mutable std::mutex mutex_;
    bool initialised_ = false;
    bool placeholders_ = false;
    uint64_t granularity_ = 0;
    uint64_t total_reserved_ = 0;
    uint32_t next_region_ = 0;
    std::vector<FreeRange> free_;
    std::map<uint64_t, Block> blocks_;
};

// The process-wide manager on the system's services.
QorSRWLowMemory& qor_srw_low_memory();

bool qor_srw_lowmem_init();
void* qor_srw_lowmem_alloc(uint64_t size, uint32_t protect, bool reserve_only, uint64_t alignment);
bool qor_srw_lowmem_free(void* address);
void* qor_srw_lowmem_map_view(HANDLE section, uint32_t desired_access, uint32_t offset_high,
                              uint32_t offset_low, uint64_t size);
bool qor_srw_lowmem_unmap_view(void* address);
