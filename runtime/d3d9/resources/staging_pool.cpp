#include "d3d9/resources/staging_pool.h"

#include <atomic>
#include <mutex>
#include <new>

#include "core/low_heap.h"

namespace {

constexpr uint64_t kPooledMin = 0x10000;    // smaller blocks come straight from the heap
constexpr uint64_t kPooledMax = 0x2000000;  // 32 MiB
constexpr uint64_t kPoolBytes = 0x4000000;  // 64 MiB held per pool
constexpr size_t kPoolEntries = 24;
// Blocks below 64 KiB are kept apart from the entries, by power-of-two size class from 64 bytes
// up: a frame's small locks (a dynamic buffer's appends) then reuse last frame's blocks instead
// of taking new ones from the low heap.
constexpr unsigned kSmallClassMin = 6;
constexpr unsigned kSmallClasses = 11;  // 64 B .. 64 KiB
constexpr size_t kSmallPerClass = 32;
constexpr uint64_t kSmallBytes = 0x200000;  // 2 MiB held in small blocks per pool

unsigned small_class(uint64_t size) {
    unsigned c = kSmallClassMin;
    while ((uint64_t{1} << c) < size) ++c;
    return c - kSmallClassMin;
}

struct Pool {
    std::mutex mutex;
    std::vector<QorSRWStagingEntry> entries;  // in the order they were given back
    uint64_t total = 0;
    std::vector<uint64_t> small[kSmallClasses];
    uint64_t small_total = 0;
    QorSRWLowHeap heap{0, 0, false};

    void free_all() {
        for (const QorSRWStagingEntry& e : entries) {
            qor_srw_heap_free(&heap, reinterpret_cast<void*>(e.address));
        }
        entries.clear();
        total = 0;
        for (std::vector<uint64_t>& blocks : small) {
            for (const uint64_t address : blocks)
                qor_srw_heap_free(&heap, reinterpret_cast<void*>(address));
            blocks.clear();
        }
        small_total = 0;
    }
    ~Pool() { free_all(); }
};

std::atomic<uint32_t> g_fail_next{0};
std::atomic<uint64_t> g_heap_allocations{0};

bool fail_now() {
    uint32_t pending = g_fail_next.load();
    while (pending != 0) {
        if (g_fail_next.compare_exchange_weak(pending, pending - 1)) return true;
    }
    return false;
}

// Both pools are function-local statics, built on the first call for either kind.
Pool& pool(QorSRWStagingKind kind) {
    static Pool texture;
    static Pool buffer;
    return kind == QorSRWStagingKind::kTexture ? texture : buffer;
}

uint64_t heap_alloc(Pool& p, uint64_t size) {
    if (fail_now()) return 0;
    g_heap_allocations.fetch_add(1, std::memory_order_relaxed);
    return reinterpret_cast<uint64_t>(qor_srw_heap_alloc(&p.heap, size, false));
}

}  // namespace

uint64_t qor_srw_d3d9_staging_alloc(QorSRWStagingKind kind, uint64_t size) noexcept {
    Pool& p = pool(kind);
    if (size < kPooledMin) {
        // A forced failure fails a reused block too: it stands for a low heap without memory.
        if (fail_now()) return 0;
        const unsigned c = small_class(size);
        {
            std::lock_guard<std::mutex> hold(p.mutex);
            if (!p.small[c].empty()) {
                const uint64_t address = p.small[c].back();
                p.small[c].pop_back();
                p.small_total -= uint64_t{1} << (c + kSmallClassMin);
                return address;
            }
        }
        g_heap_allocations.fetch_add(1, std::memory_order_relaxed);
        return reinterpret_cast<uint64_t>(
            qor_srw_heap_alloc(&p.heap, uint64_t{1} << (c + kSmallClassMin), false));
    }
    {
        std::lock_guard<std::mutex> hold(p.mutex);
        size_t best = p.entries.size();
        for (size_t i = 0; i < p.entries.size(); ++i) {
            const uint64_t s = p.entries[i].size;
            if (s < size || s > 2 * size) continue;
            if (best == p.entries.size() || s < p.entries[best].size) best = i;
        }
        if (best != p.entries.size()) {
            const QorSRWStagingEntry found = p.entries[best];
            p.entries.erase(p.entries.begin() + static_cast<std::ptrdiff_t>(best));
            p.total -= found.size;
            return found.address;
        }
    }
    return heap_alloc(p, size);
}

void qor_srw_d3d9_staging_return(QorSRWStagingKind kind, uint64_t address, uint64_t size) noexcept {
    if (address == 0) return;
    Pool& p = pool(kind);
    if (size < kPooledMin) {
        const unsigned c = small_class(size);
        const uint64_t bytes = uint64_t{1} << (c + kSmallClassMin);
        std::lock_guard<std::mutex> hold(p.mutex);
        if (p.small[c].size() < kSmallPerClass && p.small_total + bytes <= kSmallBytes) {
            try {
                p.small[c].push_back(address);
                p.small_total += bytes;
                return;
            } catch (const std::bad_alloc&) {}
        }
    } else if (size <= kPooledMax) {
        std::lock_guard<std::mutex> hold(p.mutex);
        if (p.entries.size() < kPoolEntries && p.total + size <= kPoolBytes) {
            try {
                p.entries.push_back({address, size});
                p.total += size;
                return;
            } catch (const std::bad_alloc&) {}
        }
    }
    qor_srw_heap_free(&p.heap, reinterpret_cast<void*>(address));
}

uint64_t qor_srw_d3d9_buffer_staging_alloc(uint64_t size) noexcept {
    return qor_srw_d3d9_staging_alloc(QorSRWStagingKind::kBuffer, size);
}
void qor_srw_d3d9_buffer_staging_return(uint64_t address, uint64_t size) noexcept {
    qor_srw_d3d9_staging_return(QorSRWStagingKind::kBuffer, address, size);
}
void qor_srw_d3d9_texture_staging_return(uint64_t address, uint64_t size) noexcept {
    qor_srw_d3d9_staging_return(QorSRWStagingKind::kTexture, address, size);
}

// Returns a copy taken under the mutex, so the caller can walk it while the pool changes.
std::vector<QorSRWStagingEntry> qor_srw_d3d9_staging_entries(QorSRWStagingKind kind) {
    Pool& p = pool(kind);
    std::lock_guard<std::mutex> hold(p.mutex);
    return p.entries;
}

void qor_srw_d3d9_staging_drain(QorSRWStagingKind kind) noexcept {
    Pool& p = pool(kind);
    std::lock_guard<std::mutex> hold(p.mutex);
    p.free_all();
}

void qor_srw_d3d9_staging_fail_next(uint32_t count) noexcept { g_fail_next.store(count); }

uint64_t qor_srw_d3d9_staging_heap_allocations() noexcept { return g_heap_allocations.load(); }
