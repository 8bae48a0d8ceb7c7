// The cache key's hash against an independent reference, and the `.qortex` header: names,
// bytes, and what a reader refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "d3d9/textures/qortex_format.h"

using namespace qor_srw_fast_image;

namespace {

// The sizes are chosen by what is left over after 16-byte steps: 18 leaves 2, 32 leaves nothing,
// 47 leaves 15, the longest remainder, and 300 is 18 steps and 12 bytes.
TEST(TextureCacheKey, HashAgainstAReference) {
    // Expected values from a separate big-integer implementation of the same definition, over
    // bytes (37 i + 11) mod 256: whole chunks only, chunks and a tail, tail only after 16.
    struct Case {
        uint32_t size;
        uint64_t a, b;
    };
    const Case cases[] = {
        {18, 0x5737b886217e9e6aull, 0x616aea270deb5da1ull},
        {32, 0x34778913041506f9ull, 0xa49667560f35e1f7ull},
        {47, 0xaafceaa0ee9380afull, 0xd77b9af3cf4128eaull},
        {300, 0xaa156eb8a81f0261ull, 0xa79bf20023843bacull},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(c.size);
        // The cast keeps the low eight bits, so i = 7 gives 270 and is stored as 14. 37 is odd, so
        // the pattern takes 256 bytes to repeat, and the 300-byte case runs past one period.
        for (uint32_t i = 0; i < c.size; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
        const QorSRWTextureCacheKey key = qor_srw_texture_cache_key(bytes.data(), c.size, 21);
        EXPECT_EQ(key.hash_a, c.a) << c.size;
        EXPECT_EQ(key.hash_b, c.b) << c.size;
        EXPECT_EQ(key.source_size, c.size);
        EXPECT_EQ(key.format, 21u);
    }
}

// 40 bytes are two runs of 16 and a remainder of 8. The flipped positions are the start, middle
// and end of the first run, the end of the second, and both ends of the remainder, where an
// off-by-one would drop a byte.
TEST(TextureCacheKey, EveryByteCounts) {
    std::vector<uint8_t> bytes(40, 7);
    const auto base = qor_srw_texture_cache_key(bytes.data(), 40, 0);
    for (size_t i : {size_t(0), size_t(8), size_t(15), size_t(31), size_t(32), size_t(39)}) {
        auto changed = bytes;
        changed[i] ^= 1;
        const auto key = qor_srw_texture_cache_key(changed.data(), 40, 0);
        // One differing half is enough to make a new key, so this fails only when both hashes stay
        // the same after the flip.
        EXPECT_NE(key.hash_a == base.hash_a && key.hash_b == base.hash_b, true) << i;
    }
}

// The digits run in recognisable order, so a swapped field or a wrong byte order shows up in both
// the file name and the header. Format 0 is deliberately not the record's format; the parser takes
// it as well as the record's own.
QorSRWTextureCacheKey sample_key() {
    QorSRWTextureCacheKey key;
    key.source_size = 0x1234;
    key.format = 0;
    key.hash_a = 0x0123456789ABCDEFull;
    key.hash_b = 0xFEDCBA9876543210ull;
    return key;
}

// Builds a complete valid file, a 64-byte header followed by the pixels of all levels, and hands
// the record back for comparison. EXPECT is used because gtest's ASSERT macros return without a
// value and do not compile in a function that returns one.
std::vector<uint8_t> sample_file(std::shared_ptr<CachedTextureData>& record) {
    EXPECT_TRUE(qor_srw_fast_image_make_cached_texture(16, 32, kFormatA8R8G8B8, kImagePng, record));
    // New pixels are zero, so they get a pattern; otherwise lost or shifted data would compare
    // equal.
    for (size_t i = 0; i < record->pixels.size(); ++i)
        record->pixels[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> file(64);
    qor_srw_texcache_encode_header(sample_key(), *record, file.data());
    file.insert(file.end(), record->pixels.begin(), record->pixels.end());
    return file;
}

TEST(TexCacheFile, NameAndHeaderBytes) {
    // Both hashes are padded to 16 lowercase hex digits, the source size and key format to 8, so
    // names have a fixed length.
    EXPECT_EQ(qor_srw_texcache_file_name(sample_key()),
              "0123456789abcdef_fedcba9876543210_00001234_00000000.qortex");
    std::shared_ptr<CachedTextureData> record;
    const auto file = sample_file(record);
    // 16x32 has 6 levels: 2048 + 512 + 128 + 32 + 8 + 4 = 2732 (0xAAC) bytes.
    const uint8_t expected[64] = {
        'Q',  'O',  'R',  'T',  1,    0,    0,    0,    16,   0,    0,    0,    32,
        0,    0,    0,    6,    0,    0,    0,    21,   0,    0,    0,    3,    0,
        0,    0,    0x34, 0x12, 0,    0,    0,    0,    0,    0,    0,    0,    0,
        0,    0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01, 0x10, 0x32, 0x54, 0x76,
        0x98, 0xBA, 0xDC, 0xFE, 0xAC, 0x0A, 0,    0,    0,    0,    0,    0,
    };
    // Stops the test here if the file is short, since the comparison below reads 64 bytes.
    ASSERT_GE(file.size(), 64u);
    // Numbers are little-endian. By offset: magic 0, version 4, width 8, height 12, level count
    // 16, format 20, image kind 24, source size 28, key format 32, zeros at 36, the two hashes at
    // 40 and 48, and a 64-bit data size at 56. Moving a field changes the file format and must
    // break this check.
    EXPECT_EQ(std::memcmp(file.data(), expected, 64), 0);
    EXPECT_EQ(file.size(), 64u + 2732u);
}

TEST(TexCacheFile, ReadBack) {
    std::shared_ptr<CachedTextureData> record;
    const auto file = sample_file(record);
    const QorSRWTextureCacheKey key = sample_key();
    QorSRWTextureCacheKey read_key;
    std::shared_ptr<CachedTextureData> read;
    ASSERT_TRUE(qor_srw_texcache_parse(file.data(), file.size(), &key, read_key, read));
    EXPECT_EQ(read_key, key);
    EXPECT_EQ(read->pixels, record->pixels);
    EXPECT_EQ(read->width, 16u);
    EXPECT_EQ(read->height, 32u);
    EXPECT_EQ(read->format, kFormatA8R8G8B8);
    EXPECT_EQ(read->image_file_format, kImagePng);
    // The header holds a level count but no offsets, so the parser has to rebuild the table. Level
    // 5 starts at 2048 + 512 + 128 + 32 + 8 = 2728.
    EXPECT_EQ(read->level_offset[5], record->level_offset[5]);
    // Without a key the header's own key is returned.
    ASSERT_TRUE(qor_srw_texcache_parse(file.data(), file.size(), nullptr, read_key, read));
    EXPECT_EQ(read_key, key);
}

TEST(TexCacheFile, Refusals) {
    std::shared_ptr<CachedTextureData> record;
    const auto good = sample_file(record);
    // Works on a copy, so the cases don't affect each other. Just the given bytes are replaced:
    // {2} at offset 4 changes the low byte of the version, and {0, 0x40} at 12 makes the height
    // 0x4000 = 16384. In the 2^63 case the low bytes still read 2732, so a size cut to 32 bits
    // would wrongly pass.
    auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
        auto f = good;
        std::memcpy(&f[at], bytes.data(), bytes.size());
        return f;
    };
    // One bit away from the key in the file, which is itself valid, so the refusal can come from
    // the key comparison alone.
    QorSRWTextureCacheKey other = sample_key();
    other.hash_b ^= 1;
    const struct Case {
        const char* what;
        std::vector<uint8_t> file;
        bool keyed_with_other;
    } cases[] = {
        {"bad magic", patched(0, {'Q', 'O', 'R', 'X'}), false},
        {"version 2", patched(4, {2}), false},
        {"width 24", patched(8, {24}), false},
        {"height 8", patched(12, {8}), false},
        {"height 16384", patched(12, {0, 0x40}), false},
        {"level count 5", patched(16, {5}), false},
        {"level count 0", patched(16, {0}), false},
        {"format 20", patched(20, {20}), false},
        {"key format not the format", patched(32, {22}), false},
        {"data size one more", patched(56, {0xAD}), false},
        {"data size 2^63", patched(56, {0xAC, 0x0A, 0, 0, 0, 0, 0, 0x80}), false},
        {"file one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1), false},
        {"file one byte long",
         [&] {
             // The size has to match exactly: 64 + 2732 = 2796 bytes are accepted, 2797 are not.
             auto f = good;
             f.push_back(0);
             return f;
         }(),
         false},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 64), false},
        {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 63), false},
        {"another key", good, true},
        // 8192 x 8192 with a data size to match: larger than 96 MiB, refused before allocating.
        {"8192 square", patched(8, {0, 0x20, 0, 0, 0, 0x20, 0, 0, 14, 0, 0, 0}), false},
    };
    for (const Case& c : cases) {
        QorSRWTextureCacheKey key_out;
        std::shared_ptr<CachedTextureData> out;
        const QorSRWTextureCacheKey expected = c.keyed_with_other ? other : sample_key();
        EXPECT_FALSE(qor_srw_texcache_parse(c.file.data(), c.file.size(), &expected, key_out, out))
            << c.what;
        // The pointer starts null in each round, so this shows that a refused parse hands out no
        // record.
        EXPECT_EQ(out, nullptr) << c.what;
    }
}

// A key's format may be 0, as in the sample key, or equal to the record's format. The refusal
// table covers the third case, 22 in the key against 21 in the record.
TEST(TexCacheFile, KeyFormatMayBeTheRecordsFormat) {
    std::shared_ptr<CachedTextureData> record;
    ASSERT_TRUE(qor_srw_fast_image_make_cached_texture(16, 16, kFormatX8R8G8B8, kImageBmp, record));
    QorSRWTextureCacheKey key = sample_key();
    key.format = kFormatX8R8G8B8;
    std::vector<uint8_t> file(64);
    qor_srw_texcache_encode_header(key, *record, file.data());
    file.insert(file.end(), record->pixels.begin(), record->pixels.end());
    QorSRWTextureCacheKey key_out;
    std::shared_ptr<CachedTextureData> out;
    EXPECT_TRUE(qor_srw_texcache_parse(file.data(), file.size(), &key, key_out, out));
}

}  // namespace
