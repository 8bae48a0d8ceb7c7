/*
 * Checks a TGA header and the amount of data behind it, then expands the pixels to four bytes each
 * in level 0 of a new record. Uncompressed rows and RLE packets share one helper that places a
 * pixel and one that writes it, so bottom-up images are turned the right way while they are read.
 * The mip chain is built once level 0 is complete, and the caller's pointer is set as the very
 * last step, so a failure on the way just drops the record.
 */
#include "d3d9/textures/tga_decoder.h"

#include <cstring>

namespace qor_srw_fast_image {

namespace {

// A power of two shares no bit with the number below it: 256 & 255 is 0, while 300 & 299 is 296.
bool power_of_two_side(uint32_t v) { return v >= 16 && v <= 8192 && (v & (v - 1)) == 0; }

}  // namespace

bool qor_srw_fast_image_decode_tga(const uint8_t* source, uint64_t size, uint32_t requested_format,
                                   std::shared_ptr<CachedTextureData>& out) noexcept {
    if (source == nullptr || size < 18) return false;
    if (requested_format != 0 && requested_format != kFormatA8R8G8B8 &&
        requested_format != kFormatX8R8G8B8)
        return false;
    const uint32_t id_length = source[0];
    const uint32_t image_type = source[2];
    const uint32_t width = source[12] | (source[13] << 8);
    const uint32_t height = source[14] | (source[15] << 8);
    const uint32_t depth = source[16];
    const uint32_t descriptor = source[17];
    if (source[1] != 0 || (image_type != 2 && image_type != 10)) return false;
    if (!power_of_two_side(width) || !power_of_two_side(height)) return false;
    if (depth != 24 && depth != 32) return false;
    if (descriptor & 0x10) return false;  // right-to-left
    const uint64_t data_start = 18 + uint64_t(id_length);
    if (data_start >= size) return false;

    const uint32_t bpp = depth / 8;
    const uint64_t pixel_count = uint64_t(width) * height;
    const uint64_t available = size - data_start;
    // Refuse what the data cannot hold before the record (up to 357 MB) is allocated.
    if (image_type == 2 && available < pixel_count * bpp) return false;
    // A packet covers at most 128 pixels and takes at least 1 + bpp bytes. A 256 x 256 image of 32
    // bits needs 512 packets of 5 bytes, so fewer than 2560 bytes cannot fill it.
    if (image_type == 10 && available < (pixel_count + 127) / 128 * (1 + bpp)) return false;

    const uint32_t format =
        requested_format != 0 ? requested_format : (bpp == 4 ? kFormatA8R8G8B8 : kFormatX8R8G8B8);
    std::shared_ptr<CachedTextureData> record;
    if (!qor_srw_fast_image_make_cached_texture(width, height, format, kImageTga, record))
        return false;

    // D3DX gives a 24-bit image shown as A8R8G8B8 an opaque alpha; X8R8G8B8 keeps 0 there.
    const uint8_t fourth = (bpp == 3 && format == kFormatA8R8G8B8) ? 255 : 0;
    const bool top_down = (descriptor & 0x20) != 0;
    uint8_t* level0 = record->pixels.data();
    const uint64_t row_bytes = uint64_t(width) * 4;
    // Maps a pixel's position in file order to its place in level 0, whose first row is the top
    // one. In a bottom-up 256 x 256 image, index 300 is row 1, column 44, and lands in row 254.
    auto dest_pixel = [&](uint64_t index) {
        const uint64_t row = index / width, col = index % width;
        const uint64_t dest_row = top_down ? row : height - 1 - row;
        return level0 + dest_row * row_bytes + col * 4;
    };
    auto put = [&](uint8_t* d, const uint8_t* s) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = bpp == 4 ? s[3] : fourth;
    };

    const uint8_t* data = source + data_start;
    if (image_type == 2) {
        for (uint64_t row = 0; row < height; ++row) {
            const uint8_t* s = data + row * width * bpp;
            uint8_t* d = dest_pixel(row * width);
            if (bpp == 4) {
                std::memcpy(d, s, row_bytes);
            } else {
                for (uint32_t x = 0; x < width; ++x) put(d + 4 * x, s + 3 * x);
            }
        }
    } else {
        // Packets may run across row ends, so each pixel is placed on its own. Header 0x83 repeats
        // one stored pixel 4 times; 0x03 is followed by 4 separate pixels.
        uint64_t filled = 0, at = 0;
        while (filled < pixel_count) {
            if (at >= available) return false;
            const uint8_t h = data[at++];
            const uint64_t count = (h & 0x7F) + 1;
            // A packet that runs past the last pixel is refused before it writes, as it would
            // leave level 0.
            if (filled + count > pixel_count) return false;
            if (h & 0x80) {
                // `at` never exceeds `available`, so this subtraction cannot wrap.
                if (available - at < bpp) return false;
                for (uint64_t i = 0; i < count; ++i) put(dest_pixel(filled + i), data + at);
                at += bpp;
            } else {
                if (available - at < count * bpp) return false;
                for (uint64_t i = 0; i < count; ++i)
                    put(dest_pixel(filled + i), data + at + i * bpp);
                at += count * bpp;
            }
            filled += count;
        }
    }
    qor_srw_fast_image_build_mip_chain(*record);
    out = std::move(record);
    return true;
}

}  // namespace qor_srw_fast_image
