#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>

#include "core/guest_memory.h"
#include "core/low_memory.h"

namespace {

// Three low pages: read-write, read-only, no access.
class ThreePages : public ::testing::Test {
protected:
    void SetUp() override {
        block_ =
            static_cast<unsigned char*>(qor_srw_lowmem_alloc(3 * kPage, PAGE_READWRITE, false, 0));
        ASSERT_NE(block_, nullptr);
        ASSERT_LT(reinterpret_cast<uintptr_t>(block_) + 3 * kPage, 0x100000000ull);
        for (unsigned i = 0; i < 2 * kPage; ++i) block_[i] = static_cast<unsigned char>(i);
        DWORD old = 0;
        ASSERT_TRUE(VirtualProtect(block_ + kPage, kPage, PAGE_READONLY, &old));
        ASSERT_TRUE(VirtualProtect(block_ + 2 * kPage, kPage, PAGE_NOACCESS, &old));
    }
    void TearDown() override {
        if (block_ != nullptr) qor_srw_lowmem_free(block_);
    }
    uint32_t guest(uint32_t offset) const {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block_)) + offset;
    }

    static constexpr uint32_t kPage = 0x1000;
    unsigned char* block_ = nullptr;
};

TEST_F(ThreePages, RangeChecksEveryRegionTheRangeTouches) {
    struct Case {
        uint32_t offset;
        uint64_t size;
        bool writable;
        bool ok;
    };
    const Case cases[] = {
        {0, kPage, true, true},       {kPage - 8, 16, false, true},  // read-write into read-only
        {kPage - 8, 16, true, false},  // the read-only half is not writable
        {kPage, kPage, false, true},  {2 * kPage - 8, 16, false, false},  // into the no-access page
        {2 * kPage, 4, false, false}, {0, 0, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qor_srw_guest_range_ok(guest(c.offset), c.size, c.writable), c.ok)
            << std::hex << c.offset << " + " << c.size << (c.writable ? " writable" : "");
    }
    EXPECT_FALSE(qor_srw_guest_range_ok(0, 4, false));
    EXPECT_FALSE(qor_srw_guest_range_ok(0xFFFFFFF8u, 16, false)) << "past 4 GiB";
}

TEST_F(ThreePages, CheckedIidReadTakesStraddlingBytesAndRefusesUnreadableOnes) {
    unsigned char iid[16];
    ASSERT_TRUE(qor_srw_guest_read_iid(guest(kPage - 8), iid));
    EXPECT_EQ(std::memcmp(iid, block_ + kPage - 8, 16), 0);

    std::memset(iid, 0xAB, sizeof iid);
    EXPECT_FALSE(qor_srw_guest_read_iid(guest(2 * kPage - 8), iid));
    EXPECT_FALSE(qor_srw_guest_read_iid(0, iid));
    for (unsigned char b : iid) EXPECT_EQ(b, 0xAB) << "a refused read writes nothing";
}

}  // namespace
