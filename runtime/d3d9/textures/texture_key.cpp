/*
 * Hashes the source bytes into two 64-bit lanes and packs them with the size and format into a
 * key. The hashes also name the disk files, so altering a constant or the order of steps orphans
 * files already stored.
 */
#include "d3d9/textures/texture_key.h"

#include <bit>
#include <cstring>

namespace {

// Little-endian words, read as the host reads them.
static_assert(std::endian::native == std::endian::little);
uint64_t load64(const uint8_t* p) {
    uint64_t v;
    // Copying allows a source at an unaligned address.
    std::memcpy(&v, p, 8);
    return v;
}

uint64_t fmix(uint64_t x, uint64_t k) {
    // Folding the high bits down lets them affect the low bits of the result.
    const uint64_t y = (x ^ (x >> 33)) * k;
    return y ^ (y >> 33);
}

}  // namespace

QorSRWTextureCacheKey qor_srw_texture_cache_key(const uint8_t* source, uint32_t size,
                                                uint32_t requested_format) noexcept {
    const uint64_t n = size;
    uint64_t b = (n * 0x20000) ^ 0x13198A2E03707344ull;
    uint64_t a = n ^ 0x243F6A8885A308D3ull;
    uint64_t i = 0;
    // Two independent lanes over 16-byte chunks, then the tail byte by byte.
    for (; i + 16 <= n; i += 16) {
        b ^= load64(source + i + 8);
        b *= 0x94D049BB133111EBull;
        b ^= b >> 31;
        a ^= load64(source + i);
        a *= 0xBF58476D1CE4E5B9ull;
        a ^= a >> 27;
    }
    // At most 15 bytes are left here: a 40-byte source makes two chunks and 8 single steps, each
    // feeding both lanes.
    for (; i < n; ++i) {
        const uint64_t t = source[i];
        b = t ^ ((b << 5) | (b >> 59));
        a = (a ^ t) * 0x100000001B3ull;
    }
    QorSRWTextureCacheKey key;
    key.source_size = size;
    key.format = requested_format;
    key.hash_a = fmix(a, 0xFF51AFD7ED558CCDull);
    key.hash_b = fmix(b, 0xC4CEB9FE1A85EC53ull);
    return key;
}
