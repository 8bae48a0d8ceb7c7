// The guest display sync in a program that is not at the game's base 0x400000: with the anchor
// and a data image where the game's would be, it still touches nothing and says nothing.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "patch_test_support.h"
#include "patches/display_sync.h"
#include "patches/startup_patches.h"

extern "C" void menu_anchor();

TEST(DisplaySyncElsewhere, AProgramNotAtTheGameBaseIsLeftAlone) {
    ASSERT_NE(reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)), 0x400000u);
    auto* image = static_cast<uint8_t*>(VirtualAlloc(reinterpret_cast<void*>(0x41800000), 0x800000,
                                                     MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(image, nullptr);
    std::memset(image, 0xEE, 0x800000);
    qor_srw_patch_keep_sync_functions(reinterpret_cast<uint64_t>(&menu_anchor), 0);
    display_double() = DisplayDouble{};
    display_double().active = true;
    display_double().configured = true;
    display_double().target_w = 1280;
    display_double().target_h = 720;
    const float camera_z = *qor_srw_patch_ui_camera_z_slot();
    {
        EventRecorder events;
        for (uint8_t is_reset : {0, 1})
            qor_srw_patch_guest_display_sync(640, 480, 1920, 1080, 1, 1, is_reset);
        EXPECT_TRUE(events.all().empty());
    }
    size_t changed = 0;
    for (size_t i = 0; i < 0x800000; ++i) changed += image[i] != 0xEE;
    EXPECT_EQ(changed, 0u) << "no game variable was written";
    EXPECT_EQ(*qor_srw_patch_ui_camera_z_slot(), camera_z);
    qor_srw_patch_keep_sync_functions(0, 0);
    display_double() = DisplayDouble{};
    VirtualFree(image, 0, MEM_RELEASE);
}
