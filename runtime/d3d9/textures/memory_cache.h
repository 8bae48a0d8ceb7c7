#pragma once
// Decoded texture records kept in memory under a byte budget, least recently used out first.
// Pure: the process-wide cache and its budget from the machine's memory live with the loader.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "d3d9/textures/texture_key.h"
#include "d3d9/textures/texture_record.h"

constexpr uint64_t kQorSRWTexCacheMaxRecord = 0x6000000;  // 96 MiB

// 128 MiB below 7 GiB of physical memory, 256 MiB below 15 GiB, else 768 MiB; 128 MiB when the
// size is unknown (0).
uint64_t qor_srw_texcache_budget_for(uint64_t total_physical) noexcept;

struct QorSRWTextureKeyHash {
    size_t operator()(const QorSRWTextureCacheKey& k) const noexcept {
        return static_cast<size_t>(((uint64_t{k.source_size} << 32) | k.format) ^
                                   (k.hash_b * 0x9E3779B97F4A7C15ull) ^ k.hash_a);
    }
};

class QorSRWMemoryTextureCache {
public:
    using Record = std::shared_ptr<qor_srw_fast_image::CachedTextureData>;
    explicit QorSRWMemoryTextureCache(uint64_t budget) noexcept : budget_(budget) {}
    // Null on a miss; a hit becomes the most recently used.
    Record find(const QorSRWTextureCacheKey& key) noexcept;
    // Records of 1 byte to 96 MiB and within the budget; a known key changes nothing.
    void insert(const QorSRWTextureCacheKey& key, const Record& record) noexcept;
    // Whether the key is held, without making it the most recently used.
    bool contains(const QorSRWTextureCacheKey& key) noexcept;
    uint64_t total() noexcept;
    uint64_t budget() const noexcept { return budget_; }

private:
    struct Entry {
        QorSRWTextureCacheKey key;
        Record record;
        uint64_t bytes;
    };
    std::mutex lock_;
    std::list<Entry> lru_;  // most recently used first
    std::unordered_map<QorSRWTextureCacheKey, std::list<Entry>::iterator, QorSRWTextureKeyHash>
        map_{8};
    uint64_t total_ = 0;
    uint64_t budget_;
};
