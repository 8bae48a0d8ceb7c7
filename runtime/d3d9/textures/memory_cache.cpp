/*
 * Pairs a recency list that owns the entries with a map from key to list position. Each operation
 * takes the one mutex before it touches either, so both stay in step with the byte total. Records
 * are handed out as shared pointers, so one that is evicted lives on while a caller still holds
 * it.
 */
#include "d3d9/textures/memory_cache.h"

#include <new>

uint64_t qor_srw_texcache_budget_for(uint64_t total_physical) noexcept {
    constexpr uint64_t kMiB = 1ull << 20;
    if (total_physical == 0 || total_physical < 0x1C0000000ull) return 128 * kMiB;
    if (total_physical < 0x3C0000000ull) return 256 * kMiB;
    return 768 * kMiB;
}

QorSRWMemoryTextureCache::Record QorSRWMemoryTextureCache::find(
    const QorSRWTextureCacheKey& key) noexcept {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = map_.find(key);
    if (found == map_.end()) return nullptr;
    // Splicing relinks the node without invalidating iterators, so the one stored in the map stays
    // good.
    lru_.splice(lru_.begin(), lru_, found->second);
    return found->second->record;
}

void QorSRWMemoryTextureCache::insert(const QorSRWTextureCacheKey& key,
                                      const Record& record) noexcept {
    if (record == nullptr) return;
    const uint64_t bytes = record->pixels.size();
    if (bytes == 0 || bytes > kQorSRWTexCacheMaxRecord || bytes > budget_) return;
    std::lock_guard<std::mutex> hold(lock_);
    if (map_.count(key) != 0) return;
    while (total_ + bytes > budget_ && !lru_.empty()) {
        total_ -= lru_.back().bytes;
        // The key is read from the list entry, so the map is erased first and the entry dropped
        // after it.
        map_.erase(lru_.back().key);
        lru_.pop_back();
    }
    try {
        lru_.push_front(Entry{key, record, bytes});
        try {
            map_.emplace(key, lru_.begin());
        } catch (const std::bad_alloc&) {
            lru_.pop_front();
            return;
        }
    } catch (const std::bad_alloc&) {
        return;
    }
    // Counted last, so a failed allocation above leaves the total right.
    total_ += bytes;
}

bool QorSRWMemoryTextureCache::contains(const QorSRWTextureCacheKey& key) noexcept {
    std::lock_guard<std::mutex> hold(lock_);
    return map_.count(key) != 0;
}

uint64_t QorSRWMemoryTextureCache::total() noexcept {
    std::lock_guard<std::mutex> hold(lock_);
    return total_;
}
