// The guest display sync in a program at the game's base 0x400000, on a data image at game
// address + 0x40000000: screen variables, scale, viewport, fractional targets and camera Z.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "guest_memory.h"
#include "patch_test_support.h"
#include "patches/display_sync.h"
#include "patches/startup_patches.h"

extern "C" {
// Maps 8 MB where the game's data would lie, fills it with 0xEE and lets the display sync write
// into it. The tests then read the variables back at game address plus delta, and a word that is
// still 0xEEEEEEEE was not touched. The sync finds the delta through the functions that SetUp
// registers; when they are taken away it only reports an error. What it remembers between calls,
// such as the previous size, lives in display_double(), which the fixture resets around each test.
void menu_anchor();
void sync_aspect();
}

namespace {

// Added to a game address to get the real one: 0x01F206A8 is found at 0x41F206A8, inside the
// mapped image.
constexpr uint64_t kDelta = 0x40000000;
constexpr uint32_t kAspectE = 0x41A00000;
// Already a real address, 0x41A85D74, so it is used without adding the delta.
constexpr uint32_t kAspectF = kAspectE + 0x85D74;

// The sum is made in 64 bits. The reference is good only while the fixture's image is mapped.
uint32_t& var(uint32_t game_address) {
    return *reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(game_address + kDelta));
}
float& fvar(uint32_t game_address) {
    return *reinterpret_cast<float*>(static_cast<uintptr_t>(game_address + kDelta));
}

// Widths stand at the even places and heights at the odd ones, here and in the two other size
// lists; the loops pick the expected value with i % 2.
const uint32_t kGroup1[6] = {0x01F206A8, 0x01F206AC, 0x01F206B0,
                             0x01F206B4, 0x01F206DC, 0x01F206E0};
const uint32_t kSizes2[6] = {0x0189F580, 0x0189F584, 0x0189F588,
                             0x0189F58C, 0x018CE9A4, 0x018CE9A8};
// Left, top, width and height, in this order.
const uint32_t kViewport[4] = {0x01F206C0, 0x01F206C4, 0x01F206C8, 0x01F206CC};
const uint32_t kSizes3[4] = {0x01F205E8, 0x01F205EC, 0x01F20620, 0x01F20624};

struct SyncTest : ::testing::Test {
    void* image = nullptr;
    void SetUp() override {
        // The sync leaves a program at any other base alone, so without this check the tests would
        // fail with misleading values.
        ASSERT_EQ(reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)), 0x400000u);
        // The address is fixed because the game addresses and the delta are. The call returns null
        // if something already occupies the range, and the test then stops.
        image = VirtualAlloc(reinterpret_cast<void*>(0x41800000), 0x800000,
                             MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        ASSERT_NE(image, nullptr);
        std::memset(image, 0xEE, 0x800000);
        qor_srw_patch_keep_sync_functions(reinterpret_cast<uint64_t>(&menu_anchor),
                                          reinterpret_cast<uint64_t>(&sync_aspect));
        display_double() = DisplayDouble{};
        display_double().active = true;
    }
    void TearDown() override {
        // The next test asks for the same address, so the range has to be given back.
        VirtualFree(image, 0, MEM_RELEASE);
        display_double() = DisplayDouble{};
    }
    float camera_z() const { return *qor_srw_patch_ui_camera_z_slot(); }
};

// Scales are relative to 1280x720, the aspect is height over width, and camera Z is -7 times the
// vertical scale: 1080 / 720 = 1.5 gives -10.5.
TEST_F(SyncTest, SizesTable) {
    struct Case {
        uint32_t w, h;
        uint8_t ultrawide;
        float scale_x, scale_y, aspect;
        // Without ultrawide, the largest centred 16:9 area: 2560x1080 leaves 1920 wide, with (2560
        // - 1920) / 2 = 320 on each side, and 1600x1200 leaves 900 high, with 150 above and below.
        // With ultrawide it is the full size.
        uint32_t viewport[4];
        float camera_z;
        // Width over height, 3440 / 1440 = 2.3888888. The 1920x1440 case shows that the ultrawide
        // switch alone is not enough: that size is narrower than 16:9 and the constant stays.
        float aspect_constant;  // 0: left alone
    };
    const Case cases[] = {
        {1920, 1080, 0, 1.5f, 1.5f, 0.5625f, {0, 0, 1920, 1080}, -10.5f, 0},
        {2560, 1080, 0, 2.0f, 1.5f, 0.421875f, {320, 0, 1920, 1080}, -10.5f, 0},
        {1600, 1200, 0, 1.25f, 1.6666666f, 0.75f, {0, 150, 1600, 900}, -11.666667f, 0},
        {1366, 768, 0, 1.0671875f, 1.0666667f, 0.56222546f, {0, 0, 1366, 768}, -7.4666667f, 0},
        {1280, 720, 0, 1.0f, 1.0f, 0.5625f, {0, 0, 1280, 720}, -7.0f, 0},
        {3440, 1440, 1, 2.6875f, 2.0f, 0.41860464f, {0, 0, 3440, 1440}, -14.0f, 2.3888888f},
        {2560, 1080, 1, 2.0f, 1.5f, 0.421875f, {0, 0, 2560, 1080}, -10.5f, 2.3703704f},
        {1920, 1440, 1, 1.5f, 2.0f, 0.75f, {0, 0, 1920, 1440}, -14.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        // Filled again for each case, so a value left by the case before cannot satisfy a check.
        std::memset(image, 0xEE, 0x800000);
        EventRecorder events;
        qor_srw_patch_guest_display_sync(640, 480, c.w, c.h, 1, c.ultrawide, 0);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(var(kGroup1[i]), i % 2 ? c.h : c.w) << i;
        EXPECT_EQ(var(0x01F206E4), c.w);
        EXPECT_EQ(var(0x01F206E8), c.h);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(var(kSizes2[i]), i % 2 ? c.h : c.w) << i;
        EXPECT_FLOAT_EQ(fvar(0x018DA490), c.scale_x);
        EXPECT_FLOAT_EQ(fvar(0x018DA494), c.scale_y);
        EXPECT_FLOAT_EQ(fvar(0x01F206B8), c.aspect);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(var(kViewport[i]), c.viewport[i]) << i;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(var(kSizes3[i]), i % 2 ? c.h : c.w) << i;
        EXPECT_FLOAT_EQ(camera_z(), c.camera_z);
        float constant;
        std::memcpy(&constant, reinterpret_cast<void*>(uintptr_t{kAspectF}), 4);
        if (c.aspect_constant != 0) {
            EXPECT_FLOAT_EQ(constant, c.aspect_constant);
        } else {
            // Compared as raw bits, to show that not one byte of the fill pattern has changed.
            uint32_t raw;
            std::memcpy(&raw, &constant, 4);
            EXPECT_EQ(raw, 0xEEEEEEEEu) << "no ultrawide constant";
        }
        EXPECT_TRUE(events.all().empty());
    }
}

TEST_F(SyncTest, NothingForAZeroSizeOrWithoutTheDelta) {
    EventRecorder events;
    // A width or height of zero ends the call silently; only the missing delta further down is
    // reported as an error.
    qor_srw_patch_guest_display_sync(640, 480, 0, 1080, 1, 0, 0);
    qor_srw_patch_guest_display_sync(640, 480, 1920, 0, 1, 0, 0);
    EXPECT_EQ(var(kGroup1[0]), 0xEEEEEEEEu);
    EXPECT_TRUE(events.all().empty());

    qor_srw_patch_keep_sync_functions(0, 0);
    qor_srw_patch_guest_display_sync(640, 480, 1920, 1080, 1, 0, 0);
    EXPECT_EQ(var(kGroup1[0]), 0xEEEEEEEEu);
    std::vector<PatchEvent> e = events.named("guest-sync-error");
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].code, 1u);
    EXPECT_EQ(member(e[0], "reason"), "data-delta-unresolved");
}

TEST_F(SyncTest, UnwritableGroupTwoVariableStopsTheLaterGroups) {
    DWORD old;
    // This page holds the last two variables of group 2, at 0x418CE9A4 and 0x418CE9A8. The four
    // before them and the scales after them lie on other pages that stay writable.
    ASSERT_TRUE(VirtualProtect(reinterpret_cast<void*>(0x418CE000), 0x1000, PAGE_READONLY, &old));
    EventRecorder events;
    *qor_srw_patch_ui_camera_z_slot() = 0;
    qor_srw_patch_guest_display_sync(640, 480, 1920, 1080, 1, 0, 0);
    EXPECT_EQ(var(kGroup1[5]), 1080u) << "group 1 is written";
    EXPECT_EQ(var(0x0189F58C), 1080u) << "group 2 up to the unwritable variable";
    // The scales could have been written, so their fill pattern shows that the sync stopped and
    // did not just skip the locked variables.
    EXPECT_EQ(var(0x018DA490), 0xEEEEEEEEu) << "nothing after it";
    EXPECT_EQ(var(kViewport[2]), 0xEEEEEEEEu) << "group 3 is not written";
    EXPECT_FLOAT_EQ(camera_z(), -10.5f) << "the camera Z is written all the same";
    std::vector<PatchEvent> e = events.named("guest-sync-error");
    // One event although two variables are locked: the first failure ends the work on the groups.
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].code, 2u);
    EXPECT_EQ(member(e[0], "reason"), "target-not-writable");
    VirtualProtect(reinterpret_cast<void*>(0x418CE000), 0x1000, PAGE_READWRITE, &old);
}

TEST_F(SyncTest, UltrawideConstantKeepsExecuteAndSkipsUnreadable) {
    DWORD old;
    // Rounds 0x41A85D74 down to its page, 0x41A85000.
    void* page = reinterpret_cast<void*>(uintptr_t{kAspectF} & ~0xFFFull);
    // The page can be read and run but not written, so the sync has to change the protection for
    // its write and put it back afterwards.
    ASSERT_TRUE(VirtualProtect(page, 0x1000, PAGE_EXECUTE_READ, &old));
    qor_srw_patch_guest_display_sync(640, 480, 3440, 1440, 1, 1, 0);
    float constant;
    std::memcpy(&constant, reinterpret_cast<void*>(uintptr_t{kAspectF}), 4);
    EXPECT_FLOAT_EQ(constant, 3440.0f / 1440.0f);
    MEMORY_BASIC_INFORMATION info;
    VirtualQuery(page, &info, sizeof info);
    EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_EXECUTE_READ)) << "protection restored";

    ASSERT_TRUE(VirtualProtect(page, 0x1000, PAGE_NOACCESS, &old));
    qor_srw_patch_guest_display_sync(640, 480, 2560, 1080, 1, 1, 0);
    VirtualQuery(page, &info, sizeof info);
    EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_NOACCESS))
        << "an unreadable constant is skipped";
    // The page must be readable again before the check can copy the value out.
    VirtualProtect(page, 0x1000, PAGE_READWRITE, &old);
    std::memcpy(&constant, reinterpret_cast<void*>(uintptr_t{kAspectF}), 4);
    // Still the value of the first call; the second, for 2560x1080, would have stored about 2.37.
    EXPECT_FLOAT_EQ(constant, 3440.0f / 1440.0f);
}

// Fractional render-target nodes in low memory: +8 kind, +12 width, +16 height, +24 format,
// +32 descriptor, +44 next.
struct Nodes {
    // The list links are 32-bit addresses, so the nodes need memory that such an address can
    // reach. Nodes lie 0x100 apart from the start of the block, descriptors 0x40 apart from
    // 0x8000.
    LowBlock block{0x10000};
    uint32_t node(int i) const { return block.address() + 0x100 * i; }
    uint32_t desc(int i) const { return block.address() + 0x8000 + 0x40 * i; }
    uint32_t& at(uint32_t address) const { return *guest_ptr(address); }
    // Fills one node and, if asked, its descriptor with the same size. A negative next writes the
    // end marker in place of a link.
    void set(int i, uint32_t kind, uint32_t w, uint32_t h, uint32_t format, bool descriptor,
             int next) {
        at(node(i) + 8) = kind;
        at(node(i) + 12) = w;
        at(node(i) + 16) = h;
        at(node(i) + 24) = format;
        at(node(i) + 32) = descriptor ? desc(i) : 0;
        at(node(i) + 44) = next < 0 ? 0xE0E0E0E0u : node(next);
        if (descriptor) {
            // Kinds 0 and 9 hold the width at +12 of the descriptor, the other kinds used here at
            // +8; the height follows four bytes later.
            const uint32_t off = (kind == 0 || kind == 9) ? 12 : 8;
            at(desc(i) + off) = w;
            at(desc(i) + off + 4) = h;
        }
    }
};

TEST_F(SyncTest, ResetResizesTheFractionalTargets) {
    Nodes n;
    const uint32_t end = 0xE0E0E0E0u;
    n.set(0, 0, 960, 540, 21, true, 1);    // half size, descriptor at +12
    n.set(1, 7, 960, 540, 28, false, 2);   // kind 7 of format 28: not fractional
    n.set(2, 1, 120, 67, 21, true, 3);     // a sixteenth, descriptor at +8
    n.set(3, 8, 1000, 540, 21, false, 4);  // no divisor fits
    n.set(4, 9, 480, 270, 21, true, -1);   // a quarter, last before the end marker
    // The first variable holds the head of the list and the second the value that ends it.
    var(0x01F20734) = n.node(0);
    var(0x01F20738) = end;
    display_double().has_previous = true;
    display_double().previous_w = 1920;
    display_double().previous_h = 1080;
    EventRecorder events;
    qor_srw_patch_guest_display_sync(640, 480, 2560, 1440, 1, 0, 1);
    EXPECT_EQ(var(0x01F206E4), 1920u) << "a reset keeps the previous size in force";
    EXPECT_EQ(var(0x01F206E8), 1080u);
    EXPECT_EQ(var(kGroup1[0]), 2560u);
    // The divisor found from the old size is applied to the new one. 120x67 is 1920x1080 over 16,
    // with 67.5 rounded down, and becomes 2560x1440 over 16, which is 160x90. Nodes 1 and 3 keep
    // their sizes.
    const uint32_t want[5][2] = {{1280, 720}, {960, 540}, {160, 90}, {1000, 540}, {640, 360}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(n.at(n.node(i) + 12), want[i][0]) << i;
        EXPECT_EQ(n.at(n.node(i) + 16), want[i][1]) << i;
    }
    EXPECT_EQ(n.at(n.desc(0) + 12), 1280u);
    EXPECT_EQ(n.at(n.desc(0) + 16), 720u);
    EXPECT_EQ(n.at(n.desc(2) + 8), 160u);
    EXPECT_EQ(n.at(n.desc(2) + 12), 90u);
    std::vector<PatchEvent> e = events.named("reset-frac-rt-sync");
    ASSERT_EQ(e.size(), 1u);
    // The code is the number of targets resized: nodes 0, 2 and 4.
    EXPECT_EQ(e[0].code, 3u);
    EXPECT_EQ(member(e[0], "prev_w"), "1920");
    EXPECT_EQ(member(e[0], "target_h"), "1440");
    EXPECT_EQ(member(e[0], "frac_rts_resized"), "3");

    events.clear();
    display_double().previous_w = 2560;
    display_double().previous_h = 1440;
    qor_srw_patch_guest_display_sync(640, 480, 2560, 1440, 1, 0, 1);
    EXPECT_TRUE(events.named("reset-frac-rt-sync").empty()) << "same size: nothing resized";

    // No previous size: the size in force is left alone.
    display_double().has_previous = false;
    // A marker value: the reset must not replace it when there is no previous size to put there.
    var(0x01F206E4) = 7;
    qor_srw_patch_guest_display_sync(640, 480, 2560, 1440, 1, 0, 1);
    EXPECT_EQ(var(0x01F206E4), 7u);
}

TEST_F(SyncTest, CorruptListsEnd) {
    Nodes n;
    // A cycle that does not return to the head: the node limit ends the walk.
    n.set(0, 0, 960, 540, 21, false, 1);
    n.set(1, 0, 480, 270, 21, false, 2);
    n.set(2, 0, 240, 135, 21, false, 1);
    var(0x01F20734) = n.node(0);
    var(0x01F20738) = 0xE0E0E0E0u;
    // Nodes 1 and 2 point at each other, so the walk meets them again and again. The count is
    // still 3, because a node that has its new size is not resized a second time.
    EXPECT_EQ(qor_srw_patch_resize_fractional_targets(kDelta, 1920, 1080, 2560, 1440), 3u);
    EXPECT_EQ(n.at(n.node(2) + 12), 320u);
    // A node pointer into unmapped memory and a head equal to the end marker.
    n.set(0, 0, 960, 540, 21, false, 0);
    // Windows keeps the lowest 64 KB unmapped, so following this link would fault. Node 0 is still
    // resized and counted before the walk ends.
    n.at(n.node(0) + 44) = 0x00001000;
    EXPECT_EQ(qor_srw_patch_resize_fractional_targets(kDelta, 1920, 1080, 2560, 1440), 1u);
    // The head equals the end marker, which is an empty list: nothing is visited and the count is
    // 0.
    var(0x01F20734) = 0xE0E0E0E0u;
    EXPECT_EQ(qor_srw_patch_resize_fractional_targets(kDelta, 1920, 1080, 2560, 1440), 0u);
    EXPECT_EQ(qor_srw_patch_resize_fractional_targets(kDelta, 0, 1080, 2560, 1440), 0u);
}

}  // namespace
