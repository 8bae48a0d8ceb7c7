#pragma once
// QorSRWLowHeap: a general-purpose heap whose every block lies below 4 GiB. Small blocks come
// from NT heaps made on low-memory segments; large blocks of growable heaps are low regions of
// their own, recycled through a small cache. Also the registry of the guest's heaps.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <unordered_map>

struct QorSRWLowHeapState;

struct QorSRWLowHeap {
    QorSRWLowHeapState* state = nullptr;

    QorSRWLowHeap() = default;
    QorSRWLowHeap(uint64_t initial, uint64_t maximum, bool executable);
    ~QorSRWLowHeap();
    QorSRWLowHeap(const QorSRWLowHeap&) = delete;
    QorSRWLowHeap& operator=(const QorSRWLowHeap&) = delete;
};

constexpr uint64_t kQorSRWHeapDirectThreshold = 0x40000;  // growable heaps: direct from here
constexpr uint64_t kQorSRWHeapFixedBlockMax = 0x7EFFF;
constexpr uint64_t kQorSRWHeapSizeLimit = 0xFFFF0000;

// Constructs the heap object (nothing is reserved yet). Throws std::bad_alloc.
void qor_srw_heap_init(QorSRWLowHeap* heap, uint64_t initial, uint64_t maximum, bool executable);
void qor_srw_heap_destroy(QorSRWLowHeap* heap) noexcept;
void qor_srw_heap_release(QorSRWLowHeap* heap) noexcept;
bool qor_srw_heap_prepare(QorSRWLowHeap* heap) noexcept;
void* qor_srw_heap_alloc(QorSRWLowHeap* heap, uint64_t size, bool zero) noexcept;
bool qor_srw_heap_free(QorSRWLowHeap* heap, void* block) noexcept;
void* qor_srw_heap_realloc(QorSRWLowHeap* heap, void* block, uint64_t size, bool zero,
                           bool in_place_only) noexcept;
uint64_t qor_srw_heap_size(QorSRWLowHeap* heap, const void* block) noexcept;
HANDLE qor_srw_heap_first_segment(QorSRWLowHeap* heap) noexcept;

// For diagnostics and tests.
struct QorSRWLowHeapStats {
    uint64_t segments;
    uint64_t last_segment_size;
    uint64_t cached_blocks;
    uint64_t cached_bytes;
};
QorSRWLowHeapStats qor_srw_heap_stats(QorSRWLowHeap* heap) noexcept;

struct QorSRWHeapRegistry {
    SRWLOCK lock = SRWLOCK_INIT;
    std::unordered_map<uint32_t, std::shared_ptr<QorSRWLowHeap>> heaps;
    uint32_t process_heap = 0;
};

QorSRWHeapRegistry& qor_srw_heap_registry();

// A new guest heap with its guest handle; the caller holds the registry's exclusive lock.
uint32_t qor_srw_heap_create_guest_heap(QorSRWHeapRegistry& registry, uint32_t initial,
                                        uint32_t maximum, bool executable) noexcept;
std::shared_ptr<QorSRWLowHeap> qor_srw_heap_from_guest_handle(uint32_t guest) noexcept;
