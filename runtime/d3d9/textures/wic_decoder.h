#pragma once
// BMP, JPEG and PNG decoded through the Windows Imaging Component into a texture record with a
// full mip chain. Power of two sides from 16 to 8192 only; anything else is refused and the
// loader falls back to the system's D3DX.

#include <windows.h>
#include <wincodec.h>

#include <cstdint>
#include <memory>

#include "d3d9/textures/texture_record.h"

namespace qor_srw_fast_image {

// requested_format: 0, kFormatA8R8G8B8 or kFormatX8R8G8B8; image_file_format: the code stored
// in the record. False leaves `out` untouched.
bool qor_srw_fast_image_decode_wic(const uint8_t* source, uint32_t size, uint32_t image_file_format,
                                   uint32_t requested_format,
                                   std::shared_ptr<CachedTextureData>& out) noexcept;

// Whether a frame of this WIC pixel format carries alpha worth keeping.
bool qor_srw_fast_image_wic_has_alpha(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame,
                                      const GUID& pixel_format) noexcept;

}  // namespace qor_srw_fast_image
