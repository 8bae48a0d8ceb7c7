/*
 * Decides whether a DDS file in memory can become a texture without D3DX, and fills in the mip
 * levels that the file lacks. The check reads the header, compares it with the request and works
 * out a size, pitch and offset for every level. The generator then takes that layout with the same
 * file bytes and writes the missing levels into a scratch buffer supplied by the caller. Level
 * offsets therefore have two bases: the file's start for levels below file_levels, and the scratch
 * buffer's start for the others.
 */
#include "d3d9/textures/dds_layout.h"

#include <algorithm>
#include <vector>

#include "d3d9/textures/dxt_codec.h"
#include "d3d9/textures/texture_record.h"

namespace qor_srw_fast_image {

namespace {

// Assembled byte by byte, so `p` needs no alignment. The casts come before the shifts so that a
// top byte of 0x80 or more does not shift into an int's sign bit.
uint32_t load32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// v & (v - 1) clears the lowest set bit, which leaves 0 for a power of two. Zero would pass that
// test as well, so `lo` must be at least 1.
bool power_of_two_in(uint32_t v, uint32_t lo, uint32_t hi) {
    return v >= lo && v <= hi && (v & (v - 1)) == 0;
}

constexpr uint32_t kDdpfFourcc = 0x4;
constexpr uint32_t kCaps2CubeMap = 0xFE00;
constexpr uint32_t kCaps2Volume = 0x200000;

}  // namespace

bool qor_srw_fast_image_filter_allowed(uint32_t filter) noexcept {
    // sRGB flags and the skip-DDS-mip-levels field need D3DX's own handling.
    return filter == kD3dxDefault || (filter & 0x7C600000u) == 0;
}

bool qor_srw_fast_image_check_dds(const uint8_t* data, uint64_t size, const DdsRequest& request,
                                  DdsLayout& out) noexcept {
    // This size check makes the fixed header reads below valid; the furthest ends at byte 116 of
    // 128.
    if (data == nullptr || size < kDdsHeaderBytes) return false;
    if (load32(data) != 0x20534444u) return false;  // "DDS "
    if (load32(data + 4) != 124 || load32(data + 76) != 32) return false;
    if ((load32(data + 80) & kDdpfFourcc) == 0) return false;
    // A volume would be taken as 2D with the wrong mips.
    if (load32(data + 112) & (kCaps2CubeMap | kCaps2Volume)) return false;
    DdsLayout layout;
    layout.height = load32(data + 12);
    layout.width = load32(data + 16);
    if (!power_of_two_in(layout.width, 4, 16384) || !power_of_two_in(layout.height, 4, 16384))
        return false;
    layout.fourcc = load32(data + 84);
    layout.block_bytes = qor_srw_fast_image_dxt_block_bytes(layout.fourcc);
    if (layout.block_bytes == 0) return false;

    // Zero and the default value mean the file's own size. Another size must match exactly,
    // because this path does not scale.
    auto size_ok = [](uint32_t requested, uint32_t actual) {
        return requested == 0 || requested == kD3dxDefault || requested == actual;
    };
    if (!size_ok(request.width, layout.width) || !size_ok(request.height, layout.height))
        return false;
    if (request.format != 0 && request.format != layout.fourcc) return false;
    if (!qor_srw_fast_image_filter_allowed(request.filter) ||
        !qor_srw_fast_image_filter_allowed(request.mip_filter))
        return false;

    const uint32_t full = qor_srw_fast_image_full_level_count(layout.width, layout.height);
    const uint32_t mip_count = load32(data + 28);
    layout.dds_mip_count = mip_count == 0 ? 1 : mip_count;
    // Limits a header that claims too many levels: a 256 x 256 file has at most 9, so a claim of
    // 12 counts as 9.
    const uint32_t in_file = std::min(layout.dds_mip_count, full);
    if (request.mip_levels == kD3dxFromFile) {
        layout.levels = in_file;
    } else if (request.mip_levels == 0 || request.mip_levels == kD3dxDefault) {
        layout.levels = full;
    } else if (request.mip_levels <= full) {
        layout.levels = request.mip_levels;
    } else {
        return false;
    }
    // Must come before the loop that writes into the layout's fixed-size arrays.
    if (layout.levels > kMaxLevels) return false;
    layout.file_levels = std::min(in_file, layout.levels);
    const bool no_mip_filter = request.mip_filter != kD3dxDefault && (request.mip_filter & 7) == 1;
    // Missing levels can only be made by filtering, so a request that rules filtering out cannot
    // be met here.
    if (layout.levels > layout.file_levels && no_mip_filter) return false;

    // Two running offsets, one per base. For a 16 x 16 DXT1 texture with 2 file levels out of 5,
    // the sizes are 128, 32, 8, 8 and 8 bytes: the file levels sit at 128 and 256 and end at 288,
    // the generated ones at 0, 8 and 16, and scratch_bytes is 24.
    uint64_t file_offset = kDdsHeaderBytes, scratch = 0;
    uint32_t w = layout.width, h = layout.height;
    for (uint32_t i = 0; i < layout.levels; ++i) {
        // Rounds up to whole 4-texel blocks, so a level 2 texels wide still takes one block.
        const uint64_t across = std::max<uint64_t>(1, (uint64_t(w) + 3) / 4);
        layout.level_size[i] = qor_srw_fast_image_dxt_level_bytes(w, h, layout.fourcc);
        layout.level_pitch[i] = static_cast<uint32_t>(across * layout.block_bytes);
        if (i < layout.file_levels) {
            layout.level_offset[i] = file_offset;
            file_offset += layout.level_size[i];
        } else {
            layout.level_offset[i] = scratch;
            scratch += layout.level_size[i];
        }
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
    // The file must hold its levels in full. `out` is assigned after this last check, so a refused
    // file leaves it untouched.
    if (file_offset > size) return false;
    layout.scratch_bytes = scratch;
    out = layout;
    return true;
}

// Expects a layout that the check accepted. `scratch` is not touched when the file already holds
// enough levels.
bool qor_srw_fast_image_generate_dds_levels(const uint8_t* data, uint64_t size,
                                            const DdsLayout& layout, uint8_t* scratch) noexcept {
    if (layout.levels <= layout.file_levels) return true;
    if (layout.file_levels == 0 || layout.levels > kMaxLevels) return false;
    const uint32_t last = layout.file_levels - 1;
    // File levels lie one after another, so the end of the last one covers those before it.
    if (layout.level_offset[last] + layout.level_size[last] > size) return false;
    uint32_t w = layout.width, h = layout.height;
    for (uint32_t i = 0; i < last; ++i) w = std::max(1u, w / 2), h = std::max(1u, h / 2);
    // One buffer for the level decoded and the next one filtered from it.
    const uint64_t first_bytes = uint64_t(w) * h * 4;
    // Four bytes per texel: if the last file level is 8 x 8, the buffer takes 256 + 64 = 320
    // bytes. Later levels are no larger, so it is never resized.
    const uint64_t second_bytes = uint64_t(std::max(1u, w / 2)) * std::max(1u, h / 2) * 4;
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(static_cast<size_t>(first_bytes + second_bytes));
    } catch (...) {
        return false;
    }
    uint8_t* current = buffer.data();
    uint8_t* next = buffer.data() + first_bytes;
    qor_srw_fast_image_decode_dxt(data + layout.level_offset[last], w, h, layout.fourcc, current);
    // On entry to each pass `current` holds the previous level's pixels, w x h in size. Filtering
    // starts from these uncompressed pixels, not from the encoded result, so encoding losses do
    // not add up from level to level.
    for (uint32_t i = layout.file_levels; i < layout.levels; ++i) {
        // The lower bound of 1 keeps long shapes going: 8 x 2 becomes 4 x 1, then 2 x 1, then 1 x
        // 1.
        const uint32_t dw = std::max(1u, w / 2), dh = std::max(1u, h / 2);
        qor_srw_fast_image_downsample_2x2(current, w, h, next, dw, dh);
        qor_srw_fast_image_encode_dxt(next, dw, dh, layout.fourcc,
                                      scratch + layout.level_offset[i]);
        // The next level is filtered from this one, at the buffer's start.
        std::copy(next, next + uint64_t(dw) * dh * 4, current);
        // Must follow the copy, so that the size matches the pixels now in `current`.
        w = dw;
        h = dh;
    }
    return true;
}

}  // namespace qor_srw_fast_image
