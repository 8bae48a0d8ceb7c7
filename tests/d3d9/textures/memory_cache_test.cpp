// The memory texture cache: its budget from the machine's memory, least recently used out first,
// and the records it refuses.
#include <gtest/gtest.h>

#include "d3d9/textures/memory_cache.h"

namespace {

using qor_srw_fast_image::CachedTextureData;
constexpr uint64_t kMiB = 1ull << 20;

QorSRWTextureCacheKey key(uint64_t n) { return QorSRWTextureCacheKey{100, 0, n, n * 3}; }

std::shared_ptr<CachedTextureData> record_of(uint64_t bytes) {
    auto r = std::make_shared<CachedTextureData>();
    r->pixels.resize(bytes);
    return r;
}

TEST(MemoryTextureCache, BudgetFromPhysicalMemory) {
    const struct {
        uint64_t physical, budget;
    } cases[] = {
        {0, 128 * kMiB},
        {4ull << 30, 128 * kMiB},
        {0x1C0000000ull - 1, 128 * kMiB},
        {0x1C0000000ull, 256 * kMiB},
        {0x3C0000000ull - 1, 256 * kMiB},
        {0x3C0000000ull, 768 * kMiB},
        {64ull << 30, 768 * kMiB},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qor_srw_texcache_budget_for(c.physical), c.budget) << c.physical;
}

TEST(MemoryTextureCache, LeastRecentlyUsedGoesFirst) {
    QorSRWMemoryTextureCache cache(128 * kMiB);
    const auto big = record_of(90 * kMiB), mid = record_of(30 * kMiB), small = record_of(20 * kMiB);
    cache.insert(key(1), big);
    cache.insert(key(2), mid);
    EXPECT_EQ(cache.total(), 120 * kMiB);
    cache.insert(key(3), small);  // 140 MiB would not fit: the 90 MiB one goes
    EXPECT_EQ(cache.find(key(1)), nullptr);
    EXPECT_EQ(cache.find(key(2)), mid);
    EXPECT_EQ(cache.find(key(3)), small);
    EXPECT_EQ(cache.total(), 50 * kMiB);

    // A hit makes an entry the most recent: key 2 was used before key 3, so it goes first.
    cache.insert(key(4), record_of(80 * kMiB));
    EXPECT_EQ(cache.find(key(2)), nullptr);
    EXPECT_NE(cache.find(key(3)), nullptr);
    EXPECT_NE(cache.find(key(4)), nullptr);

    // A known key keeps its first record.
    cache.insert(key(3), record_of(10));
    EXPECT_EQ(cache.find(key(3)), small);

    // Asking whether a key is held is not a use: key 4, asked last, still goes first.
    EXPECT_TRUE(cache.contains(key(4)));
    EXPECT_FALSE(cache.contains(key(2)));
    cache.insert(key(5), record_of(40 * kMiB));
    EXPECT_FALSE(cache.contains(key(4)));
    EXPECT_TRUE(cache.contains(key(3)));
}

TEST(MemoryTextureCache, RecordsItRefuses) {
    QorSRWMemoryTextureCache cache(128 * kMiB);
    cache.insert(key(1), record_of(0));
    cache.insert(key(2), record_of(96 * kMiB + 1));
    cache.insert(key(3), nullptr);
    QorSRWMemoryTextureCache tiny(1000);
    tiny.insert(key(4), record_of(1001));
    EXPECT_EQ(cache.find(key(1)), nullptr);
    EXPECT_EQ(cache.find(key(2)), nullptr);
    EXPECT_EQ(cache.find(key(3)), nullptr);
    EXPECT_EQ(tiny.find(key(4)), nullptr);
    EXPECT_EQ(cache.total(), 0u);
    cache.insert(key(5), record_of(96 * kMiB));
    EXPECT_NE(cache.find(key(5)), nullptr);
    // Keys differ in every field.
    QorSRWTextureCacheKey other = key(5);
    other.format = 21;
    EXPECT_EQ(cache.find(other), nullptr);
    other = key(5);
    other.source_size = 101;
    EXPECT_EQ(cache.find(other), nullptr);
    other = key(5);
    other.hash_b ^= 1;
    EXPECT_EQ(cache.find(other), nullptr);
}

}  // namespace
