/*
 * Converts between RGBA8 images and DXT1, DXT3 and DXT5 blocks, each covering 4 x 4 pixels.
 * Decoding builds a small palette from the two endpoints of a block, looks up each pixel by its
 * index and clips blocks that reach past the image. Encoding gathers 16 pixels, picks endpoints
 * from the range of each channel and gives every pixel the nearest palette step. The encoder's
 * endpoint order and index tables must match the palettes the decoder builds, so change both sides
 * together. The SSE2 paths compute the same values as the plain loops beside them.
 */
#include "d3d9/textures/dxt_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qor_srw_fast_image {

// Pixels are stored and loaded as little-endian 32-bit words.
static_assert(std::endian::native == std::endian::little);

namespace {

uint16_t load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Bytes not copied stay zero, so at most 8 may be asked for; a 6-byte field comes out as a 48-bit
// number with pixel 0 in the lowest bits.
uint64_t load_le(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    std::memcpy(&v, p, static_cast<size_t>(bytes));
    return v;
}

void store_le(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct Rgb {
    int r, g, b;
};

// Repeats the top bits in the freed low ones so that the full range is reached: 31 becomes 255 and
// 16 becomes 132, where a plain shift would stop at 248 and 128.
Rgb expand565(uint16_t c) {
    const int r5 = (c >> 11) & 31, g6 = (c >> 5) & 63, b5 = c & 31;
    return {(r5 << 3) | (r5 >> 2), (g6 << 2) | (g6 >> 4), (b5 << 3) | (b5 >> 2)};
}

// Colours packed as r | g << 8 | b << 16 | a << 24, the byte order of an RGBA8 pixel in memory.
uint32_t pack(int r, int g, int b, int a) {
    return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16) | (uint32_t(a) << 24);
}

// Builds the four colours that a 2-bit index can name. From endpoint values 255 and 0 in a
// channel, the four-colour form adds 170 and 85, while the three-colour form adds 127 and a
// transparent black.
void colour_palette(const uint8_t* block, bool three_colour_allowed, uint32_t palette[4]) {
    const uint16_t c0 = load16(block), c1 = load16(block + 2);
    const Rgb e0 = expand565(c0), e1 = expand565(c1);
    palette[0] = pack(e0.r, e0.g, e0.b, 255);
    palette[1] = pack(e1.r, e1.g, e1.b, 255);
    // The order of the raw 16-bit endpoints is the mode switch, with equality counting as
    // three-colour, so an encoder picks the mode by the order in which it stores them.
    if (three_colour_allowed && c0 <= c1) {
        palette[2] = pack((e0.r + e1.r) >> 1, (e0.g + e1.g) >> 1, (e0.b + e1.b) >> 1, 255);
        palette[3] = 0;
    } else {
        palette[2] = pack((2 * e0.r + e1.r + 1) / 3, (2 * e0.g + e1.g + 1) / 3,
                          (2 * e0.b + e1.b + 1) / 3, 255);
        palette[3] = pack((e0.r + 2 * e1.r + 1) / 3, (e0.g + 2 * e1.g + 1) / 3,
                          (e0.b + 2 * e1.b + 1) / 3, 255);
    }
}

// The 16 pixels of one block, packed.
void block_pixels(const uint8_t* block, uint32_t fourcc, uint32_t pixels[16]) {
    uint32_t palette[4];
    // DXT3 and DXT5 keep 8 bytes of alpha ahead of the colour half. That half is always read in
    // four-colour form, whatever the order of its endpoints.
    const uint8_t* colour = fourcc == kFourccDxt1 ? block : block + 8;
    colour_palette(colour, fourcc == kFourccDxt1, palette);
    const uint32_t indices = static_cast<uint32_t>(load_le(colour + 4, 4));
    if (fourcc == kFourccDxt1) {
        for (int i = 0; i < 16; ++i) pixels[i] = palette[(indices >> (2 * i)) & 3];
        return;
    }
    // The palette comes with alpha 255; it has to be cleared before the block's own alpha can be
    // ORed in.
    for (uint32_t& c : palette) c &= 0x00FFFFFFu;
    if (fourcc == kFourccDxt3) {
        // Four bits of alpha a pixel, times 17 to spread 0..15 over 0..255: 8 becomes 136 and 15
        // becomes 255.
        const uint64_t bits = load_le(block, 8);
        for (int i = 0; i < 16; ++i)
            pixels[i] =
                palette[(indices >> (2 * i)) & 3] | (uint32_t(((bits >> (4 * i)) & 15) * 17) << 24);
        return;
    }
    const uint32_t a0 = block[0], a1 = block[1];
    alignas(16) uint32_t alpha[8];
#if defined(__SSE2__)
    // All eight entries at once: entry = (A a0 + B a1 + C) / D, with D = 7 or 5 done as a
    // multiply by 65536 / D rounded up, exact for these ranges. Entries 0 and 1 are
    // (D a0 + C) / D = a0 and likewise a1; the four-step palette's 0 and 255 are 0 / 5 and
    // 1275 / 5.
    const __m128i va0 = _mm_set1_epi16(int16_t(a0)), va1 = _mm_set1_epi16(int16_t(a1));
    // Both palettes, then the one the endpoints choose: no branch to mispredict.
    const __m128i sum7 =
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(va0, _mm_setr_epi16(7, 0, 6, 5, 4, 3, 2, 1)),
                                    _mm_mullo_epi16(va1, _mm_setr_epi16(0, 7, 1, 2, 3, 4, 5, 6))),
                      _mm_set1_epi16(3));
    // The last two columns have zero weights, so their constants alone decide entries 6 and 7.
    const __m128i sum5 =
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(va0, _mm_setr_epi16(5, 0, 4, 3, 2, 1, 0, 0)),
                                    _mm_mullo_epi16(va1, _mm_setr_epi16(0, 5, 1, 2, 3, 4, 0, 0))),
                      _mm_setr_epi16(2, 2, 2, 2, 2, 2, 0, 1275));
    // Equal endpoints give a false mask and so take the four-step palette, as the a0 > a1 test of
    // the plain version does.
    const __m128i six_steps = _mm_cmpgt_epi16(va0, va1);
    // The high half of the 16-bit product is the quotient. For endpoints 200 and 60, entry 2 sums
    // to 1200 + 60 + 3 = 1263, and 1263 x 9363 / 65536 gives 180, the same as 1263 / 7 rounded
    // down.
    const __m128i steps =
        _mm_or_si128(_mm_and_si128(six_steps, _mm_mulhi_epu16(sum7, _mm_set1_epi16(9363))),
                     _mm_andnot_si128(six_steps, _mm_mulhi_epu16(sum5, _mm_set1_epi16(13108))));
    const __m128i zero = _mm_setzero_si128();
    // Widens each entry to 32 bits and moves it to the top byte, ready to be ORed with a colour.
    _mm_store_si128(reinterpret_cast<__m128i*>(alpha),
                    _mm_slli_epi32(_mm_unpacklo_epi16(steps, zero), 24));
    _mm_store_si128(reinterpret_cast<__m128i*>(alpha + 4),
                    _mm_slli_epi32(_mm_unpackhi_epi16(steps, zero), 24));
#else
    alpha[0] = a0 << 24;
    alpha[1] = a1 << 24;
    if (a0 > a1) {
        for (uint32_t k = 1; k <= 6; ++k) alpha[k + 1] = (((7 - k) * a0 + k * a1 + 3) / 7) << 24;
    } else {
        for (uint32_t k = 1; k <= 4; ++k) alpha[k + 1] = (((5 - k) * a0 + k * a1 + 2) / 5) << 24;
        alpha[6] = 0;
        alpha[7] = 255u << 24;
    }
#endif
    // The 3-bit indices follow the two endpoint bytes: 16 of them fill the remaining 48 bits.
    const uint64_t bits = load_le(block + 2, 6);
    for (int i = 0; i < 16; ++i)
        pixels[i] = palette[(indices >> (2 * i)) & 3] | alpha[(bits >> (3 * i)) & 7];
}

// Pixel i of a block gathered from the image; beyond the edge the last column or row repeats.
void gather(const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t bx, uint32_t by,
            uint8_t out[64]) {
    const uint64_t stride = uint64_t(width) * 4;
    // Blocks wholly inside the image copy four rows of 16 bytes. The sums are done in 64 bits so
    // that coordinates near the 32-bit limit do not wrap.
    if (uint64_t(4) * bx + 4 <= width && uint64_t(4) * by + 4 <= height) {
        const uint8_t* p = rgba + uint64_t(4) * by * stride + uint64_t(16) * bx;
        for (int j = 0; j < 4; ++j) std::memcpy(out + 16 * j, p + j * stride, 16);
        return;
    }
    for (uint32_t j = 0; j < 4; ++j) {
        // Needs a width and height of at least 1, or the subtraction would wrap; encode_dxt
        // returns early on zero. In an image 5 pixels wide, block 1 takes column 4 four times.
        const uint64_t row = std::min<uint64_t>(height - 1, uint64_t(4) * by + j);
        for (uint32_t i = 0; i < 4; ++i) {
            const uint64_t col = std::min<uint64_t>(width - 1, uint64_t(4) * bx + i);
            std::memcpy(out + 4 * (4 * j + i), rgba + row * stride + col * 4, 4);
        }
    }
}

// Per-channel minimum and maximum of the 16 pixels (all of them counted).
void channel_range(const uint8_t pixels[64], int lo[3], int hi[3]) {
#if defined(__SSE2__)
    const __m128i* p = reinterpret_cast<const __m128i*>(pixels);
    __m128i mn = _mm_min_epu8(_mm_min_epu8(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                              _mm_min_epu8(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
    __m128i mx = _mm_max_epu8(_mm_max_epu8(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                              _mm_max_epu8(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
    // Folds the register onto itself by 8 and then 4 bytes, so the lowest pixel ends up with the
    // result of all 16, channel by channel.
    mn = _mm_min_epu8(mn, _mm_srli_si128(mn, 8));
    mn = _mm_min_epu8(mn, _mm_srli_si128(mn, 4));
    mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 8));
    mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 4));
    const uint32_t a = static_cast<uint32_t>(_mm_cvtsi128_si32(mn)),
                   b = static_cast<uint32_t>(_mm_cvtsi128_si32(mx));
    // Only three bytes are taken; the fourth holds the alpha range, which colour endpoints do not
    // use.
    for (int c = 0; c < 3; ++c) {
        lo[c] = (a >> (8 * c)) & 255;
        hi[c] = (b >> (8 * c)) & 255;
    }
#else
    for (int c = 0; c < 3; ++c) lo[c] = 255, hi[c] = 0;
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min<int>(lo[c], pixels[4 * i + c]);
            hi[c] = std::max<int>(hi[c], pixels[4 * i + c]);
        }
#endif
}

// dot(pixel - base, d) of each pixel (alpha left out).
void dots(const uint8_t pixels[64], const int base[3], const int d[3], int32_t out[16]) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // The fourth weight in dv is zero, which is what keeps alpha out of the sum. Differences lie
    // within -255..255 and fit the 16-bit lanes.
    const __m128i b = _mm_setr_epi16(int16_t(base[0]), int16_t(base[1]), int16_t(base[2]), 0,
                                     int16_t(base[0]), int16_t(base[1]), int16_t(base[2]), 0);
    const __m128i dv = _mm_setr_epi16(int16_t(d[0]), int16_t(d[1]), int16_t(d[2]), 0, int16_t(d[0]),
                                      int16_t(d[1]), int16_t(d[2]), 0);
    for (int k = 0; k < 4; ++k) {
        const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16 * k));
        // Two pixels a register: (r g | b a) products summed in pairs, then the pairs added.
        const __m128i m01 = _mm_madd_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(row, zero), b), dv);
        const __m128i m23 = _mm_madd_epi16(_mm_sub_epi16(_mm_unpackhi_epi8(row, zero), b), dv);
        // Swaps neighbouring lanes and adds, so the red-green and blue sums of a pixel meet in one
        // lane.
        const __m128i s01 = _mm_add_epi32(m01, _mm_shuffle_epi32(m01, _MM_SHUFFLE(2, 3, 0, 1)));
        const __m128i s23 = _mm_add_epi32(m23, _mm_shuffle_epi32(m23, _MM_SHUFFLE(2, 3, 0, 1)));
        // Lanes 0 and 2 of each hold the dots.
        const __m128i packed = _mm_unpacklo_epi64(_mm_shuffle_epi32(s01, _MM_SHUFFLE(3, 1, 2, 0)),
                                                  _mm_shuffle_epi32(s23, _MM_SHUFFLE(3, 1, 2, 0)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * k), packed);
    }
#else
    for (int i = 0; i < 16; ++i) {
        const uint8_t* p = pixels + 4 * i;
        out[i] = (p[0] - base[0]) * d[0] + (p[1] - base[1]) * d[1] + (p[2] - base[2]) * d[2];
    }
#endif
}

// Drops the low bits without rounding: red 200 is stored as 25, which expand565 turns back into
// 206. The encoder therefore measures pixels against the expanded endpoints and not the ones it
// started from.
uint16_t quantise(int r, int g, int b) {
    return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

}  // namespace

// Zero marks a format the codec does not handle; the image functions then return without writing,
// and the level size comes out as zero.
uint32_t qor_srw_fast_image_dxt_block_bytes(uint32_t fourcc) noexcept {
    if (fourcc == kFourccDxt1) return 8;
    if (fourcc == kFourccDxt3 || fourcc == kFourccDxt5) return 16;
    return 0;
}

// Partial blocks count as whole ones and a zero dimension as one block: a 5 x 5 DXT1 level has 2 x
// 2 blocks and takes 32 bytes.
uint64_t qor_srw_fast_image_dxt_level_bytes(uint32_t width, uint32_t height,
                                            uint32_t fourcc) noexcept {
    const uint64_t across = std::max<uint64_t>(1, (uint64_t(width) + 3) / 4);
    const uint64_t down = std::max<uint64_t>(1, (uint64_t(height) + 3) / 4);
    return across * down * qor_srw_fast_image_dxt_block_bytes(fourcc);
}

// Writes 16 RGBA pixels row after row with no gap. The caller states whether the three-colour form
// may apply, since the block itself does not say which format it belongs to.
void qor_srw_fast_image_decode_bc1_block(const uint8_t* block, bool three_colour_allowed,
                                         uint8_t out[64]) noexcept {
    uint32_t palette[4];
    colour_palette(block, three_colour_allowed, palette);
    const uint32_t indices = static_cast<uint32_t>(load_le(block + 4, 4));
    for (int i = 0; i < 16; ++i) std::memcpy(out + 4 * i, &palette[(indices >> (2 * i)) & 3], 4);
}

// The caller provides blocks for the rounded-up size and room for width x height x 4 bytes of
// output. Rows are packed with no padding between them.
void qor_srw_fast_image_decode_dxt(const uint8_t* blocks, uint32_t width, uint32_t height,
                                   uint32_t fourcc, uint8_t* rgba) noexcept {
    const uint32_t block_bytes = qor_srw_fast_image_dxt_block_bytes(fourcc);
    if (block_bytes == 0 || width == 0 || height == 0) return;
    const uint64_t across = (uint64_t(width) + 3) / 4, down = (uint64_t(height) + 3) / 4;
    const uint64_t stride = uint64_t(width) * 4;
    const uint8_t* block = blocks;
    uint32_t pixels[16];
    for (uint64_t by = 0; by < down; ++by) {
        // The last row of blocks may cover fewer than four image rows: a height of 6 gives 4 and
        // then 2. Columns are cut the same way, so nothing is written past the image.
        const uint32_t rows = static_cast<uint32_t>(std::min<uint64_t>(4, height - 4 * by));
        uint8_t* row0 = rgba + 4 * by * stride;
        for (uint64_t bx = 0; bx < across; ++bx, block += block_bytes) {
            block_pixels(block, fourcc, pixels);
            uint8_t* d = row0 + 16 * bx;
            const uint32_t cols = static_cast<uint32_t>(std::min<uint64_t>(4, width - 4 * bx));
            if (rows == 4 && cols == 4) {
                // Whole blocks: one 16-byte store a row.
                std::memcpy(d, pixels, 16);
                std::memcpy(d + stride, pixels + 4, 16);
                std::memcpy(d + 2 * stride, pixels + 8, 16);
                std::memcpy(d + 3 * stride, pixels + 12, 16);
                continue;
            }
            // Edge blocks leave out what lies beyond the image.
            for (uint32_t j = 0; j < rows; ++j)
                std::memcpy(d + j * stride, pixels + 4 * j, cols * 4);
        }
    }
}

// Picks endpoints from the channel ranges, then stores the index of the nearest palette entry for
// each pixel. One pixel with alpha below 128 switches the whole block to the three-colour form
// when transparency is allowed.
void qor_srw_fast_image_encode_bc1_block(const uint8_t pixels[64], bool transparency_allowed,
                                         uint8_t out[8]) noexcept {
    bool transparent = false;
    if (transparency_allowed)
        for (int i = 0; i < 16; ++i) transparent |= pixels[4 * i + 3] < 128;
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    if (!transparent) {
        channel_range(pixels, lo, hi);
    } else {
        bool any = false;
        for (int i = 0; i < 16; ++i) {
            // Transparent pixels are left out of the range, so colours nobody sees do not pull the
            // endpoints away from the visible ones.
            if (pixels[4 * i + 3] < 128) continue;
            any = true;
            for (int c = 0; c < 3; ++c) {
                lo[c] = std::min<int>(lo[c], pixels[4 * i + c]);
                hi[c] = std::max<int>(hi[c], pixels[4 * i + c]);
            }
        }
        // With nothing visible there is no range to use. Equal endpoints select the three-colour
        // form, and all index bits set means entry 3, the transparent one, for every pixel.
        if (!any) {
            store_le(out, 0, 4);
            store_le(out + 4, 0xFFFFFFFFu, 4);
            return;
        }
    }
    int high[3], low[3];
    for (int c = 0; c < 3; ++c) {
        // Moves both ends inwards by a sixteenth of the range, so that a single extreme pixel
        // weighs less: 16..240 has an inset of 14 and becomes 30..226.
        const int inset = (hi[c] - lo[c]) >> 4;
        high[c] = std::max(0, hi[c] - inset);
        low[c] = std::min(255, lo[c] + inset);
    }
    const uint16_t a = quantise(high[0], high[1], high[2]);
    const uint16_t b = quantise(low[0], low[1], low[2]);
    uint32_t indices = 0;
    uint16_t c0, c1;
    int32_t dot[16];
    if (transparent) {
        // The smaller value goes first because c0 <= c1 is what makes the decoder use the
        // three-colour palette, the only one with a transparent entry.
        c0 = std::min(a, b);
        c1 = std::max(a, b);
        const Rgb e0 = expand565(c0), e1 = expand565(c1);
        const int base[3] = {e0.r, e0.g, e0.b};
        const int d[3] = {e1.r - e0.r, e1.g - e0.g, e1.b - e0.b};
        const int32_t l = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        dots(pixels, base, d, dot);
        for (int i = 0; i < 16; ++i) {
            uint32_t index;
            if (pixels[4 * i + 3] < 128) {
                index = 3;
            } else if (l == 0) {
                index = 0;
            } else {
                // The steps lie at 0, 1/2 and 1 of the way from c0 to c1, so the nearest one
                // changes at 1/4 and 3/4; scaling by 4 avoids a division. Between black and white,
                // grey 100 lies about 0.39 along and gets index 2, the midpoint.
                const int32_t p = 4 * dot[i];
                index = p < l ? 0 : p < 3 * l ? 2 : 1;
            }
            indices |= index << (2 * i);
        }
    } else if (a == b) {
        // All indices stay 0 and name c0, which is the same colour in either palette form.
        c0 = c1 = a;
    } else {
        // The larger value goes first to select the four-colour form. The endpoints differ here,
        // so l is above zero.
        c0 = std::max(a, b);
        c1 = std::min(a, b);
        const Rgb e0 = expand565(c0), e1 = expand565(c1);
        const int base[3] = {e1.r, e1.g, e1.b};
        const int d[3] = {e0.r - e1.r, e0.g - e1.g, e0.b - e1.b};
        const int32_t l = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        dots(pixels, base, d, dot);
        // Palette from c1 to c0 at 0, 1/3, 2/3, 1 (indices 1, 3, 2, 0): the nearest entry
        // changes at 1/6, 1/2 and 5/6 of the way.
        static const uint8_t kIndex[4] = {1, 3, 2, 0};
        for (int i = 0; i < 16; ++i) {
            const int32_t k = 6 * dot[i];
            // Each comparison passed moves one step up. For grey 100 between black and white, l is
            // 195075 and k is 459000, which reaches l but not 3 l: step 1, index 3, decoded as 85.
            const uint32_t step = uint32_t(k >= l) + uint32_t(k >= 3 * l) + uint32_t(k >= 5 * l);
            indices |= uint32_t(kIndex[step]) << (2 * i);
        }
    }
    store_le(out, c0, 2);
    store_le(out + 2, c1, 2);
    store_le(out + 4, indices, 4);
}

// Uses the highest and lowest alpha as endpoints, with a0 first. If they differ, a0 > a1 makes the
// decoder use the palette with six steps between them. For 200 and 60, alpha 100 gives n = 40 x 7
// + 70 = 350 against a range of 140, so s is 2 and the index 6, which decodes to 100 again.
void qor_srw_fast_image_encode_bc3_alpha_block(const uint8_t pixels[64], uint8_t out[8]) noexcept {
    // s = floor(n / range) clamped to 7 is the number of multiples k x range (k = 1..7) that n
    // reaches: the same step without a division per pixel. Its index is [1, 7, 6, 5, 4, 3, 2, 0][s].
    uint8_t index[16];
    int a0 = 0, a1 = 255;
#if defined(__SSE2__)
    const __m128i* p = reinterpret_cast<const __m128i*>(pixels);
    // Shifts alpha down to the low byte of each pixel, then packs eight values into 16-bit lanes;
    // at most 255 each, they pass the saturating pack unchanged.
    const __m128i lo = _mm_packs_epi32(_mm_srli_epi32(_mm_loadu_si128(p), 24),
                                       _mm_srli_epi32(_mm_loadu_si128(p + 1), 24));
    const __m128i hi = _mm_packs_epi32(_mm_srli_epi32(_mm_loadu_si128(p + 2), 24),
                                       _mm_srli_epi32(_mm_loadu_si128(p + 3), 24));
    __m128i mx = _mm_max_epi16(lo, hi), mn = _mm_min_epi16(lo, hi);
    // Halves the span three times until lane 0 has seen all eight lanes.
    mx = _mm_max_epi16(mx, _mm_srli_si128(mx, 8));
    mn = _mm_min_epi16(mn, _mm_srli_si128(mn, 8));
    mx = _mm_max_epi16(mx, _mm_srli_si128(mx, 4));
    mn = _mm_min_epi16(mn, _mm_srli_si128(mn, 4));
    mx = _mm_max_epi16(mx, _mm_srli_si128(mx, 2));
    mn = _mm_min_epi16(mn, _mm_srli_si128(mn, 2));
    a0 = _mm_cvtsi128_si32(mx) & 0xFFFF;
    a1 = _mm_cvtsi128_si32(mn) & 0xFFFF;
    const int range = a0 - a1;
    if (range != 0) {
        const __m128i seven = _mm_set1_epi16(7), base = _mm_set1_epi16(int16_t(a1)),
                      half = _mm_set1_epi16(int16_t(range / 2));
        // The largest possible value is 255 x 7 + 127 = 1912, so signed 16-bit arithmetic is
        // enough.
        const __m128i n_lo = _mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(lo, base), seven), half);
        const __m128i n_hi = _mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(hi, base), seven), half);
        __m128i s_lo = _mm_setzero_si128(), s_hi = _mm_setzero_si128();
        for (int k = 1; k <= 7; ++k) {
            // There is only a greater-than comparison to use, so n >= k x range is tested as n > k
            // x range - 1.
            const __m128i below = _mm_set1_epi16(int16_t(k * range - 1));
            // A true comparison is -1 in its lane, so subtracting the mask adds one step.
            s_lo = _mm_sub_epi16(s_lo, _mm_cmpgt_epi16(n_lo, below));
            s_hi = _mm_sub_epi16(s_hi, _mm_cmpgt_epi16(n_hi, below));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(index), _mm_packus_epi16(s_lo, s_hi));
    }
#else
    for (int i = 0; i < 16; ++i) {
        a0 = std::max<int>(a0, pixels[4 * i + 3]);
        a1 = std::min<int>(a1, pixels[4 * i + 3]);
    }
    const int range = a0 - a1;
    if (range != 0) {
        for (int i = 0; i < 16; ++i) {
            // Adding half the range makes the later division round to the nearest step instead of
            // down.
            const int n = (pixels[4 * i + 3] - a1) * 7 + range / 2;
            int steps = 0;
            for (int k = 1; k <= 7; ++k) steps += n >= k * range;
            index[i] = static_cast<uint8_t>(steps);
        }
    }
#endif
    out[0] = static_cast<uint8_t>(a0);
    out[1] = static_cast<uint8_t>(a1);
    uint64_t bits = 0;
    // With one alpha value throughout, index is never filled in and must not be read. The zero
    // bits then name entry 0, which is a0 in both palettes.
    if (range != 0) {
        static const uint8_t kIndex[8] = {1, 7, 6, 5, 4, 3, 2, 0};
        for (int i = 0; i < 16; ++i) bits |= uint64_t(kIndex[index[i]]) << (3 * i);
    }
    store_le(out + 2, bits, 6);
}

// Blocks are written left to right and top to bottom, in the order decode_dxt reads them. The
// output needs the size that dxt_level_bytes gives for the level.
void qor_srw_fast_image_encode_dxt(const uint8_t* rgba, uint32_t width, uint32_t height,
                                   uint32_t fourcc, uint8_t* blocks) noexcept {
    const uint32_t block_bytes = qor_srw_fast_image_dxt_block_bytes(fourcc);
    if (block_bytes == 0 || width == 0 || height == 0) return;
    const uint64_t across = (uint64_t(width) + 3) / 4, down = (uint64_t(height) + 3) / 4;
    uint8_t* block = blocks;
    uint8_t pixels[64];
    for (uint64_t by = 0; by < down; ++by) {
        for (uint64_t bx = 0; bx < across; ++bx, block += block_bytes) {
            gather(rgba, width, height, static_cast<uint32_t>(bx), static_cast<uint32_t>(by),
                   pixels);
            if (fourcc == kFourccDxt1) {
                // DXT1 has no separate alpha, so this is the one format whose colour block may use
                // the transparent entry.
                qor_srw_fast_image_encode_bc1_block(pixels, true, block);
                continue;
            }
            if (fourcc == kFourccDxt3) {
                // Rounds each alpha to the nearest of 16 levels: 128 gives (1920 + 127) / 255 = 8,
                // which decodes as 136.
                uint64_t bits = 0;
                for (int i = 0; i < 16; ++i)
                    bits |= uint64_t((pixels[4 * i + 3] * 15 + 127) / 255) << (4 * i);
                store_le(block, bits, 8);
            } else {
                qor_srw_fast_image_encode_bc3_alpha_block(pixels, block);
            }
            // Alpha is already stored in the first half, so every pixel counts towards the colours
            // and none may take the transparent entry.
            qor_srw_fast_image_encode_bc1_block(pixels, false, block + 8);
        }
    }
}

}  // namespace qor_srw_fast_image
