#pragma once
// The texture key hash's own latency bound, the peer of its figures: per 16 bytes, the same xor,
// multiply and shift-xor on each of its two lanes, over words from a 4 KiB block that stays in
// the first-level cache.

#include <cstdint>
#include <cstring>

inline uint64_t qor_bench_hash_chain(const uint8_t* block, uint64_t bytes) {
    uint64_t a = 1, b = 2;
    for (uint64_t i = 0; i + 16 <= bytes; i += 16) {
        uint64_t wa, wb;
        std::memcpy(&wa, block + (i & 4095), 8);
        std::memcpy(&wb, block + (i & 4095) + 8, 8);
        b ^= wb;
        b *= 0x94D049BB133111EBull;
        b ^= b >> 31;
        a ^= wa;
        a *= 0xBF58476D1CE4E5B9ull;
        a ^= a >> 27;
    }
    return a ^ b;
}
