#pragma once
// The decoded texture record that the caches keep and the texture creation uploads level by
// level, and the box filter that builds its mip chain. Pure computations on memory: no locks,
// no system calls, no platform headers.

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace qor_srw_fast_image {

// Leaves new bytes unset: a record read from a cache file is written whole by the read, and
// filling it first would touch each of its new pages once more than the read does.
template <typename T>
struct UnfilledAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UnfilledAllocator<U>;
    };
    UnfilledAllocator() = default;
    template <typename U>
    UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using PixelBytes = std::vector<uint8_t, UnfilledAllocator<uint8_t>>;

constexpr uint32_t kFormatA8R8G8B8 = 21;
constexpr uint32_t kFormatX8R8G8B8 = 22;
constexpr uint32_t kMaxLevels = 16;

// Image file format codes of the source.
constexpr uint32_t kImageBmp = 0;
constexpr uint32_t kImageJpg = 1;
constexpr uint32_t kImageTga = 2;
constexpr uint32_t kImagePng = 3;
constexpr uint32_t kImageDds = 4;

// Pixels are 4 bytes each in the memory order of the format (blue, green, red, alpha), all
// levels one after another, rows packed.
struct CachedTextureData {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t level_count = 0;
    uint32_t format = 0;
    uint32_t image_file_format = 0;
    PixelBytes pixels;
    uint64_t level_offset[kMaxLevels] = {};
    uint64_t level_size[kMaxLevels] = {};
};

// 1 + floor(log2(max(width, height))); 0 for a zero side.
uint32_t qor_srw_fast_image_full_level_count(uint32_t width, uint32_t height) noexcept;

// Bytes of all levels of a full chain (0 for a zero side or more than 16 levels).
uint64_t qor_srw_fast_image_chain_bytes(uint32_t width, uint32_t height) noexcept;

// A zero-filled record with its level table (its pixels left unset when `zero_filled` is false,
// for a caller that writes them all). False (and `out` untouched) for a zero side, more than 16
// levels, or no memory.
bool qor_srw_fast_image_make_cached_texture(uint32_t width, uint32_t height, uint32_t format,
                                            uint32_t image_file_format,
                                            std::shared_ptr<CachedTextureData>& out,
                                            bool zero_filled = true) noexcept;

// Fills levels 1 .. count - 1, each from the one above it.
void qor_srw_fast_image_build_mip_chain(CachedTextureData& record) noexcept;

// One box-filter step; the destination must be max(1, w / 2) x max(1, h / 2) (anything else
// writes nothing).
void qor_srw_fast_image_downsample_2x2(const uint8_t* source, uint32_t source_width,
                                       uint32_t source_height, uint8_t* destination,
                                       uint32_t destination_width,
                                       uint32_t destination_height) noexcept;

}  // namespace qor_srw_fast_image
