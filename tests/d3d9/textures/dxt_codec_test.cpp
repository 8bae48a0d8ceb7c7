// DXT blocks decoded and encoded, against bytes worked out by hand from the block format.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "d3d9/textures/dxt_codec.h"

using namespace qor_srw_fast_image;

namespace {

using Block8 = std::array<uint8_t, 8>;
using Pixel = std::array<uint8_t, 4>;

// The decoder fills 64 bytes, four per pixel in row order. They are regrouped into one array per
// pixel so that a whole pixel can be compared at once. three_colour says whether c0 <= c1 may
// select the three-colour mode.
std::array<Pixel, 16> decode_colour(const Block8& block, bool three_colour) {
    uint8_t out[64];
    qor_srw_fast_image_decode_bc1_block(block.data(), three_colour, out);
    std::array<Pixel, 16> pixels;
    for (int i = 0; i < 16; ++i) std::memcpy(pixels[i].data(), out + 4 * i, 4);
    return pixels;
}

// Endpoints are little-endian 565 values, so the bytes 00 F8 are 0xF800, pure red. With c0 > c1,
// index 2 is two thirds c0: 2 x 255 / 3 = 170. With c0 <= c1 and the mode allowed, index 2 is the
// midpoint, 127.5 cut to 127, and index 3 is transparent black. With the mode not allowed, the
// same bytes give thirds again.
TEST(DxtDecode, ColourBlocksInBothModes) {
    struct Case {
        const char* what;
        Block8 block;
        bool three_colour_allowed;
        Pixel palette[4];  // what indices 0..3 decode to
    };
    // Indices 0xE4E4E4E4: pixel i takes index i mod 4.
    const Case cases[] = {
        {"red over blue, four colours",
         {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4},
         true,
         {{255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 85, 255}, {85, 0, 170, 255}}},
        {"blue under red, three colours",
         {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0xE4, 0xE4, 0xE4},
         true,
         {{0, 0, 255, 255}, {255, 0, 0, 255}, {127, 0, 127, 255}, {0, 0, 0, 0}}},
        {"the same block in a DXT3/5 colour block",
         {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0xE4, 0xE4, 0xE4},
         false,
         {{0, 0, 255, 255}, {255, 0, 0, 255}, {85, 0, 170, 255}, {170, 0, 85, 255}}},
        {"c0 = c1 is three-colour mode",
         {0xE0, 0x07, 0xE0, 0x07, 0xE4, 0xE4, 0xE4, 0xE4},
         true,
         {{0, 255, 0, 255}, {0, 255, 0, 255}, {0, 255, 0, 255}, {0, 0, 0, 0}}},
        {"bit replication of 5 and 6 bits",
         {0x61, 0x08, 0x9E, 0xF7, 0xE4, 0xE4, 0xE4, 0xE4},
         false,
         {{8, 12, 8, 255}, {247, 243, 247, 255}, {88, 89, 88, 255}, {167, 166, 167, 255}}},
    };
    // The last case pins two roundings. 0x0861 holds 1, 3, 1, which expand to 8, 12, 8 by copying
    // the top bits into the low ones. Index 2 then rounds to nearest: (2 x 8 + 247) / 3 = 87.67
    // gives 88, where cutting off would give 87.
    for (const Case& c : cases) {
        const auto pixels = decode_colour(c.block, c.three_colour_allowed);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(pixels[i], c.palette[i % 4]) << c.what << " pixel " << i;
    }
}

// One DXT3 or DXT5 block over a black colour block: the alpha of each pixel.
std::array<int, 16> decode_alpha(uint32_t fourcc, const Block8& alpha) {
    // The alpha half comes first in a DXT3 or DXT5 block. The colour half stays zero, and only
    // byte 3 of each pixel is read back, so colour cannot affect the result.
    uint8_t block[16] = {};
    std::memcpy(block, alpha.data(), 8);
    uint8_t out[64];
    qor_srw_fast_image_decode_dxt(block, 4, 4, fourcc, out);
    std::array<int, 16> a;
    for (int i = 0; i < 16; ++i) a[i] = out[4 * i + 3];
    return a;
}

// DXT3 stores two pixels per byte, low nibble first: 0x10 is alpha 0 for pixel 0 and 1 for pixel
// 1. Multiplying by 17 spreads 0..15 over the full range, 15 becoming 255.
TEST(DxtDecode, AlphaBlocks) {
    // Nibble i = i: alpha 17 i.
    const auto dxt3 = decode_alpha(kFourccDxt3, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE});
    for (int i = 0; i < 16; ++i) EXPECT_EQ(dxt3[i], 17 * i) << i;

    // Indices 0..7 twice (bytes 88 C6 FA per eight pixels).
    struct Case {
        const char* what;
        Block8 block;
        int palette[8];
    };
    // The three bytes 88 C6 FA read as the little-endian number 0xFAC688, whose 3-bit groups from
    // the low end are 0, 1, 2 up to 7. For 200 and 60, index 2 is (6 x 200 + 60) / 7 = 180. Equal
    // endpoints take the four-step form, so indices 6 and 7 are still 0 and 255.
    const Case cases[] = {
        {"a0 > a1: six steps",
         {200, 60, 0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA},
         {200, 60, 180, 160, 140, 120, 100, 80}},
        {"a0 <= a1: four steps, 0 and 255",
         {40, 240, 0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA},
         {40, 240, 80, 120, 160, 200, 0, 255}},
        {"a0 = a1", {90, 90, 0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA}, {90, 90, 90, 90, 90, 90, 0, 255}},
    };
    for (const Case& c : cases) {
        const auto a = decode_alpha(kFourccDxt5, c.block);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(a[i], c.palette[i % 8]) << c.what << " pixel " << i;
    }
}

TEST(DxtDecode, EveryAlphaEndpointPair) {
    // The DXT5 palette formula for all 65536 endpoint pairs, each entry used twice.
    int wrong = 0;
    // Mismatches are counted, not reported one by one: the loops make over a million comparisons,
    // and a wrong formula would flood the log.
    for (int a0 = 0; a0 < 256; ++a0)
        for (int a1 = 0; a1 < 256; ++a1) {
            int palette[8] = {a0, a1};
            if (a0 > a1) {
                // Adding 3 before dividing by 7 rounds to nearest: for 255 and 0, k = 1 gives
                // (1530 + 3) / 7 = 219, not 218.
                for (int k = 1; k <= 6; ++k) palette[k + 1] = ((7 - k) * a0 + k * a1 + 3) / 7;
            } else {
                for (int k = 1; k <= 4; ++k) palette[k + 1] = ((5 - k) * a0 + k * a1 + 2) / 5;
                palette[6] = 0;
                palette[7] = 255;
            }
            // The casts are required, because narrowing an int to uint8_t inside braces does not
            // compile.
            const auto a = decode_alpha(
                kFourccDxt5, {uint8_t(a0), uint8_t(a1), 0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA});
            for (int i = 0; i < 16; ++i) wrong += a[i] != palette[i % 8];
        }
    EXPECT_EQ(wrong, 0);
}

// A 6 x 6 image takes 2 x 2 blocks, but the right and bottom ones contribute only two columns or
// two rows. The rest of their decoded pixels must be dropped.
TEST(DxtDecode, SixBySixWritesOnlyItsPixels) {
    // Four solid blocks: red, green, blue and white (indices all 0).
    const uint16_t colours[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
    const Pixel expected[4] = {
        {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    uint8_t blocks[32] = {};
    for (int b = 0; b < 4; ++b) {
        blocks[8 * b] = static_cast<uint8_t>(colours[b]);
        blocks[8 * b + 1] = static_cast<uint8_t>(colours[b] >> 8);
        blocks[8 * b + 2] = blocks[8 * b + 3] = 0;  // c1 = 0 < c0: four colours, index 0 = c0
    }
    // The image takes 144 bytes. The 64 bytes behind it keep the fill value 0xCD unless the
    // decoder writes past the last pixel.
    std::vector<uint8_t> image(6 * 6 * 4 + 64, 0xCD);
    qor_srw_fast_image_decode_dxt(blocks, 6, 6, kFourccDxt1, image.data());
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            Pixel p;
            std::memcpy(p.data(), &image[(y * 6 + x) * 4], 4);
            // Blocks are stored row by row: pixel (5, 1) belongs to block 1, green, and pixel (1,
            // 5) to block 2, blue.
            EXPECT_EQ(p, expected[(y / 4) * 2 + x / 4]) << x << "," << y;
        }
    for (size_t i = 6 * 6 * 4; i < image.size(); ++i)
        ASSERT_EQ(image[i], 0xCD) << "guard byte " << i;
}

// Builds a 4 x 4 RGBA block whose 2 x 2 quadrants, in the order top left, top right, bottom left,
// bottom right, each have one grey. Without an alpha array all pixels are opaque.
std::array<uint8_t, 64> grey_block(const int quadrant[4], const int alpha[16] = nullptr) {
    std::array<uint8_t, 64> p{};
    for (int i = 0; i < 16; ++i) {
        const int x = i % 4, y = i / 4;
        const int v = quadrant[(y / 2) * 2 + x / 2];
        p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = static_cast<uint8_t>(v);
        p[4 * i + 3] = static_cast<uint8_t>(alpha ? alpha[i] : 255);
    }
    return p;
}

TEST(DxtEncode, ColourBlocks) {
    struct Case {
        const char* what;
        std::array<uint8_t, 64> pixels;
        bool transparency;
        Block8 expected;
    };
    const int quadrants[4] = {0, 8, 33, 255};
    // Row 0 has a visible grey but alpha 0, so the expected block shows that only alpha makes a
    // pixel transparent. Rows 1 to 3 are black, white and mid grey.
    std::array<uint8_t, 64> mixed{};
    for (int i = 0; i < 16; ++i) {
        const int row = i / 4;
        const uint8_t v = row == 1 ? 0 : row == 2 ? 255 : 128;
        mixed[4 * i] = mixed[4 * i + 1] = mixed[4 * i + 2] = v;
        mixed[4 * i + 3] = row == 0 ? 0 : 255;
    }
    std::array<uint8_t, 64> transparent{};
    // Grey 100 becomes 12 in five bits and 25 in six, packed as 0x632C. Both endpoints are equal,
    // so index 0 serves every pixel.
    std::array<uint8_t, 64> flat{};
    for (int i = 0; i < 16; ++i)
        flat[4 * i] = flat[4 * i + 1] = flat[4 * i + 2] = 100, flat[4 * i + 3] = 255;
    const Case cases[] = {
        // Endpoints 240 and 15 (inset 15) quantise to F79E and 0861, which expand to 247/243 and
        // 8/12. The 33s lie 1/9 of the way from 8 to 247: nearest is c1 (8), not the entry at 88.
        {"grey quadrants 0, 8, 33, 255",
         grey_block(quadrants),
         false,
         {0x9E, 0xF7, 0x61, 0x08, 0x55, 0x55, 0x05, 0x05}},
        {"the same with transparency allowed but none present",
         grey_block(quadrants),
         true,
         {0x9E, 0xF7, 0x61, 0x08, 0x55, 0x55, 0x05, 0x05}},
        // Transparent row 0 (index 3), black (c0), white (c1), grey 128 (the midpoint).
        {"transparent mode", mixed, true, {0x61, 0x08, 0x9E, 0xF7, 0xFF, 0x00, 0x55, 0xAA}},
        {"all transparent", transparent, true, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"one colour", flat, false, {0x2C, 0x63, 0x2C, 0x63, 0, 0, 0, 0}},
    };
    // An index byte covers one row, lowest bits leftmost. 0x05 is therefore c1, c1, c0, c0. In the
    // fully transparent block, c0 = c1 = 0 selects three-colour mode, where index 3 is
    // transparent.
    for (const Case& c : cases) {
        Block8 out{};
        qor_srw_fast_image_encode_bc1_block(c.pixels.data(), c.transparency, out.data());
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

TEST(DxtEncode, AlphaBlocks) {
    int alpha[16];
    for (int& a : alpha) a = 200;
    const int zero[4] = {0, 0, 0, 0};
    Block8 out{};
    qor_srw_fast_image_encode_bc3_alpha_block(grey_block(zero, alpha).data(), out.data());
    EXPECT_EQ(out, (Block8{0xC8, 0xC8, 0, 0, 0, 0, 0, 0}));

    // a0 = 255, a1 = 0: 0 -> index 1 (a1), 255 -> 0 (a0), 128 -> step 4 (index 4), 36 -> step 1
    // (index 7), 219 -> step 6 (index 2).
    const int spread[16] = {0, 255, 128, 36, 219, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    qor_srw_fast_image_encode_bc3_alpha_block(grey_block(zero, spread).data(), out.data());
    // Indices are packed three bits each from the low end: 1, 0, 4, 7, 2, 1, 1, 1 gives 01 AF 24,
    // and eight ones give 49 92 24. The value 128 is a close call: 146 at index 4 is 18 away, 109
    // at index 5 is 19 away.
    EXPECT_EQ(out, (Block8{0xFF, 0x00, 0x01, 0xAF, 0x24, 0x49, 0x92, 0x24}));

    // DXT3: (alpha x 15 + 127) / 255 in each nibble.
    const int dxt3_alpha[16] = {255, 0, 128, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    uint8_t blocks[16];
    qor_srw_fast_image_encode_dxt(grey_block(zero, dxt3_alpha).data(), 4, 4, kFourccDxt3, blocks);
    // Only the alpha half is compared. 128 gives (1920 + 127) / 255 = 8 and 17 gives 1, so pixels
    // 2 and 3 share the byte 0x18, the earlier pixel in the low nibble.
    EXPECT_EQ(Block8({blocks[0], blocks[1], blocks[2], blocks[3], blocks[4], blocks[5], blocks[6],
                      blocks[7]}),
              (Block8{0x0F, 0x18, 0, 0, 0, 0, 0, 0}));
}

TEST(DxtEncode, EdgeBlocksRepeatTheLastColumnAndRow) {
    // 5 x 1: the second block gathers pixel 4 sixteen times, so it is one solid colour.
    uint8_t image[5 * 4] = {};
    for (int i = 0; i < 4; ++i) image[4 * i + 3] = 255;
    image[16] = 255, image[17] = 0, image[18] = 0, image[19] = 255;  // red
    uint8_t blocks[16];
    qor_srw_fast_image_encode_dxt(image, 5, 1, kFourccDxt1, blocks);
    EXPECT_EQ(Block8({blocks[8], blocks[9], blocks[10], blocks[11], blocks[12], blocks[13],
                      blocks[14], blocks[15]}),
              (Block8{0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0}));
}

// Each channel is 0 or 255, and the colour changes only at block borders, so the 3 x 2 blocks are
// solid and lose nothing. A colour edge inside a block could break the exact comparison.
TEST(DxtCodec, RoundTripKeepsSolidBlocks) {
    // Colours exact in 565 survive encode and decode in every format.
    const uint32_t fourccs[] = {kFourccDxt1, kFourccDxt3, kFourccDxt5};
    std::vector<uint8_t> image(12 * 8 * 4);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x) {
            uint8_t* p = &image[(y * 12 + x) * 4];
            p[0] = (x / 4) == 0 ? 255 : 0;
            p[1] = (x / 4) == 1 ? 255 : 0;
            p[2] = y < 4 ? 255 : 0;
            p[3] = 255;
        }
    for (uint32_t fourcc : fourccs) {
        std::vector<uint8_t> blocks(qor_srw_fast_image_dxt_level_bytes(12, 8, fourcc));
        qor_srw_fast_image_encode_dxt(image.data(), 12, 8, fourcc, blocks.data());
        // The buffer starts zeroed, so a pixel the decoder skipped would have alpha 0 and fail the
        // comparison.
        std::vector<uint8_t> back(image.size());
        qor_srw_fast_image_decode_dxt(blocks.data(), 12, 8, fourcc, back.data());
        EXPECT_EQ(back, image) << std::hex << fourcc;
    }
}

// Sizes round up to whole blocks: 6 x 6 needs 2 x 2 blocks of 16 bytes. A format that is none of
// the three gives 0.
TEST(DxtCodec, LevelSizes) {
    EXPECT_EQ(qor_srw_fast_image_dxt_level_bytes(1, 1, kFourccDxt1), 8u);
    EXPECT_EQ(qor_srw_fast_image_dxt_level_bytes(6, 6, kFourccDxt5), 64u);
    EXPECT_EQ(qor_srw_fast_image_dxt_level_bytes(256, 128, kFourccDxt5), 64u * 32 * 16);
    EXPECT_EQ(qor_srw_fast_image_dxt_level_bytes(16384, 16384, kFourccDxt3), 4096ull * 4096 * 16);
    EXPECT_EQ(qor_srw_fast_image_dxt_level_bytes(4, 4, 0x20), 0u);
}

}  // namespace
