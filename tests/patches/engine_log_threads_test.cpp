// Many guest threads logging at once: no key twice and never more than 48, in a process whose
// seen table is still empty.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "guest_memory.h"
#include "patch_test_support.h"
#include "patches/engine_log.h"
#include "patches/menu_hooks.h"

namespace {

TEST(EngineLogThreads, EachKeyOnceAndNoMoreThan48) {
    LowBlock text(0x1000);
    std::memcpy(guest_ptr(text.address()), "heap warning", 13);
    const uint32_t format = text.address();
    EventRecorder events;
    qor_srw_menu_hook_seen.store(1);
    // Ten call sites shared by every thread and ten of each thread's own: 90 keys in all.
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 8; ++t) {
        threads.emplace_back([t, format] {
            for (int round = 0; round < 50; ++round) {
                for (uint32_t site = 0; site < 10; ++site) {
                    qor_srw_engine_log_hook(0x00100000 + site, format, 0, 0);
                    qor_srw_engine_log_hook(0x00200000 + t * 0x100 + site, format, 0, 0);
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    std::vector<PatchEvent> logged = events.named("qor-log");
    EXPECT_EQ(logged.size(), 48u);
    std::set<uint32_t> callers;
    for (const PatchEvent& e : logged) callers.insert(e.code);
    EXPECT_EQ(callers.size(), logged.size()) << "no key is logged twice";
    qor_srw_menu_hook_seen.store(0);
}

}  // namespace
