// The proxy registry's lock-free proxy -> native map: addresses reused while readers look up,
// and bad input. No system calls, so it also runs natively under the sanitizers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "core/proxy_index.h"

namespace {

// The native value of the writer's n-th object at address slot `a`: both can be read back.
uint64_t native_of(uint32_t a, uint32_t n) {
    return 0x5A00000000000000ull | (uint64_t{a} << 32) | n;
}

TEST(ProxyIndex, AReusedAddressNeverYieldsAnEarlierObject) {
    // Four addresses: two in one 16-byte granule (a heap with a finer granularity than assumed
    // would hand those out) and two in granules of their own.
    const uint32_t addresses[] = {0x00A10000, 0x00A10008, 0x00A10020, 0x00A10FF0};
    constexpr uint32_t kAddresses = 4;
    constexpr uint32_t kRounds = 200000;
    constexpr int kReaders = 4;
    constexpr uint32_t kReads = 400000;

    QorSRWProxyIndex index;
    std::mutex writers;  // the registry's lock
    // The sequence number of the object last entered at each address (0: none yet).
    std::vector<std::atomic<uint32_t>> entered(kAddresses);
    std::atomic<uint32_t> stale{0}, foreign{0}, hits{0};

    auto reader = [&](uint32_t seed) {
        while (entered[kAddresses - 1].load() == 0) std::this_thread::yield();
        uint32_t x = seed;
        for (uint32_t n = 0; n < kReads; ++n) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            // Mostly the granule's pair, where a slot changes hands.
            const uint32_t pick = x % 8;
            const uint32_t a = pick < 6 ? pick % 2 : pick - 4;
            const uint32_t seen = entered[a].load(std::memory_order_acquire);
            const uint64_t native = index.find(addresses[a]);
            if (native == 0) continue;
            hits.fetch_add(1, std::memory_order_relaxed);
            if ((native >> 32) != (0x5A000000ull | a)) {
                foreign.fetch_add(1);  // another address's object
            } else if (static_cast<uint32_t>(native) < seen) {
                stale.fetch_add(1);  // an object retired before this look-up began
            }
        }
    };

    std::vector<std::thread> readers;
    // Readers start once every address has had an object.
    for (int r = 0; r < kReaders; ++r) readers.emplace_back(reader, 88675123u + 104729u * r);
    uint32_t sequence = 0;
    for (uint32_t round = 0; round < kRounds; ++round) {
        // The granule's two addresses take turns, so a slot passes between proxies; the others
        // are retired and reused at the same address.
        const uint32_t a = round % kAddresses;
        const uint32_t partner = a < 2 ? 1 - a : a;
        std::lock_guard<std::mutex> hold(writers);
        if (a < 2) index.erase(addresses[partner]);
        index.erase(addresses[a]);
        ++sequence;
        ASSERT_TRUE(index.insert(addresses[a], native_of(a, sequence)));
        entered[a].store(sequence, std::memory_order_release);
    }
    for (auto& t : readers) t.join();

    EXPECT_EQ(foreign.load(), 0u) << "a look-up returned the object of another address";
    EXPECT_EQ(stale.load(), 0u) << "a reused address yielded an earlier object";
    EXPECT_GT(hits.load(), 0u);
    EXPECT_EQ(index.size(), 3u) << "one of the granule's pair and the two others";
}

TEST(ProxyIndex, EntriesAndBadAddresses) {
    QorSRWProxyIndex index;
    EXPECT_EQ(index.find(0x00A10000), 0u) << "nothing made yet";
    ASSERT_TRUE(index.insert(0x00A10000, 0x1111));
    ASSERT_TRUE(index.insert(0x00A10010, 0x2222));
    EXPECT_FALSE(index.insert(0x00A10004, 0x3333)) << "a live proxy already holds this granule";
    EXPECT_FALSE(index.insert(0, 0x4444)) << "null is never a proxy";
    ASSERT_NE(index.count(0x00A10000), nullptr);
    EXPECT_EQ(*index.count(0x00A10000), 1) << "a new proxy holds one guest reference";

    const uint32_t absent[] = {0,          0x00A10004, 0x00A1000C, 0x00A10020, 0x00A20000,
                               0x7FFFFFF0, 0xFFFFFFF0, 0xFFFFFFFF, 0x10};
    for (uint32_t proxy : absent) {
        EXPECT_EQ(index.find(proxy), 0u) << std::hex << proxy;
        EXPECT_EQ(index.count(proxy), nullptr) << std::hex << proxy;
        EXPECT_FALSE(index.erase(proxy)) << std::hex << proxy;
    }
    EXPECT_EQ(index.find(0x00A10000), 0x1111u);
    EXPECT_EQ(index.find(0x00A10010), 0x2222u);

    ASSERT_TRUE(index.erase(0x00A10000));
    EXPECT_EQ(index.find(0x00A10000), 0u) << "a freed proxy";
    EXPECT_FALSE(index.erase(0x00A10000));
    ASSERT_TRUE(index.insert(0x00A10004, 0x5555)) << "the granule is free again";
    EXPECT_EQ(index.find(0x00A10004), 0x5555u);
    EXPECT_EQ(index.find(0x00A10000), 0u) << "the granule's previous proxy stays gone";
    EXPECT_EQ(index.size(), 2u);
    EXPECT_EQ(index.pages(), 1u) << "proxies within one aligned 64 KiB share a page";
    index.clear();
    EXPECT_EQ(index.find(0x00A10004), 0u);
    EXPECT_EQ(index.size(), 0u);
}

}  // namespace
