/*
 * Lays out a texture with its full mip chain in one pixel buffer and fills the smaller levels by
 * averaging. make_cached_texture sets the sides, offsets and sizes; the caller then writes level
 * 0, and build_mip_chain derives each further level from the one before. Level count, byte total,
 * layout and chain building all halve a side the same way, rounding down and stopping at 1, and
 * must go on agreeing. The averaging has a fast path for even sides and a clamped one for the
 * rest, with the same rounding in both.
 */
#include "d3d9/textures/texture_record.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qor_srw_fast_image {

// Halves the longer side until it reaches 1, so 256 x 64 has 9 levels and a side of 5 has 3 (5, 2,
// 1). Zero on either side gives 0, which callers treat as a refusal.
uint32_t qor_srw_fast_image_full_level_count(uint32_t width, uint32_t height) noexcept {
    if (width == 0 || height == 0) return 0;
    uint32_t side = std::max(width, height);
    uint32_t levels = 1;
    while (side > 1) {
        side >>= 1;
        ++levels;
    }
    return levels;
}

// Sums the levels without allocating, so a size can be judged first. For 4 x 2 the levels 4 x 2, 2
// x 1 and 1 x 1 take 32 + 8 + 4 = 44 bytes.
uint64_t qor_srw_fast_image_chain_bytes(uint32_t width, uint32_t height) noexcept {
    const uint32_t levels = qor_srw_fast_image_full_level_count(width, height);
    if (levels == 0 || levels > kMaxLevels) return 0;
    uint64_t total = 0;
    // 64-bit sides keep w * h * 4 from wrapping at 32 bits.
    uint64_t w = width, h = height;
    for (uint32_t i = 0; i < levels; ++i) {
        total += w * h * 4;
        w = std::max<uint64_t>(1, w / 2);
        h = std::max<uint64_t>(1, h / 2);
    }
    return total;
}

bool qor_srw_fast_image_make_cached_texture(uint32_t width, uint32_t height, uint32_t format,
                                            uint32_t image_file_format,
                                            std::shared_ptr<CachedTextureData>& out,
                                            bool zero_filled) noexcept {
    const uint32_t levels = qor_srw_fast_image_full_level_count(width, height);
    // Refusing too many levels here also bounds the index into level_offset and level_size below.
    if (levels == 0 || levels > kMaxLevels) return false;
    // An 8192 x 8192 chain is 357 MB: a failed allocation is an answer, not an exception.
    try {
        auto record = std::make_shared<CachedTextureData>();
        record->width = width;
        record->height = height;
        record->level_count = levels;
        record->format = format;
        record->image_file_format = image_file_format;
        uint64_t offset = 0;
        uint64_t w = width, h = height;
        for (uint32_t i = 0; i < levels; ++i) {
            // Levels lie back to back, largest first: a 4 x 2 texture has offsets 0, 32 and 40.
            // The final offset is the size of the whole buffer.
            record->level_offset[i] = offset;
            record->level_size[i] = w * h * 4;
            offset += record->level_size[i];
            w = std::max<uint64_t>(1, w / 2);
            h = std::max<uint64_t>(1, h / 2);
        }
        if (zero_filled) {
            record->pixels.assign(static_cast<size_t>(offset), 0);
        } else {
            record->pixels.resize(static_cast<size_t>(offset));
        }
        // Set once the record is complete, so a failure leaves the caller's pointer untouched.
        out = std::move(record);
        return true;
    } catch (...) {
        // The function is noexcept, so an exception that got past this point would end the
        // process.
        return false;
    }
}

namespace {

uint32_t load32(const uint8_t* p) {
    uint32_t v;
    // Copying avoids an unaligned 32-bit read.
    std::memcpy(&v, p, 4);
    return v;
}

// Two channels a 32-bit operation: the even bytes and the odd bytes of four pixels summed in
// 16-bit lanes, which hold 4 x 255 + 2 without carrying into each other.
uint32_t average4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    const uint32_t m = 0x00FF00FFu;
    // Adding 2 before the shift by 2 rounds to nearest, halves up: 1, 2, 2, 2 sum to 7, and (7 +
    // 2) >> 2 is 2.
    const uint32_t even = (a & m) + (b & m) + (c & m) + (d & m) + 0x00020002u;
    const uint32_t odd =
        ((a >> 8) & m) + ((b >> 8) & m) + ((c >> 8) & m) + ((d >> 8) & m) + 0x00020002u;
    // The shift pushes the low two bits of the upper lane into the top of the lower one; the mask
    // removes them before the bytes are joined again.
    return ((even >> 2) & m) | (((odd >> 2) & m) << 8);
}

// Both source sides even and at least 2: the plain 2 x 2 average.
void downsample_even(const uint8_t* src, uint32_t sw, uint8_t* dst, uint32_t dw, uint32_t dh) {
    const uint64_t src_stride = uint64_t(sw) * 4;
    for (uint32_t y = 0; y < dh; ++y) {
        const uint8_t* r0 = src + uint64_t(2 * y) * src_stride;
        const uint8_t* r1 = r0 + src_stride;
        uint8_t* out = dst + uint64_t(y) * dw * 4;
        // Shared by both loops: the scalar one carries on where the vector one stops.
        uint32_t x = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128i two = _mm_set1_epi16(2);
        // Each step reads eight source pixels from both rows and writes four. As sw is 2 * dw
        // here, x + 4 <= dw keeps the 32-byte reads inside the row: with dw = 6, one step covers
        // pixels 0 to 3 and the scalar loop does 4 and 5.
        for (; x + 4 <= dw; x += 4) {
            const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 8 * x));
            const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 8 * x + 16));
            const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 8 * x));
            const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 8 * x + 16));
            // Column sums of pixel pairs: (p0, p1), (p2, p3), (p4, p5), (p6, p7) as u16 lanes.
            const __m128i s01 =
                _mm_add_epi16(_mm_unpacklo_epi8(a0, zero), _mm_unpacklo_epi8(b0, zero));
            // Widening to 16 bits first leaves room for the sums, which reach 4 x 255 + 2 = 1022
            // once rounding is added.
            const __m128i s23 =
                _mm_add_epi16(_mm_unpackhi_epi8(a0, zero), _mm_unpackhi_epi8(b0, zero));
            const __m128i s45 =
                _mm_add_epi16(_mm_unpacklo_epi8(a1, zero), _mm_unpacklo_epi8(b1, zero));
            const __m128i s67 =
                _mm_add_epi16(_mm_unpackhi_epi8(a1, zero), _mm_unpackhi_epi8(b1, zero));
            // Low half + high half gives the output pixel in the low 64 bits.
            const __m128i o0 = _mm_add_epi16(s01, _mm_srli_si128(s01, 8));
            const __m128i o1 = _mm_add_epi16(s23, _mm_srli_si128(s23, 8));
            const __m128i o2 = _mm_add_epi16(s45, _mm_srli_si128(s45, 8));
            const __m128i o3 = _mm_add_epi16(s67, _mm_srli_si128(s67, 8));
            // Two output pixels are joined, then rounded exactly as average4 does, so a pixel's
            // value doesn't depend on which loop produced it.
            __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(o0, o1), two), 2);
            __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(o2, o3), two), 2);
            // The lanes hold at most 255 by now, so the saturating pack changes no value.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_packus_epi16(lo, hi));
        }
#endif
        // Handles up to three leftover pixels after the vector loop, or the whole row in a build
        // without SSE2.
        for (; x < dw; ++x) {
            const uint32_t v = average4(load32(r0 + 8 * x), load32(r0 + 8 * x + 4),
                                        load32(r1 + 8 * x), load32(r1 + 8 * x + 4));
            std::memcpy(out + 4 * x, &v, 4);
        }
    }
}

}  // namespace

void qor_srw_fast_image_downsample_2x2(const uint8_t* source, uint32_t source_width,
                                       uint32_t source_height, uint8_t* destination,
                                       uint32_t destination_width,
                                       uint32_t destination_height) noexcept {
    if (source_width == 0 || source_height == 0) return;
    // The destination must be exactly the next mip size; any other size returns with nothing
    // written.
    if (destination_width != std::max(1u, source_width / 2) ||
        destination_height != std::max(1u, source_height / 2))
        return;
    // Even and non-zero means at least 2, so the fast path always has a second row and column to
    // read.
    if (source_width % 2 == 0 && source_height % 2 == 0) {
        downsample_even(source, source_width, destination, destination_width, destination_height);
        return;
    }
    const uint32_t sx = source_width == 1 ? 1 : 2;
    const uint32_t sy = source_height == 1 ? 1 : 2;
    const uint64_t stride = uint64_t(source_width) * 4;
    for (uint32_t y = 0; y < destination_height; ++y) {
        const uint64_t r0 = uint64_t(y) * sy;
        // The clamp matters for a source one pixel high, where the row is averaged with itself.
        // With an odd height of 5 the two output rows use rows 0 and 1, then 2 and 3, and row 4 is
        // not read.
        const uint64_t r1 = std::min<uint64_t>(source_height - 1, r0 + 1);
        uint8_t* out = destination + uint64_t(y) * destination_width * 4;
        for (uint32_t x = 0; x < destination_width; ++x) {
            const uint64_t c0 = uint64_t(x) * sx;
            // The same clamp for columns, which keeps a source one pixel wide from reading past
            // its row.
            const uint64_t c1 = std::min<uint64_t>(source_width - 1, c0 + 1);
            const uint32_t v = average4(
                load32(source + r0 * stride + c0 * 4), load32(source + r0 * stride + c1 * 4),
                load32(source + r1 * stride + c0 * 4), load32(source + r1 * stride + c1 * 4));
            std::memcpy(out + 4 * x, &v, 4);
        }
    }
}

// Level 0 must be filled before this runs. Levels are built in ascending order because each one is
// the source of the next.
void qor_srw_fast_image_build_mip_chain(CachedTextureData& record) noexcept {
    uint32_t w = record.width, h = record.height;
    for (uint32_t i = 1; i < record.level_count && i < kMaxLevels; ++i) {
        const uint32_t dw = std::max(1u, w / 2), dh = std::max(1u, h / 2);
        // Stops before a level that would end outside the buffer; that level and the smaller ones
        // keep the contents they had.
        if (record.level_offset[i] + record.level_size[i] > record.pixels.size()) return;
        qor_srw_fast_image_downsample_2x2(record.pixels.data() + record.level_offset[i - 1], w, h,
                                          record.pixels.data() + record.level_offset[i], dw, dh);
        // The level just written becomes the next source, so its sides carry over.
        w = dw;
        h = dh;
    }
}

}  // namespace qor_srw_fast_image
