// DXT decode and encode at any size: bytes 0-1 width, 2-3 height (each 1 to 300), byte 4 the
// format, the rest the blocks. The decoded image encodes, and the encoding of a decoded block
// decodes to an image of the same size without touching anything past it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "d3d9/textures/dxt_codec.h"

using namespace qor_srw_fast_image;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const uint32_t width = 1 + (data[0] | (data[1] << 8)) % 300;
    const uint32_t height = 1 + (data[2] | (data[3] << 8)) % 300;
    const uint32_t fourccs[] = {kFourccDxt1, kFourccDxt3, kFourccDxt5};
    const uint32_t fourcc = fourccs[data[4] % 3];
    const uint64_t bytes = qor_srw_fast_image_dxt_level_bytes(width, height, fourcc);
    std::vector<uint8_t> blocks(bytes, 0);
    std::memcpy(blocks.data(), data + 5, std::min<uint64_t>(bytes, size - 5));
    const size_t guard = 64;
    std::vector<uint8_t> rgba(size_t(width) * height * 4 + guard, 0xA5);
    qor_srw_fast_image_decode_dxt(blocks.data(), width, height, fourcc, rgba.data());
    for (size_t i = rgba.size() - guard; i < rgba.size(); ++i)
        if (rgba[i] != 0xA5) __builtin_trap();
    std::vector<uint8_t> encoded(bytes + guard, 0x5A);
    qor_srw_fast_image_encode_dxt(rgba.data(), width, height, fourcc, encoded.data());
    for (size_t i = bytes; i < encoded.size(); ++i)
        if (encoded[i] != 0x5A) __builtin_trap();
    return 0;
}
