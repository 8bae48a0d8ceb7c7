// CRC-32 against published check values and a bit-at-a-time reference, over every length and
// alignment that the table and the folding paths split at.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "crc32.h"

using qor::bugreport::crc32_update;

namespace {

// Plain CRC-32 with the bits in reflected order, one shift for each bit, slow but easy to check by
// eye. The value starts as all ones and is inverted at the end, so zero bytes give ~0xFFFFFFFF =
// 0, as the first check value expects.
uint32_t reference_crc(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    while (n--) {
        c ^= *p++;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1u) ? 0xEDB88320u : 0u);
    }
    return ~c;
}

// A xorshift generator, so the same seed gives the same bytes on each run. The seed must not be
// zero, because zero shifted and XORed stays zero.
std::vector<uint8_t> noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        b = static_cast<uint8_t>(seed);
    }
    return v;
}

TEST(ZipCrc32, CheckValues) {
    EXPECT_EQ(crc32_update(0, "", 0), 0u);
    EXPECT_EQ(crc32_update(0, "123456789", 9), 0xCBF43926u);
    const char* fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(crc32_update(0, fox, std::strlen(fox)), 0x414FA339u);
    const std::vector<uint8_t> zeros(4096, 0);
    EXPECT_EQ(crc32_update(0, zeros.data(), zeros.size()),
              reference_crc(zeros.data(), zeros.size()));
}

TEST(ZipCrc32, MatchesTheReferenceAtEveryLengthAndAlignment) {
    const std::vector<uint8_t> data = noise(1 << 20, 0x12345678u);
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t n = 0; n <= 300; ++n) {
            // ASSERT stops at the first mismatch; otherwise a broken path could print up to 16 *
            // 301 = 4816 failures.
            ASSERT_EQ(crc32_update(0, data.data() + offset, n),
                      reference_crc(data.data() + offset, n))
                << "offset " << offset << " length " << n;
        }
    }
    EXPECT_EQ(crc32_update(0, data.data(), data.size()), reference_crc(data.data(), data.size()));
}

TEST(ZipCrc32, PiecesContinueTheRunningValue) {
    const std::vector<uint8_t> data = noise(100000, 42);
    const uint32_t whole = crc32_update(0, data.data(), data.size());
    // The returned value can be passed back in as the start of the next piece. A cut of 0 shows
    // that an empty first piece returns 0, the same value that starts a new run.
    for (size_t cut :
         {size_t(0), size_t(1), size_t(15), size_t(63), size_t(64), size_t(32768), size_t(99999)}) {
        const uint32_t first = crc32_update(0, data.data(), cut);
        EXPECT_EQ(crc32_update(first, data.data() + cut, data.size() - cut), whole) << cut;
    }
}

}  // namespace
