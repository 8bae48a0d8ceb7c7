// The fast DDS checks and level layout, and the TGA decoder, on small hand-made files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "d3d9/textures/dds_layout.h"
#include "d3d9/textures/dxt_codec.h"
#include "d3d9/textures/tga_decoder.h"

using namespace qor_srw_fast_image;

namespace {

// Overwrites four bytes, low byte first. The vector must already reach at + 4, as nothing is
// resized here.
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// Describes a DDS file that is turned into bytes on demand. data_bytes is set separately from the
// size, format and mip count, so a test can make a header that disagrees with its data. The
// defaults are consistent: 64 x 32 blocks of 16 bytes for one 256 x 128 DXT5 level.
struct DdsFile {
    uint32_t width = 256, height = 128, fourcc = kFourccDxt5, mips = 1, caps2 = 0, pf_flags = 4;
    uint64_t data_bytes = 256 / 4 * 128 / 4 * 16;
    std::vector<uint8_t> bytes() const {
        // The 128 bytes are the four-letter magic and a 124-byte header. Fields not written below
        // stay zero, and so does the pixel data.
        std::vector<uint8_t> v(128 + data_bytes, 0);
        std::memcpy(v.data(), "DDS ", 4);
        put32(v, 4, 124);
        // These flags announce caps, height, width and pixel format, but not a mip count, whatever
        // mips holds. The full-chain cases therefore need the checker to use the count without its
        // flag.
        put32(v, 8, 0x1007);
        put32(v, 12, height);
        put32(v, 16, width);
        put32(v, 28, mips);
        put32(v, 76, 32);
        put32(v, 80, pf_flags);
        put32(v, 84, fourcc);
        put32(v, 108, 0x1000);
        put32(v, 112, caps2);
        return v;
    }
};

// Each row pairs a file with a request and differs from an accepted pair in the one respect its
// name gives. For refused rows the level counts are placeholders and are not compared.
TEST(DdsLayoutCheck, TakenAndRefused) {
    struct Case {
        std::string what;
        DdsFile file;
        DdsRequest request;
        bool taken;
        uint32_t levels, file_levels;
    };
    // The other requests are copies of this one with a field or two changed, so a change here
    // reaches nearly all the cases.
    DdsRequest by_default;
    by_default.mip_levels = kD3dxDefault;
    DdsRequest from_file = by_default;
    from_file.mip_levels = kD3dxFromFile;
    DdsRequest no_mip_filter = by_default;
    no_mip_filter.mip_filter = 1;
    DdsRequest srgb = by_default;
    srgb.filter = 0x00600001;
    DdsRequest width_given = by_default;
    width_given.width = 128;
    DdsRequest width_exact = by_default;
    width_exact.width = 256;
    DdsRequest three = by_default;
    three.mip_levels = 3;
    DdsRequest too_many = by_default;
    too_many.mip_levels = 10;
    DdsRequest argb = by_default;
    argb.format = 21;
    DdsRequest dxt5 = by_default;
    dxt5.format = kFourccDxt5;

    DdsFile full_chain;
    full_chain.mips = 9;
    full_chain.data_bytes = 0;
    // Adds up all nine levels from 256 x 128 to 1 x 1. The max keeps the shorter side at 1 once it
    // has run out, as in 2 x 1 then 1 x 1. The total is 43728 bytes.
    for (uint32_t w = 256, h = 128, i = 0; i < 9;
         ++i, w = std::max(1u, w / 2), h = std::max(1u, h / 2))
        full_chain.data_bytes += qor_srw_fast_image_dxt_level_bytes(w, h, kFourccDxt5);
    DdsFile cube;
    cube.caps2 = 0x200 | 0x400;
    DdsFile volume;
    volume.caps2 = 0x200000;
    DdsFile short_data;
    // The size still describes a full level, so this is the largest amount of data that must be
    // refused.
    short_data.data_bytes -= 1;
    DdsFile uncompressed;
    uncompressed.pf_flags = 0x41;
    uncompressed.fourcc = 0;
    DdsFile odd;
    // At width 100 the level needs 25 x 32 x 16 = 12800 bytes and the file still holds 32768, so
    // only the width can cause the refusal.
    odd.width = 100;
    DdsFile dxt1;
    dxt1.fourcc = kFourccDxt1;
    dxt1.data_bytes = 256 / 4 * 128 / 4 * 8;
    DdsFile absurd_mips;
    // The data covers exactly nine levels, so the file is accepted only if the count is clamped
    // before the data size is checked.
    absurd_mips.mips = 0xFFFFFFFF;
    absurd_mips.data_bytes = full_chain.data_bytes;

    const Case cases[] = {
        {"one level, D3DX_DEFAULT: nine, eight generated", DdsFile{}, by_default, true, 9, 1},
        {"one level, 0 levels asked: nine", DdsFile{}, DdsRequest{}, true, 9, 1},
        {"D3DX_FROM_FILE: one", DdsFile{}, from_file, true, 1, 1},
        {"three asked", DdsFile{}, three, true, 3, 1},
        {"full chain in the file", full_chain, by_default, true, 9, 9},
        {"full chain, three asked uses three", full_chain, three, true, 3, 3},
        {"absurd mip count is clamped to the chain", absurd_mips, by_default, true, 9, 9},
        {"DXT1", dxt1, by_default, true, 9, 1},
        {"exact width", DdsFile{}, width_exact, true, 9, 1},
        {"full chain needs no filter", full_chain, no_mip_filter, true, 9, 9},
        {"MipFilter NONE with levels to generate", DdsFile{}, no_mip_filter, false, 0, 0},
        {"sRGB and skip-mip filter bits", DdsFile{}, srgb, false, 0, 0},
        {"another width", DdsFile{}, width_given, false, 0, 0},
        {"more levels than the chain", DdsFile{}, too_many, false, 0, 0},
        {"A8R8G8B8 asked", DdsFile{}, argb, false, 0, 0},
        {"the file's own FOURCC asked", DdsFile{}, dxt5, true, 9, 1},
        {"cube map", cube, by_default, false, 0, 0},
        {"volume", volume, by_default, false, 0, 0},
        {"data one byte short", short_data, by_default, false, 0, 0},
        {"not block-compressed", uncompressed, by_default, false, 0, 0},
        {"not a power of two", odd, by_default, false, 0, 0},
    };
    for (const Case& c : cases) {
        const auto bytes = c.file.bytes();
        // A fresh layout for each case keeps the values of an earlier row from satisfying a later
        // one.
        DdsLayout layout;
        ASSERT_EQ(qor_srw_fast_image_check_dds(bytes.data(), bytes.size(), c.request, layout),
                  c.taken)
            << c.what;
        if (!c.taken) continue;
        EXPECT_EQ(layout.levels, c.levels) << c.what;
        EXPECT_EQ(layout.file_levels, c.file_levels) << c.what;
    }
}

// Offsets have two different bases. Levels present in the file count from its first byte, so level
// 0 starts at 128, behind the header. Generated levels count from the start of the scratch buffer,
// so level 1 starts at 0.
TEST(DdsLayoutCheck, LevelLayout) {
    const auto bytes = DdsFile{}.bytes();
    DdsRequest request;
    request.mip_levels = kD3dxDefault;
    DdsLayout layout;
    ASSERT_TRUE(qor_srw_fast_image_check_dds(bytes.data(), bytes.size(), request, layout));
    EXPECT_EQ(layout.width, 256u);
    EXPECT_EQ(layout.height, 128u);
    EXPECT_EQ(layout.block_bytes, 16u);
    EXPECT_EQ(layout.dds_mip_count, 1u);
    EXPECT_EQ(layout.level_offset[0], 128u);
    EXPECT_EQ(layout.level_size[0], 64u * 32 * 16);
    // The pitch is the bytes in a row of blocks, not of pixels: 256 / 4 = 64 blocks of 16 bytes.
    EXPECT_EQ(layout.level_pitch[0], 64u * 16);
    // Generated levels in the scratch buffer: 128x64, 64x32, ..., 2x1, 1x1 (one block each at the end).
    const uint64_t generated[8] = {32 * 16 * 16, 16 * 8 * 16, 8 * 4 * 16, 4 * 2 * 16,
                                   2 * 1 * 16,   16,          16,         16};
    // Generated levels must follow one another without gaps, so each offset is the sum of the
    // sizes before it. The final sum, 10960, is the whole scratch size.
    uint64_t offset = 0;
    for (int i = 1; i < 9; ++i) {
        EXPECT_EQ(layout.level_offset[i], offset) << i;
        EXPECT_EQ(layout.level_size[i], generated[i - 1]) << i;
        offset += generated[i - 1];
    }
    EXPECT_EQ(layout.scratch_bytes, offset);
    EXPECT_EQ(layout.level_pitch[8], 16u);

    // Headers that claim much more than the bytes hold.
    for (size_t size : {size_t(0), size_t(4), size_t(127), size_t(128), size_t(200)}) {
        auto header = DdsFile{};
        // One DXT5 level of this size needs 4096 x 4096 x 16 bytes, 256 MiB. The vector is longer
        // than each size passed on, so the checker has to go by its size argument alone.
        header.width = header.height = 16384;
        auto v = header.bytes();
        EXPECT_FALSE(qor_srw_fast_image_check_dds(v.data(), size, request, layout)) << size;
    }
}

// A TGA header, then ID bytes and pixel data.
std::vector<uint8_t> tga(uint8_t type, uint16_t w, uint16_t h, uint8_t depth, uint8_t descriptor,
                         const std::vector<uint8_t>& data, uint8_t id_length = 0) {
    // The header is 18 bytes and the ID field follows it, so pixel data starts at 18 + id_length.
    // The ID bytes and the header fields not set here are zero.
    std::vector<uint8_t> v(18 + id_length, 0);
    v[0] = id_length;
    v[2] = type;
    v[12] = static_cast<uint8_t>(w), v[13] = static_cast<uint8_t>(w >> 8);
    v[14] = static_cast<uint8_t>(h), v[15] = static_cast<uint8_t>(h >> 8);
    v[16] = depth;
    v[17] = descriptor;
    v.insert(v.end(), data.begin(), data.end());
    return v;
}

// Pixel (x, y) of the file's pixel order: b = x, g = y, r = x ^ y, a = 200.
std::vector<uint8_t> raw_pixels(uint32_t w, uint32_t h, uint32_t bpp) {
    // bpp is in bytes, 3 or 4. Because each channel depends on the position in a different way,
    // swapped channels, shifted columns and flipped rows all show up as wrong values.
    std::vector<uint8_t> v;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            v.push_back(uint8_t(x));
            v.push_back(uint8_t(y));
            v.push_back(uint8_t(x ^ y));
            if (bpp == 4) v.push_back(200);
        }
    return v;
}

TEST(TgaDecoder, RawImagesAndTheirOrigins) {
    struct Case {
        const char* what;
        uint8_t depth, descriptor;
        uint32_t requested, format;
        int fourth;  // -1: the file's alpha
    };
    // With no format requested, the depth decides: 24 bits give X8R8G8B8 with a fourth byte of 0,
    // and 32 bits give A8R8G8B8. A 24-bit file asked for as A8R8G8B8 is filled with 255, while a
    // 32-bit file keeps its own fourth byte even as X8R8G8B8.
    const Case cases[] = {
        {"24-bit bottom-left", 24, 0x00, 0, kFormatX8R8G8B8, 0},
        {"24-bit top-left", 24, 0x20, 0, kFormatX8R8G8B8, 0},
        {"24-bit asked as A8R8G8B8 is opaque", 24, 0x00, kFormatA8R8G8B8, kFormatA8R8G8B8, 255},
        {"24-bit asked as X8R8G8B8", 24, 0x20, kFormatX8R8G8B8, kFormatX8R8G8B8, 0},
        {"32-bit bottom-left", 32, 0x08, 0, kFormatA8R8G8B8, -1},
        {"32-bit top-left as X8R8G8B8", 32, 0x28, kFormatX8R8G8B8, kFormatX8R8G8B8, -1},
    };
    const uint32_t w = 64, h = 32;
    for (const Case& c : cases) {
        // The three ID bytes make the decoder skip past them; reading pixels straight after the
        // header would shift every value.
        const auto file = tga(2, w, h, c.depth, c.descriptor, raw_pixels(w, h, c.depth / 8), 3);
        std::shared_ptr<CachedTextureData> record;
        ASSERT_TRUE(qor_srw_fast_image_decode_tga(file.data(), file.size(), c.requested, record))
            << c.what;
        EXPECT_EQ(record->format, c.format) << c.what;
        EXPECT_EQ(record->image_file_format, kImageTga);
        // 64 x 32 halves down to 1 x 1 in seven levels, the longer side going 64, 32, 16, 8, 4, 2,
        // 1.
        EXPECT_EQ(record->level_count, 7u);
        const bool top_down = c.descriptor & 0x20;
        bool all_ok = true;
        for (uint32_t row = 0; row < h && all_ok; ++row)
            for (uint32_t x = 0; x < w; ++x) {
                // Decoded rows run top down. In a bottom-left file the first stored row is the
                // lowest, so output row 0 must come from file row 31.
                const uint32_t file_row = top_down ? row : h - 1 - row;
                const uint8_t* p = &record->pixels[(row * w + x) * 4];
                const uint8_t want[4] = {uint8_t(x), uint8_t(file_row), uint8_t(x ^ file_row),
                                         uint8_t(c.fourth < 0 ? 200 : c.fourth)};
                if (std::memcmp(p, want, 4) != 0) {
                    ADD_FAILURE() << c.what << " pixel " << x << "," << row;
                    // Stops both loops after the first wrong pixel, so a flipped image gives one
                    // failure instead of up to 2048.
                    all_ok = false;
                    break;
                }
            }
        // Level 1 is the box filter of level 0: pixel (0, 0) of a top-down image averages
        // b 0,1,0,1 -> 1 (with rounding), g 0,0,1,1 -> 1.
        if (top_down) {
            EXPECT_EQ(record->pixels[record->level_offset[1] + 0], 1) << c.what;
            EXPECT_EQ(record->pixels[record->level_offset[1] + 1], 1) << c.what;
        }
    }
}

TEST(TgaDecoder, RunLengthPackets) {
    // 16x16, 24 bits: a run of 200 grey pixels (two packets), then 56 literal pixels.
    std::vector<uint8_t> data;
    // The high bit marks a run and the low seven bits hold the count minus one: 0x80 | 127 is 128
    // pixels and 0x80 | 71 is 72. The 55 further down has no high bit and announces 56 literal
    // pixels, which completes 256.
    data.push_back(0x80 | 127);
    data.insert(data.end(), {10, 20, 30});
    data.push_back(0x80 | 71);
    data.insert(data.end(), {10, 20, 30});
    data.push_back(55);
    for (int i = 0; i < 56; ++i) data.insert(data.end(), {uint8_t(i), 1, 2});
    const auto file = tga(10, 16, 16, 24, 0x20, data);
    std::shared_ptr<CachedTextureData> record;
    ASSERT_TRUE(qor_srw_fast_image_decode_tga(file.data(), file.size(), 0, record));
    const uint8_t grey[4] = {10, 20, 30, 0};
    EXPECT_EQ(std::memcmp(&record->pixels[0], grey, 4), 0);
    // Pixel 199 is the last of the second run, and pixel 255 below is the last literal, with i =
    // 55. An error of one in either count would move them.
    EXPECT_EQ(std::memcmp(&record->pixels[199 * 4], grey, 4), 0);
    const uint8_t literal[4] = {55, 1, 2, 0};
    EXPECT_EQ(std::memcmp(&record->pixels[255 * 4], literal, 4), 0);

    // The same run but bottom-left: pixel 0 of the file is the last row.
    const auto flipped = tga(10, 16, 16, 24, 0x00, data);
    // record still holds the first image, where pixel 15 is grey. Finding the literal there shows
    // that the record was replaced as well as flipped.
    ASSERT_TRUE(qor_srw_fast_image_decode_tga(flipped.data(), flipped.size(), 0, record));
    EXPECT_EQ(std::memcmp(&record->pixels[15 * 4], literal, 4), 0) << "file row 15 is row 0";
}

TEST(TgaDecoder, Refusals) {
    // The runs give 128 + 127 + 2 = 257 pixels, one more than 16 x 16 holds.
    std::vector<uint8_t> past_the_end = {0x80 | 127, 1, 2,        3, 0x80 | 126, 1,
                                         2,          3, 0x80 | 1, 1, 2,          3};
    // After 255 pixels, the header 0 announces one literal pixel of three bytes, but only two are
    // left.
    std::vector<uint8_t> truncated_literal = {0x80 | 127, 1, 2, 3, 0x80 | 126, 1, 2, 3, 0, 9, 9};
    // Where a row is about the header, its pixel data is mostly complete, so that missing bytes
    // are not the reason for the refusal. The 16-bit row, for instance, has the full 16 x 16 x 2 =
    // 512 bytes. The 8192 square rows are the opposite: they claim 256 MiB of pixels from four or
    // five bytes.
    const struct Case {
        const char* what;
        std::vector<uint8_t> file;
    } cases[] = {
        {"last packet runs past the pixels", tga(10, 16, 16, 24, 0, past_the_end)},
        {"literal packet past the data", tga(10, 16, 16, 24, 0, truncated_literal)},
        {"raw data one byte short",
         [] {
             auto f = tga(2, 16, 16, 24, 0, raw_pixels(16, 16, 3));
             f.pop_back();
             return f;
         }()},
        {"8192 square header on a tiny file", tga(2, 8192, 8192, 32, 0, {1, 2, 3, 4})},
        {"8192 square RLE on a tiny file", tga(10, 8192, 8192, 32, 0, {0xFF, 1, 2, 3, 4})},
        {"not a power of two", tga(2, 100, 100, 24, 0, raw_pixels(100, 100, 3))},
        {"too small", tga(2, 8, 8, 24, 0, raw_pixels(8, 8, 3))},
        {"16-bit", tga(2, 16, 16, 16, 0, std::vector<uint8_t>(512))},
        {"right to left", tga(2, 16, 16, 24, 0x10, raw_pixels(16, 16, 3))},
        {"colour-mapped",
         [] {
             auto f = tga(2, 16, 16, 24, 0, raw_pixels(16, 16, 3));
             f[1] = 1;
             return f;
         }()},
        {"grey", tga(3, 16, 16, 24, 0, raw_pixels(16, 16, 3))},
        {"ID runs to the end", tga(2, 16, 16, 24, 0, {}, 20)},
        {"header only", tga(2, 16, 16, 24, 0, {})},
    };
    for (const Case& c : cases) {
        std::shared_ptr<CachedTextureData> record;
        EXPECT_FALSE(qor_srw_fast_image_decode_tga(c.file.data(), c.file.size(), 0, record))
            << c.what;
        // A refusal must leave the caller's pointer null, with no half-filled record behind it.
        EXPECT_EQ(record, nullptr) << c.what;
    }
    const auto good = tga(2, 16, 16, 24, 0, raw_pixels(16, 16, 3));
    std::shared_ptr<CachedTextureData> record;
    EXPECT_FALSE(qor_srw_fast_image_decode_tga(good.data(), good.size(), 23, record))
        << "a format of neither kind";
    // 17 bytes is one short of the header, so even its fixed fields are incomplete.
    EXPECT_FALSE(qor_srw_fast_image_decode_tga(good.data(), 17, 0, record));
}

}  // namespace

namespace {

// Compares generated levels byte by byte, which fixes the box filter, the handling of levels
// smaller than a block, and the encoder together. A change in any of them alters the expected
// bytes.
TEST(DdsLayoutCheck, GeneratedLevels) {
    // 8x8 DXT1 of four solid blocks (red, green, blue, white) and one level in the file.
    DdsFile file;
    file.width = file.height = 8;
    file.fourcc = kFourccDxt1;
    file.data_bytes = 32;
    auto bytes = file.bytes();
    const uint16_t colours[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
    // Only c0 is written. c1 and the indices remain zero from bytes(), and index 0 selects c0, so
    // each block is solid.
    for (int b = 0; b < 4; ++b) {
        bytes[128 + 8 * b] = static_cast<uint8_t>(colours[b]);
        bytes[128 + 8 * b + 1] = static_cast<uint8_t>(colours[b] >> 8);
    }
    DdsRequest request;
    request.mip_levels = kD3dxDefault;
    DdsLayout layout;
    ASSERT_TRUE(qor_srw_fast_image_check_dds(bytes.data(), bytes.size(), request, layout));
    ASSERT_EQ(layout.levels, 4u);
    // The 4 x 4, 2 x 2 and 1 x 1 levels take one 8-byte block each.
    ASSERT_EQ(layout.scratch_bytes, 24u);
    std::vector<uint8_t> scratch(layout.scratch_bytes + 8, 0xCD);
    ASSERT_TRUE(
        qor_srw_fast_image_generate_dds_levels(bytes.data(), bytes.size(), layout, scratch.data()));
    // 4x4: the colours as 2x2 quadrants; endpoints 240 and 15 quantise to F79E and 0861; the
    // primaries lie between 1/6 and 1/2 of the way from c1 (index 3), white is c0 (index 0).
    // 2x2: red, green / blue, white, gathered with the last column and row repeated.
    // 1x1: (255 + 0 + 0 + 255 + 2) >> 2 = 128 in each channel, 565 value 8410.
    const uint8_t expected[24] = {0x9E, 0xF7, 0x61, 0x08, 0xFF, 0xFF, 0x0F, 0x0F,
                                  0x9E, 0xF7, 0x61, 0x08, 0xFF, 0x03, 0x03, 0x03,
                                  0x10, 0x84, 0x10, 0x84, 0x00, 0x00, 0x00, 0x00};
    // In the first block the index bytes FF FF are red and green, all index 3, and 0F 0F is blue
    // at index 3 beside white at index 0. In the second, 03 is one blue pixel followed by white
    // repeated three times.
    EXPECT_EQ(std::vector<uint8_t>(scratch.begin(), scratch.begin() + 24),
              std::vector<uint8_t>(expected, expected + 24));
    for (size_t i = 24; i < scratch.size(); ++i) EXPECT_EQ(scratch[i], 0xCD) << i;

    // Nothing to generate when the file has every level asked for.
    DdsRequest from_file;
    from_file.mip_levels = kD3dxFromFile;
    ASSERT_TRUE(qor_srw_fast_image_check_dds(bytes.data(), bytes.size(), from_file, layout));
    EXPECT_EQ(layout.scratch_bytes, 0u);
    // With no levels to generate, a null scratch pointer must be accepted and the call must still
    // report success.
    EXPECT_TRUE(
        qor_srw_fast_image_generate_dds_levels(bytes.data(), bytes.size(), layout, nullptr));
}

}  // namespace
