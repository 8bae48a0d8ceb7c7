// The `.qortex` reader on any bytes, with and without an expected key: an accepted file is
// exactly its header plus the record's pixels, and reads back to the same header.
#include <cstdint>
#include <cstring>

#include "d3d9/textures/qortex_format.h"

using namespace qor_srw_fast_image;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QorSRWTextureCacheKey key;
    std::shared_ptr<CachedTextureData> record;
    if (!qor_srw_texcache_parse(data, size, nullptr, key, record)) return 0;
    if (size != kQorTexCacheHeaderBytes + record->pixels.size()) __builtin_trap();
    uint8_t header[kQorTexCacheHeaderBytes];
    qor_srw_texcache_encode_header(key, *record, header);
    QorSRWTexCacheFileHeader a, b;
    qor_srw_texcache_decode_header(header, a);
    qor_srw_texcache_decode_header(data, b);
    if (a.width != b.width || a.height != b.height || a.data_size != b.data_size ||
        !(a.key == b.key))
        __builtin_trap();
    QorSRWTextureCacheKey other = key;
    other.hash_a ^= 1;
    std::shared_ptr<CachedTextureData> again;
    if (qor_srw_texcache_parse(data, size, &other, key, again)) __builtin_trap();
    return 0;
}
