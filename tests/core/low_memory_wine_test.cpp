// The low-memory services and the guest thread block on the real system (Wine here).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "core/guest_teb.h"
#include "core/low_memory.h"

namespace {

constexpr uint64_t MiB = 1024 * 1024;
uint64_t addr(const void* p) { return reinterpret_cast<uint64_t>(p); }

// Accepts a system with placeholders and one without; the conditions on placeholders_available()
// select what can be expected of each.
TEST(LowMemorySystem, InitSucceedsAndBlocksLieBelowFourGiB) {
    QorSRWLowMemory manager(qor_srw_system_memory_services());
    ASSERT_TRUE(manager.init());
    EXPECT_EQ(manager.granularity(), 0x10000u);
    if (!manager.placeholders_available()) {
        EXPECT_TRUE(manager.free_ranges().empty());
    }

    struct Case {
        uint64_t size;
        bool reserve_only;
        uint64_t alignment;
    };
    // Covers a size below one granule, a plain block, a large block that is reserved only, and a
    // block with an alignment of its own.
    const Case cases[] = {{1, false, 0}, {MiB, false, 0}, {16 * MiB, true, 0}, {MiB, false, MiB}};
    std::vector<void*> blocks;
    for (const Case& c : cases) {
        void* block = manager.alloc(c.size, PAGE_READWRITE, c.reserve_only, c.alignment);
        ASSERT_NE(block, nullptr) << c.size << " error " << GetLastError();
        EXPECT_LT(addr(block) + c.size, 0x100000000ull);
        EXPECT_EQ(addr(block) % 0x10000, 0u);
        // Asks the system rather than the manager, so the page state is confirmed independently of
        // the manager's own records.
        MEMORY_BASIC_INFORMATION info{};
        ASSERT_EQ(VirtualQuery(block, &info, sizeof info), sizeof info);
        EXPECT_EQ(info.State, c.reserve_only ? static_cast<DWORD>(MEM_RESERVE)
                                             : static_cast<DWORD>(MEM_COMMIT));
        // Touching reserved pages that have no memory behind them would fault, so just the
        // committed blocks are written, over the full size requested.
        if (!c.reserve_only) {
            std::memset(block, 0x5A, static_cast<size_t>(c.size));
        }
        blocks.push_back(block);
    }
    // The second block is 1 MiB long, so 64 KiB past its start is still inside it. The refusal
    // must leave the block whole, since the loop below frees it by its base.
    EXPECT_FALSE(manager.free(static_cast<char*>(blocks[1]) + 0x10000))
        << "an inner address is not a block";
    for (void* block : blocks) EXPECT_TRUE(manager.free(block));
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_EQ(VirtualQuery(blocks[1], &info, sizeof info), sizeof info);
    // With placeholders a freed block stays reserved for the pool, so a free state can be expected
    // only of fallback blocks.
    if (!manager.placeholders_available()) {
        EXPECT_EQ(info.State, static_cast<DWORD>(MEM_FREE)) << "fallback blocks go back whole";
    }
}

TEST(LowMemorySystem, ViewsWithoutPlaceholdersAreLeftToTheCaller) {
    QorSRWLowMemory manager(qor_srw_system_memory_services());
    ASSERT_TRUE(manager.init());
    // A section of two granules backed by the paging file, so no file on disk is needed.
    HANDLE section =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0x20000, nullptr);
    ASSERT_NE(section, nullptr);
    // 0x1000 is a multiple of the page size but not of 64 KiB. This must fail whether or not
    // placeholders exist.
    EXPECT_EQ(manager.map_view(section, FILE_MAP_READ, 0, 0x1000, 0x10000), nullptr)
        << "an offset off the granularity";
    void* view = manager.map_view(section, FILE_MAP_WRITE, 0, 0, 0x10000);
    if (manager.placeholders_available()) {
        ASSERT_NE(view, nullptr);
        EXPECT_LT(addr(view), 0x100000000ull);
        // Writing through the view shows that the requested access reached the mapping, not just
        // that an address came back.
        static_cast<char*>(view)[0] = 1;
        EXPECT_TRUE(manager.unmap_view(view));
    } else {
        EXPECT_EQ(view, nullptr);
    }
    CloseHandle(section);
}

TEST(GuestThreadBlock, FieldsTemplateAndLimits) {
    std::vector<unsigned char> tmpl(kQorSRWGuestTlsDataMax);
    // Since 7 is odd, the bytes 1, 8, 15 and so on repeat only after 256 steps, so a copy shifted
    // by a few bytes would not compare equal.
    for (size_t i = 0; i < tmpl.size(); ++i) tmpl[i] = static_cast<unsigned char>(i * 7 + 1);

    QorSRWGuestTebHolder holder;
    // The stack limit comes before the base. The stack grows downwards, so the limit is the lower
    // address.
    qor_srw_teb_create(&holder, 0x1000000, 0x1100000, tmpl.data(), kQorSRWGuestTlsDataMax, 0);
    ASSERT_NE(holder.block, nullptr);
    const uint32_t fs = qor_srw_teb_guest_address(&holder);
    EXPECT_EQ(fs, static_cast<uint32_t>(addr(holder.block)));
    EXPECT_LT(addr(holder.block), 0x100000000ull);
    // The block follows the 32-bit Windows thread block. Dividing a byte offset by 4 gives the
    // index of its word.
    const auto* words = reinterpret_cast<const uint32_t*>(holder.block);
    // All ones marks the end of the exception handler chain, so a new thread starts without
    // handlers.
    EXPECT_EQ(words[0x00 / 4], 0xFFFFFFFFu);
    EXPECT_EQ(words[0x04 / 4], 0x1100000u);
    EXPECT_EQ(words[0x08 / 4], 0x1000000u);
    // The word at 0x18 holds the block's own address, through which 32-bit code turns an
    // FS-relative access into an ordinary pointer.
    EXPECT_EQ(words[0x18 / 4], fs);
    EXPECT_EQ(words[0x20 / 4], GetCurrentProcessId());
    EXPECT_EQ(words[0x24 / 4], GetCurrentThreadId());
    // The thread-local lookup takes two steps: the word at 0x2C leads to the pointer array at
    // 0x400, whose first entry leads to the data at 0x800.
    const uint32_t tls_array = words[0x2C / 4];
    EXPECT_EQ(tls_array, fs + 0x400);
    // A 32-bit guest address can be used directly as a host pointer because the block lies below 4
    // GiB.
    const uint32_t entry0 = *reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(tls_array));
    EXPECT_EQ(entry0, fs + 0x800);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(static_cast<uintptr_t>(entry0)),
                          tmpl.data(), tmpl.size()),
              0);
    qor_srw_lowmem_free_if_set(&holder);
    EXPECT_EQ(holder.block, nullptr);
    // The first call cleared the pointer, so a second one has nothing to free. A null holder must
    // be accepted in the same way.
    qor_srw_lowmem_free_if_set(&holder);
    qor_srw_lowmem_free_if_set(nullptr);
}

TEST(GuestThreadBlock, RejectsBadArguments) {
    const unsigned char byte = 0;
    struct Case {
        const char* what;
        uint32_t limit, base;
        const void* tmpl;
        uint32_t length, zero_fill;
    };
    // The limit must be strictly below the base. Template and zero fill share one space, so a
    // template of the full size leaves no room for even one more byte.
    const Case cases[] = {
        {"limit equals base", 0x2000, 0x2000, nullptr, 0, 0},
        {"limit above base", 0x3000, 0x2000, nullptr, 0, 0},
        {"template too long", 0x1000, 0x2000, &byte, kQorSRWGuestTlsDataMax + 1, 0},
        {"zero fill beyond the block", 0x1000, 0x2000, &byte, kQorSRWGuestTlsDataMax, 1},
        {"null template", 0x1000, 0x2000, nullptr, 4, 0},
    };
    for (const Case& c : cases) {
        QorSRWGuestTebHolder holder;
        // A recognisable leftover value shows that a failed call clears the holder. Were it kept,
        // a later qor_srw_lowmem_free_if_set would treat it as a block to free.
        holder.block = reinterpret_cast<QorSRWGuestTeb*>(0x1234);
        SetLastError(0);
        qor_srw_teb_create(&holder, c.limit, c.base, c.tmpl, c.length, c.zero_fill);
        EXPECT_EQ(holder.block, nullptr) << c.what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.what;
    }
    QorSRWGuestTebHolder holder;
    // The counterpart of the refused case above: zero fill of exactly the full size fits. A null
    // template is fine here because its length is zero.
    qor_srw_teb_create(&holder, 0x1000, 0x2000, nullptr, 0, kQorSRWGuestTlsDataMax);
    EXPECT_NE(holder.block, nullptr) << "zero fill up to the end of the block";
    qor_srw_lowmem_free_if_set(&holder);
}

}  // namespace
