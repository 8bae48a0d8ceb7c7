// The guest handle table under concurrent readers and writers, and its bad input. No system
// calls, so it also runs natively, under the address, undefined-behaviour and thread sanitizers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "core/handle_index.h"

namespace {

// Entry i takes kind i % 5, so neighbouring handles differ in both kind and value. A look-up that
// strayed into the next slot would show up as a wrong kind or a wrong value.
constexpr uint32_t kKinds[] = {kQorHandleKernel, kQorHandleWindow, kQorHandleGdi, kQorHandleHeap,
                               kQorHandleGlobalMemory};
constexpr uint32_t kKindCount = sizeof kKinds / sizeof kKinds[0];

// The native value the writer registers for its i-th entry; readers check against it.
uint64_t native_of(uint32_t i) {
    return 0xA5A5000000000000ull | (uint64_t{i} << 8) | (i % kKindCount);
}
uint32_t kind_of(uint32_t i) { return kKinds[i % kKindCount]; }

TEST(HandleIndex, ReadersRacingOneWriterSeeTheOldEntryOrNone) {
    constexpr uint32_t kEntries = 20000;
    constexpr uint32_t kLag = 64;  // entries live at once
    constexpr int kReaders = 4;
    constexpr uint32_t kReads = 150000;  // per reader

    QorSRWHandleTable table;
    std::vector<std::atomic<uint32_t>> handles(kEntries);
    std::atomic<uint32_t> published{0};
    std::atomic<uint32_t> wrong_value{0}, wrong_kind{0}, outside{0}, hits{0};

    auto reader = [&](uint32_t seed) {
        while (published.load() == 0) std::this_thread::yield();
        uint32_t x = seed;
        for (uint32_t n = 0; n < kReads; ++n) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            const uint32_t count = published.load(std::memory_order_acquire);
            // Mostly the newest entries, where removals and registrations happen.
            const uint32_t back = (x >> 8) % (x & 1 ? kLag * 2 : count);
            const uint32_t i = count - 1 - (back < count ? back : 0);
            const uint32_t guest = handles[i].load(std::memory_order_relaxed);
            uint64_t native = 0;
            if (qor_srw_handle_lookup(table, guest, kind_of(i), &native)) {
                hits.fetch_add(1, std::memory_order_relaxed);
                if (native != native_of(i)) wrong_value.fetch_add(1);
            }
            const uint32_t other = kKinds[(i + 1 + (x % (kKindCount - 1))) % kKindCount];
            native = 0;
            if (qor_srw_handle_lookup(table, guest, other, &native)) wrong_kind.fetch_add(1);
            if (qor_srw_handle_lookup(table, guest + 0x100000, kind_of(i), &native))
                outside.fetch_add(1);
        }
    };

    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) readers.emplace_back(reader, 2463534242u + 7919u * r);
    for (uint32_t i = 0; i < kEntries; ++i) {
        const uint32_t guest = qor_srw_handle_register(table, native_of(i), kind_of(i));
        ASSERT_EQ(guest, kQorSRWFirstGuestHandle + i) << "handles are issued in order";
        handles[i].store(guest, std::memory_order_relaxed);
        published.store(i + 1, std::memory_order_release);
        if (i >= kLag) {
            ASSERT_TRUE(qor_srw_handle_remove(table, handles[i - kLag], kind_of(i - kLag)));
        }
    }
    for (auto& t : readers) t.join();

    EXPECT_EQ(wrong_value.load(), 0u) << "a look-up returned another entry's value";
    EXPECT_EQ(wrong_kind.load(), 0u) << "a look-up succeeded for a kind never registered there";
    EXPECT_EQ(outside.load(), 0u) << "a never-issued handle resolved";
    EXPECT_GT(hits.load(), 0u) << "the readers never overlapped a live entry";

    EXPECT_EQ(table.forward.size(), kLag);
    EXPECT_EQ(table.reverse.size(), kLag);
    for (uint32_t i = 0; i < kEntries; ++i) {
        uint64_t native = 0;
        EXPECT_EQ(qor_srw_handle_lookup(table, handles[i], kind_of(i), &native),
                  i >= kEntries - kLag)
            << "entry " << i;
    }
}

// Readers probe the handle being issued, before its registration returns: whenever it resolves,
// it must resolve to its own value, never to a slot published ahead of its value. A race, so a
// fault shows only in some runs.
TEST(HandleIndex, TheHandleBeingIssuedResolvesToItsValueOrNotAtAll) {
    constexpr uint32_t kEntries = 200000;
    constexpr int kReaders = 4;

    QorSRWHandleTable table;
    std::atomic<uint32_t> returned{0};  // registrations that have returned
    std::atomic<int> ready{0};
    std::atomic<uint32_t> early{0}, wrong_value{0};

    auto reader = [&] {
        ready.fetch_add(1);
        for (;;) {
            const uint32_t k = returned.load(std::memory_order_acquire);
            if (k >= kEntries) break;
            uint64_t native = 0;
            if (qor_srw_handle_lookup(table, kQorSRWFirstGuestHandle + k, kind_of(k), &native)) {
                early.fetch_add(1, std::memory_order_relaxed);
                if (native != native_of(k)) wrong_value.fetch_add(1, std::memory_order_relaxed);
            }
        }
    };

    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) readers.emplace_back(reader);
    while (ready.load() < kReaders) std::this_thread::yield();
    for (uint32_t i = 0; i < kEntries; ++i) {
        ASSERT_EQ(qor_srw_handle_register(table, native_of(i), kind_of(i)),
                  kQorSRWFirstGuestHandle + i);
        returned.store(i + 1, std::memory_order_release);
    }
    for (auto& t : readers) t.join();

    EXPECT_EQ(wrong_value.load(), 0u) << "a handle resolved before its value was there";
    EXPECT_GT(early.load(), 0u) << "the readers never caught a handle being issued";
}

// Four threads race for the last 300 handles. Which thread gets how many depends on scheduling, so
// the test checks totals, uniqueness and the value behind each handle, not who got it.
TEST(HandleIndex, ConcurrentRegistrationsShareTheLastHandlesAndThenGetZero) {
    constexpr uint32_t kFree = 300;  // handles left before the end
    constexpr int kWriters = 4;
    constexpr uint32_t kEach = 100;  // distinct values per writer: 400 asked for, 300 left
    // The constructor argument is the first handle the table issues.
    QorSRWHandleTable table(kQorSRWGuestHandleEnd - kFree);
    // Every row exists before the threads start and has a single writer, so the results need no
    // lock.
    std::vector<std::vector<uint32_t>> got(kWriters, std::vector<uint32_t>(kEach));
    std::atomic<bool> go{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            while (!go.load()) std::this_thread::yield();
            for (uint32_t i = 0; i < kEach; ++i) {
                // Each writer's 100 values fit within its own block of 0x1000, so no two calls
                // register the same pair and none is answered with an existing handle.
                got[w][i] = qor_srw_handle_register(table, 0x1000ull * w + i, kQorHandleKernel);
            }
        });
    }
    go.store(true);
    for (auto& t : writers) t.join();

    std::set<uint32_t> issued;
    uint32_t zeros = 0;
    for (int w = 0; w < kWriters; ++w) {
        for (uint32_t i = 0; i < kEach; ++i) {
            const uint32_t guest = got[w][i];
            if (guest == 0) {
                ++zeros;
                continue;
            }
            EXPECT_GE(guest, kQorSRWGuestHandleEnd - kFree);
            EXPECT_LT(guest, kQorSRWGuestHandleEnd);
            EXPECT_TRUE(issued.insert(guest).second) << "handle issued twice: " << guest;
            uint64_t native = 0;
            EXPECT_TRUE(qor_srw_handle_lookup(table, guest, kQorHandleKernel, &native));
            EXPECT_EQ(native, 0x1000ull * w + i);
        }
    }
    EXPECT_EQ(issued.size(), kFree);
    EXPECT_EQ(zeros, kWriters * kEach - kFree);
    EXPECT_EQ(table.forward.size(), kFree);
    EXPECT_EQ(table.reverse.size(), kFree);
    EXPECT_EQ(qor_srw_handle_register(table, 0xDEAD, kQorHandleKernel), 0u) << "still exhausted";
    // 0x1000 is writer 1's first value, so registering it again must give what that writer got,
    // even with no handle left. Had that writer come too late, both sides would be 0.
    EXPECT_EQ(qor_srw_handle_register(table, 0x1000, kQorHandleKernel), got[1][0])
        << "known pairs still resolve when exhausted";
}

TEST(HandleIndex, BadHandlesAreNotFoundAndLeaveTheOutputAlone) {
    QorSRWHandleTable table;
    const uint32_t window = qor_srw_handle_register(table, 0x5000, kQorHandleWindow);
    // A fresh table issues 0x70000000 and 0x70000001 here, which makes next 0x70000002.
    const uint32_t retired = qor_srw_handle_register(table, 0x6000, kQorHandleWindow);
    ASSERT_TRUE(qor_srw_handle_remove(table, retired, kQorHandleWindow));
    const uint32_t next = table.next_handle;

    // 0x70001000 is 4096 handles into the range and so the first slot of the second page, while
    // the two registrations above made only the first page.
    struct Case {
        uint32_t guest;
        uint32_t kind;
        const char* what;
    } cases[] = {
        {0, kQorHandleWindow, "null"},
        {0x6FFFFFFF, kQorHandleWindow, "just below the range"},
        {0x80000000, kQorHandleWindow, "just above the range"},
        {0xFFFFFFFF, kQorHandleWindow, "the top value"},
        {0x00400000, kQorHandleModule, "a pass-through value"},
        {next, kQorHandleWindow, "the next handle, not issued yet"},
        {0x70001000, kQorHandleWindow, "a never-issued handle on an unmade page"},
        {0x7FFFFFFF, kQorHandleWindow, "the last handle, never issued"},
        {retired, kQorHandleWindow, "a removed handle"},
        {window, kQorHandleGdi, "another kind"},
        {window, kQorHandleKernel, "kind 0 on a window"},
        {window, 0xFFFFFFFF, "a kind no one uses"},
    };
    for (const Case& c : cases) {
        // A value no case could produce, so a failed look-up that wrote to the output would be
        // noticed.
        uint64_t native = 0x77;
        EXPECT_FALSE(qor_srw_handle_lookup(table, c.guest, c.kind, &native)) << c.what;
        EXPECT_EQ(native, 0x77u) << c.what;
        EXPECT_FALSE(qor_srw_handle_remove(table, c.guest, c.kind)) << c.what;
    }
    uint64_t native = 0;
    EXPECT_TRUE(qor_srw_handle_lookup(table, window, kQorHandleWindow, &native));
    EXPECT_EQ(native, 0x5000u);
    // Only the window entry is left, in both directions, so none of the refused removals changed
    // the table.
    EXPECT_EQ(table.forward.size(), 1u);
    EXPECT_EQ(table.reverse.size(), 1u);
}

TEST(HandleIndex, PagesGrowWithTheHighestHandleIssued) {
    QorSRWHandleTable table;
    EXPECT_EQ(table.forward.pages(), 0u) << "nothing is allocated before the first handle";
    // Pages hold 4096 handles: 5000 handles take two, whatever was removed on the way.
    for (uint32_t i = 0; i < 5000; ++i) {
        const uint32_t guest = qor_srw_handle_register(table, i + 1, kQorHandleKernel);
        if (i % 2 == 0) qor_srw_handle_remove(table, guest, kQorHandleKernel);
    }
    EXPECT_EQ(table.forward.pages(), 2u);
    // Even values of i are removed at once, 2500 of 5000. Their slots are not reused, which is why
    // the page count follows the highest handle and not the number of live entries.
    EXPECT_EQ(table.forward.size(), 2500u);

    QorSRWHandleTable last(0x7FFFFFFF);
    // This handle lies in the last of the 65536 pages that the range spans, yet the pages below it
    // are not made.
    EXPECT_EQ(qor_srw_handle_register(last, 1, kQorHandleKernel), 0x7FFFFFFFu);
    EXPECT_EQ(last.forward.pages(), 1u) << "a table starting near the end makes only its page";
}

}  // namespace
