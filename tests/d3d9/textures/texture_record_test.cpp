// The decoded texture record's limits and level table, and the box filter against the
// per-pixel formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "d3d9/textures/texture_record.h"

using namespace qor_srw_fast_image;

namespace {

TEST(TextureRecord, Limits) {
    struct Case {
        uint32_t width, height;
        bool made;
        uint32_t levels;
    };
    // The level count is the number of halvings of the larger side down to 1, plus one: 256 gives
    // 9 and 32768 gives 16. 65536 would need 17, more than the 16 entries of the level table.
    // 65536 x 65536 is also 2^32 pixels, which wraps to 0 in 32-bit arithmetic.
    const Case cases[] = {
        {1, 1, true, 1},      {16, 16, true, 5},    {256, 128, true, 9},      {32768, 1, true, 16},
        {65536, 1, false, 0}, {1, 65536, false, 0}, {65536, 65536, false, 0}, {0, 16, false, 0},
        {16, 0, false, 0},    {0, 0, false, 0},
    };
    for (const Case& c : cases) {
        std::shared_ptr<CachedTextureData> record;
        EXPECT_EQ(qor_srw_fast_image_make_cached_texture(c.width, c.height, kFormatA8R8G8B8,
                                                         kImagePng, record),
                  c.made)
            << c.width << "x" << c.height;
        // A refusal must leave the pointer null as well as return false; the level count is
        // compared just for records that were made.
        EXPECT_EQ(record != nullptr, c.made);
        if (record) {
            EXPECT_EQ(record->level_count, c.levels) << c.width << "x" << c.height;
        }
    }
}

TEST(TextureRecord, LevelTable) {
    std::shared_ptr<CachedTextureData> record;
    ASSERT_TRUE(qor_srw_fast_image_make_cached_texture(8, 2, kFormatX8R8G8B8, kImageTga, record));
    // 8x2, 4x1, 2x1, 1x1.
    const uint64_t sizes[] = {64, 16, 8, 4};
    // Each offset is the sum of the sizes before it, with no padding between levels: 64, 64 + 16 =
    // 80, 80 + 8 = 88. The last level adds 4, which gives the 92 bytes checked below.
    const uint64_t offsets[] = {0, 64, 80, 88};
    ASSERT_EQ(record->level_count, 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(record->level_size[i], sizes[i]) << i;
        EXPECT_EQ(record->level_offset[i], offsets[i]) << i;
    }
    // Entries past the last level stay zero. The OR of size and offset is zero only if both are.
    for (int i = 4; i < 16; ++i)
        EXPECT_EQ(record->level_size[i] | record->level_offset[i], 0u) << i;
    EXPECT_EQ(record->pixels.size(), 92u);
    EXPECT_TRUE(std::all_of(record->pixels.begin(), record->pixels.end(),
                            [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(record->format, kFormatX8R8G8B8);
    EXPECT_EQ(record->image_file_format, kImageTga);
    EXPECT_EQ(qor_srw_fast_image_chain_bytes(8, 2), 92u);
    // Fourteen levels, 4 x (4^14 - 1) / 3 bytes. The chain size is computed without making a
    // record, so a caller can judge a large texture before allocating it.
    EXPECT_EQ(qor_srw_fast_image_chain_bytes(8192, 8192), 357913940u);
}

// The per-pixel formula, written out plainly.
std::vector<uint8_t> reference_filter(const std::vector<uint8_t>& src, uint32_t sw, uint32_t sh) {
    // Sides are halved rounding down but never below 1, so 5x4 becomes 2x2 and 1x6 becomes 1x3.
    const uint32_t dw = std::max(1u, sw / 2), dh = std::max(1u, sh / 2);
    const uint32_t sx = sw == 1 ? 1 : 2, sy = sh == 1 ? 1 : 2;
    std::vector<uint8_t> dst(dw * dh * 4);
    for (uint32_t y = 0; y < dh; ++y)
        for (uint32_t x = 0; x < dw; ++x) {
            // A side of 1 has no second column or row, so the clamp reads the same one twice and
            // the average is unchanged. With a width of 5 the last output pixel reads columns 2
            // and 3, and column 4 is dropped.
            const uint32_t c0 = x * sx, c1 = std::min(sw - 1, c0 + 1);
            const uint32_t r0 = y * sy, r1 = std::min(sh - 1, r0 + 1);
            for (uint32_t ch = 0; ch < 4; ++ch) {
                // The bytes are promoted to int before they are added. The largest sum is 4 x 255
                // + 2 = 1022, which shifts down to 255, so the cast back to a byte loses nothing.
                auto p = [&](uint32_t c, uint32_t r) { return src[(r * sw + c) * 4 + ch]; };
                dst[(y * dw + x) * 4 + ch] =
                    static_cast<uint8_t>((p(c0, r0) + p(c1, r0) + p(c0, r1) + p(c1, r1) + 2) >> 2);
            }
        }
    return dst;
}

TEST(BoxFilter, EqualsThePerPixelFormula) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated. The sizes mix
    // single rows and columns, odd sides and powers of two.
    std::mt19937 random(7);
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1},     {2, 1}, {5, 4},  {7, 3},
                                                   {256, 128}, {1, 6}, {12, 2}, {2, 2}};
    for (auto [w, h] : sizes) {
        std::vector<uint8_t> src(w * h * 4);
        for (uint8_t& b : src) b = static_cast<uint8_t>(random());
        const uint32_t dw = std::max(1u, w / 2), dh = std::max(1u, h / 2);
        // Sixteen guard bytes follow the destination. They must still be 0xCD afterwards, which
        // catches a filter that writes in wide steps past the end.
        std::vector<uint8_t> dst(dw * dh * 4 + 16, 0xCD);
        qor_srw_fast_image_downsample_2x2(src.data(), w, h, dst.data(), dw, dh);
        EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.end() - 16), reference_filter(src, w, h))
            << w << "x" << h;
        EXPECT_TRUE(std::all_of(dst.end() - 16, dst.end(), [](uint8_t b) { return b == 0xCD; }))
            << w << "x" << h;
    }
}

TEST(BoxFilter, HandWorkedCases) {
    // 1x1 stays itself; 5x4 to 2x2 leaves column 4 out; the rounding adds 2 before the shift.
    const uint8_t one[4] = {9, 200, 33, 1};
    uint8_t out[4] = {};
    qor_srw_fast_image_downsample_2x2(one, 1, 1, out, 1, 1);
    EXPECT_EQ(std::memcmp(one, out, 4), 0);

    std::vector<uint8_t> src(5 * 4 * 4, 0);
    // Column 4 is filled with 255 in all four rows, so reading it even once would make a
    // right-hand output pixel non-zero.
    for (uint32_t y = 0; y < 4; ++y) std::fill_n(&src[(y * 5 + 4) * 4], 4, uint8_t(255));
    src[0] = 1;  // (1 + 0 + 0 + 0 + 2) >> 2 = 0
    src[1] = 2;  // (2 + 2) >> 2 = 1
    uint8_t four[16];
    qor_srw_fast_image_downsample_2x2(src.data(), 5, 4, four, 2, 2);
    // The remaining twelve bytes are zero-initialised, so the comparison covers all four output
    // pixels.
    const uint8_t expected[16] = {0, 1, 0, 0};
    EXPECT_EQ(std::memcmp(four, expected, 16), 0);

    // A destination of the wrong size is left alone.
    uint8_t untouched[16];
    std::memset(untouched, 0xAB, sizeof untouched);
    // 5x4 halves to 2x2, so a 3x2 destination does not fit the source and the call must do
    // nothing.
    qor_srw_fast_image_downsample_2x2(src.data(), 5, 4, untouched, 3, 2);
    EXPECT_EQ(untouched[0], 0xAB);
}

TEST(BoxFilter, MipChainFromLevelZero) {
    std::shared_ptr<CachedTextureData> record;
    ASSERT_TRUE(qor_srw_fast_image_make_cached_texture(4, 2, kFormatA8R8G8B8, kImagePng, record));
    // Level 0: columns of 0, 40, 80, 120 in every channel.
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            std::fill_n(&record->pixels[(y * 4 + x) * 4], 4, uint8_t(40 * x));
    // Expects level 0 to be filled in already and writes the smaller levels into the same buffer
    // at their offsets, here 32 and 40.
    qor_srw_fast_image_build_mip_chain(*record);
    // 2x1: (0+40+0+40+2)>>2 = 20, (80+120+80+120+2)>>2 = 100; 1x1: (20+100+20+100+2)>>2 = 60.
    const uint8_t* l1 = record->pixels.data() + record->level_offset[1];
    const uint8_t* l2 = record->pixels.data() + record->level_offset[2];
    EXPECT_EQ(l1[0], 20);
    EXPECT_EQ(l1[4], 100);
    // Index 3 is the alpha byte of the single pixel; alpha is averaged just like the colours.
    EXPECT_EQ(l2[3], 60);
}

}  // namespace
