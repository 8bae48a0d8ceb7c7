// The menu-hook installer when an optional hook fails, in a process of its own (hooks stay
// installed for the life of a process).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "patch_test_support.h"
#include "patches/menu_hooks.h"

extern "C" {
void menu_anchor();
void menu_init();
void menu_commit();
void menu_select();
void engine_print_mixed();
}

namespace {

uint64_t address_of(void (*fn)()) { return reinterpret_cast<uint64_t>(fn); }

TEST(MenuInstall, AFailedOptionalHookMakesTheInstallationFail) {
    display_double() = DisplayDouble{};
    display_double().active = true;
    display_double().configured_w = 1920;
    display_double().configured_h = 1080;
    const std::vector<uint8_t> engine_before(
        reinterpret_cast<const uint8_t*>(&engine_print_mixed),
        reinterpret_cast<const uint8_t*>(&engine_print_mixed) + 14);
    // No UI quad slot; the changed-test slot holds a function with other first bytes; the
    // engine-log function's padding is not the engine's. No data image: the delta is not found.
    const uint64_t addresses[7] = {address_of(&menu_init),
                                   address_of(&menu_commit),
                                   address_of(&menu_select),
                                   address_of(&menu_anchor),
                                   0,
                                   address_of(&menu_anchor),
                                   address_of(&engine_print_mixed)};
    EventRecorder events;
    EXPECT_FALSE(qor_srw_menu_install_hooks(addresses));
    std::vector<PatchEvent> e = events.named("res-menu-hooks");
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(member(e[0], "ok"), "false");
    for (const char* name : {"h_00996e70", "h_00996fd0", "h_009975b0"}) {
        EXPECT_EQ(member(e[0], name), "true") << name;
    }
    for (const char* name : {"h_00ce6d00", "h_009a9650", "h_00dd5650", "data_delta_ok"}) {
        EXPECT_EQ(member(e[0], name), "false") << name;
    }
    EXPECT_EQ(
        std::memcmp(reinterpret_cast<const void*>(&engine_print_mixed), engine_before.data(), 14),
        0)
        << "a refused engine-log patch leaves the function as it was";
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&menu_anchor)[0], 0x89)
        << "a mismatch is not hooked";
    display_double() = DisplayDouble{};
}

}  // namespace
