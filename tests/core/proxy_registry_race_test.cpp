// Native look-ups of proxies while another thread wraps and releases objects, so that proxy
// blocks are freed and their addresses handed out again.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "core/proxy_registry.h"

namespace {

// The count is all this object keeps: reaching zero destroys nothing, so a reader may still
// compare a pointer to an object that was released a moment ago.
class CountedObject : public IUnknown {
public:
    std::atomic<ULONG> refs{0};
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

TEST(ProxyRegistryRace, AReusedProxyAddressNeverYieldsThePreviousObject) {
    constexpr uint32_t kObjects = 20000;
    constexpr uint32_t kLive = 4;  // proxies alive at once
    constexpr int kReaders = 4;
    constexpr uint32_t kReads = 200000;

    QorSRWProxyRegistry registry;
    qor_srw_proxy_registry_init(&registry);
    // The objects lie in one array in the order they are wrapped, so a pointer minus
    // objects.data() tells which of two objects is the earlier one.
    std::vector<CountedObject> objects(kObjects);
    // The proxy each object got, published after its wrap returned.
    std::vector<std::atomic<uint32_t>> proxies(kObjects);
    std::atomic<uint32_t> published{0};
    std::atomic<uint32_t> stale{0}, foreign{0}, hits{0};

    auto reader = [&](uint32_t seed) {
        while (published.load() == 0) std::this_thread::yield();
        uint32_t x = seed;
        for (uint32_t n = 0; n < kReads; ++n) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            // This acquire pairs with the release store of published below. A count above i
            // therefore means that the wrap of object i has returned and that its proxy, itself
            // stored relaxed, is visible here.
            const uint32_t count = published.load(std::memory_order_acquire);
            // Picks one of the newest eight objects, about half of them already released, so that
            // hits and misses both occur. With count = 100, i runs from 99 down to 92; with count
            // = 3 the modulus shrinks to 3 and i stays within 2 to 0.
            const uint32_t i = count - 1 - (x >> 8) % (count < kLive * 2 ? count : kLive * 2);
            const uint32_t proxy = proxies[i].load(std::memory_order_relaxed);
            IUnknown* native = qor_srw_proxy_native(&registry, proxy);
            if (native == nullptr) continue;
            hits.fetch_add(1, std::memory_order_relaxed);
            const auto* object = static_cast<CountedObject*>(native);
            // An index above i is no error: the address may have passed to a later object between
            // loading the proxy and looking it up. Only a lower index proves a stale answer.
            if (object < objects.data() || object >= objects.data() + kObjects) {
                foreign.fetch_add(1);
            } else if (static_cast<uint32_t>(object - objects.data()) < i) {
                // Object i was wrapped at this address before the look-up began: an earlier
                // object there was already released.
                stale.fetch_add(1);
            }
        }
    };

    std::vector<std::thread> readers;
    // The seeds differ per reader and must not be zero, because the xorshift steps would then
    // yield zero for ever.
    for (int r = 0; r < kReaders; ++r) readers.emplace_back(reader, 2463534242u + 6151u * r);
    std::set<uint32_t> addresses;
    for (uint32_t i = 0; i < kObjects; ++i) {
        // This is the caller's reference, which the wrap takes over; the single proxy release
        // later brings it back to 0.
        objects[i].refs = 1;
        const uint32_t proxy = qor_srw_proxy_wrap(&registry, &objects[i], 0x1000);
        ASSERT_NE(proxy, 0u);
        addresses.insert(proxy);
        proxies[i].store(proxy, std::memory_order_relaxed);
        published.store(i + 1, std::memory_order_release);
        // Releases trail the wraps by kLive: wrapping object 4 releases object 0, which leaves
        // objects 1 to 4 alive.
        if (i >= kLive) {
            EXPECT_EQ(qor_srw_proxy_release(&registry, proxies[i - kLive]), 0u);
        }
    }
    for (auto& t : readers) t.join();

    // Guards the test itself: 20000 wraps must share fewer than 2000 addresses, or reuse was
    // hardly exercised.
    EXPECT_LT(addresses.size(), kObjects / 10) << "proxy addresses were not reused";
    EXPECT_EQ(foreign.load(), 0u) << "a look-up returned something no proxy was made for";
    EXPECT_EQ(stale.load(), 0u) << "a reused address yielded a released object";
    EXPECT_GT(hits.load(), 0u);
    for (uint32_t i = 0; i < kObjects; ++i) {
        if (i < kObjects - kLive) {
            EXPECT_EQ(objects[i].refs.load(), 0u) << "object " << i;
        } else {
            // The last four objects, 19996 to 19999, were never released by the loop, so their
            // proxies must still resolve before they are released here.
            EXPECT_EQ(qor_srw_proxy_native(&registry, proxies[i]), &objects[i]);
            EXPECT_EQ(qor_srw_proxy_release(&registry, proxies[i]), 0u);
        }
    }
}

}  // namespace
