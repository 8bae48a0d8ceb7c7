#pragma once
// The runtime's own TGA decoder: uncompressed and RLE true-colour images of 24 or 32 bits, power
// of two sides from 16 to 8192, into a record with a full mip chain. Pure.

#include <cstdint>
#include <memory>

#include "d3d9/textures/texture_record.h"

namespace qor_srw_fast_image {

// requested_format: 0, kFormatA8R8G8B8 or kFormatX8R8G8B8. False leaves `out` untouched.
bool qor_srw_fast_image_decode_tga(const uint8_t* source, uint64_t size, uint32_t requested_format,
                                   std::shared_ptr<CachedTextureData>& out) noexcept;

}  // namespace qor_srw_fast_image
