#include "d3d9/resources/staging_pool.h"

#include <atomic>
#include <mutex>
#include <new>

#include "core/low_heap.h"

namespace {

constexpr uint64_t kPooledMin = 0x10000;       // smaller blocks come straight from the heap
constexpr uint64_t kPooledMax = 0x2000000;     // 32 MiB
constexpr uint64_t kPoolBytes = 0x4000000;     // 64 MiB held per pool
constexpr size_t kPoolEntries = 24;

struct Pool {
    std::mutex mutex;
    std::vector<QorSRWStagingEntry> entries;  // in the order they were given back
    uint64_t total = 0;
    QorSRWLowHeap heap{0, 0, false};

    ~Pool() {
        for (const QorSRWStagingEntry& e : entries) {
            qor_srw_heap_free(&heap, reinterpret_cast<void*>(e.address));
        }
    }
};

std::atomic<uint32_t> g_fail_next{0};

Pool& pool(QorSRWStagingKind kind) {
    static Pool texture;
    static Pool buffer;
    return kind == QorSRWStagingKind::kTexture ? texture : buffer;
}

uint64_t heap_alloc(Pool& p, uint64_t size) {
    uint32_t pending = g_fail_next.load();
    while (pending != 0) {
        if (g_fail_next.compare_exchange_weak(pending, pending - 1)) return 0;
    }
    return reinterpret_cast<uint64_t>(qor_srw_heap_alloc(&p.heap, size, false));
}

}  // namespace

uint64_t qor_srw_d3d9_staging_alloc(QorSRWStagingKind kind, uint64_t size) noexcept {
    Pool& p = pool(kind);
    if (size >= kPooledMin) {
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
    if (size >= kPooledMin && size <= kPooledMax) {
        std::lock_guard<std::mutex> hold(p.mutex);
        if (p.entries.size() < kPoolEntries && p.total + size <= kPoolBytes) {
            try {
                p.entries.push_back({address, size});
                p.total += size;
                return;
            } catch (const std::bad_alloc&) {
            }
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

std::vector<QorSRWStagingEntry> qor_srw_d3d9_staging_entries(QorSRWStagingKind kind) {
    Pool& p = pool(kind);
    std::lock_guard<std::mutex> hold(p.mutex);
    return p.entries;
}

void qor_srw_d3d9_staging_drain(QorSRWStagingKind kind) noexcept {
    Pool& p = pool(kind);
    std::lock_guard<std::mutex> hold(p.mutex);
    for (const QorSRWStagingEntry& e : p.entries) {
        qor_srw_heap_free(&p.heap, reinterpret_cast<void*>(e.address));
    }
    p.entries.clear();
    p.total = 0;
}

void qor_srw_d3d9_staging_fail_next(uint32_t count) noexcept { g_fail_next.store(count); }
