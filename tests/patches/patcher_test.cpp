// The code patcher, the guarded accesses and the data-delta search against real regions.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "guest_memory.h"
#include "patch_test_support.h"
#include "patches/code_patcher.h"

namespace {

constexpr size_t kPage = 4096;

// Six pages in a row: RW, READONLY, EXECUTE_READ, NOACCESS, RW with a guard, reserved only.
struct RegionRow {
    uint8_t* base = nullptr;
    RegionRow() {
        // One reservation keeps the six pages adjacent, so a range can cross from one protection
        // to the next. The loop commits only pages 0 to 4; page 5 stays reserved.
        base = static_cast<uint8_t*>(VirtualAlloc(nullptr, 6 * kPage, MEM_RESERVE, PAGE_NOACCESS));
        const DWORD protections[5] = {PAGE_READWRITE, PAGE_READONLY, PAGE_EXECUTE_READ,
                                      PAGE_NOACCESS, PAGE_READWRITE | PAGE_GUARD};
        for (int i = 0; i < 5; ++i) {
            // Every page starts writable so that it can be filled, and gets its real protection
            // last: a fill after PAGE_GUARD would raise the guard exception and clear the guard.
            // The fill tells pages apart, for example page 1 reads as 0x41414141.
            VirtualAlloc(page(i), kPage, MEM_COMMIT, PAGE_READWRITE);
            std::memset(page(i), 0x40 + i, kPage);
            DWORD old;
            VirtualProtect(page(i), kPage, protections[i], &old);
        }
    }
    ~RegionRow() { VirtualFree(base, 0, MEM_RELEASE); }
    uint8_t* page(int i) const { return base + i * kPage; }
};

// VirtualQuery reads the page's attributes without touching its memory, so asking does not disarm
// the guard.
bool guard_armed(const void* at) {
    MEMORY_BASIC_INFORMATION info;
    return VirtualQuery(at, &info, sizeof info) == sizeof info && (info.Protect & PAGE_GUARD) != 0;
}

TEST(RangeChecks, TableOfRegions) {
    RegionRow row;
    ASSERT_NE(row.base, nullptr);
    struct Case {
        const char* name;
        const uint8_t* address;
        size_t length;
        bool readable, writable;
        size_t readable_length;  // with the limit 5 pages
    };
    const Case cases[] = {
        {"committed RW", row.page(0), kPage, true, true, 3 * kPage},
        {"read-only", row.page(1), 16, true, false, 2 * kPage},
        {"execute-read", row.page(2) + 8, 16, true, false, kPage - 8},
        {"no access", row.page(3), 4, false, false, 0},
        {"guard page", row.page(4), 4, false, false, 0},
        {"reserved only", row.page(5), 4, false, false, 0},
        {"4 bytes over a region's end", row.page(0) + kPage - 2, 4, false, false, 2 * kPage + 2},
        {"two accessible regions", row.page(0) + 100, kPage, false, false, 3 * kPage - 100},
        {"null", nullptr, 4, false, false, 0},
        {"zero length", row.page(0), 0, false, false, 3 * kPage},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qor_srw_patch_is_range_readable(c.address, c.length), c.readable) << c.name;
        EXPECT_EQ(qor_srw_patch_is_range_writable(c.address, c.length), c.writable) << c.name;
        EXPECT_EQ(qor_srw_patch_readable_length(c.address, 5 * kPage), c.readable_length) << c.name;
    }
    EXPECT_EQ(qor_srw_patch_readable_length(row.page(0), 100), 100u) << "the limit caps the walk";
    EXPECT_EQ(qor_srw_patch_readable_length(row.page(0), 0), 0u);
    EXPECT_TRUE(guard_armed(row.page(4))) << "the checks never touch a guard page";

    struct Pair {
        const char* name;
        const uint8_t* first;
        bool first_writable;
        const uint8_t* second;
        bool second_writable;
        bool ok;
    };
    const Pair pairs[] = {
        {"both in one RW region", row.page(0), true, row.page(0) + 400, false, true},
        {"second written in one RW region", row.page(0), true, row.page(0) + 400, true, true},
        {"second in a read-only region", row.page(0), true, row.page(1), false, true},
        {"second must be writable there", row.page(0), true, row.page(1), true, false},
        {"second not accessible", row.page(0), true, row.page(3), false, false},
        {"second straddles the region", row.page(0), true, row.page(0) + kPage - 8, false, false},
        {"first not writable", row.page(1), true, row.page(1) + 100, false, false},
        {"second null", row.page(0), false, nullptr, false, false},
    };
    for (const Pair& p : pairs) {
        EXPECT_EQ(qor_srw_patch_are_ranges_accessible(p.first, 200, p.first_writable, p.second, 75,
                                                      p.second_writable),
                  p.ok)
            << p.name;
    }
}

TEST(GuardedAccess, ReadsAndWritesOnlyAccessibleWords) {
    RegionRow row;
    const auto at = [&](int page, size_t offset) {
        return reinterpret_cast<uint64_t>(row.page(page) + offset);
    };
    uint32_t value = 0x12345678;
    EXPECT_TRUE(qor_srw_patch_read_guest_dword(at(1, 0), &value));
    EXPECT_EQ(value, 0x41414141u);
    value = 0x12345678;
    EXPECT_FALSE(qor_srw_patch_read_guest_dword(at(3, 0), &value));
    // The last two bytes of page 0 and the first two of page 1 are all readable, but the word
    // spans two regions and is refused.
    EXPECT_FALSE(qor_srw_patch_read_guest_dword(at(0, kPage - 2), &value));
    EXPECT_EQ(value, 0x12345678u) << "a failed read leaves the destination alone";
    EXPECT_FALSE(qor_srw_patch_read_guest_dword(at(0, 0), nullptr));
    EXPECT_FALSE(qor_srw_patch_read_guest_dword(0, &value));

    EXPECT_TRUE(qor_srw_patch_write_guest_dword(at(0, 8), 0xA1B2C3D4));
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(row.page(0) + 8), 0xA1B2C3D4u);
    EXPECT_TRUE(qor_srw_patch_write_guest_float(at(0, 12), -10.5f));
    EXPECT_EQ(*reinterpret_cast<float*>(row.page(0) + 12), -10.5f);
    EXPECT_FALSE(qor_srw_patch_write_guest_dword(at(1, 0), 1));
    EXPECT_FALSE(qor_srw_patch_write_guest_dword(at(2, 0), 1));
    EXPECT_FALSE(qor_srw_patch_write_guest_float(at(4, 0), 1.0f));
    EXPECT_TRUE(guard_armed(row.page(4)));
    // Page 1 is still read-only with its old fill: the guest writes refuse such a page, whereas
    // qor_srw_patch_write_code_bytes also writes to pages that are not writable.
    MEMORY_BASIC_INFORMATION info;
    VirtualQuery(row.page(1), &info, sizeof info);
    EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READONLY)) << "no protection is changed";
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(row.page(1)), 0x41414141u);
}

// Byte i is 0x10 + i, so a copy shifted by even one byte compares unequal; 40 bytes run from 0x10
// to 0x37. Values repeat after 256 bytes.
std::vector<uint8_t> counting_bytes(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(0x10 + i);
    return bytes;
}

// Builds the 14-byte x64 absolute jump: FF 25 with a zero displacement takes its target from the 8
// bytes right behind it. They are stored low byte first, so 0x12345678 becomes 78 56 34 12 00 00
// 00 00.
std::vector<uint8_t> jump_to(uint64_t destination) {
    std::vector<uint8_t> bytes = {0xFF, 0x25, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(destination >> (8 * i)));
    return bytes;
}

TEST(InlineHook, WritesJumpPaddingAndStubForEachSize) {
    const uint64_t trampoline = 0x0000000012345678ull;
    for (size_t size : {14u, 16u, 32u}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> original = counting_bytes(40);
        CodePage page(original);
        std::vector<uint8_t> expected(original.begin(), original.begin() + size);
        std::vector<uint8_t> mask(size, 0xFF);
        uint64_t slot = 0;
        ASSERT_TRUE(qor_srw_patch_install_inline_hook(page.code, expected.data(), mask.data(), size,
                                                      reinterpret_cast<void*>(trampoline), &slot));
        std::vector<uint8_t> want = jump_to(trampoline);
        want.resize(size, 0x90);
        EXPECT_EQ(std::vector<uint8_t>(page.code, page.code + size), want);
        EXPECT_EQ(std::vector<uint8_t>(page.code + size, page.code + 40),
                  std::vector<uint8_t>(original.begin() + size, original.end()))
            << "bytes after the hook stay";
        EXPECT_EQ(page.protection(), static_cast<DWORD>(PAGE_EXECUTE_READ));
        ASSERT_NE(slot, 0u);
        const auto* stub = reinterpret_cast<const uint8_t*>(slot);
        std::vector<uint8_t> stub_want(original.begin(), original.begin() + size);
        for (uint8_t b : jump_to(reinterpret_cast<uint64_t>(page.code) + size))
            stub_want.push_back(b);
        EXPECT_EQ(std::vector<uint8_t>(stub, stub + size + 14), stub_want);
    }
}

TEST(InlineHook, RefusesWithoutChangingAnything) {
    const std::vector<uint8_t> original = counting_bytes(40);
    std::vector<uint8_t> expected(original.begin(), original.begin() + 33);
    std::vector<uint8_t> mask(33, 0xFF);
    const void* trampoline = reinterpret_cast<void*>(0x12345678);
    struct Case {
        const char* name;
        size_t size;
        int differing_byte;  // -1: none
        bool masked;
    };
    // Sizes 13 and 33 sit just outside the accepted 14 to 32; 14 is the length of the jump. In the
    // third row byte 9 is expected as 0x18 while the page holds 0x19, and one such mismatch is
    // enough to refuse.
    const Case cases[] = {
        {"size 13", 13, -1, false},
        {"size 33", 33, -1, false},
        {"one unmasked byte differs", 16, 9, false},
    };
    for (const Case& c : cases) {
        CodePage page(original);
        std::vector<uint8_t> want = expected;
        if (c.differing_byte >= 0) want[c.differing_byte] ^= 0x01;
        uint64_t slot = 0;
        EXPECT_FALSE(qor_srw_patch_install_inline_hook(page.code, want.data(), mask.data(), c.size,
                                                       trampoline, &slot))
            << c.name;
        EXPECT_EQ(slot, 0u) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(page.code, page.code + 40), original) << c.name;
    }
    CodePage page(original);
    uint64_t slot = 0;
    EXPECT_FALSE(qor_srw_patch_install_inline_hook(nullptr, expected.data(), mask.data(), 14,
                                                   trampoline, &slot));
    EXPECT_FALSE(qor_srw_patch_install_inline_hook(page.code, expected.data(), mask.data(), 14,
                                                   nullptr, &slot));
    EXPECT_FALSE(qor_srw_patch_install_inline_hook(page.code, expected.data(), mask.data(), 14,
                                                   trampoline, nullptr));
    // A function whose first bytes are not readable.
    RegionRow row;
    EXPECT_FALSE(qor_srw_patch_install_inline_hook(row.page(3), expected.data(), mask.data(), 14,
                                                   trampoline, &slot));
    // Only 8 of the 14 bytes lie in page 2; the other 6 fall in the no-access page 3.
    EXPECT_FALSE(qor_srw_patch_install_inline_hook(row.page(2) + kPage - 8, expected.data(),
                                                   mask.data(), 14, trampoline, &slot));
    EXPECT_EQ(slot, 0u);
}

TEST(InlineHook, MaskedBytesMayDiffer) {
    std::vector<uint8_t> original = counting_bytes(20);
    CodePage page(original);
    std::vector<uint8_t> expected(original.begin(), original.begin() + 14);
    std::vector<uint8_t> mask(14, 0xFF);
    // Bytes 3 to 6 hold 0x13 to 0x16 in the page but 0 in the pattern; a zero mask byte leaves
    // them out of the comparison.
    for (int i = 3; i < 7; ++i) {
        expected[i] = 0;  // a data address the translation chose
        mask[i] = 0;
    }
    uint64_t slot = 0;
    EXPECT_TRUE(qor_srw_patch_install_inline_hook(page.code, expected.data(), mask.data(), 14,
                                                  reinterpret_cast<void*>(0x1000), &slot));
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(slot), original.data(), 14), 0)
        << "the stub holds the function's own bytes, not the pattern";
}

TEST(CodeWriter, WritesIntoExecutableReadOnlyCode) {
    CodePage page(counting_bytes(16));
    const uint8_t bytes[2] = {0x0B, 0x02};
    EXPECT_TRUE(qor_srw_patch_write_code_bytes(page.code + 3, bytes, 2));
    EXPECT_EQ(page.code[3], 0x0B);
    EXPECT_EQ(page.code[4], 0x02);
    EXPECT_EQ(page.code[5], 0x15);
    EXPECT_EQ(page.protection(), static_cast<DWORD>(PAGE_EXECUTE_READ));
    RegionRow row;
    EXPECT_FALSE(qor_srw_patch_write_code_bytes(row.page(5), bytes, 2)) << "reserved memory";
}

// Anchor code: `mov [A], eax` stores (89 04 25 A) at chosen offsets in 0xC3 filler.
struct Store {
    size_t offset;
    uint32_t address;
};

// Each store takes 7 bytes, 3 of opcode and 4 of address, so offsets must be at least 7 apart and
// the last store must end inside the page.
std::vector<uint8_t> anchor_code(const std::vector<Store>& stores) {
    std::vector<uint8_t> code(kPage, 0xC3);
    for (const Store& s : stores) {
        code[s.offset] = 0x89;
        code[s.offset + 1] = 0x04;
        code[s.offset + 2] = 0x25;
        std::memcpy(&code[s.offset + 3], &s.address, 4);
    }
    return code;
}

TEST(DataDelta, SearchTable) {
    LowBlock data(0x10000);
    ASSERT_TRUE(data.ok());
    const uint32_t L = data.address() + 0x100;
    DWORD old;
    const uint32_t read_only = data.address() + 0x8000;
    VirtualProtect(reinterpret_cast<void*>(static_cast<uintptr_t>(read_only)), 0x1000,
                   PAGE_READONLY, &old);
    // The delta is the lower address of the pair minus 0x0189F580: an L of 0x10000100 would give
    // 0x0E760B80. The subtraction is done in 64 bits, so a smaller L gives a negative delta
    // instead of wrapping.
    const int64_t want = static_cast<int64_t>(L) - 0x0189F580;
    struct Case {
        const char* name;
        std::vector<Store> stores;
        bool found;
    };
    // A match needs the store to the higher address first, the addresses 8 apart, the second store
    // 7 to 13 bytes after the first, a writable lower address and an end within 160 bytes. The
    // second store at 153 ends at 153 + 7 = 160 and is found; at 154 it ends at 161 and is not.
    const Case cases[] = {
        {"higher first, 7 bytes apart", {{0, L + 8}, {7, L}}, true},
        {"higher first, 13 bytes apart after filler", {{20, L + 8}, {33, L}}, true},
        {"lower first", {{0, L}, {7, L + 8}}, false},
        {"addresses 12 apart", {{0, L + 12}, {7, L}}, false},
        {"second store 14 bytes on", {{0, L + 8}, {14, L}}, false},
        {"unwritable lower address", {{0, read_only + 8}, {7, read_only}}, false},
        {"second store ends at byte 160", {{144, L + 8}, {153, L}}, true},
        {"second store ends past byte 160", {{144, L + 8}, {154, L}}, false},
        {"no stores", {}, false},
    };
    for (const Case& c : cases) {
        CodePage page(anchor_code(c.stores));
        // The odd starting value shows that a failed search leaves the output alone.
        int64_t delta = 0x7777;
        EXPECT_EQ(qor_srw_patch_locate_data_delta(page.code, &delta), c.found) << c.name;
        EXPECT_EQ(delta, c.found ? want : 0x7777) << c.name;
    }
    int64_t delta = 0;
    // This layout is the one the first row finds, so the two calls below can fail only because of
    // their null arguments.
    CodePage page(anchor_code({{0, L + 8}, {7, L}}));
    EXPECT_FALSE(qor_srw_patch_locate_data_delta(nullptr, &delta));
    EXPECT_FALSE(qor_srw_patch_locate_data_delta(page.code, nullptr));
    // An anchor with fewer than 160 readable bytes is not searched.
    EXPECT_FALSE(qor_srw_patch_locate_data_delta(page.code + kPage - 100, &delta));
}

}  // namespace
