#pragma once
// The fast DDS path's checks on the file and on the request, and the level layout they lead to.
// Pure: everything the texture creation needs is decided here before anything is allocated.

#include <cstdint>

namespace qor_srw_fast_image {

constexpr uint32_t kD3dxDefault = 0xFFFFFFFFu;
constexpr uint32_t kD3dxFromFile = 0xFFFFFFFDu;
constexpr uint32_t kDdsHeaderBytes = 128;  // "DDS " and the 124-byte header

// What the guest asked for, as it passed it.
struct DdsRequest {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t mip_levels = 0;
    uint32_t format = 0;
    uint32_t filter = kD3dxDefault;
    uint32_t mip_filter = kD3dxDefault;
};

struct DdsLayout {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fourcc = 0;
    uint32_t block_bytes = 0;
    uint32_t dds_mip_count = 0;      // as the file says, 1 when it says 0
    uint32_t levels = 0;             // levels created
    uint32_t file_levels = 0;        // levels taken from the file; the rest are generated
    uint64_t level_offset[16] = {};  // file offset of file levels, scratch offset of generated ones
    uint64_t level_size[16] = {};
    uint32_t level_pitch[16] = {};  // bytes of one block row
    uint64_t scratch_bytes = 0;     // all generated levels
};

// True when a Filter or MipFilter value lets a fast path run.
bool qor_srw_fast_image_filter_allowed(uint32_t filter) noexcept;

// True when the file and the request can take the fast DDS path; `out` then holds the layout.
bool qor_srw_fast_image_check_dds(const uint8_t* data, uint64_t size, const DdsRequest& request,
                                  DdsLayout& out) noexcept;

// The levels the file does not hold, into `scratch` (layout.scratch_bytes) at the layout's
// scratch offsets: the last file level decoded, box-filtered level by level and encoded again
// in the file's format. False when the decode buffers (up to 1 GiB for 16384 x 16384) cannot
// be had.
bool qor_srw_fast_image_generate_dds_levels(const uint8_t* data, uint64_t size,
                                            const DdsLayout& layout, uint8_t* scratch) noexcept;

}  // namespace qor_srw_fast_image
