// PNG, BMP and JPEG through the imaging component into texture records, and the apartment a
// guest thread keeps afterwards.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "image_files.h"
#include "d3d9/textures/wic_decoder.h"

using namespace qor_srw_fast_image;

namespace {

// Pixel (x, y): r = 16 x, g = 16 y, b = 255 - 8 (x + y), a = 17 x (x, y < 16).
PngImage rgba_png(uint32_t w = 16, uint32_t h = 16) {
    // Colour type 6 is RGBA in the PNG standard. At 16x16 no channel wraps: red and green reach
    // 240, blue falls to 15 and alpha reaches 255. Column 0 has alpha 0 but non-zero colour, which
    // shows up a decoder that multiplies colour by alpha.
    PngImage png;
    png.width = w, png.height = h, png.colour_type = 6;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            png.samples.insert(png.samples.end(),
                               {uint8_t(16 * x), uint8_t(16 * y), uint8_t(255 - 8 * (x + y)),
                                uint8_t(17 * (x % 16))});
    return png;
}

// The same picture without its alpha: three of each four samples are kept and the type becomes 2,
// RGB. Tests can therefore use the same colour formula for both files.
PngImage rgb_png() {
    PngImage png = rgba_png();
    png.colour_type = 2;
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < png.samples.size(); i += 4)
        rgb.insert(rgb.end(), png.samples.begin() + i, png.samples.begin() + i + 3);
    png.samples = rgb;
    return png;
}

// Addresses level 0 only, whose rows are packed without padding. The four bytes are blue, green,
// red, alpha in memory, the reverse of the order in which the PNG samples are written.
const uint8_t* pixel(const CachedTextureData& r, uint32_t x, uint32_t y) {
    return r.pixels.data() + (size_t(y) * r.width + x) * 4;
}

// Turns a refusal into a null pointer. With a requested format of 0 the decoder chooses from the
// source: A8R8G8B8 if it carries alpha, X8R8G8B8 if not.
std::shared_ptr<CachedTextureData> decode(const std::vector<uint8_t>& file, uint32_t kind,
                                          uint32_t requested = 0) {
    std::shared_ptr<CachedTextureData> record;
    if (!qor_srw_fast_image_decode_wic(file.data(), static_cast<uint32_t>(file.size()), kind,
                                       requested, record))
        return nullptr;
    return record;
}

TEST(WicDecoder, PngWithAlphaKeepsIt) {
    const auto record = decode(png_file(rgba_png()), kImagePng);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->format, kFormatA8R8G8B8);
    EXPECT_EQ(record->image_file_format, kImagePng);
    EXPECT_EQ(record->level_count, 5u);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            // Pixel (5, 3) for example is blue 255 - 64 = 191, green 48, red 80, alpha 85. The
            // colour must come through unscaled by alpha.
            const uint8_t want[4] = {uint8_t(255 - 8 * (x + y)), uint8_t(16 * y), uint8_t(16 * x),
                                     uint8_t(17 * x)};
            ASSERT_EQ(std::memcmp(pixel(*record, x, y), want, 4), 0) << x << "," << y;
        }
    // Level 1 pixel (0, 0) is the box filter of the four pixels above it: red (0+16+0+16+2)>>2 = 8.
    EXPECT_EQ(record->pixels[record->level_offset[1] + 2], 8);
}

TEST(WicDecoder, OpaqueSourcesBecomeX8R8G8B8) {
    // Triples are in blue, green, red order, top row first; the largest values, 31 x 8 = 248 and
    // 15 x 16 = 240, fit a byte.
    std::vector<uint8_t> bgr;
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 32; ++x)
            bgr.insert(bgr.end(), {uint8_t(x * 8), uint8_t(y * 16), uint8_t(200)});
    const struct Case {
        const char* what;
        std::vector<uint8_t> file;
        uint32_t kind, width;
    } cases[] = {
        {"RGB PNG", png_file(rgb_png()), kImagePng, 16},
        {"24-bit BMP", bmp24_file(32, 16, bgr), kImageBmp, 32},
    };
    for (const Case& c : cases) {
        const auto record = decode(c.file, c.kind);
        ASSERT_NE(record, nullptr) << c.what;
        EXPECT_EQ(record->format, kFormatX8R8G8B8) << c.what;
        EXPECT_EQ(record->image_file_format, c.kind) << c.what;
        EXPECT_EQ(record->width, c.width) << c.what;
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < c.width; ++x) {
                // The two files hold different pictures that share the green formula, so blue and
                // red depend on the kind. The fourth byte must be 255 even though the format gives
                // it no meaning.
                const bool png = c.kind == kImagePng;
                const uint8_t want[4] = {png ? uint8_t(255 - 8 * (x + y)) : uint8_t(x * 8),
                                         uint8_t(16 * y), png ? uint8_t(16 * x) : uint8_t(200),
                                         255};
                ASSERT_EQ(std::memcmp(pixel(*record, x, y), want, 4), 0)
                    << c.what << " " << x << "," << y;
            }
    }
}

TEST(WicDecoder, GreyAndPalettes) {
    PngImage grey;
    grey.colour_type = 0;
    // Sample i lands at column i % 16, row i / 16, and must appear equally in blue, green and red.
    for (int i = 0; i < 256; ++i) grey.samples.push_back(uint8_t(i));
    const auto g = decode(png_file(grey), kImagePng);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->format, kFormatX8R8G8B8);
    // Steps of 37 check seven shades from 0 to 222; shade 37, for example, is at (5, 2).
    for (uint32_t i = 0; i < 256; i += 37) {
        const uint8_t* p = pixel(*g, i % 16, i / 16);
        EXPECT_EQ(p[0], i);
        EXPECT_EQ(p[1], i);
        EXPECT_EQ(p[2], i);
    }

    // Four palette entries; entry 1 half transparent and entry 2 clear through tRNS.
    PngImage indexed;
    indexed.colour_type = 3;
    // Four RGB triples. Entry 3 is 10, 20, 30 and so reads back as 30, 20, 10.
    indexed.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};
    // The index repeats 0 to 3, so pixel x of the first row shows palette entry x.
    for (int i = 0; i < 256; ++i) indexed.samples.push_back(uint8_t(i % 4));
    const auto opaque = decode(png_file(indexed), kImagePng);
    ASSERT_NE(opaque, nullptr);
    EXPECT_EQ(opaque->format, kFormatX8R8G8B8) << "a palette without alpha";
    const uint8_t entry3[3] = {30, 20, 10};
    EXPECT_EQ(std::memcmp(pixel(*opaque, 3, 0), entry3, 3), 0);

    // Three alphas for four entries: PNG treats the entries that tRNS leaves out as opaque, hence
    // 255 for entry 3 below. Entry 2 has alpha 0 and must still keep its blue of 255.
    indexed.transparency = {255, 128, 0};
    const auto clear = decode(png_file(indexed), kImagePng);
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->format, kFormatA8R8G8B8) << "tRNS gives the palette alpha";
    const uint8_t want[4][4] = {
        {0, 0, 255, 255}, {0, 255, 0, 128}, {255, 0, 0, 0}, {30, 20, 10, 255}};
    for (uint32_t x = 0; x < 4; ++x)
        EXPECT_EQ(std::memcmp(pixel(*clear, x, 0), want[x], 4), 0) << x;
}

// The request overrides the source in both directions: alpha is dropped from a file that has it
// and filled in for a file that does not.
TEST(WicDecoder, RequestedFormatWins) {
    const auto x8 = decode(png_file(rgba_png()), kImagePng, kFormatX8R8G8B8);
    ASSERT_NE(x8, nullptr);
    EXPECT_EQ(x8->format, kFormatX8R8G8B8);
    // Red is 16 x 5 = 80. The source alpha there is 85, so blending the colour with alpha before
    // dropping it would give about 27.
    EXPECT_EQ(pixel(*x8, 5, 3)[2], 80) << "red of pixel (5, 3)";
    const auto a8 = decode(png_file(rgb_png()), kImagePng, kFormatA8R8G8B8);
    ASSERT_NE(a8, nullptr);
    EXPECT_EQ(a8->format, kFormatA8R8G8B8);
    EXPECT_EQ(pixel(*a8, 5, 3)[3], 255);
}

TEST(WicDecoder, Jpeg) {
    const auto file = jpeg_file();
    // Checks that the helper really produced a file before its first byte is read; a JPEG begins
    // with 0xFF.
    ASSERT_GT(file.size(), 3u);
    ASSERT_EQ(file[0], 0xFF);
    const auto record = decode(file, kImageJpg);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->format, kFormatX8R8G8B8);
    EXPECT_EQ(record->image_file_format, kImageJpg);
    EXPECT_EQ(record->width, 16u);
    EXPECT_EQ(record->height, 32u);
    const uint8_t* p = pixel(*record, 7, 20);
    // JPEG is lossy, so the mid-grey may be off by up to 3 in each channel.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], 128, 3) << c;
    EXPECT_EQ(p[3], 255);
}

// 100 is not a power of two, 16 x 24 has one side that is not, and 8 x 8 is a power of two but too
// small. The record itself can be made at 8x2 or 1x1, so the minimum size is a rule of the
// decoder.
TEST(WicDecoder, Refusals) {
    auto truncated = png_file(rgba_png());
    truncated.resize(truncated.size() / 2);
    std::vector<uint8_t> garbage(300, 0x5A);
    const struct Case {
        const char* what;
        std::vector<uint8_t> file;
    } cases[] = {
        {"100 x 100", png_file(rgba_png(100, 100))},
        {"8 x 8", png_file(rgba_png(8, 8))},
        {"16 x 24", png_file(rgba_png(16, 24))},
        {"truncated", truncated},
        {"not an image", garbage},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.file, kImagePng), nullptr) << c.what;
    // The image is one that decodes in the tests above, so the refusal is due to the format alone.
    EXPECT_EQ(decode(png_file(rgba_png()), kImagePng, 23), nullptr) << "a format of neither kind";
}

TEST(WicDecoder, LeavesTheThreadsApartmentAlone) {
    // A fresh thread decodes, then asks for a single-threaded apartment as a game's UI thread
    // would: it must get one, which it could not had the decoder entered the MTA on it.
    const auto file = png_file(rgba_png());
    // Starts as a failure code, so a thread that never reached the call could not pass.
    HRESULT sta = E_FAIL;
    bool decoded = false;
    // The lambda writes to locals by reference; join comes before they are read, so no lock is
    // needed.
    std::thread([&] {
        decoded = decode(file, kImagePng) != nullptr;
        sta = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // A successful CoInitializeEx has to be balanced by CoUninitialize on the same thread, and
        // S_FALSE counts as success.
        if (SUCCEEDED(sta)) CoUninitialize();
    }).join();
    EXPECT_TRUE(decoded);
    // S_OK exactly: S_FALSE would mean the decoder had left COM initialised on the thread, and
    // RPC_E_CHANGED_MODE that it had joined the multithreaded apartment.
    EXPECT_EQ(sta, S_OK);

    // A thread already in a single-threaded apartment decodes too.
    decoded = false;
    std::thread([&] {
        if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
            // The decoded record is a temporary that is gone before CoUninitialize runs; just the
            // null check leaves the thread.
            decoded = decode(file, kImagePng) != nullptr;
            CoUninitialize();
        }
    }).join();
    EXPECT_TRUE(decoded);
}

}  // namespace
