#include "dxt_codec.h"

#include <algorithm>
#include <cstring>

namespace qor_srw_fast_image {

namespace {

uint16_t load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint64_t load_le(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void store_le(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct Rgb {
    int r, g, b;
};

Rgb expand565(uint16_t c) {
    const int r5 = (c >> 11) & 31, g6 = (c >> 5) & 63, b5 = c & 31;
    return {(r5 << 3) | (r5 >> 2), (g6 << 2) | (g6 >> 4), (b5 << 3) | (b5 >> 2)};
}

void decode_dxt3_alpha(const uint8_t* block, uint8_t out[64]) {
    const uint64_t bits = load_le(block, 8);
    for (int i = 0; i < 16; ++i) out[4 * i + 3] = static_cast<uint8_t>(((bits >> (4 * i)) & 15) * 17);
}

void decode_dxt5_alpha(const uint8_t* block, uint8_t out[64]) {
    const int a0 = block[0], a1 = block[1];
    uint8_t palette[8];
    palette[0] = static_cast<uint8_t>(a0);
    palette[1] = static_cast<uint8_t>(a1);
    if (a0 > a1) {
        for (int k = 1; k <= 6; ++k) palette[k + 1] = static_cast<uint8_t>(((7 - k) * a0 + k * a1 + 3) / 7);
    } else {
        for (int k = 1; k <= 4; ++k) palette[k + 1] = static_cast<uint8_t>(((5 - k) * a0 + k * a1 + 2) / 5);
        palette[6] = 0;
        palette[7] = 255;
    }
    const uint64_t bits = load_le(block + 2, 6);
    for (int i = 0; i < 16; ++i) out[4 * i + 3] = palette[(bits >> (3 * i)) & 7];
}

// Pixel i of a block gathered from the image; beyond the edge the last column or row repeats.
void gather(const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t bx, uint32_t by,
            uint8_t out[64]) {
    for (uint32_t j = 0; j < 4; ++j) {
        const uint64_t row = std::min<uint64_t>(height - 1, uint64_t(4) * by + j);
        for (uint32_t i = 0; i < 4; ++i) {
            const uint64_t col = std::min<uint64_t>(width - 1, uint64_t(4) * bx + i);
            std::memcpy(out + 4 * (4 * j + i), rgba + (row * width + col) * 4, 4);
        }
    }
}

uint16_t quantise(int r, int g, int b) {
    return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

}  // namespace

uint32_t qor_srw_fast_image_dxt_block_bytes(uint32_t fourcc) noexcept {
    if (fourcc == kFourccDxt1) return 8;
    if (fourcc == kFourccDxt3 || fourcc == kFourccDxt5) return 16;
    return 0;
}

uint64_t qor_srw_fast_image_dxt_level_bytes(uint32_t width, uint32_t height, uint32_t fourcc) noexcept {
    const uint64_t across = std::max<uint64_t>(1, (uint64_t(width) + 3) / 4);
    const uint64_t down = std::max<uint64_t>(1, (uint64_t(height) + 3) / 4);
    return across * down * qor_srw_fast_image_dxt_block_bytes(fourcc);
}

void qor_srw_fast_image_decode_bc1_block(const uint8_t* block, bool three_colour_allowed,
                                         uint8_t out[64]) noexcept {
    const uint16_t c0 = load16(block), c1 = load16(block + 2);
    const Rgb e0 = expand565(c0), e1 = expand565(c1);
    uint8_t palette[4][4] = {
        {uint8_t(e0.r), uint8_t(e0.g), uint8_t(e0.b), 255},
        {uint8_t(e1.r), uint8_t(e1.g), uint8_t(e1.b), 255},
    };
    if (three_colour_allowed && c0 <= c1) {
        palette[2][0] = uint8_t((e0.r + e1.r) >> 1);
        palette[2][1] = uint8_t((e0.g + e1.g) >> 1);
        palette[2][2] = uint8_t((e0.b + e1.b) >> 1);
        palette[2][3] = 255;
        std::memset(palette[3], 0, 4);
    } else {
        palette[2][0] = uint8_t((2 * e0.r + e1.r + 1) / 3);
        palette[2][1] = uint8_t((2 * e0.g + e1.g + 1) / 3);
        palette[2][2] = uint8_t((2 * e0.b + e1.b + 1) / 3);
        palette[2][3] = 255;
        palette[3][0] = uint8_t((e0.r + 2 * e1.r + 1) / 3);
        palette[3][1] = uint8_t((e0.g + 2 * e1.g + 1) / 3);
        palette[3][2] = uint8_t((e0.b + 2 * e1.b + 1) / 3);
        palette[3][3] = 255;
    }
    const uint32_t indices = static_cast<uint32_t>(load_le(block + 4, 4));
    for (int i = 0; i < 16; ++i) std::memcpy(out + 4 * i, palette[(indices >> (2 * i)) & 3], 4);
}

void qor_srw_fast_image_decode_dxt(const uint8_t* blocks, uint32_t width, uint32_t height,
                                   uint32_t fourcc, uint8_t* rgba) noexcept {
    const uint32_t block_bytes = qor_srw_fast_image_dxt_block_bytes(fourcc);
    if (block_bytes == 0 || width == 0 || height == 0) return;
    const uint64_t across = (uint64_t(width) + 3) / 4, down = (uint64_t(height) + 3) / 4;
    const uint8_t* block = blocks;
    uint8_t pixels[64];
    for (uint64_t by = 0; by < down; ++by) {
        const uint32_t rows = static_cast<uint32_t>(std::min<uint64_t>(4, height - 4 * by));
        for (uint64_t bx = 0; bx < across; ++bx, block += block_bytes) {
            if (fourcc == kFourccDxt1) {
                qor_srw_fast_image_decode_bc1_block(block, true, pixels);
            } else {
                qor_srw_fast_image_decode_bc1_block(block + 8, false, pixels);
                if (fourcc == kFourccDxt3)
                    decode_dxt3_alpha(block, pixels);
                else
                    decode_dxt5_alpha(block, pixels);
            }
            const uint32_t cols = static_cast<uint32_t>(std::min<uint64_t>(4, width - 4 * bx));
            for (uint32_t j = 0; j < rows; ++j)
                std::memcpy(rgba + ((4 * by + j) * width + 4 * bx) * 4, pixels + 16 * j, cols * 4);
        }
    }
}

void qor_srw_fast_image_encode_bc1_block(const uint8_t pixels[64], bool transparency_allowed,
                                         uint8_t out[8]) noexcept {
    bool transparent = false;
    if (transparency_allowed)
        for (int i = 0; i < 16; ++i) transparent |= pixels[4 * i + 3] < 128;
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    bool any = false;
    for (int i = 0; i < 16; ++i) {
        if (transparent && pixels[4 * i + 3] < 128) continue;
        any = true;
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min<int>(lo[c], pixels[4 * i + c]);
            hi[c] = std::max<int>(hi[c], pixels[4 * i + c]);
        }
    }
    if (!any) {
        store_le(out, 0, 4);
        store_le(out + 4, 0xFFFFFFFFu, 4);
        return;
    }
    int high[3], low[3];
    for (int c = 0; c < 3; ++c) {
        const int inset = (hi[c] - lo[c]) >> 4;
        high[c] = std::max(0, hi[c] - inset);
        low[c] = std::min(255, lo[c] + inset);
    }
    const uint16_t a = quantise(high[0], high[1], high[2]);
    const uint16_t b = quantise(low[0], low[1], low[2]);
    uint32_t indices = 0;
    uint16_t c0, c1;
    if (transparent) {
        c0 = std::min(a, b);
        c1 = std::max(a, b);
        const Rgb e0 = expand565(c0), e1 = expand565(c1);
        const int d[3] = {e1.r - e0.r, e1.g - e0.g, e1.b - e0.b};
        const int32_t l = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        for (int i = 0; i < 16; ++i) {
            const uint8_t* p = pixels + 4 * i;
            uint32_t index;
            if (p[3] < 128) {
                index = 3;
            } else if (l == 0) {
                index = 0;
            } else {
                const int32_t pr = 4 * ((p[0] - e0.r) * d[0] + (p[1] - e0.g) * d[1] + (p[2] - e0.b) * d[2]);
                index = pr < l ? 0 : pr < 3 * l ? 2 : 1;
            }
            indices |= index << (2 * i);
        }
    } else if (a == b) {
        c0 = c1 = a;
    } else {
        c0 = std::max(a, b);
        c1 = std::min(a, b);
        const Rgb e0 = expand565(c0), e1 = expand565(c1);
        const int d[3] = {e0.r - e1.r, e0.g - e1.g, e0.b - e1.b};
        const int32_t l = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        // Palette from c1 to c0 at 0, 1/3, 2/3, 1 (indices 1, 3, 2, 0): the nearest entry
        // changes at 1/6, 1/2 and 5/6 of the way.
        for (int i = 0; i < 16; ++i) {
            const uint8_t* p = pixels + 4 * i;
            const int32_t k = 6 * ((p[0] - e1.r) * d[0] + (p[1] - e1.g) * d[1] + (p[2] - e1.b) * d[2]);
            const uint32_t index = k < l ? 1 : k < 3 * l ? 3 : k < 5 * l ? 2 : 0;
            indices |= index << (2 * i);
        }
    }
    store_le(out, c0, 2);
    store_le(out + 2, c1, 2);
    store_le(out + 4, indices, 4);
}

void qor_srw_fast_image_encode_bc3_alpha_block(const uint8_t pixels[64], uint8_t out[8]) noexcept {
    int a0 = 0, a1 = 255;
    for (int i = 0; i < 16; ++i) {
        a0 = std::max<int>(a0, pixels[4 * i + 3]);
        a1 = std::min<int>(a1, pixels[4 * i + 3]);
    }
    out[0] = static_cast<uint8_t>(a0);
    out[1] = static_cast<uint8_t>(a1);
    uint64_t bits = 0;
    if (a0 != a1) {
        static const uint8_t kIndex[8] = {1, 7, 6, 5, 4, 3, 2, 0};
        const int range = a0 - a1;
        for (int i = 0; i < 16; ++i) {
            const int s = std::clamp(((pixels[4 * i + 3] - a1) * 7 + range / 2) / range, 0, 7);
            bits |= uint64_t(kIndex[s]) << (3 * i);
        }
    }
    store_le(out + 2, bits, 6);
}

void qor_srw_fast_image_encode_dxt(const uint8_t* rgba, uint32_t width, uint32_t height,
                                   uint32_t fourcc, uint8_t* blocks) noexcept {
    const uint32_t block_bytes = qor_srw_fast_image_dxt_block_bytes(fourcc);
    if (block_bytes == 0 || width == 0 || height == 0) return;
    const uint64_t across = (uint64_t(width) + 3) / 4, down = (uint64_t(height) + 3) / 4;
    uint8_t* block = blocks;
    uint8_t pixels[64];
    for (uint64_t by = 0; by < down; ++by) {
        for (uint64_t bx = 0; bx < across; ++bx, block += block_bytes) {
            gather(rgba, width, height, static_cast<uint32_t>(bx), static_cast<uint32_t>(by), pixels);
            if (fourcc == kFourccDxt1) {
                qor_srw_fast_image_encode_bc1_block(pixels, true, block);
                continue;
            }
            if (fourcc == kFourccDxt3) {
                uint64_t bits = 0;
                for (int i = 0; i < 16; ++i) bits |= uint64_t((pixels[4 * i + 3] * 15 + 127) / 255) << (4 * i);
                store_le(block, bits, 8);
            } else {
                qor_srw_fast_image_encode_bc3_alpha_block(pixels, block);
            }
            qor_srw_fast_image_encode_bc1_block(pixels, false, block + 8);
        }
    }
}

}  // namespace qor_srw_fast_image
