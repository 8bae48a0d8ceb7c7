// The TGA decoder on any bytes, for each requested format.
#include <cstdint>

#include "d3d9/textures/tga_decoder.h"

using namespace qor_srw_fast_image;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (uint32_t format : {0u, kFormatA8R8G8B8, kFormatX8R8G8B8}) {
        std::shared_ptr<CachedTextureData> record;
        if (!qor_srw_fast_image_decode_tga(data, size, format, record)) continue;
        // Success must come with a record whose pixel buffer is exactly the chain size for its own
        // width and height; the null test runs first, before either is read.
        if (!record ||
            record->pixels.size() != qor_srw_fast_image_chain_bytes(record->width, record->height))
            __builtin_trap();
    }
    return 0;
}
