#pragma once
// Block-compressed DXT1, DXT3 and DXT5 decode and encode. RGBA8 images here are 4 bytes a pixel
// in the order red, green, blue, alpha, rows packed. Pure computations on memory.

#include <cstdint>

namespace qor_srw_fast_image {

constexpr uint32_t kFourccDxt1 = 0x31545844;  // "DXT1"
constexpr uint32_t kFourccDxt3 = 0x33545844;  // "DXT3"
constexpr uint32_t kFourccDxt5 = 0x35545844;  // "DXT5"

// 8 for DXT1, 16 for DXT3 and DXT5, 0 for anything else.
uint32_t qor_srw_fast_image_dxt_block_bytes(uint32_t fourcc) noexcept;

// Bytes of one level of w x h pixels: max(1, ceil(w / 4)) x max(1, ceil(h / 4)) blocks (0 for
// an unknown FOURCC).
uint64_t qor_srw_fast_image_dxt_level_bytes(uint32_t width, uint32_t height,
                                            uint32_t fourcc) noexcept;

// Source holds qor_srw_fast_image_dxt_level_bytes bytes; destination width x height pixels.
void qor_srw_fast_image_decode_dxt(const uint8_t* blocks, uint32_t width, uint32_t height,
                                   uint32_t fourcc, uint8_t* rgba) noexcept;
void qor_srw_fast_image_decode_bc1_block(const uint8_t* block, bool three_colour_allowed,
                                         uint8_t out[64]) noexcept;

void qor_srw_fast_image_encode_dxt(const uint8_t* rgba, uint32_t width, uint32_t height,
                                   uint32_t fourcc, uint8_t* blocks) noexcept;
void qor_srw_fast_image_encode_bc1_block(const uint8_t pixels[64], bool transparency_allowed,
                                         uint8_t out[8]) noexcept;
void qor_srw_fast_image_encode_bc3_alpha_block(const uint8_t pixels[64], uint8_t out[8]) noexcept;

}  // namespace qor_srw_fast_image
