/*
 * Turns a texture record and its key into the header of a cache file, and file bytes back into a
 * record. A read passes through decoding, which judges nothing, then the header checks, then the
 * size checks that come before allocation; the pixels are copied last. Encode and decode repeat
 * the same offsets by hand, so a change to one needs the same change in the other, and a new
 * kVersion so that files in the old layout are refused.
 */
#include "d3d9/textures/qortex_format.h"

#include <cstdio>
#include <cstring>

using namespace qor_srw_fast_image;

namespace {

constexpr uint32_t kMagic = 0x54524F51u;  // "QORT" in file order
constexpr uint32_t kVersion = 1;

// Shifting puts the low byte first whatever the host's byte order: 0x54524F51 is stored as 51 4F
// 52 54.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t get64(const uint8_t* p) { return get32(p) | (uint64_t(get32(p + 4)) << 32); }

// v & (v - 1) clears the lowest set bit, so it is zero for a power of two: 64 & 63 is 0, while 96
// & 95 is 64.
bool power_of_two_side(uint32_t v) { return v >= 16 && v <= 8192 && (v & (v - 1)) == 0; }

}  // namespace

std::string qor_srw_texcache_file_name(const QorSRWTextureCacheKey& key) {
    // The name has a fixed length: 51 digits and underscores and 7 characters of extension make
    // 58, which fits with its null.
    char name[80];
    std::snprintf(name, sizeof name, "%016llx_%016llx_%08x_%08x.qortex",
                  static_cast<unsigned long long>(key.hash_a),
                  static_cast<unsigned long long>(key.hash_b), key.source_size, key.format);
    return name;
}

void qor_srw_texcache_encode_header(const QorSRWTextureCacheKey& key,
                                    const CachedTextureData& record,
                                    uint8_t out[kQorTexCacheHeaderBytes]) noexcept {
    // Bytes 36 to 39 belong to no field, so clearing first keeps them zero and equal input gives
    // equal headers.
    std::memset(out, 0, kQorTexCacheHeaderBytes);
    put32(out + 0, kMagic);
    put32(out + 4, kVersion);
    put32(out + 8, record.width);
    put32(out + 12, record.height);
    put32(out + 16, record.level_count);
    put32(out + 20, record.format);
    put32(out + 24, record.image_file_format);
    put32(out + 28, key.source_size);
    put32(out + 32, key.format);
    put64(out + 40, key.hash_a);
    put64(out + 48, key.hash_b);
    put64(out + 56, record.pixels.size());
}

void qor_srw_texcache_decode_header(const uint8_t bytes[kQorTexCacheHeaderBytes],
                                    QorSRWTexCacheFileHeader& out) noexcept {
    out.magic = get32(bytes + 0);
    out.version = get32(bytes + 4);
    out.width = get32(bytes + 8);
    out.height = get32(bytes + 12);
    out.level_count = get32(bytes + 16);
    out.format = get32(bytes + 20);
    out.image_file_format = get32(bytes + 24);
    out.key.source_size = get32(bytes + 28);
    out.key.format = get32(bytes + 32);
    out.key.hash_a = get64(bytes + 40);
    out.key.hash_b = get64(bytes + 48);
    out.data_size = get64(bytes + 56);
}

bool qor_srw_texcache_header_valid(const QorSRWTexCacheFileHeader& header,
                                   const QorSRWTextureCacheKey* expected) noexcept {
    if (header.magic != kMagic || header.version != kVersion) return false;
    // With no expected key, whatever key the file carries is accepted, and parse reports it
    // through key_out.
    if (expected != nullptr && !(header.key == *expected)) return false;
    if (!power_of_two_side(header.width) || !power_of_two_side(header.height)) return false;
    // A partial chain is refused: 256 x 64 must carry exactly 9 levels, counted from the longer
    // side.
    if (header.level_count < 1 || header.level_count > kMaxLevels ||
        header.level_count != qor_srw_fast_image_full_level_count(header.width, header.height))
        return false;
    if (header.format != kFormatA8R8G8B8 && header.format != kFormatX8R8G8B8) return false;
    // A key with format 0 takes either format; otherwise the record must have the one requested.
    return header.key.format == 0 || header.key.format == header.format;
}

bool qor_srw_texcache_record_for_header(const QorSRWTexCacheFileHeader& header, uint64_t file_size,
                                        std::shared_ptr<CachedTextureData>& out) noexcept {
    // The size is worked out afresh from the sides and data_size must agree with it. 4096 x 4096
    // gives 89,478,484 bytes and is within the limit; 8192 x 8192 passes the side check but is
    // refused here.
    const uint64_t bytes = qor_srw_fast_image_chain_bytes(header.width, header.height);
    if (bytes == 0 || bytes > kQorTexCacheMaxDataBytes || bytes != header.data_size) return false;
    // The first test keeps the unsigned subtraction from wrapping on a file shorter than the
    // header.
    if (file_size < kQorTexCacheHeaderBytes || file_size - kQorTexCacheHeaderBytes != bytes)
        return false;
    std::shared_ptr<CachedTextureData> record;
    // Unfilled: every caller writes all of the pixels or drops the record.
    if (!qor_srw_fast_image_make_cached_texture(header.width, header.height, header.format,
                                                header.image_file_format, record, false))
        return false;
    if (record->pixels.size() != bytes) return false;
    out = std::move(record);
    return true;
}

bool qor_srw_texcache_parse(const uint8_t* bytes, uint64_t size,
                            const QorSRWTextureCacheKey* expected, QorSRWTextureCacheKey& key_out,
                            std::shared_ptr<CachedTextureData>& out) noexcept {
    if (bytes == nullptr || size < kQorTexCacheHeaderBytes ||
        size > kQorTexCacheHeaderBytes + kQorTexCacheMaxDataBytes)
        return false;
    QorSRWTexCacheFileHeader header;
    qor_srw_texcache_decode_header(bytes, header);
    if (!qor_srw_texcache_header_valid(header, expected)) return false;
    std::shared_ptr<CachedTextureData> record;
    if (!qor_srw_texcache_record_for_header(header, size, record)) return false;
    std::memcpy(record->pixels.data(), bytes + kQorTexCacheHeaderBytes, record->pixels.size());
    // Both outputs are set after the last check, so a refused file leaves them as they were.
    key_out = header.key;
    out = std::move(record);
    return true;
}
