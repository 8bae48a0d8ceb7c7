/*
 * Keeps one map from block address to origin, which tells free, reallocation and size queries
 * whether a block belongs to a segment's NT heap or is a region of its own. Large requests on
 * growable heaps try the cache and then a new region; others try the segments, starting with the
 * last that succeeded. The public block operations take the state's mutex, and the state's own
 * methods rely on that. Release takes no lock, so no other thread may still be using the heap.
 * Guest heaps are the same objects, held by shared pointers in a registry keyed by guest handle.
 */
#include "core/low_heap.h"

#include <cstring>
#include <new>
#include <vector>

#include "core/address_map.h"
#include "core/fast_mutex.h"
#include "core/handle_table.h"
#include "core/low_memory.h"

namespace {

constexpr uint64_t kCacheMaxEntries = 16;
// 64 MiB in total and 16 MiB a block, so four of the largest blocks fill the cache before the
// entry limit does.
constexpr uint64_t kCacheMaxBytes = 0x4000000;
constexpr uint64_t kCacheMaxBlock = 0x1000000;
constexpr ULONG kHeapCreateEnableExecute = 0x00040000;

using RtlCreateHeapFn = PVOID(NTAPI*)(ULONG, PVOID, SIZE_T, SIZE_T, PVOID, PVOID);

// Looked up once and remembered, even when missing. HeapCreate cannot be used instead because it
// does not let the caller choose the heap's address.
RtlCreateHeapFn rtl_create_heap() {
    static const RtlCreateHeapFn fn = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll != nullptr ? reinterpret_cast<RtlCreateHeapFn>(reinterpret_cast<void*>(
                                      GetProcAddress(ntdll, "RtlCreateHeap")))
                                : nullptr;
    }();
    return fn;
}

// Rounds up to whole 4 KiB pages: 0x40001 becomes 0x41000, and 0x41000 stays as it is.
uint64_t round_up_4k(uint64_t size) { return (size + 0xFFF) & ~0xFFFull; }

struct Segment {
    void* region;
    HANDLE heap;
    uint64_t size;
};

struct Block {
    int64_t segment;  // -1: a direct block
    // The size last asked for, which can be less than the block really holds.
    uint64_t size;
    // For a direct block, the page-rounded bytes it can grow into without moving. For a segment
    // block it is 0 until a reallocation records the NT heap's size.
    uint64_t capacity;
};

struct Cached {
    void* block;
    uint64_t capacity;
};

uint64_t key(const void* block) { return reinterpret_cast<uint64_t>(block); }

}  // namespace

struct QorSRWLowHeapState {
    QorSRWFastMutex mutex;  // serialises every operation on the heap
    std::vector<Segment> segments;
    // Index of the segment that last satisfied a request; the next search starts there.
    uint64_t last_good = 0;
    QorSRWAddressMap<Block> blocks;
    std::vector<Cached> cache;
    uint64_t cache_bytes = 0;
    uint64_t initial;
    uint64_t maximum;
    bool executable;

    QorSRWLowHeapState(uint64_t i, uint64_t m, bool x) : initial(i), maximum(m), executable(x) {}

    // A maximum of 0 means no fixed limit: more segments may be added and large blocks get regions
    // of their own.
    bool growable() const { return maximum == 0; }
    DWORD protection() const { return executable ? PAGE_EXECUTE_READWRITE : PAGE_READWRITE; }

    bool add_segment();
    void* alloc(uint64_t size, bool zero);
    bool free(void* block);
    void release_all();
};

bool QorSRWLowHeapState::add_segment() {
    RtlCreateHeapFn create = rtl_create_heap();
    if (create == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return false;
    }
    uint64_t size = maximum;
    if (growable()) {
        // Growable heaps get segments of 4 MiB, 8 MiB, then 16 MiB each, or the initial size if
        // that is larger. With an initial size of 6 MiB the first segment is 6 MiB and the second
        // 8 MiB.
        const uint64_t step = segments.empty()       ? 0x400000
                              : segments.size() == 1 ? 0x800000
                                                     : 0x1000000;
        size = initial > step ? initial : step;
    }
    void* region = qor_srw_lowmem_alloc(size, protection(), true, 0);
    if (region == nullptr) return false;
    const uint64_t commit = initial != 0 ? initial : 4096;
    // Wine's heap creation faults on a region that is only reserved; on Windows committing the
    // first bytes ahead of the heap is harmless.
    if (VirtualAlloc(region, static_cast<SIZE_T>(commit < size ? commit : size), MEM_COMMIT,
                     protection()) == nullptr) {
        qor_srw_lowmem_free(region);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    HANDLE heap =
        static_cast<HANDLE>(create(HEAP_NO_SERIALIZE | (executable ? kHeapCreateEnableExecute : 0),
                                   region, size, commit, nullptr, nullptr));
    if (heap == nullptr) {
        qor_srw_lowmem_free(region);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    try {
        segments.push_back({region, heap, size});
    } catch (const std::bad_alloc&) {
        // The heap's structures lie inside the region, so the heap must go before its memory does.
        HeapDestroy(heap);
        qor_srw_lowmem_free(region);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    last_good = segments.size() - 1;
    return true;
}

void* QorSRWLowHeapState::alloc(uint64_t size, bool zero) {
    // Fixed heaps refuse blocks over kQorSRWHeapFixedBlockMax at once, since they have no direct
    // path to serve them.
    if (size > kQorSRWHeapSizeLimit || (!growable() && size > kQorSRWHeapFixedBlockMax)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (growable() && size >= kQorSRWHeapDirectThreshold) {
        if (size <= kCacheMaxBlock) {
            size_t best = cache.size();
            for (size_t i = 0; i < cache.size(); ++i) {
                const uint64_t c = cache[i].capacity;
                // Picks the smallest cached block that fits, but none over twice the request, so
                // that a small block does not tie up a large region. For 0x50000 bytes, 0x60000
                // wins over 0x80000, and 0xB0000 is passed over.
                if (c >= size && c <= 2 * size &&
                    (best == cache.size() || c < cache[best].capacity)) {
                    best = i;
                }
            }
            if (best != cache.size()) {
                const Cached hit = cache[best];
                // Recorded before it leaves the cache, so a failed insert leaves the block cached
                // and the byte count right.
                if (!blocks.insert(key(hit.block), Block{-1, size, hit.capacity})) {
                    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                    return nullptr;
                }
                cache.erase(cache.begin() + static_cast<ptrdiff_t>(best));
                cache_bytes -= hit.capacity;
                // A recycled block still holds its former owner's data. Clearing the requested
                // bytes is enough, because a zeroing reallocation clears whatever it later adds.
                if (zero) std::memset(hit.block, 0, static_cast<size_t>(size));
                return hit.block;
            }
        }
        // The zero flag needs no work here, as a newly committed region is already zero.
        void* block = qor_srw_lowmem_alloc(size, protection(), false, 0);
        if (block == nullptr) return nullptr;
        // A block missing from the map could never be freed through this heap, so it is given back
        // when it cannot be recorded.
        if (!blocks.insert(key(block), Block{-1, size, round_up_4k(size)})) {
            qor_srw_lowmem_free(block);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        return block;
    }

    const DWORD flags = zero ? HEAP_ZERO_MEMORY : 0;
    const size_t n = segments.size();
    void* block = nullptr;
    size_t from = 0;
    for (size_t i = 0; i < n && block == nullptr; ++i) {
        // Visits each segment once, wrapping round: with three segments and last_good 2, the order
        // is 2, 0, 1.
        from = last_good < n ? (last_good + i) % n : i;
        block = HeapAlloc(segments[from].heap, flags, static_cast<SIZE_T>(size));
    }
    if (block == nullptr) {
        // A fixed heap keeps to its single segment; it gets one here only if none has been made
        // yet.
        if (!growable() && n != 0) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        if (!add_segment()) return nullptr;
        from = segments.size() - 1;
        block = HeapAlloc(segments[from].heap, flags, static_cast<SIZE_T>(size));
        if (block == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    }
    last_good = from;
    // The NT heap's own block size is asked for only when it matters (reallocation).
    if (!blocks.insert(key(block), Block{static_cast<int64_t>(from), size, 0})) {
        HeapFree(segments[from].heap, 0, block);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return block;
}

bool QorSRWLowHeapState::free(void* block) {
    const Block* found = blocks.find(key(block));
    if (found == nullptr) {
        // An address the map does not know is refused before any heap or region call sees it,
        // which also catches a second free of the same block.
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const Block entry = *found;
    if (entry.segment < 0) {
        if (growable() && entry.capacity >= kQorSRWHeapDirectThreshold &&
            entry.capacity <= kCacheMaxBlock && cache.size() < kCacheMaxEntries &&
            cache_bytes + entry.capacity <= kCacheMaxBytes) {
            try {
                // The push comes first because it can throw; at that point nothing has changed and
                // the block can still be released the ordinary way. A cached block stays committed
                // but leaves the map, so it no longer counts as live.
                cache.push_back({block, entry.capacity});
                cache_bytes += entry.capacity;
                blocks.erase(key(block));
                return true;
            } catch (const std::bad_alloc&) {
                // released below instead
            }
        }
        if (!qor_srw_lowmem_free(block)) return false;
    } else if (!HeapFree(segments[static_cast<size_t>(entry.segment)].heap, 0, block)) {
        return false;
    }
    // Dropped only after the release succeeded, so a block that could not be freed is still known
    // to the heap.
    blocks.erase(key(block));
    return true;
}

void QorSRWLowHeapState::release_all() {
    // Only direct blocks are released one by one; segment blocks vanish with their NT heap below.
    blocks.for_each([](uint64_t address, const Block& block) {
        if (block.segment < 0) qor_srw_lowmem_free(reinterpret_cast<void*>(address));
    });
    for (const Cached& cached : cache) qor_srw_lowmem_free(cached.block);
    for (const Segment& segment : segments) {
        HeapDestroy(segment.heap);
        MEMORY_BASIC_INFORMATION info{};
        // The region is released only if the system still reports it in use after the heap is
        // destroyed.
        if (VirtualQuery(segment.region, &info, sizeof info) == sizeof info &&
            info.State != MEM_FREE) {
            qor_srw_lowmem_free(segment.region);
        }
    }
    blocks.clear();
    cache.clear();
    segments.clear();
    cache_bytes = 0;
}

QorSRWLowHeap::QorSRWLowHeap(uint64_t initial, uint64_t maximum, bool executable)
    : state(new QorSRWLowHeapState(initial, maximum, executable)) {}

QorSRWLowHeap::~QorSRWLowHeap() { qor_srw_heap_release(this); }

void qor_srw_heap_init(QorSRWLowHeap* heap, uint64_t initial, uint64_t maximum, bool executable) {
    // The old state goes first, blocks and all. If the new allocation throws, the heap is left
    // with a null state, which release accepts.
    qor_srw_heap_release(heap);
    heap->state = new QorSRWLowHeapState(initial, maximum, executable);
}

void qor_srw_heap_release(QorSRWLowHeap* heap) noexcept {
    if (heap->state == nullptr) return;
    heap->state->release_all();
    delete heap->state;
    // Nulling the pointer makes a repeated release harmless, as when the destructor follows an
    // explicit destroy.
    heap->state = nullptr;
}

void qor_srw_heap_destroy(QorSRWLowHeap* heap) noexcept { qor_srw_heap_release(heap); }

bool qor_srw_heap_prepare(QorSRWLowHeap* heap) noexcept {
    QorSRWLowHeapState& s = *heap->state;
    // These values are set at construction and not changed here afterwards, so they are checked
    // without the lock.
    if (s.initial > kQorSRWHeapSizeLimit || s.maximum > kQorSRWHeapSizeLimit ||
        (s.maximum != 0 && s.maximum < s.initial)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    QorSRWFastMutexHold lock(s.mutex);
    // Adds the first segment only when there is none, so calling this again succeeds without
    // growing the heap.
    return !s.segments.empty() || s.add_segment();
}

void* qor_srw_heap_alloc(QorSRWLowHeap* heap, uint64_t size, bool zero) noexcept {
    QorSRWFastMutexHold lock(heap->state->mutex);
    return heap->state->alloc(size, zero);
}

bool qor_srw_heap_free(QorSRWLowHeap* heap, void* block) noexcept {
    QorSRWFastMutexHold lock(heap->state->mutex);
    return heap->state->free(block);
}

void* qor_srw_heap_realloc(QorSRWLowHeap* heap, void* block, uint64_t size, bool zero,
                           bool in_place_only) noexcept {
    QorSRWLowHeapState& s = *heap->state;
    QorSRWFastMutexHold lock(s.mutex);
    Block* found = s.blocks.find(key(block));
    if (found == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (size > kQorSRWHeapSizeLimit) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Block& entry = *found;
    // A direct block stays put while its capacity suffices: one made for 0x40001 bytes can grow to
    // 0x41000. Shrinking never moves it or gives pages back, even below the direct threshold.
    if (entry.segment < 0 && entry.capacity >= size) {
        if (zero && size > entry.size) {
            std::memset(static_cast<char*>(block) + entry.size, 0,
                        static_cast<size_t>(size - entry.size));
        }
        entry.size = size;
        return block;
    }
    // A segment block stays with its own NT heap unless a growable heap is asked for 0x40000 bytes
    // or more, which calls for a region of its own. If the NT heap cannot do it, control falls
    // through to the move below.
    if (entry.segment >= 0 && (size < kQorSRWHeapDirectThreshold || !s.growable())) {
        const int64_t segment = entry.segment;
        HANDLE segment_heap = s.segments[static_cast<size_t>(segment)].heap;
        const DWORD flags =
            (zero ? HEAP_ZERO_MEMORY : 0) | (in_place_only ? HEAP_REALLOC_IN_PLACE_ONLY : 0);
        void* moved = HeapReAlloc(segment_heap, flags, block, static_cast<SIZE_T>(size));
        if (moved != nullptr) {
            s.blocks.erase(key(block));
            if (!s.blocks.insert(key(moved),
                                 Block{segment, size, HeapSize(segment_heap, 0, moved)})) {
                HeapFree(segment_heap, 0, moved);
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
            return moved;
        }
    }
    if (in_place_only) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Read before alloc inserts into the same map, so the copy does not depend on this entry
    // staying where it is.
    const uint64_t old_size = entry.size;
    void* fresh = s.alloc(size, zero);
    if (fresh == nullptr) return nullptr;
    // Copies the smaller of the two sizes; with the zero flag, alloc has already cleared the part
    // beyond the old contents.
    std::memcpy(fresh, block, static_cast<size_t>(old_size < size ? old_size : size));
    // If the old block cannot be freed, the new one is dropped and the caller keeps the old block
    // with its data.
    if (!s.free(block)) {
        s.free(fresh);
        return nullptr;
    }
    return fresh;
}

uint64_t qor_srw_heap_size(QorSRWLowHeap* heap, const void* block) noexcept {
    QorSRWFastMutexHold lock(heap->state->mutex);
    const Block* found = heap->state->blocks.find(key(block));
    if (found == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        // Failure is UINT64_MAX rather than 0, because a block of size 0 is valid.
        return UINT64_MAX;
    }
    return found->size;
}

HANDLE qor_srw_heap_first_segment(QorSRWLowHeap* heap) noexcept {
    QorSRWFastMutexHold lock(heap->state->mutex);
    return heap->state->segments.empty() ? nullptr : heap->state->segments.front().heap;
}

QorSRWLowHeapStats qor_srw_heap_stats(QorSRWLowHeap* heap) noexcept {
    QorSRWFastMutexHold lock(heap->state->mutex);
    const QorSRWLowHeapState& s = *heap->state;
    return {s.segments.size(), s.segments.empty() ? 0 : s.segments.back().size, s.cache.size(),
            s.cache_bytes};
}

QorSRWHeapRegistry& qor_srw_heap_registry() {
    static QorSRWHeapRegistry registry;
    return registry;
}

uint32_t qor_srw_heap_create_guest_heap(QorSRWHeapRegistry& registry, uint32_t initial,
                                        uint32_t maximum, bool executable) noexcept {
    uint32_t guest = 0;
    try {
        auto heap = std::make_shared<QorSRWLowHeap>(initial, maximum, executable);
        if (!qor_srw_heap_prepare(heap.get())) return 0;
        // The handle is needed as the registry key, so it is issued before the heap is stored. If
        // storing throws, the handler below withdraws it; guest is still 0 when nothing was
        // issued.
        guest = qor_srw_handle_register(qor_srw_handle_table(),
                                        reinterpret_cast<uint64_t>(heap.get()), kQorHandleHeap);
        if (guest == 0) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        registry.heaps.emplace(guest, std::move(heap));
        return guest;
    } catch (const std::bad_alloc&) {
        if (guest != 0) qor_srw_handle_remove(qor_srw_handle_table(), guest, kQorHandleHeap);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

std::shared_ptr<QorSRWLowHeap> qor_srw_heap_from_guest_handle(uint32_t guest) noexcept {
    QorSRWHeapRegistry& registry = qor_srw_heap_registry();
    AcquireSRWLockShared(&registry.lock);
    std::shared_ptr<QorSRWLowHeap> heap;
    auto found = registry.heaps.find(guest);
    // Copying the shared pointer under the lock keeps the heap alive for the caller, even if its
    // registry entry is removed straight afterwards.
    if (found != registry.heaps.end()) heap = found->second;
    ReleaseSRWLockShared(&registry.lock);
    if (!heap) SetLastError(ERROR_INVALID_HANDLE);
    return heap;
}
