#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

#include "core/address_map.h"

namespace {

// Random inserts and erases over a small key space (long probe runs, many wrap-arounds)
// against a standard map as the model.
TEST(AddressMap, MatchesAModelUnderChurn) {
    struct Cases {
        uint64_t stride;
        uint64_t keys;
    };
    for (const Cases c : {Cases{16, 300}, Cases{1, 5000}, Cases{0x10000, 200}}) {
        QorSRWAddressMap<uint64_t> map;
        std::unordered_map<uint64_t, uint64_t> model;
        std::mt19937_64 random(42);
        for (int step = 0; step < 200000; ++step) {
            const uint64_t key = 0x70000000 + c.stride * (random() % c.keys);
            switch (random() % 3) {
            case 0:
                ASSERT_TRUE(map.insert(key, step));
                model[key] = step;
                break;
            case 1:
                ASSERT_EQ(map.erase(key), model.erase(key) == 1) << step;
                break;
            default: {
                const uint64_t* found = map.find(key);
                auto expected = model.find(key);
                ASSERT_EQ(found != nullptr, expected != model.end()) << step;
                if (found != nullptr) {
                    ASSERT_EQ(*found, expected->second);
                }
            }
            }
            ASSERT_EQ(map.size(), model.size());
        }
        size_t seen = 0;
        map.for_each([&](uint64_t key, const uint64_t& value) {
            ++seen;
            EXPECT_EQ(model.at(key), value);
        });
        EXPECT_EQ(seen, model.size());
    }
}

TEST(AddressMap, KeyZeroIsNeverStored) {
    QorSRWAddressMap<int> map;
    EXPECT_EQ(map.find(0), nullptr);
    EXPECT_FALSE(map.insert(0, 1));
    // Key 0 is looked up again once the map holds an entry.
    ASSERT_TRUE(map.insert(5, 1));
    EXPECT_EQ(map.find(0), nullptr);
    EXPECT_FALSE(map.erase(0));
    EXPECT_EQ(map.size(), 1u);
}

}  // namespace
