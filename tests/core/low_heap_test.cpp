// The low heap on the real system (under Wine: the low-memory fallback path and Wine's NT heap).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <thread>
#include <vector>

#include "core/handle_table.h"
#include "core/low_heap.h"

namespace {

constexpr uint64_t KiB = 1024, MiB = 1024 * KiB;

uint64_t addr(const void* p) { return reinterpret_cast<uint64_t>(p); }

// The end is exclusive, so a block whose last byte is 0xFFFFFFFF still passes: its address plus
// size is exactly 4 GiB.
bool below_4gib(const void* p, uint64_t size) { return addr(p) + size <= 0x100000000ull; }

// Each new segment doubles the previous size, from 4 MiB up to a ceiling of 16 MiB, which is why
// 16 MiB is expected twice.
TEST(LowHeap, GrowableSegmentsGrowFourEightSixteen) {
    QorSRWLowHeap heap(0, 0, false);
    void* first = qor_srw_heap_alloc(&heap, 100, false);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(below_4gib(first, 100));
    EXPECT_EQ(qor_srw_heap_stats(&heap).segments, 1u);
    EXPECT_EQ(qor_srw_heap_stats(&heap).last_segment_size, 4 * MiB);

    std::vector<void*> blocks;
    const uint64_t expected_sizes[] = {8 * MiB, 16 * MiB, 16 * MiB};
    for (uint64_t expected : expected_sizes) {
        const uint64_t segments = qor_srw_heap_stats(&heap).segments;
        while (qor_srw_heap_stats(&heap).segments == segments) {
            // 0x3F000 is 252 KiB, just under the 256 KiB from which blocks get a region of their
            // own, so these requests use up segments quickly. The loop ends with the first block
            // that needed a new segment.
            void* block = qor_srw_heap_alloc(&heap, 0x3F000, false);
            ASSERT_NE(block, nullptr) << GetLastError();
            EXPECT_TRUE(below_4gib(block, 0x3F000));
            blocks.push_back(block);
        }
        EXPECT_EQ(qor_srw_heap_stats(&heap).last_segment_size, expected);
    }
    for (void* block : blocks) EXPECT_TRUE(qor_srw_heap_free(&heap, block));
    EXPECT_TRUE(qor_srw_heap_free(&heap, first));
}

TEST(LowHeap, LargeInitialSizeMakesTheFirstSegment) {
    QorSRWLowHeap heap(32 * MiB, 0, false);
    // Makes the first segment without an allocation. The requested 32 MiB is honoured although
    // growth on its own stops at 16 MiB.
    ASSERT_TRUE(qor_srw_heap_prepare(&heap));
    EXPECT_EQ(qor_srw_heap_stats(&heap).last_segment_size, 32 * MiB);
    EXPECT_NE(qor_srw_heap_first_segment(&heap), nullptr);
}

TEST(LowHeap, DirectBlocksStartAt256KiBAndAreRecycled) {
    QorSRWLowHeap heap(0, 0, false);
    void* small = qor_srw_heap_alloc(&heap, 0x3FFFF, false);
    void* direct = qor_srw_heap_alloc(&heap, 0x40000, false);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(addr(direct) % 0x10000, 0u) << "a direct block is a low region of its own";
    EXPECT_TRUE(below_4gib(direct, 0x40000));

    void* mib = qor_srw_heap_alloc(&heap, MiB, false);
    ASSERT_NE(mib, nullptr);
    std::memset(mib, 0xAB, MiB);
    ASSERT_TRUE(qor_srw_heap_free(&heap, mib));
    EXPECT_EQ(qor_srw_heap_stats(&heap).cached_blocks, 1u);
    void* not_reused = qor_srw_heap_alloc(&heap, 400 * KiB, false);
    EXPECT_NE(not_reused, mib) << "1 MiB is more than twice 400 KiB";
    void* reused = qor_srw_heap_alloc(&heap, 600 * KiB, true);
    EXPECT_EQ(reused, mib);
    EXPECT_EQ(static_cast<unsigned char*>(reused)[600 * KiB - 1], 0)
        << "zero-fill of a reused block";
    EXPECT_EQ(qor_srw_heap_size(&heap, reused), 600 * KiB);
    EXPECT_EQ(qor_srw_heap_stats(&heap).cached_blocks, 0u);
}

TEST(LowHeap, CacheHoldsSixteenBlocksAndSixtyFourMiB) {
    QorSRWLowHeap heap(0, 0, false);
    std::vector<void*> blocks;
    // Seventeen blocks of 256 KiB come to 4.25 MiB, so the limit on the count is reached long
    // before the one on bytes.
    for (int i = 0; i < 17; ++i) blocks.push_back(qor_srw_heap_alloc(&heap, 0x40000, false));
    for (void* block : blocks) ASSERT_TRUE(qor_srw_heap_free(&heap, block));
    EXPECT_EQ(qor_srw_heap_stats(&heap).cached_blocks, 16u) << "the seventeenth goes back at once";

    QorSRWLowHeap big(0, 0, false);
    std::vector<void*> large;
    for (int i = 0; i < 5; ++i) large.push_back(qor_srw_heap_alloc(&big, 15 * MiB, false));
    // Four blocks make 60 MiB. The fifth would make 75 MiB, so it is released instead of cached,
    // with the count still far below sixteen.
    for (void* block : large) ASSERT_TRUE(qor_srw_heap_free(&big, block));
    EXPECT_EQ(qor_srw_heap_stats(&big).cached_blocks, 4u);
    EXPECT_EQ(qor_srw_heap_stats(&big).cached_bytes, 60 * MiB) << "a fifth would pass 64 MiB";
    void* huge = qor_srw_heap_alloc(&big, 17 * MiB, false);
    ASSERT_NE(huge, nullptr);
    ASSERT_TRUE(qor_srw_heap_free(&big, huge));
    EXPECT_EQ(qor_srw_heap_stats(&big).cached_blocks, 4u) << "blocks over 16 MiB are never cached";
}

TEST(LowHeap, FixedHeapLimits) {
    // A nonzero maximum makes the heap fixed: its one segment has the full size from the start.
    QorSRWLowHeap heap(0, MiB, false);
    ASSERT_TRUE(qor_srw_heap_prepare(&heap));
    EXPECT_EQ(qor_srw_heap_stats(&heap).last_segment_size, MiB);
    // The limit applies to a single request: 0x7EFFF bytes is the most a fixed heap hands out at
    // once, and one byte more is refused.
    void* largest = qor_srw_heap_alloc(&heap, 0x7EFFF, false);
    EXPECT_NE(largest, nullptr);
    // Cleared first because the last error persists from earlier calls; the code read below must
    // come from the refused request.
    SetLastError(0);
    EXPECT_EQ(qor_srw_heap_alloc(&heap, 0x7F000, false), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    std::vector<void*> blocks;
    while (void* block = qor_srw_heap_alloc(&heap, 0x10000, false)) blocks.push_back(block);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(qor_srw_heap_stats(&heap).segments, 1u) << "a fixed heap never grows";
    EXPECT_LE(blocks.size() * 0x10000, MiB);
}

TEST(LowHeap, BadSizesAtPrepare) {
    struct Case {
        uint64_t initial, maximum;
    };
    // Either size may be at most 0xFFFF0000, and the initial size must not exceed a nonzero
    // maximum. The constructor accepts any numbers; the error comes from qor_srw_heap_prepare.
    for (const Case c : {Case{0xFFFF0001, 0}, Case{0, 0xFFFF0001}, Case{2 * MiB, MiB}}) {
        QorSRWLowHeap heap(c.initial, c.maximum, false);
        SetLastError(0);
        EXPECT_FALSE(qor_srw_heap_prepare(&heap));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

TEST(LowHeap, ReallocationMovesCopiesAndKeeps) {
    QorSRWLowHeap heap(0, 0, false);
    auto* block = static_cast<unsigned char*>(qor_srw_heap_alloc(&heap, KiB, false));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 1024; ++i) block[i] = static_cast<unsigned char>(i);
    auto* moved = static_cast<unsigned char*>(
        qor_srw_heap_realloc(&heap, block, 300 * KiB + 100, true, false));
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(addr(moved) % 0x10000, 0u) << "now a direct block";
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(moved[i], static_cast<unsigned char>(i));
    EXPECT_EQ(moved[300 * KiB + 99], 0);
    EXPECT_EQ(qor_srw_heap_size(&heap, moved), 300 * KiB + 100);
    EXPECT_EQ(qor_srw_heap_size(&heap, block), UINT64_MAX) << "the old block is gone";

    // Within the direct block's capacity (the size rounded up to 4 KiB) it stays in place.
    EXPECT_EQ(qor_srw_heap_realloc(&heap, moved, 300 * KiB + 4096, true, true), moved);
    SetLastError(0);
    EXPECT_EQ(qor_srw_heap_realloc(&heap, moved, 2 * MiB, false, true), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(qor_srw_heap_size(&heap, moved), 300 * KiB + 4096) << "the block is kept";

    SetLastError(0);
    EXPECT_EQ(qor_srw_heap_realloc(&heap, moved + 16, 10, false, false), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(LowHeap, UnknownAddresses) {
    QorSRWLowHeap heap(0, 0, false);
    auto* block = static_cast<char*>(qor_srw_heap_alloc(&heap, 64, false));
    ASSERT_NE(block, nullptr);
    SetLastError(0);
    // UINT64_MAX is the error result, since 0 could be mistaken for a real size.
    EXPECT_EQ(qor_srw_heap_size(&heap, block + 8), UINT64_MAX);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(qor_srw_heap_free(&heap, block + 8));
    QorSRWLowHeap other(0, 0, false);
    EXPECT_FALSE(qor_srw_heap_free(&other, block)) << "a block of another heap";
    EXPECT_EQ(qor_srw_heap_alloc(&heap, 0xFFFF0001, false), nullptr);
}

// Each thread fills its blocks with its own number and checks the first byte before freeing. If
// two threads were given overlapping memory, one would find the other's number there.
TEST(LowHeap, ConcurrentUseKeepsBlocksApart) {
    QorSRWLowHeap heap(0, 0, false);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::vector<unsigned char*> mine;
            for (int i = 0; i < 2000; ++i) {
                // Sizes run from 16 to 915 bytes and differ between threads at the same step, so
                // blocks of many sizes mix in the same segments.
                size_t size = 16 + (i * 37 + t) % 900;
                auto* p = static_cast<unsigned char*>(qor_srw_heap_alloc(&heap, size, false));
                if (p == nullptr) {
                    ++failures;
                    continue;
                }
                std::memset(p, t + 1, size);
                mine.push_back(p);
                // Frees the oldest block on every third round, so frees and allocations of all
                // threads interleave. The push just above guarantees that the list is not empty.
                if (i % 3 == 0) {
                    if (*mine.front() != t + 1) ++failures;
                    qor_srw_heap_free(&heap, mine.front());
                    mine.erase(mine.begin());
                }
            }
            for (auto* p : mine) {
                if (*p != t + 1) ++failures;
                qor_srw_heap_free(&heap, p);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(GuestHeaps, CreateLookUpAndHandleKind) {
    QorSRWHeapRegistry& registry = qor_srw_heap_registry();
    AcquireSRWLockExclusive(&registry.lock);
    const uint32_t guest = qor_srw_heap_create_guest_heap(registry, 0, 0, false);
    const uint32_t bad =
        qor_srw_heap_create_guest_heap(registry, 2 * 1024 * 1024, 1024 * 1024, false);
    ReleaseSRWLockExclusive(&registry.lock);
    ASSERT_NE(guest, 0u);
    EXPECT_EQ(bad, 0u);
    auto heap = qor_srw_heap_from_guest_handle(guest);
    ASSERT_TRUE(heap);
    uint64_t native = 0;
    EXPECT_TRUE(qor_srw_handle_lookup(qor_srw_handle_table(), guest, kQorHandleHeap, &native));
    EXPECT_EQ(native, addr(heap.get()));
    void* block = qor_srw_heap_alloc(heap.get(), 32, true);
    EXPECT_NE(block, nullptr);
    SetLastError(0);
    EXPECT_FALSE(qor_srw_heap_from_guest_handle(guest + 1000));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
