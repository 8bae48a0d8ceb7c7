// The fast DDS checks on any bytes: an accepted file's levels lie inside it, and the missing
// levels are generated within their scratch buffer.
#include <cstdint>
#include <cstring>
#include <vector>

#include "d3d9/textures/dds_layout.h"
#include "d3d9/textures/dxt_codec.h"

using namespace qor_srw_fast_image;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint32_t mip_levels[] = {kD3dxDefault, kD3dxFromFile, 0, 1, 3, 16};
    for (uint32_t levels : mip_levels) {
        DdsRequest request;
        request.mip_levels = levels;
        DdsLayout layout;
        if (!qor_srw_fast_image_check_dds(data, size, request, layout)) continue;
        if (layout.file_levels == 0 || layout.file_levels > layout.levels || layout.levels > 16)
            __builtin_trap();
        const uint32_t last = layout.file_levels - 1;
        if (layout.level_offset[last] + layout.level_size[last] > size) __builtin_trap();
        uint32_t w = layout.width, h = layout.height;
        for (uint32_t i = 0; i < last; ++i) w = w > 1 ? w / 2 : 1, h = h > 1 ? h / 2 : 1;
        if (uint64_t(w) * h > 512 * 512) continue;  // keep each run short
        std::vector<uint8_t> scratch(layout.scratch_bytes + 16, 0xA5);
        if (!qor_srw_fast_image_generate_dds_levels(data, size, layout, scratch.data()))
            __builtin_trap();
        for (size_t i = layout.scratch_bytes; i < scratch.size(); ++i)
            if (scratch[i] != 0xA5) __builtin_trap();
    }
    return 0;
}
