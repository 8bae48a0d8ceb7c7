#pragma once
// The disk cache's `.qortex` file: a 64-byte little-endian header, then the record's pixel
// vector. Pure: the cache's file code reads and writes the bytes; everything about their
// meaning is decided here.

#include <cstdint>
#include <memory>
#include <string>

#include "d3d9/textures/texture_key.h"
#include "d3d9/textures/texture_record.h"

constexpr uint64_t kQorTexCacheHeaderBytes = 64;
constexpr uint64_t kQorTexCacheMaxDataBytes = 0x6000000;  // 96 MiB

struct QorSRWTexCacheFileHeader {
    uint32_t magic = 0;
    uint32_t version = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t level_count = 0;
    uint32_t format = 0;
    uint32_t image_file_format = 0;
    QorSRWTextureCacheKey key;
    uint64_t data_size = 0;
};

// "%016llx_%016llx_%08x_%08x.qortex" of hashA, hashB, source size and format.
std::string qor_srw_texcache_file_name(const QorSRWTextureCacheKey& key);

// The header of a record under a key.
void qor_srw_texcache_encode_header(const QorSRWTextureCacheKey& key,
                                    const qor_srw_fast_image::CachedTextureData& record,
                                    uint8_t out[kQorTexCacheHeaderBytes]) noexcept;

void qor_srw_texcache_decode_header(const uint8_t bytes[kQorTexCacheHeaderBytes],
                                    QorSRWTexCacheFileHeader& out) noexcept;

// The header checks that need no record: magic, version, sides, level count, formats, and,
// with a key given, the key. A file's length must be able to hold the header's data size.
bool qor_srw_texcache_header_valid(const QorSRWTexCacheFileHeader& header,
                                   const QorSRWTextureCacheKey* expected) noexcept;

// The record a valid header describes, for a file of `file_size` bytes: its pixel size must be
// 1 byte to 96 MiB, equal the header's data size and fill the file after the header exactly.
// Checked before the record is allocated; its pixels are left for the caller to fill whole.
bool qor_srw_texcache_record_for_header(
    const QorSRWTexCacheFileHeader& header, uint64_t file_size,
    std::shared_ptr<qor_srw_fast_image::CachedTextureData>& out) noexcept;

// A whole file in memory: the header checks, then the record, whose size must equal the
// header's data size and fill the rest of the file exactly. The length is checked before the
// record is allocated.
bool qor_srw_texcache_parse(const uint8_t* bytes, uint64_t size,
                            const QorSRWTextureCacheKey* expected, QorSRWTextureCacheKey& key_out,
                            std::shared_ptr<qor_srw_fast_image::CachedTextureData>& out) noexcept;
