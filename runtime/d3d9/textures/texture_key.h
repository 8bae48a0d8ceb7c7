#pragma once
// The key both texture caches use: the source's size, the requested format and a 128-bit hash
// of the source bytes. Pure.

#include <cstdint>

struct QorSRWTextureCacheKey {
    uint32_t source_size = 0;
    uint32_t format = 0;  // as the guest requested it; 0 = any
    uint64_t hash_a = 0;
    uint64_t hash_b = 0;

    bool operator==(const QorSRWTextureCacheKey&) const = default;
};

// The key of n source bytes (n > 17, the smallest image the fast path takes).
QorSRWTextureCacheKey qor_srw_texture_cache_key(const uint8_t* source, uint32_t size,
                                                uint32_t requested_format) noexcept;
