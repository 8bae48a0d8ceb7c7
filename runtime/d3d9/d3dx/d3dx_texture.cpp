// D3DXCreateTextureFromFileInMemoryEx and D3DXCreateTexture. DXT files and small true-colour
// images are created here without the system's D3DX: the DDS data is uploaded as it is (only
// missing levels are made), images are decoded into a record with its mip chain. Whatever
// these paths do not take goes to the system's D3DX unchanged.
#include "d3d9/d3dx/d3dx_texture.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/api_bodies.h"
#include "core/env_switches.h"
#include "core/guest_memory.h"
#include "d3d9/d3dx/d3dx_support.h"
#include "d3d9/device/device_bridge.h"
#include "d3d9/resources/resource_common.h"
#include "d3d9/resources/texture_timing.h"
#include "d3d9/resources/textures.h"
#include "d3d9/textures/dds_layout.h"
#include "d3d9/textures/disk_cache.h"
#include "d3d9/textures/memory_cache.h"
#include "d3d9/textures/texture_caches.h"
#include "d3d9/textures/texture_key.h"
#include "d3d9/textures/texture_record.h"
#include "d3d9/textures/tga_decoder.h"
#include "d3d9/textures/wic_decoder.h"

namespace fi = qor_srw_fast_image;

namespace {

using CreateFromMemory = HRESULT(WINAPI*)(IDirect3DDevice9*, const void*, UINT, UINT, UINT, UINT,
                                          DWORD, D3DFORMAT, D3DPOOL, DWORD, DWORD, D3DCOLOR, void*,
                                          PALETTEENTRY*, IDirect3DTexture9**);
using CreateEmpty = HRESULT(WINAPI*)(IDirect3DDevice9*, UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL,
                                     IDirect3DTexture9**);
// Returned to the guest when the D3DX export could not be resolved.
constexpr uint32_t kModNotFound = 0x8007007E;

// The switch is read on the first call and kept in a static, so changing it later has no effect in
// the same process.
bool fast_dds_on() {
    static const bool on = qor_srw_texcache_switch_on(qor::env::kFastDds.narrow);
    return on;
}
bool fast_image_on() {
    static const bool on = qor_srw_texcache_switch_on(qor::env::kFastImage.narrow);
    return on;
}

}  // namespace

namespace {

bool pool_ok(uint32_t pool) { return pool == D3DPOOL_MANAGED || pool == D3DPOOL_SYSTEMMEM; }
// The low three bits select the filter kind, and 1 is D3DX_FILTER_NONE. Higher bits are flags, so
// 0x00010001 still counts as no filter while 5 (box) does not. The default value is excluded first
// because it asks for D3DX's own choice.
bool no_mip_filter(uint32_t mip_filter) {
    return mip_filter != fi::kD3dxDefault && (mip_filter & 7) == 1;
}

// Fills the seven 32-bit words of a D3DXIMAGE_INFO in field order, with depth fixed at 1 for a 2D
// texture. Seven words are 28 bytes, the same size that qor_srw_d3dx_file_args_ok checks, so the
// two must change together. A null pointer means the guest did not ask for the info.
void write_info(void* src_info, uint32_t width, uint32_t height, uint32_t mips, uint32_t format,
                uint32_t file_format) {
    if (src_info == nullptr) return;
    const uint32_t words[7] = {width, height, 1, mips, format, D3DRTYPE_TEXTURE, file_format};
    std::memcpy(src_info, words, sizeof words);
}

// One level into a locked texture; `pitch` is the source's bytes per row of `rows` rows.
bool upload_level(IDirect3DTexture9* texture, uint32_t level, const uint8_t* source, uint32_t pitch,
                  uint32_t rows) {
    D3DLOCKED_RECT locked{};
    if (FAILED(texture->LockRect(level, &locked, nullptr, 0))) return false;
    // The driver may pad its rows, so a larger pitch is fine. A smaller one is refused, since
    // copying a full source row would run into the next row and past the end of the last.
    bool ok = locked.pBits != nullptr && locked.Pitch >= 1 &&
              static_cast<uint32_t>(locked.Pitch) >= pitch;
    if (ok) {
        auto* bits = static_cast<uint8_t*>(locked.pBits);
        // Equal pitches mean there is no padding, so the whole level goes in one copy. Otherwise
        // each row is placed at its own multiple of the locked pitch; for example, with a source
        // pitch of 100 and a locked pitch of 128, row 2 is read at 200 and written at 256.
        if (static_cast<uint32_t>(locked.Pitch) == pitch) {
            std::memcpy(bits, source, uint64_t{pitch} * rows);
        } else {
            for (uint32_t r = 0; r < rows; ++r) {
                std::memcpy(bits + uint64_t{r} * static_cast<uint32_t>(locked.Pitch),
                            source + uint64_t{r} * pitch, pitch);
            }
        }
    }
    // The unlock runs even when the pitch was refused, because the lock itself succeeded. A failed
    // unlock counts as a failed level, so the caller drops the texture.
    if (FAILED(texture->UnlockRect(level))) ok = false;
    return ok;
}

// The address is resolved once, on first use. A null result is kept too, so a failed load is not
// tried again and later calls get null at once.
CreateFromMemory resolved_from_memory() {
    static CreateFromMemory function = reinterpret_cast<CreateFromMemory>(
        qor_srw_texture_resolve_D3DXCreateTextureFromFileInMemoryEx());
    return function;
}
CreateEmpty resolved_empty() {
    static CreateEmpty function =
        reinterpret_cast<CreateEmpty>(qor_srw_texture_resolve_D3DXCreateTexture());
    return function;
}

}  // namespace

void* qor_srw_texture_resolve_D3DXCreateTextureFromFileInMemoryEx() noexcept {
    return qor_srw_d3dx_resolve("D3DXCreateTextureFromFileInMemoryEx");
}
void* qor_srw_texture_resolve_D3DXCreateTexture() noexcept {
    return qor_srw_d3dx_resolve("D3DXCreateTexture");
}

// Does all the work that can refuse the file before it touches the device: argument checks,
// layout, then missing levels. The outputs are written only after the last upload, so a false
// return lets the caller pass the same arguments to the next path.
bool qor_srw_fast_image_try_dds(IDirect3DDevice9* device, const void* source, uint32_t size,
                                uint32_t width, uint32_t height, uint32_t mip_levels,
                                uint32_t usage, uint32_t format, uint32_t pool, uint32_t filter,
                                uint32_t mip_filter, uint32_t color_key, void* src_info,
                                void* palette, IDirect3DTexture9** out, HRESULT* hr) noexcept {
    if (!fast_dds_on() || device == nullptr || source == nullptr || out == nullptr ||
        hr == nullptr) {
        return false;
    }
    // A palette, a usage flag or a colour key would need handling that this path does not have,
    // and the upload locks the texture directly, so only the managed and system-memory pools are
    // taken.
    if (size < fi::kDdsHeaderBytes || palette != nullptr || usage != 0 || color_key != 0 ||
        !pool_ok(pool)) {
        return false;
    }
    const auto* data = static_cast<const uint8_t*>(source);
    fi::DdsRequest request;
    request.width = width;
    request.height = height;
    request.mip_levels = mip_levels;
    request.format = format;
    request.filter = filter;
    request.mip_filter = mip_filter;
    fi::DdsLayout layout;
    if (!fi::qor_srw_fast_image_check_dds(data, size, request, layout)) return false;
    std::vector<uint8_t> scratch;
    // Scratch memory is needed only when more levels are wanted than the file holds; it receives
    // just the missing ones.
    if (layout.levels > layout.file_levels) {
        try {
            // The function is noexcept, so an exception leaving it would end the process. Running
            // out of memory becomes a plain refusal instead.
            scratch.resize(layout.scratch_bytes);
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (!fi::qor_srw_fast_image_generate_dds_levels(data, size, layout, scratch.data()))
            return false;
    }
    IDirect3DTexture9* texture = nullptr;
    if (FAILED(device->CreateTexture(layout.width, layout.height, layout.levels, 0,
                                     static_cast<D3DFORMAT>(layout.fourcc),
                                     static_cast<D3DPOOL>(pool), &texture, nullptr)) ||
        texture == nullptr) {
        return false;
    }
    for (uint32_t level = 0; level < layout.levels; ++level) {
        // level_offset counts from two different bases: the file for levels it contains, the
        // scratch buffer for generated ones. With 1 file level out of 7, level 0 is read from data
        // and levels 1 to 6 from scratch.
        const uint8_t* bytes = level < layout.file_levels
                                   ? data + layout.level_offset[level]
                                   : scratch.data() + layout.level_offset[level];
        const uint32_t pitch = layout.level_pitch[level];
        // Rows here are rows of 4x4 blocks, not of pixels. A 64x64 DXT1 level has 16 blocks of 8
        // bytes per row, so its pitch is 128, its size 2048, and 2048 / 128 gives 16 rows.
        const uint32_t rows = static_cast<uint32_t>(layout.level_size[level] / pitch);
        if (!upload_level(texture, level, bytes, pitch, rows)) {
            // The partly filled texture is released here because the caller never sees it after a
            // false return.
            texture->Release();
            return false;
        }
    }
    // The info carries dds_mip_count, which is a separate value from layout.levels, the number of
    // levels just created.
    write_info(src_info, layout.width, layout.height, layout.dds_mip_count, layout.fourcc,
               fi::kImageDds);
    *out = texture;
    *hr = S_OK;
    return true;
}

// Identifies the image by its leading bytes, gets a decoded record from memory, from disk or by
// decoding, and uploads as many of its levels as were asked for. Refusals return false with out,
// hr and src_info untouched, though a record decoded before a later failure stays cached.
bool qor_srw_fast_image_try_image(IDirect3DDevice9* device, const void* source, uint32_t size,
                                  uint32_t width, uint32_t height, uint32_t mip_levels,
                                  uint32_t usage, uint32_t format, uint32_t pool, uint32_t filter,
                                  uint32_t mip_filter, uint32_t color_key, void* src_info,
                                  void* palette, IDirect3DTexture9** out, HRESULT* hr,
                                  bool* from_memory_cache, bool* from_disk_cache) noexcept {
    // The flags are cleared before the first return, so the caller can read them after a refusal
    // at an early check.
    if (from_memory_cache != nullptr) *from_memory_cache = false;
    if (from_disk_cache != nullptr) *from_disk_cache = false;
    if (!fast_image_on() || device == nullptr || source == nullptr || out == nullptr ||
        hr == nullptr) {
        return false;
    }
    // The format tests below read up to data[16] without a further size check, so at least 18
    // bytes are required here.
    if (size <= 17 || palette != nullptr || usage != 0 || color_key != 0 || !pool_ok(pool))
        return false;
    // Images are uploaded at their decoded size and nothing here rescales them, so an explicit
    // width or height goes to D3DX.
    if ((width != 0 && width != fi::kD3dxDefault) || (height != 0 && height != fi::kD3dxDefault)) {
        return false;
    }
    if (format != 0 && format != fi::kFormatA8R8G8B8 && format != fi::kFormatX8R8G8B8) return false;
    if (!fi::qor_srw_fast_image_filter_allowed(filter) ||
        !fi::qor_srw_fast_image_filter_allowed(mip_filter)) {
        return false;
    }
    // The level request falls into one of three cases: the full chain, a single level, or a count
    // from 2 to kMaxLevels. Other values are refused.
    const bool whole_chain = mip_levels == 0 || mip_levels == fi::kD3dxDefault;
    const bool one_level = mip_levels == fi::kD3dxFromFile || mip_levels == 1;
    const bool explicit_levels = mip_levels >= 2 && mip_levels <= fi::kMaxLevels;
    if (!whole_chain && !one_level && !explicit_levels) return false;
    // Several levels with mip filtering turned off are refused, because the record's chain is
    // uploaded without regard to that choice. A single level uses no mip filter, so it passes.
    if ((whole_chain || explicit_levels) && no_mip_filter(mip_filter)) return false;

    const auto* data = static_cast<const uint8_t*>(source);
    static const uint8_t kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::shared_ptr<fi::CachedTextureData> record;
    if (std::memcmp(data, "DDS ", 4) == 0) return false;
    uint32_t file_format = fi::kImageTga;
    // TGA has no signature at its start, so it is the assumption left over when the other formats
    // do not match, and it is then checked by its header fields.
    if (std::memcmp(data, kPng, 8) == 0) {
        file_format = fi::kImagePng;
    } else if (data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
        file_format = fi::kImageJpg;
    } else if (size > 25 && data[0] == 'B' && data[1] == 'M') {
        // A buffer of 25 bytes or fewer starting with "BM" skips this case and is refused by the
        // TGA test, where 'M' is a nonzero data[1].
        file_format = fi::kImageBmp;
    } else {
        // TGA: no colour map, true colour raw or RLE, 24 or 32 bits.
        if (data[1] != 0 || (data[2] != 2 && data[2] != 10) || (data[16] != 24 && data[16] != 32)) {
            return false;
        }
    }
    QorSRWMemoryTextureCache* cache =
        qor_srw_texcache_enabled() ? qor_srw_texcache_memory_cache() : nullptr;
    // The disk cache is used only behind the memory cache, and a disabled one is turned into null
    // so that the later steps need just one test.
    QorSRWDiskTextureCache* disk = cache != nullptr ? qor_srw_texcache_disk_cache() : nullptr;
    if (disk != nullptr && !disk->enabled()) disk = nullptr;
    QorSRWTextureCacheKey key{};
    if (cache != nullptr) {
        if (disk != nullptr) qor_srw_texcache_start_preload();
        // The requested format is part of the key, so one file asked for in two formats uses two
        // keys. The level count is left out because it is applied to the record afterwards.
        key = qor_srw_texture_cache_key(data, size, format);
        record = cache->find(key);
        if (record != nullptr && from_memory_cache != nullptr) *from_memory_cache = true;
        // A disk hit is put into the memory cache, so later requests can find it there, and it
        // sets both flags.
        if (record == nullptr && disk != nullptr && qor_srw_texcache_disk_load(key, record)) {
            cache->insert(key, record);
            if (from_memory_cache != nullptr) *from_memory_cache = true;
            if (from_disk_cache != nullptr) *from_disk_cache = true;
        }
    }
    if (record == nullptr) {
        const bool decoded =
            file_format == fi::kImageTga
                ? fi::qor_srw_fast_image_decode_tga(data, size, format, record)
                : fi::qor_srw_fast_image_decode_wic(data, size, file_format, format, record);
        if (!decoded || record == nullptr) return false;
        if (cache != nullptr) cache->insert(key, record);
        // Only a freshly decoded record is queued for disk, and only from kQorSRWTexDiskMinRecord
        // bytes of pixels upwards. Records loaded from disk never reach this branch.
        if (disk != nullptr && record->pixels.size() >= kQorSRWTexDiskMinRecord) {
            qor_srw_texcache_enqueue_write(key, record);
        }
    }
    const uint32_t levels = whole_chain ? record->level_count : one_level ? 1 : mip_levels;
    // A record with 9 levels gives 9 for the whole chain, 1 for a single level and 4 for a request
    // of 4. Asking for more levels than the record holds is refused.
    if (levels == 0 || levels > record->level_count) return false;
    IDirect3DTexture9* texture = nullptr;
    if (FAILED(device->CreateTexture(record->width, record->height, levels, 0,
                                     static_cast<D3DFORMAT>(record->format),
                                     static_cast<D3DPOOL>(pool), &texture, nullptr)) ||
        texture == nullptr) {
        return false;
    }
    for (uint32_t level = 0; level < levels; ++level) {
        // Each level halves the size, but no side goes below 1. For a 256x64 image, level 7 is 2
        // wide, and 64 >> 7 is 0, so the height becomes 1. Pixels take 4 bytes, which makes the
        // pitch 8.
        const uint32_t w = record->width >> level != 0 ? record->width >> level : 1;
        const uint32_t h = record->height >> level != 0 ? record->height >> level : 1;
        if (!upload_level(texture, level, record->pixels.data() + record->level_offset[level],
                          w * 4, h)) {
            texture->Release();
            return false;
        }
    }
    write_info(src_info, record->width, record->height, 1, record->format,
               record->image_file_format);
    *out = texture;
    *hr = S_OK;
    return true;
}

extern "C" {

// Tries the DDS path, then the image path, then the system's D3DX, and hands the result to the
// guest as a proxy. A non-null label records which path took the call and is what stops the next
// one from running.
uint32_t qor_srw_body_D3DXCreateTextureFromFileInMemoryEx(
    uint32_t device, uint32_t src, uint32_t src_size, uint32_t width, uint32_t height,
    uint32_t mips, uint32_t usage, uint32_t format, uint32_t pool, uint32_t filter,
    uint32_t mip_filter, uint32_t color_key, uint32_t src_info, uint32_t palette,
    uint32_t out) noexcept {
    QorSRWTextureTiming timing;
    IDirect3DDevice9* native_device = nullptr;
    if (!qor_srw_d3dx_file_args_ok(device, src, src_size, src_info, palette, out, &native_device)) {
        return kQorSRWD3DErrInvalidCall;
    }

    const void* source = qor_srw_guest_pointer<const void>(src);
    void* info = qor_srw_guest_pointer<void>(src_info);
    void* pal = qor_srw_guest_pointer<void>(palette);
    // The value 1 cannot be a real object address. It lets the code tell "D3DX wrote nothing" from
    // "D3DX wrote null", which give the guest different results.
    auto* const sentinel = reinterpret_cast<IDirect3DTexture9*>(1);
    IDirect3DTexture9* local = sentinel;
    HRESULT hr = S_OK;
    const char* label = nullptr;
    // Without an output cell or a source, the call goes straight to D3DX, which decides the result
    // code.
    if (out != 0 && src != 0) {
        IDirect3DTexture9* made = nullptr;
        bool memory = false, disk = false;
        if (qor_srw_fast_image_try_dds(native_device, source, src_size, width, height, mips, usage,
                                       format, pool, filter, mip_filter, color_key, info, pal,
                                       &made, &hr)) {
            label = "fast_dds";
        } else if (qor_srw_fast_image_try_image(native_device, source, src_size, width, height,
                                                mips, usage, format, pool, filter, mip_filter,
                                                color_key, info, pal, &made, &hr, &memory, &disk)) {
            // A disk hit sets the memory flag as well, so disk has to be tested first or the hit
            // would be labelled as a memory one.
            label = disk ? "disk_img" : memory ? "cache_img" : "fast_img";
        }
        if (label != nullptr) local = made;
    }
    if (label == nullptr) {
        const CreateFromMemory create = resolved_from_memory();
        if (create == nullptr) return kModNotFound;
        // When the guest passed no output cell, D3DX gets null too. local then keeps the sentinel,
        // and the hand-out returns hr without writing to the guest.
        hr = create(native_device, source, src_size, width, height, mips, usage,
                    static_cast<D3DFORMAT>(format), static_cast<D3DPOOL>(pool), filter, mip_filter,
                    color_key, info, static_cast<PALETTEENTRY*>(pal), out != 0 ? &local : nullptr);
        label = "d3dx2d";
    }
    const QorSRWTextureRequest request(width, height, mips, usage, format, pool, source, src_size,
                                       filter, mip_filter);
    // The sentinel is replaced by null for the timing record, since it must not be used as a
    // texture.
    const bool real = local != nullptr && local != sentinel;
    // Timing comes before the hand-out because the hand-out may release the texture, after which
    // local must not be used.
    timing.finish(label, static_cast<uint32_t>(hr), real ? local : nullptr, request);
    return qor_srw_d3dx_hand_out(hr, local, sentinel, out, qor_srw_com_IDirect3DTexture9_wrap);
}

// A device is required here, whereas the file-data body lets a zero device through to D3DX as
// null.
uint32_t qor_srw_body_D3DXCreateTexture(uint32_t device, uint32_t width, uint32_t height,
                                        uint32_t mips, uint32_t usage, uint32_t format,
                                        uint32_t pool, uint32_t out) noexcept {
    QorSRWTextureTiming timing;
    IDirect3DDevice9* native_device =
        device != 0 ? qor_srw_com_IDirect3DDevice9_native(device) : nullptr;
    if (native_device == nullptr) return kQorSRWD3DErrInvalidCall;
    const CreateEmpty create = resolved_empty();
    if (create == nullptr) return kModNotFound;
    // The cell is cleared only once the device and the export are known, so the two earlier error
    // returns leave it as it was.
    if (out != 0) qor_srw_guest_write_u32(out, 0);
    IDirect3DTexture9* texture = nullptr;
    const HRESULT hr =
        create(native_device, width, height, mips, usage, static_cast<D3DFORMAT>(format),
               static_cast<D3DPOOL>(pool), out != 0 ? &texture : nullptr);
    const QorSRWTextureRequest request(width, height, mips, usage, format, pool);
    timing.finish("d3dx_create2d", static_cast<uint32_t>(hr), texture, request);
    return qor_srw_res_hand_out(hr, texture, out, qor_srw_com_IDirect3DTexture9_wrap);
}

}  // extern "C"
