// The low-memory manager's placeholder bookkeeping, against a model of the placeholder rules.
#include <gtest/gtest.h>

#include "core/low_memory.h"
#include "placeholder_model.h"

namespace {

// The 64-bit type keeps sums near the top of the tested range from wrapping at 4 GiB, as 32-bit
// arithmetic would.
constexpr uint64_t KiB = 1024, MiB = 1024 * KiB;

void* ptr(uint64_t a) { return reinterpret_cast<void*>(a); }
uint64_t addr(const void* p) { return reinterpret_cast<uint64_t>(p); }

// Runs the manager on a simulated address space. Tests change the model's fields and hooks after
// both objects exist and expect the manager to notice, so the manager has to work on this very
// model object.
struct LowMemoryModel : ::testing::Test {
    // Declared before the manager, because members are built in order of declaration and the
    // manager's constructor takes the model.
    PlaceholderModel model;
    QorSRWLowMemory manager{model};

    // The manager's free list and block map must be exactly the model's placeholders, blocks
    // and views, and the model must have refused nothing.
    void expect_consistent() {
        // The streamed operand is evaluated only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(model.violations.empty()) << model.violations.front();
        std::vector<PlaceholderModel::Range> listed;
        // The region takes part in the comparison, so two touching ranges of different
        // reservations do not pass for one merged range. The order of the list has to match as
        // well.
        for (const auto& r : manager.free_ranges()) {
            listed.push_back({r.base, r.size, static_cast<int>(r.region)});
        }
        EXPECT_EQ(listed, model.placeholders());
        for (const auto& [base, block] : manager.blocks()) {
            auto piece = model.pieces.find(base);
            // An ASSERT inside a helper returns from the helper alone. That keeps the end iterator
            // from being dereferenced below, while the calling test carries on with the failure
            // recorded.
            ASSERT_NE(piece, model.pieces.end());
            EXPECT_EQ(piece->second.size, block.size);
            // A yielded block has left its numbered reservation, so the model must show -1 for it.
            // The others must carry the region of the placeholder they were cut from.
            EXPECT_EQ(piece->second.reservation,
                      block.yielded ? -1 : static_cast<int>(block.region));
            EXPECT_EQ(piece->second.kind,
                      block.is_view ? PlaceholderModel::Kind::view : PlaceholderModel::Kind::block);
        }
    }

    // Repeats the comparison after each test, including those that end with blocks still
    // allocated, since live blocks are compared too.
    void TearDown() override { expect_consistent(); }
};

// Traced in MiB: 128 to 256 gives region 0, 257 to 512 gives region 1 (255), 521 to 1792 gives
// region 2 (1271) and 2048 to 4094 gives region 3 (2046), 3700 in total.
TEST_F(LowMemoryModel, InitReservesEveryLargeGapBetween128MiBAndTheCap) {
    // This range ends at 20 MiB, below the 128 MiB floor, so it must leave no trace in the result.
    model.add_busy(0x400000, 16 * MiB);
    model.add_busy(256 * MiB, 1 * MiB);
    model.add_busy(512 * MiB, 1 * MiB);
    model.add_busy(520 * MiB, 1 * MiB);  // leaves a 7 MiB gap at 513 MiB
    ASSERT_TRUE(manager.init());
    // The guest-handle range 0x70000000-0x7FFFFFFF splits the last gap and is held by a plain
    // reservation, so that no guest memory ever takes a handle's value.
    const std::vector<PlaceholderModel::Range> expected = {
        {128 * MiB, 128 * MiB, 0},
        {257 * MiB, 255 * MiB, 1},
        {521 * MiB, 0x70000000 - 521 * MiB, 2},
        {0x80000000, 0xFFE00000 - 0x80000000, 3},
    };
    EXPECT_EQ(model.placeholders(), expected);
    // The sum holds the four placeholder regions alone; the plain reservations checked next are
    // not counted as pool memory.
    EXPECT_EQ(manager.total_reserved(),
              128 * MiB + 255 * MiB + (0x70000000 - 521 * MiB) + (0xFFE00000 - 0x80000000));
    EXPECT_EQ(model.plain_reservations, (std::vector<uint64_t>{0x70000000, 0xFFFF0000}));
    // 0x10000000 bytes from 0x70000000 end exactly at 0x80000000, where region 3 begins, so no
    // hole is left between them.
    EXPECT_EQ(model.pieces.at(0x70000000).size, 0x10000000u);
    EXPECT_TRUE(manager.init()) << "a second call reports the first";
}

TEST_F(LowMemoryModel, SmallAddressSpaceCapsBelowItsTop) {
    // The value is the last usable address, not the end, so the single region runs up to
    // 0x40000000 and is 1024 - 128 = 896 MiB long.
    model.highest_address = 0x3FFFFFFF;  // 1 GiB of user space
    ASSERT_TRUE(manager.init());
    const std::vector<PlaceholderModel::Range> expected = {{128 * MiB, 0x40000000 - 128 * MiB, 0}};
    EXPECT_EQ(model.placeholders(), expected);
    // Both plain reservations would lie above the top of this address space, so neither may be
    // attempted.
    EXPECT_TRUE(model.plain_reservations.empty());
}

TEST_F(LowMemoryModel, OneByteTakesAndCommitsOneGranule) {
    ASSERT_TRUE(manager.init());
    // The arguments are size, page protection, reserve-only and alignment, where 0 asks for no
    // particular alignment.
    void* block = manager.alloc(1, PAGE_READWRITE, false, 0);
    ASSERT_NE(block, nullptr);
    const auto& piece = model.pieces.at(addr(block));
    EXPECT_EQ(piece.size, 64 * KiB);
    EXPECT_TRUE(piece.committed);
    // The block map must record the rounded size, not the single byte asked for; otherwise freeing
    // would give back less than was taken.
    EXPECT_EQ(manager.blocks().at(addr(block)).size, 64 * KiB);
    void* reserved = manager.alloc(3 * 64 * KiB, PAGE_READWRITE, true, 0);
    ASSERT_NE(reserved, nullptr);
    // With the reserve-only flag the range is taken from the pool but gets no memory behind it.
    EXPECT_FALSE(model.pieces.at(addr(reserved)).committed);
}

TEST_F(LowMemoryModel, AlignedRequestSplitsOffAHeadThatMergesBackOnFree) {
    // The first gap starts at 0x8030000, a multiple of 64 KiB but not of 1 MiB, so an aligned
    // block cannot sit at its start.
    model.add_busy(0x400000, 0x8000000 + 0x30000 - 0x400000);  // free space starts unaligned
    // Ends the first gap at 512 MiB. That makes it the smallest one, so best fit picks the
    // unaligned gap for the request below.
    model.add_busy(0x20000000, 1 * MiB);
    ASSERT_TRUE(manager.init());
    const auto before = model.placeholders();
    ASSERT_EQ(before.front().base, 0x8030000u);

    // 0x8030000 rounds up to 0x8100000. The head of 0xD0000 bytes, 13 granules, is split off
    // first, and the block then covers 0x8100000 to 0x8110000, where the tail begins.
    void* block = manager.alloc(64 * KiB, PAGE_READWRITE, false, 1 * MiB);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(addr(block) % MiB, 0u);
    EXPECT_EQ(addr(block), 0x8100000u);
    const auto split = model.placeholders();
    ASSERT_GE(split.size(), 2u);
    EXPECT_EQ(split[0], (PlaceholderModel::Range{0x8030000, 0x8100000 - 0x8030000, 0}))
        << "the head stays a placeholder of the same region";
    EXPECT_EQ(split[1].base, 0x8110000u);
    expect_consistent();

    // Freeing has to join three pieces, the head, the block and the tail, to restore the single
    // placeholder recorded before the allocation.
    ASSERT_TRUE(manager.free(block));
    EXPECT_EQ(model.placeholders(), before);
}

TEST_F(LowMemoryModel, BestFitTakesTheSmallestRangeThatHolds) {
    // Free gaps of 64, 16, 32 and 16 MiB; the cap ends the last one.
    model.highest_address = 0xFFFFFFFF;
    model.add_busy(0x400000, 0x8000000 - 0x400000);
    model.add_busy(0x8000000 + 64 * MiB, 1 * MiB);
    const uint64_t g2 = 0x8000000 + 65 * MiB;
    model.add_busy(g2 + 16 * MiB, 1 * MiB);
    const uint64_t g3 = g2 + 17 * MiB;
    model.add_busy(g3 + 32 * MiB, 1 * MiB);
    const uint64_t g4 = g3 + 33 * MiB;
    model.add_busy(g4 + 16 * MiB, 0xFFFF0000 - (g4 + 16 * MiB));
    ASSERT_TRUE(manager.init());
    // The handle range at 0x70000000 falls inside the last busy stretch, so it does not split a
    // gap and four remain.
    ASSERT_EQ(model.placeholders().size(), 4u);

    // Two ranges of 16 MiB tie as the smallest that hold 8 MiB. The one at the lower address wins
    // and keeps a rest of 8 MiB, which matters for the next request.
    void* a = manager.alloc(8 * MiB, PAGE_READWRITE, false, 0);
    EXPECT_EQ(addr(a), g2) << "the first of two equal smallest ranges";
    void* b = manager.alloc(10 * MiB, PAGE_READWRITE, false, 0);
    EXPECT_EQ(addr(b), g4) << "the 16 MiB range, not the 8 MiB rest";
    // By now the two 16 MiB gaps have rests of 8 and 6 MiB, so the 32 MiB gap is the smallest one
    // left that holds 20 MiB.
    void* c = manager.alloc(20 * MiB, PAGE_READWRITE, false, 0);
    EXPECT_EQ(addr(c), g3);
    // The 32 MiB gap is down to 12 MiB, which leaves the 64 MiB gap as the one that can hold this
    // block.
    void* d = manager.alloc(40 * MiB, PAGE_READWRITE, false, 0);
    EXPECT_EQ(addr(d), 0x8000000u);
}

TEST_F(LowMemoryModel, FreeingNeighboursLeavesOneMergedPlaceholder) {
    ASSERT_TRUE(manager.init());
    const auto before = model.placeholders();
    void* a = manager.alloc(1 * MiB, PAGE_READWRITE, false, 0);
    void* b = manager.alloc(1 * MiB, PAGE_READWRITE, false, 0);
    void* c = manager.alloc(1 * MiB, PAGE_READWRITE, false, 0);
    // The three blocks must touch, or the frees below would not exercise merging on both sides.
    // Best fit gives this because the range just cut has become smaller still.
    ASSERT_EQ(addr(b), addr(a) + MiB);
    ASSERT_EQ(addr(c), addr(b) + MiB);
    // The middle block goes last. Freeing a leaves it alone before b, c joins the free tail behind
    // it, and b then has to merge with both neighbours at once.
    for (void* block : {a, c, b}) {
        ASSERT_TRUE(manager.free(block));
        expect_consistent();
    }
    EXPECT_EQ(model.placeholders(), before);
}

TEST_F(LowMemoryModel, MergesNeverCrossTwoReservations) {
    // Two free regions that touch at 0x10000000 become two reservations.
    model.highest_address = 0x1FFFFFFF;
    // Makes the address query report two free regions that meet at this address, although nothing
    // busy lies between them.
    model.query_breaks = {0x10000000};
    ASSERT_TRUE(manager.init());
    ASSERT_EQ(model.placeholders().size(), 2u);
    const auto before = model.placeholders();

    // Fill the first reservation up to its last megabyte, then take blocks on both sides.
    void* fill = manager.alloc(0x10000000 - 0x8000000 - MiB, PAGE_READWRITE, false, 0);
    ASSERT_NE(fill, nullptr);
    // The 1 MiB rest of the first reservation is the smallest range that fits, so this block ends
    // exactly at the border. The next request finds that reservation full and starts the second
    // one.
    void* last = manager.alloc(MiB, PAGE_READWRITE, false, 0);
    ASSERT_EQ(addr(last), 0x10000000 - MiB);
    void* first = manager.alloc(MiB, PAGE_READWRITE, false, 0);
    ASSERT_EQ(addr(first), 0x10000000u);
    // The two frees leave placeholders that touch at 0x10000000 but belong to different
    // reservations, so they must stay apart. Freeing the filler then joins the first of them
    // alone.
    ASSERT_TRUE(manager.free(last));
    ASSERT_TRUE(manager.free(first));
    ASSERT_TRUE(manager.free(fill));
    EXPECT_EQ(model.placeholders(), before);
}

TEST_F(LowMemoryModel, ViewsReplaceAPlaceholderAndGiveItBack) {
    ASSERT_TRUE(manager.init());
    const auto before = model.placeholders();
    HANDLE section = reinterpret_cast<HANDLE>(0x44);
    // The arguments after the section follow MapViewOfFile: access, high and low half of the
    // offset, then size. Offset and size are whole granules here, so a placeholder can be cut to
    // fit and replaced.
    void* view = manager.map_view(section, FILE_MAP_READ, 0, 0x20000, 2 * 64 * KiB);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(manager.blocks().at(addr(view)).is_view);
    // The refused call must also leave the view's entry in the block map, because the unmap that
    // follows still relies on it.
    EXPECT_FALSE(manager.free(view)) << "a view is not a block; the system refuses it";
    ASSERT_TRUE(manager.unmap_view(view));
    EXPECT_EQ(model.placeholders(), before);

    // An offset of 0x1000 is no multiple of 64 KiB and a null section cannot be mapped. Both
    // requests must fail without disturbing the pool, which the check after the test confirms.
    EXPECT_EQ(manager.map_view(section, FILE_MAP_READ, 0, 0x1000, 64 * KiB), nullptr);
    EXPECT_EQ(manager.map_view(nullptr, FILE_MAP_READ, 0, 0, 64 * KiB), nullptr);
}

// Placeholders hold every large low gap, so views no placeholder fits exactly must still be
// placed below 4 GiB: their range is yielded for them and reserved again when they go.
TEST_F(LowMemoryModel, WholeAndOddSizedViewsTakeAYieldedRange) {
    model.section_size_known = false;  // a handle without the query right
    ASSERT_TRUE(manager.init());
    const uint64_t total = manager.total_reserved();
    HANDLE section = reinterpret_cast<HANDLE>(0x44);
    struct Case {
        uint64_t offset, size, length;
    };
    // The lengths follow from a section of 0x250000 bytes: from offset 0x20000 there remain
    // 0x230000. An explicit size rounds up to granules, so 64 KiB + 1 covers 0x20000 and 100 bytes
    // cover 0x10000.
    const Case cases[] = {
        {0, 0, 0x250000},            // the whole section
        {0x20000, 0, 0x230000},      // the rest of it from an offset
        {0, 64 * KiB + 1, 0x20000},  // a size off the granularity
        {0x10000, 100, 0x10000},
    };
    for (const Case& c : cases) {
        void* view =
            manager.map_view(section, FILE_MAP_READ, 0, static_cast<uint32_t>(c.offset), c.size);
        ASSERT_NE(view, nullptr) << c.size;
        EXPECT_LT(addr(view) + c.length, 0x100000000ull);
        // Overlap test for half-open ranges: the view would touch the handle range if it began
        // before 0x80000000 and also ended after 0x70000000.
        EXPECT_FALSE(addr(view) < 0x80000000ull && addr(view) + c.length > 0x70000000ull);
        ASSERT_EQ(model.pieces.count(addr(view)), 1u);
        EXPECT_EQ(model.pieces.at(addr(view)).kind, PlaceholderModel::Kind::view);
        EXPECT_EQ(model.pieces.at(addr(view)).size, c.length);
        EXPECT_TRUE(manager.blocks().at(addr(view)).yielded);
        // A yielded range still counts as pool memory while its view is mapped, so the total stays
        // the same before, during and after.
        EXPECT_EQ(manager.total_reserved(), total);
        expect_consistent();
        ASSERT_TRUE(manager.unmap_view(view));
        // The lookup throws unless a piece begins at the view's address, so this also shows that
        // the range was reserved again in place.
        EXPECT_EQ(model.pieces.at(addr(view)).kind, PlaceholderModel::Kind::placeholder);
        EXPECT_EQ(manager.total_reserved(), total);
        expect_consistent();
    }
    // A section too small for the offset leaves every range as it was.
    EXPECT_EQ(manager.map_view(section, FILE_MAP_READ, 0, 0x300000, 0), nullptr);
    // The offset 0x300000 lies past the section's 0x250000 bytes, so there is nothing left to map.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(manager.total_reserved(), total);
}

// A whole view of a section whose size is known is a view of that size: it replaces a
// placeholder split to it, and nothing is yielded.
TEST_F(LowMemoryModel, WholeViewsOfAKnownSectionReplaceAPlaceholderOfTheirSize) {
    ASSERT_TRUE(manager.init());
    const auto before = model.placeholders();
    HANDLE section = reinterpret_cast<HANDLE>(0x44);
    struct Case {
        uint32_t offset;
        uint64_t length;
    };
    // Both lengths are whole granules, 37 and 35 of them, which is what lets a placeholder be cut
    // to the exact size.
    for (const Case& c : {Case{0, 0x250000}, Case{0x20000, 0x230000}}) {
        void* view = manager.map_view(section, FILE_MAP_READ, 0, c.offset, 0);
        ASSERT_NE(view, nullptr) << c.offset;
        EXPECT_FALSE(manager.blocks().at(addr(view)).yielded);
        EXPECT_EQ(model.pieces.at(addr(view)).size, c.length);
        expect_consistent();
        ASSERT_TRUE(manager.unmap_view(view));
        // Comparing the full list, regions included, is stricter than the total used for yielded
        // views: no range may have moved to a new reservation.
        EXPECT_EQ(model.placeholders(), before) << "the same reservations, merged back";
    }
    // Clears the thread's last error so that a value left by an earlier call cannot satisfy the
    // check.
    SetLastError(0);
    EXPECT_EQ(manager.map_view(section, FILE_MAP_READ, 0, 0x300000, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(model.placeholders(), before);
}

// Another thread's allocation lands in a yielded range while the view is being mapped: only the
// granule it took leaves the pool; every still-free part is a placeholder of the pool again.
TEST_F(LowMemoryModel, AnAllocationLandingInAYieldedRangeTakesOnlyItsOwnPart) {
    ASSERT_TRUE(manager.init());
    HANDLE section = reinterpret_cast<HANDLE>(0x44);
    uint64_t intruder_offset = 0;
    bool armed = false;
    std::vector<uint64_t> intruders;
    // Called while a view is being mapped; it claims one granule inside the range at hand. It
    // captures by reference, so each case can move the intruder and arm it again.
    model.during_map = [&](uint64_t base, uint64_t) {
        if (!armed) return;
        // Disarmed before acting, so a further mapping attempt within the same call meets no
        // second intruder.
        armed = false;
        model.add_busy(base + intruder_offset, 64 * KiB);
        intruders.push_back(base + intruder_offset);
    };
    struct Case {
        const char* name;
        bool size_known;
        uint64_t size;
        uint64_t intruder_offset;
        bool maps;
    };
    // The odd size covers two granules, so an intruder at 64 KiB hits the second. The whole view
    // covers 0x250000 bytes: an intruder at 0x400000 lies behind it and the view maps, one at
    // 0x100000 lies inside it and the mapping fails.
    const Case cases[] = {
        {"odd size, intruder in its second granule", true, 64 * KiB + 1, 64 * KiB, false},
        {"whole view of unknown size, intruder past its end", false, 0, 4 * MiB, true},
        {"whole view of unknown size, intruder inside it", false, 0, MiB, false},
    };
    uint64_t expected = manager.total_reserved();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.section_size_known = c.size_known;
        intruder_offset = c.intruder_offset;
        armed = true;
        void* view = manager.map_view(section, FILE_MAP_READ, 0, 0, c.size);
        // If the flag is still set, the hook did not run and the case has tested nothing.
        ASSERT_FALSE(armed) << "the view was placed in free space";
        // The loss is permanent and adds up, one granule for each case, because the intruders are
        // not removed.
        expected -= 64 * KiB;
        EXPECT_EQ(view != nullptr, c.maps);
        EXPECT_EQ(manager.total_reserved(), expected);
        // Every byte the pool counts is a placeholder, a block or a view of it.
        uint64_t held = 0;
        // Adds up the pool from both sides. Comparing the sum with the counter shows a range that
        // was dropped from the lists but still counted, or the reverse.
        for (const auto& r : model.placeholders()) held += r.size;
        for (const auto& [base, block] : manager.blocks()) held += block.size;
        EXPECT_EQ(held, expected);
        expect_consistent();
        if (view != nullptr) {
            ASSERT_TRUE(manager.unmap_view(view));
            EXPECT_EQ(manager.total_reserved(), expected);
            expect_consistent();
        }
    }
    // Or it lands in the range of a yielded view between its unmap and the new reservation.
    model.section_size_known = true;
    // The known size does not avoid yielding here, since 64 KiB + 1 is off the granularity. The
    // view occupies two granules, and the hook below takes the first.
    void* view = manager.map_view(section, FILE_MAP_READ, 0, 0, 64 * KiB + 1);
    ASSERT_NE(view, nullptr);
    model.after_unmap = [&](uint64_t base, uint64_t) {
        model.add_busy(base, 64 * KiB);
        intruders.push_back(base);
    };
    ASSERT_TRUE(manager.unmap_view(view));
    model.after_unmap = nullptr;
    expected -= 64 * KiB;
    EXPECT_EQ(manager.total_reserved(), expected);
    uint64_t held = 0;
    for (const auto& r : model.placeholders()) held += r.size;
    // No views are left at this point, so placeholders alone must account for the whole pool.
    EXPECT_EQ(held, expected) << "the view's second granule is a placeholder again";
    // The intruders are still theirs.
    for (uint64_t at : intruders) EXPECT_EQ(model.pieces.at(at).kind, PlaceholderModel::Kind::busy);
}

TEST_F(LowMemoryModel, PlainUnmapLosesThePlaceholderForGood) {
    // Without UnmapViewOfFile2 the manager cannot ask the system to preserve the placeholder, so
    // unmapping turns the range into ordinary free address space.
    model.unmap_view2_present = false;
    ASSERT_TRUE(manager.init());
    const uint64_t total = manager.total_reserved();
    void* view = manager.map_view(reinterpret_cast<HANDLE>(0x44), FILE_MAP_WRITE, 0, 0, 64 * KiB);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(manager.unmap_view(view));
    // The counter has to drop by the view's granule, and no piece may remain at its address;
    // otherwise the pool would claim memory it no longer holds.
    EXPECT_EQ(manager.total_reserved(), total - 64 * KiB);
    EXPECT_EQ(model.pieces.count(addr(view)), 0u);
}

TEST_F(LowMemoryModel, FailedSystemCallsPutTheRangeBack) {
    ASSERT_TRUE(manager.init());
    const auto before = model.placeholders();

    // Refuses just the step that turns a placeholder into a block, after the range has been split
    // off. The splits then have to be undone to match the earlier list.
    model.fail = [](const char* op, uint64_t, uint64_t) { return std::string(op) == "replace"; };
    SetLastError(0);
    EXPECT_EQ(manager.alloc(MiB, PAGE_READWRITE, false, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(model.placeholders(), before);
    // A refused replacement ends the request, unlike a refused split, which goes on to the
    // address-requirement path.
    EXPECT_TRUE(model.fallback_requests.empty()) << "no second attempt";

    // Assigning a new hook drops the previous one, so replacement works again and mapping is what
    // fails.
    model.fail = [](const char* op, uint64_t, uint64_t) { return std::string(op) == "map"; };
    EXPECT_EQ(manager.map_view(reinterpret_cast<HANDLE>(0x44), FILE_MAP_READ, 0, 0, MiB), nullptr);
    EXPECT_EQ(model.placeholders(), before);
}

TEST_F(LowMemoryModel, FailedTailSplitMergesTheHeadBackAndFallsBack) {
    model.add_busy(0x400000, 0x8000000 + 0x30000 - 0x400000);
    ASSERT_TRUE(manager.init());
    const auto before = model.placeholders();
    int splits = 0;
    // The counter advances for split calls alone, thanks to the short circuit. The gap starts at
    // 0x8030000, so the first split cuts the head at 0x8100000 and the second, which fails, would
    // cut the tail at 0x8200000.
    model.fail = [&](const char* op, uint64_t, uint64_t) {
        return std::string(op) == "split" && ++splits == 2;
    };
    void* block = manager.alloc(MiB, PAGE_READWRITE, false, MiB);
    ASSERT_NE(block, nullptr) << "the address-requirement path still serves the request";
    EXPECT_EQ(model.fallback_requests.size(), 1u);
    EXPECT_EQ(model.placeholders(), before);
    // A fallback block comes straight from the system and is not entered in the block map, so
    // freeing it takes a different route from pool blocks.
    EXPECT_EQ(manager.blocks().count(addr(block)), 0u);
}

TEST_F(LowMemoryModel, ArgumentErrors) {
    ASSERT_TRUE(manager.init());
    struct Case {
        uint64_t size;
        DWORD error;
    };
    // 0xFFFF0001 rounded up to 64 KiB is 0x100000000, which no longer fits in 32 bits. Zero is an
    // argument error rather than a shortage.
    for (const Case c :
         {Case{0, ERROR_INVALID_PARAMETER}, Case{0xFFFF0001, ERROR_NOT_ENOUGH_MEMORY}}) {
        SetLastError(0);
        EXPECT_EQ(manager.alloc(c.size, PAGE_READWRITE, false, 0), nullptr);
        EXPECT_EQ(GetLastError(), c.error) << c.size;
    }
    SetLastError(0);
    EXPECT_FALSE(manager.free(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    EXPECT_FALSE(manager.unmap_view(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(LowMemoryModel, WithoutVirtualAlloc2NothingWorks) {
    model.virtual_alloc2_present = false;
    SetLastError(0);
    EXPECT_FALSE(manager.init());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    SetLastError(0);
    // The fallback needs VirtualAlloc2 as well, since address requirements are passed through its
    // extended parameters. Allocation therefore has to report the same error as the failed
    // initialisation.
    EXPECT_EQ(manager.alloc(MiB, PAGE_READWRITE, false, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
}

TEST_F(LowMemoryModel, RefusedPlaceholdersLeaveAnEmptyListAndTheFallbackPath) {
    model.placeholders_supported = false;
    ASSERT_TRUE(manager.init()) << "a system without placeholders still starts";
    EXPECT_TRUE(manager.initialised());
    EXPECT_FALSE(manager.placeholders_available());
    EXPECT_TRUE(manager.free_ranges().empty());
    EXPECT_EQ(manager.total_reserved(), 0u);

    void* block = manager.alloc(MiB, PAGE_READWRITE, false, 0x100000);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(model.fallback_requests.size(), 1u);
    const MEM_ADDRESS_REQUIREMENTS& req = model.fallback_requests[0];
    // The lower bound equals the requested alignment here. Without an alignment it is 0x10000, as
    // ExhaustedPlaceholdersFallBack checks.
    EXPECT_EQ(addr(req.LowestStartingAddress), 0x100000u);
    // The bound is inclusive: 0xFFFEFFFF is the byte before 0xFFFF0000, which keeps the last
    // granule below 4 GiB out of reach.
    EXPECT_EQ(addr(req.HighestEndingAddress), 0xFFFEFFFFu);
    EXPECT_EQ(req.Alignment, 0x100000u);
    EXPECT_LT(addr(block) + MiB, 0x100000000ull);
    EXPECT_EQ(manager.map_view(reinterpret_cast<HANDLE>(0x44), FILE_MAP_READ, 0, 0, MiB), nullptr)
        << "views go the caller's own way";

    // Untracked blocks are released whole; an inner address is the system's to refuse.
    EXPECT_FALSE(manager.free(ptr(addr(block) + 0x10000)));
    EXPECT_TRUE(manager.free(block));
    EXPECT_EQ(model.pieces.count(addr(block)), 0u);
}

TEST_F(LowMemoryModel, GuestHandleRangeNeverHoldsGuestMemory) {
    // Before initialisation nothing holds the range: a block the system puts there is refused.
    model.add_busy(0x10000, 0x70000000 - 0x10000);
    SetLastError(0);
    EXPECT_EQ(manager.alloc(MiB, PAGE_READWRITE, false, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    ASSERT_EQ(model.fallback_requests.size(), 1u);
    EXPECT_EQ(model.pieces.count(0x70000000), 0u) << "given back";

    // Once initialised, the fallback lands above the range.
    model.placeholders_supported = false;
    ASSERT_TRUE(manager.init());
    void* block = manager.alloc(MiB, PAGE_READWRITE, false, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_GE(addr(block), 0x80000000u);
}

TEST_F(LowMemoryModel, ExhaustedPlaceholdersFallBack) {
    // The usable space ends at 0x9000000, which leaves 0x8000000 to 0x9000000. The first block
    // takes all of it without a split and empties the free list.
    model.highest_address = 0x8FFFFFF;  // one 16 MiB gap
    ASSERT_TRUE(manager.init());
    void* big = manager.alloc(16 * MiB, PAGE_READWRITE, false, 0);
    ASSERT_NE(big, nullptr);
    EXPECT_TRUE(manager.free_ranges().empty());
    void* more = manager.alloc(MiB, PAGE_READWRITE, false, 0);
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(model.fallback_requests.size(), 1u);
    EXPECT_EQ(addr(model.fallback_requests[0].LowestStartingAddress), 0x10000u);
    EXPECT_EQ(model.fallback_requests[0].Alignment, 0u);
    // Both kinds go through the same call: this block was never in the pool, while the next one
    // has to become a placeholder again.
    EXPECT_TRUE(manager.free(more));
    EXPECT_TRUE(manager.free(big));
}

}  // namespace
