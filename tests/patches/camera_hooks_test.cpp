// The camera hooks on four synthetic translated functions and a synthetic camera image: the
// installer, each hooked function entered through the call gate, the bodies and mouse look.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "camera_image.h"
#include "core/guest_abi.h"
#include "guest_memory.h"
#include "json_check.h"
#include "patches/camera_hooks.h"
#include "patches/code_patcher.h"
#include "patches/patch_events.h"

extern "C" {
// The signatures carry no meaning in C++: these symbols serve only for taking addresses. Where the
// tests run them, guest_call_camera enters them with ECX and one argument set for the guest.
void camera_fn_00db9880();
void camera_fn_00dd0e40();
void camera_fn_00dcee20();
void camera_fn_00da0e40();
void guest_call_camera();
}

namespace {

using namespace camera_test;

// The order is a contract with the installer: entry i goes to stub slot kQorCameraFirstStubSlot +
// i. It is not the hook type order: the entries count as types 0, 2, 3 and 1.
void (*const kFunctions[4])() = {&camera_fn_00db9880, &camera_fn_00dd0e40, &camera_fn_00dcee20,
                                 &camera_fn_00da0e40};

// Gives the installer its targets in kFunctions order, so a result for index i can be checked
// against kFunctions[i].
std::vector<uint64_t> fixture_addresses() {
    std::vector<uint64_t> a;
    for (auto* f : kFunctions) a.push_back(reinterpret_cast<uint64_t>(f));
    return a;
}

// Copies the first n bytes of a function so that a test can compare them before and after an
// install. The default of 16 takes in offset 12, the byte that the mismatch test changes.
std::vector<uint8_t> code_bytes(void (*f)(), size_t n = 16) {
    std::vector<uint8_t> b(n);
    std::memcpy(b.data(), reinterpret_cast<const void*>(f), n);
    return b;
}

// FF 25 is an x86-64 jump through an address held in memory. Only the opcode is checked, not where
// the jump leads, so this tells hooked from unhooked and no more.
bool starts_with_jump(void (*f)()) {
    const auto* p = reinterpret_cast<const uint8_t*>(f);
    return p[0] == 0xFF && p[1] == 0x25;
}

// Nothing here takes the hooks out again, so the tests that expect unhooked functions need a
// process in which no earlier test has installed them. The count starts at 99 to show that the
// installer really writes it.
TEST(CameraHookInstaller, AllFourThenAgain) {
    const std::vector<uint64_t> a = fixture_addresses();
    uint32_t count = 99;
    EXPECT_TRUE(qor_srw_camera_install_hooks(a.data(), kDelta, &count));
    EXPECT_EQ(count, 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(starts_with_jump(kFunctions[i])) << i;
        EXPECT_NE(qor_srw_hook_stub_slots[kQorCameraFirstStubSlot + i], 0u) << i;
    }
    // The camera shares the slot array with the menu, whose cells come first. A wrong base index
    // would show up here as a nonzero menu cell.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(qor_srw_hook_stub_slots[i], 0u) << "menu cell " << i;
    // Guest addresses are 32 bits wide, so a trampoline that the guest is to reach has to lie
    // below 4 GiB.
    for (auto* t : {&qor_srw_guest_trampoline_h_00db9880, &qor_srw_guest_trampoline_h_00dd0e40,
                    &qor_srw_guest_trampoline_h_00dcee20, &qor_srw_guest_trampoline_h_00da0e40}) {
        EXPECT_LT(reinterpret_cast<uint64_t>(t), 0xFFFFFFFFull);
    }
    count = 0;
    // With the hooks in place the addresses are not needed, so null is accepted and the full count
    // of 4 is reported again instead of 0.
    EXPECT_TRUE(qor_srw_camera_install_hooks(nullptr, kDelta, &count)) << "already installed";
    EXPECT_EQ(count, 4u);
}

TEST(CameraHookInstaller, OneMismatchLeavesThatTargetAlone) {
    // The third function's prologue differs in one byte.
    const uint8_t changed = 0x90;
    // The write goes through the patcher because code pages are normally not writable. It must
    // come before the copy into 'before', so that the later comparison shows whether the installer
    // touched the mismatched function.
    ASSERT_TRUE(qor_srw_patch_write_code_bytes(
        reinterpret_cast<uint8_t*>(reinterpret_cast<void*>(&camera_fn_00dcee20)) + 12, &changed,
        1));
    const std::vector<uint8_t> before = code_bytes(&camera_fn_00dcee20);
    const std::vector<uint64_t> a = fixture_addresses();
    uint32_t count = 99;
    EXPECT_FALSE(qor_srw_camera_install_hooks(a.data(), kDelta, &count));
    // One bad target does not stop the others: 4 targets less 1 mismatch gives 3, although the
    // call as a whole returns false. Index 2 is the changed function, so its stub slot must stay 0
    // while its neighbours are hooked.
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(code_bytes(&camera_fn_00dcee20), before);
    EXPECT_EQ(qor_srw_hook_stub_slots[kQorCameraFirstStubSlot + 2], 0u);
    EXPECT_TRUE(starts_with_jump(&camera_fn_00db9880));
    EXPECT_TRUE(starts_with_jump(&camera_fn_00da0e40));
    // Not installed as a whole, so a second call tries again (and finds the same).
    EXPECT_FALSE(qor_srw_camera_install_hooks(a.data(), kDelta, &count));
    EXPECT_EQ(count, 0u) << "the installed three no longer match their patterns";

    // Each installed hook works alone.
    CameraImage image;
    ASSERT_TRUE(image.ok());
    image.all_pass();
    image.f32(image.camera + 0x788) = 5.0f;
    // The body is called directly, not through the hooked function. It acts on the camera even
    // though the installer returned false, so a partial install still enables the bodies.
    qor_srw_camera_hook_00dd0e40(image.camera);
    EXPECT_EQ(image.f32(image.camera + 0x788), 0.0f);
}

TEST(CameraHookInstaller, NothingToInstall) {
    const uint64_t none[4] = {0, 0, 0, 0};
    uint32_t count = 99;
    EXPECT_FALSE(qor_srw_camera_install_hooks(none, kDelta, &count));
    EXPECT_EQ(count, 0u);
    // Unlike 0, the address 0x10 looks like a real target, but Windows keeps the lowest 64 KiB
    // unmapped. The installer has to find that out without faulting and count nothing.
    uint64_t unmapped[4];
    for (uint64_t& u : unmapped) u = 0x10;
    EXPECT_FALSE(qor_srw_camera_install_hooks(unmapped, kDelta, &count));
    EXPECT_EQ(count, 0u);
}

// The expected values lie on two straight lines that meet at the neutral step 5. Below it a step
// is worth 0.12, so step 1 gives 1 - 4 * 0.12 = 0.52; above it a step is worth 0.25, so step 10
// gives 1 + 5 * 0.25 = 2.25.
TEST(CameraSensitivity, Factor) {
    const struct {
        int32_t step;
        float factor;
    } cases[] = {{1, 0.52f}, {2, 0.64f}, {4, 0.88f}, {5, 1.0f}, {6, 1.25f}, {10, 2.25f}};
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(qor_srw_camera_sensitivity_factor(c.step), c.factor) << c.step;
    }
}

// Calls the hook bodies as plain functions on the camera image, without guest code. The clock and
// the event sink are process-wide, so SetUp replaces them and TearDown sets both back to null.
class CameraBodies : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m.ok());
        m.all_pass();
        qor_srw_camera_set_clock(&fake_now);
        qor_srw_camera_reset_diag();
        qor_srw_patch_set_event_sink(&drop_events);
        g_now = 100000;
    }
    void TearDown() override {
        qor_srw_camera_set_clock(nullptr);
        qor_srw_patch_set_event_sink(nullptr);
    }
    // Swallows each event and reports success. It is static because the sink is a plain function
    // pointer and cannot carry a fixture instance.
    static bool drop_events(const char*, const char*, uint32_t, const char*) noexcept {
        return true;
    }
    // Enables the bodies without hooking anything.
    static void enable() {
        // With four zero addresses the installer hooks nothing and returns false, yet it still
        // takes the delta by which the bodies find the game globals and turns them on. That is why
        // the result and the count are ignored.
        const uint64_t none[4] = {0, 0, 0, 0};
        uint32_t count = 0;
        qor_srw_camera_install_hooks(none, kDelta, &count);
    }
    // Queues motion for the next body. The jump of 1000 ms is also long enough to count as a pause
    // for mouse look, so tests that expect the view to turn advance the clock by 16 ms and add the
    // delta themselves.
    void motion(int32_t dx, int32_t dy) {
        g_now = g_now + 1000;  // past DirectInput's priority and any pad
        qor_srw_mouse_add_dinput_delta(dx, dy);
    }
    uint32_t counter(QorSRWMouseCounter c) { return qor_srw_mouse_diag_snapshot().counters[c]; }
    CameraImage m;
};

TEST_F(CameraBodies, NotEnabledOrCameraZeroCountsNoDelta) {
    struct Body {
        void (*fn)(uint32_t);
        QorSRWMouseCounter counter;
        // Tells which gate the body uses. A full-gate body records its reason in last_full_reason
        // and discards pending motion when the gate is closed; a basic-gate body records
        // last_basic_reason and leaves the motion for others.
        bool full;
    };
    const Body bodies[] = {{&qor_srw_camera_hook_00db9880, kQorMouseHookType0, true},
                           {&qor_srw_camera_hook_00dd0e40, kQorMouseHookType2, false},
                           {&qor_srw_camera_hook_00dcee20, kQorMouseHookType3, false},
                           {&qor_srw_camera_mouse_look_hook, kQorMouseHookType1, true}};
    // Pass 0 has a good camera but bodies that are off, pass 1 has enabled bodies but camera 0, so
    // each pass has a single cause for reason 20. The order matters, since nothing here turns the
    // bodies off again.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) enable();
        for (const Body& b : bodies) {
            // Besides the image this resets the mouse state with its counters. Without it the
            // second pass would read 2 where 1 is expected.
            m.all_pass();
            m.f32(m.camera + 0x788) = 5.0f;
            m.f32(m.camera + 0x780) = 5.0f;
            motion(9, 9);
            b.fn(pass == 0 ? m.camera : 0);
            const QorSRWMouseDiagSnapshot s = qor_srw_mouse_diag_snapshot();
            EXPECT_EQ(s.counters[b.counter], 1u) << pass;
            EXPECT_EQ(b.full ? s.last_full_reason : s.last_basic_reason, 20u) << pass;
            EXPECT_EQ(qor_srw_mouse_delta_pending(), !b.full)
                << pass << ": full-gate bodies drop motion";
            EXPECT_EQ(m.f32(m.camera + 0x788), 5.0f) << "the game is left untouched";
            EXPECT_EQ(m.f32(m.camera + 0x780), 5.0f);
        }
    }
}

TEST_F(CameraBodies, TypeZeroClearsCorrections) {
    enable();
    // Fills the nine words from +0x774 to +0x794 with the bits of 1.0f, so that any cleared word
    // stands out. The 7 at +0x8EC differs from both 0 and the 1 that the body writes there.
    const auto fill = [&] {
        for (uint32_t off = 0x774; off <= 0x794; off += 4) m.at(m.camera + off) = 0x3F800000;
        m.at(m.camera + 0x8EC) = 7;
    };
    // Gate OK without motion: only +0x780 and +0x784.
    fill();
    qor_srw_camera_hook_00db9880(m.camera);
    EXPECT_EQ(m.at(m.camera + 0x780), 0u);
    EXPECT_EQ(m.at(m.camera + 0x784), 0u);
    EXPECT_EQ(m.at(m.camera + 0x774), 0x3F800000u);
    EXPECT_EQ(m.at(m.camera + 0x778), 0x3F800000u);
    EXPECT_EQ(m.at(m.camera + 0x8EC), 7u);
    // With motion pending: the reset request and +0x778, +0x77C too, and the mouse takes over.
    fill();
    motion(3, 0);
    qor_srw_camera_hook_00db9880(m.camera);
    EXPECT_EQ(m.at(m.camera + 0x774), 0u);
    EXPECT_EQ(m.at(m.camera + 0x778), 0u);
    EXPECT_EQ(m.at(m.camera + 0x77C), 0u);
    EXPECT_EQ(m.at(m.camera + 0x8EC), 1u);
    EXPECT_EQ(m.at(m.camera + 0x788), 0x3F800000u) << "not this body's";
    EXPECT_TRUE(qor_srw_mouse_delta_pending()) << "the motion stays for mouse look";
    // A closed gate writes nothing and drops the motion.
    fill();
    *global(kQorCameraGameMode) = 3;
    // No new motion is queued here: the delta left pending by the previous call is the one that
    // the closed gate must drop. Mode 3 instead of the 2 set by all_pass gives reason 12.
    qor_srw_camera_hook_00db9880(m.camera);
    EXPECT_EQ(m.at(m.camera + 0x780), 0x3F800000u);
    EXPECT_FALSE(qor_srw_mouse_delta_pending());
    EXPECT_EQ(qor_srw_mouse_diag_snapshot().last_full_reason, 12u);
    // All three calls count, the one with the closed gate included: the counter tells how often
    // the body was entered, not how often it changed the camera.
    EXPECT_EQ(counter(kQorMouseHookType0), 3u);
}

TEST_F(CameraBodies, BasicBodiesClearTheirTerms) {
    enable();
    struct Row {
        void (*fn)(uint32_t);
        QorSRWMouseCounter counter;
        // Written to +0x774, the reset request. While it is nonzero the basic gate answers with
        // reason 19 and the body leaves +0x788 and +0x78C as they are.
        uint32_t reset;
        bool zeroed;
    };
    const Row rows[] = {{&qor_srw_camera_hook_00dd0e40, kQorMouseHookType2, 0, true},
                        {&qor_srw_camera_hook_00dcee20, kQorMouseHookType3, 0, true},
                        {&qor_srw_camera_hook_00dd0e40, kQorMouseHookType2, 1, false},
                        {&qor_srw_camera_hook_00dcee20, kQorMouseHookType3, 1, false}};
    for (const Row& r : rows) {
        m.all_pass();
        m.at(m.camera + 0x774) = r.reset;
        m.f32(m.camera + 0x788) = 2.0f;
        m.f32(m.camera + 0x78C) = 3.0f;
        m.f32(m.camera + 0x780) = 4.0f;
        r.fn(m.camera);
        EXPECT_EQ(m.f32(m.camera + 0x788), r.zeroed ? 0.0f : 2.0f) << r.reset;
        EXPECT_EQ(m.f32(m.camera + 0x78C), r.zeroed ? 0.0f : 3.0f) << r.reset;
        // The term at +0x780 belongs to the type 0 body, so it keeps its value in all four rows.
        EXPECT_EQ(m.f32(m.camera + 0x780), 4.0f);
        const QorSRWMouseDiagSnapshot s = qor_srw_mouse_diag_snapshot();
        EXPECT_EQ(s.counters[r.counter], 1u);
        EXPECT_EQ(s.counters[kQorMouseCameraZeroed], r.zeroed ? 1u : 0u);
        EXPECT_EQ(s.last_basic_reason, r.zeroed ? 0u : 19u);
    }
}

TEST_F(CameraBodies, MouseLookTable) {
    enable();
    // A marker inside the table only: it is not written to the game's memory but selects the
    // branch that takes the page away.
    constexpr uint32_t kUnreadable = 0xDEADDEAD;
    struct Row {
        const char* name;
        int32_t dx, dy;
        float yaw, pitch;
        float want_yaw, want_pitch;
        uint32_t step_h = 5, step_v = 5;
        uint32_t flags = 0;
        float sensitivity = 1.0f;
        // Both default to 0, and equal limits are not used as a range. Rows that leave them out
        // are therefore held to the fallback of -1.25 to 1.25.
        float min = 0.0f, max = 0.0f;  // +0x7B0, +0x7A0
    };
    std::vector<Row> rows = {
        {"dx 100", 100, 0, 0.0f, 0.0f, -0.22f, 0.0f},
        {"yaw past pi wraps", -100, 0, 2.98f, 0.0f, -3.0831853f, 0.0f},
        {"yaw past -pi wraps", 100, 0, -3.0f, 0.0f, 3.0631853f, 0.0f},
        {"yaw sign bit", 100, 0, 0.5f, 0.0f, 0.72f, 0.0f, 5, 5, 0x00400000},
        {"pitch up", 0, 100, 0.0f, 0.1f, 0.0f, 0.32f},
        {"pitch invert bit", 0, 100, 0.0f, 0.1f, 0.0f, -0.12f, 5, 5, 0x00800000},
        {"default limit", 0, 100, 0.0f, 1.2f, 0.0f, 1.25f},
        {"default lower limit", 0, -100, 0.0f, -1.2f, 0.0f, -1.25f},
        {"game limits", 0, 100, 0.0f, 0.7f, 0.0f, 0.8f, 5, 5, 0, 1.0f, -0.5f, 0.8f},
        {"game lower limit", 0, -100, 0.0f, -0.4f, 0.0f, -0.5f, 5, 5, 0, 1.0f, -0.5f, 0.8f},
        {"min = max falls back", 0, 100, 0.0f, 1.2f, 0.0f, 1.25f, 5, 5, 0, 1.0f, 1.0f, 1.0f},
        {"NaN limit falls back", 0, 100, 0.0f, 1.2f, 0.0f, 1.25f, 5, 5, 0, 1.0f, NAN, 2.0f},
        {"sensitivity 2", 100, 0, 0.0f, 0.0f, -0.44f, 0.0f, 5, 5, 0, 2.0f},
        {"step 0 is 5", 100, 0, 0.0f, 0.0f, -0.22f, 0.0f, 0, 5},
        {"step 1", 100, 0, 0.0f, 0.0f, -0.1144f, 0.0f, 1, 5},
        {"step 10", 100, 0, 0.0f, 0.0f, -0.495f, 0.0f, 10, 5},
        {"step 11 is 10", 100, 0, 0.0f, 0.0f, -0.495f, 0.0f, 11, 5},
        {"step 0xFFFFFFFF is 10", 100, 0, 0.0f, 0.0f, -0.495f, 0.0f, 0xFFFFFFFF, 5},
        {"vertical step 10", 0, 100, 0.0f, 0.0f, 0.0f, 0.495f, 5, 10},
        {"unreadable steps are 5", 100, 100, 0.0f, 0.0f, -0.22f, 0.22f, kUnreadable, kUnreadable},
        {"motion clamped to 4000", 10000, 0, 0.0f, 0.0f, -2.288f, 0.0f, 1, 5, 0, 0.5f},
        {"NaN yaw left alone", 100, 100, NAN, 0.0f, NAN, 0.22f},
        {"infinite pitch left alone", 100, 100, 0.0f, INFINITY, -0.22f, INFINITY},
    };
    for (const Row& r : rows) {
        m.all_pass();
        // Has to follow all_pass, which puts the default settings back and would undo the row's
        // sensitivity.
        qor_srw_camera_set_input_settings({1, r.sensitivity, 1, 0x77});
        if (r.step_h == kUnreadable) {
            // Decommits the page, so a plain read of the step would fault and the hook has to fall
            // back to step 5. This comes after all_pass, which clears all the globals and commits
            // the page again for the next row.
            m.drop_global_page(kQorCameraGameHorizontalStep);
        } else {
            *global(kQorCameraGameHorizontalStep) = r.step_h;
            *global(kQorCameraGameVerticalStep) = r.step_v;
        }
        *global(kQorCameraGameFlagsA094) = r.flags;
        m.f32(m.camera + 0x364) = r.yaw;
        m.f32(m.camera + 0x360) = r.pitch;
        m.f32(m.camera + 0x7B0) = r.min;
        m.f32(m.camera + 0x7A0) = r.max;
        // Nonzero on purpose, so that the zeros checked at the end prove that mouse look cleared
        // both terms.
        m.f32(m.camera + 0x790) = 9.0f;
        m.f32(m.camera + 0x794) = 9.0f;
        // Arm after a pause, then one frame 16 ms later with the motion.
        g_now = g_now + 10000;
        // The gap of 10000 ms makes this call re-arm without moving the view, whatever the
        // previous row left behind. Each row thus ends with one re-arm and one applied motion.
        qor_srw_camera_mouse_look_hook(m.camera);
        g_now = g_now + 16;
        qor_srw_mouse_add_dinput_delta(r.dx, r.dy);
        qor_srw_camera_mouse_look_hook(m.camera);
        const float yaw = m.f32(m.camera + 0x364);
        const float pitch = m.f32(m.camera + 0x360);
        // NaN is unequal to itself, and the difference of two infinities is NaN, so neither value
        // can go through EXPECT_NEAR. These rows also show that a bad value on one axis does not
        // stop the other axis from moving.
        if (std::isnan(r.want_yaw)) {
            EXPECT_TRUE(std::isnan(yaw)) << r.name;
        } else {
            EXPECT_NEAR(yaw, r.want_yaw, 2e-6) << r.name;
        }
        if (std::isinf(r.want_pitch)) {
            EXPECT_EQ(pitch, r.want_pitch) << r.name;
        } else {
            EXPECT_NEAR(pitch, r.want_pitch, 2e-6) << r.name;
        }
        EXPECT_EQ(m.f32(m.camera + 0x790), 0.0f) << r.name;
        EXPECT_EQ(m.f32(m.camera + 0x794), 0.0f) << r.name;
        EXPECT_EQ(counter(kQorMouseLookApplied), 1u) << r.name;
        EXPECT_EQ(counter(kQorMouseLookRearmed), 1u) << r.name;
    }
}

TEST_F(CameraBodies, MouseLookReArmsAfterAPause) {
    enable();
    m.f32(m.camera + 0x364) = 1.0f;
    struct Step {
        // Milliseconds since the previous run of the hook. The table puts the limit between a
        // frame and a pause above 150 and at or below 200.
        uint64_t gap;
        int32_t dx;
        bool moved;
        const char* why;
    };
    const Step steps[] = {
        {0, 100, false, "first run arms only"},
        {16, 100, true, "next frame moves"},
        {150, 100, true, "150 ms is still a frame"},
        {200, 100, false, "200 ms is a pause: motion of the gap dropped"},
        {16, 0, false, "no motion"},
        {16, 100, true, "moving again"},
    };
    uint32_t applied = 0, rearmed = 0;
    for (const Step& s : steps) {
        g_now = g_now + s.gap;
        if (s.dx != 0) qor_srw_mouse_add_dinput_delta(s.dx, 0);
        const float before = m.f32(m.camera + 0x364);
        qor_srw_camera_mouse_look_hook(m.camera);
        const float after = m.f32(m.camera + 0x364);
        EXPECT_EQ(after != before, s.moved) << s.why;
        if (s.moved) {
            // Only this step's 100 counts may show, giving 0.22. If the motion from the 200 ms
            // pause were kept, the last step would turn by more.
            EXPECT_NEAR(after, before - 0.22f, 2e-6) << s.why;
        }
        applied += s.moved ? 1 : 0;
        // Holds for the runs that do not move the view as well: arming uses up the pending motion,
        // so it cannot cause a jump on the next frame.
        EXPECT_FALSE(qor_srw_mouse_delta_pending()) << s.why;
    }
    rearmed = counter(kQorMouseLookRearmed);
    EXPECT_EQ(counter(kQorMouseLookApplied), applied);
    // The two re-arms are the first run and the one after 200 ms. The type 1 counter still reaches
    // 6, since it counts each run.
    EXPECT_EQ(rearmed, 2u);
    EXPECT_EQ(counter(kQorMouseHookType1), 6u);

    // A closed gate drops the motion and leaves the camera.
    *global(kQorCameraGameFlagsA070) = 0x80;
    // A gap of 16 ms is an ordinary frame, so the closed gate is the only thing that can keep the
    // view from turning here.
    g_now = g_now + 16;
    qor_srw_mouse_add_dinput_delta(100, 0);
    const float before = m.f32(m.camera + 0x364);
    qor_srw_camera_mouse_look_hook(m.camera);
    EXPECT_EQ(m.f32(m.camera + 0x364), before);
    EXPECT_FALSE(qor_srw_mouse_delta_pending());
    EXPECT_EQ(qor_srw_mouse_diag_snapshot().last_full_reason, 14u);
}

// Each hooked function entered through the call gate: the body acts on the camera and the
// guest sees the function's EAX with EBX, ESI, EDI, EBP and ESP kept.
TEST(CameraHookedCalls, ThroughTheCallGate) {
    CameraImage m;
    ASSERT_TRUE(m.ok());
    m.all_pass();
    qor_srw_camera_set_clock(&fake_now);
    g_now = 500000;
    const std::vector<uint64_t> a = fixture_addresses();
    uint32_t count = 0;
    ASSERT_TRUE(qor_srw_camera_install_hooks(a.data(), kDelta, &count));
    GuestEnvironment env;
    ASSERT_TRUE(env.ok());

    // Passes the target, its ECX and its stack argument as the three arguments of
    // guest_call_camera, which is the code that the gate really enters. The local array has to
    // live until the invoke returns, because the call structure only points to it.
    const auto call = [&](void (*fn)(), uint32_t ecx, uint32_t arg) {
        const uint32_t args[3] = {guest_address_of(fn), ecx, arg};
        QorSRWGuestCall c;
        c.code = guest_address_of(&guest_call_camera);
        c.frame = env.frame();
        c.fs_base = env.fs_base();
        c.args = args;
        c.arg_count = 3;
        c.check_values = true;
        return qor_srw_guest_invoke(c);
    };
    const uint32_t other = 0x1234;  // the value each function gets where the camera is not

    m.f32(m.camera + 0x780) = 1.0f;
    QorSRWGuestCallResult r = call(&camera_fn_00db9880, m.camera, other);
    EXPECT_EQ(r.status, QorSRWGuestCallStatus::ok);
    // The function's own result shows that it still ran after the hook body, instead of being
    // replaced by it.
    EXPECT_EQ(r.regs.eax, 0x0DB98800u);
    EXPECT_EQ(m.f32(m.camera + 0x780), 0.0f) << "the body got ECX";

    m.f32(m.camera + 0x788) = 1.0f;
    r = call(&camera_fn_00dd0e40, other, m.camera);
    EXPECT_EQ(r.status, QorSRWGuestCallStatus::ok);
    EXPECT_EQ(r.regs.eax, 0x0DD0E400u);
    EXPECT_EQ(m.f32(m.camera + 0x788), 0.0f) << "the body got argument 1";

    m.f32(m.camera + 0x78C) = 1.0f;
    r = call(&camera_fn_00dcee20, other, m.camera);
    EXPECT_EQ(r.status, QorSRWGuestCallStatus::ok);
    // The result depends on the argument, so it proves that the hook passed it on unchanged. With
    // the camera at 0x30000000 the expected value is 0x3DCEE200.
    EXPECT_EQ(r.regs.eax, m.camera ^ 0x0DCEE200u) << "the function saw its argument";
    EXPECT_EQ(m.f32(m.camera + 0x78C), 0.0f);

    m.f32(m.camera + 0x364) = 0.0f;
    r = call(&camera_fn_00da0e40, m.camera, other);  // arms
    EXPECT_EQ(r.status, QorSRWGuestCallStatus::ok);
    EXPECT_EQ(r.regs.eax, m.camera ^ 0x0DA0E400u) << "the function saw ECX";
    // The first call only armed mouse look. One frame later, 100 counts must turn the yaw by
    // -0.22, now by way of the hooked function.
    g_now = g_now + 16;
    qor_srw_mouse_add_dinput_delta(100, 0);
    r = call(&camera_fn_00da0e40, m.camera, other);
    EXPECT_EQ(r.status, QorSRWGuestCallStatus::ok);
    EXPECT_NEAR(m.f32(m.camera + 0x364), -0.22f, 2e-6);

    const QorSRWMouseDiagSnapshot s = qor_srw_mouse_diag_snapshot();
    EXPECT_EQ(s.counters[kQorMouseHookType0], 1u);
    EXPECT_EQ(s.counters[kQorMouseHookType1], 2u);
    EXPECT_EQ(s.counters[kQorMouseHookType2], 1u);
    EXPECT_EQ(s.counters[kQorMouseHookType3], 1u);
    qor_srw_camera_set_clock(nullptr);
}

// The start-up step: the data delta from the anchor, then the hooks, then one event.
std::vector<std::string> g_installed_events;
// The sink is a plain function pointer without a context argument, so what it records goes into
// globals. The event list is not emptied between tests, and the checks for exactly one entry rely
// on a process where only one start-up has run.
uint32_t g_installed_code = 0;
bool record_installed(const char* category, const char* event, uint32_t code,
                      const char* detail) noexcept {
    // Other events are accepted but not stored, so the tests can count the installed event alone.
    // A null detail is kept as an empty string.
    if (std::string(category) == "camera" && std::string(event) == "hooks-installed") {
        g_installed_events.push_back(detail ? detail : "");
        g_installed_code = code;
    }
    return true;
}

// `mov [A+8], eax; mov [A], eax` with A the anchor global at the test's data delta.
struct Anchor {
    uint8_t* code = nullptr;
    // With store_pair false the first store goes to A+12 instead of A+8. Both instructions stay
    // valid, but they no longer form the pair that the delta is taken from.
    explicit Anchor(bool store_pair) {
        code = static_cast<uint8_t*>(
            VirtualAlloc(nullptr, kPage, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
        std::memset(code, 0xC3, kPage);
        // The address the guest code would use. Taking kQorSRWDeltaAnchorGlobal away from it gives
        // back kDelta, the value that the start-up step has to find.
        const uint32_t low = static_cast<uint32_t>(kDelta + kQorSRWDeltaAnchorGlobal);
        const uint32_t high = store_pair ? low + 8 : low + 12;
        // 89 04 25 stores EAX at an absolute address held in the next 4 bytes, so each store takes
        // 7 bytes and the second begins at offset 7. The address is sign-extended, so it has to
        // lie below 2 GiB, as it does with this delta.
        const uint8_t op[3] = {0x89, 0x04, 0x25};
        std::memcpy(code, op, 3);
        std::memcpy(code + 3, &high, 4);
        std::memcpy(code + 7, op, 3);
        std::memcpy(code + 10, &low, 4);
    }
    ~Anchor() { VirtualFree(code, 0, MEM_RELEASE); }
    uint64_t address() const { return reinterpret_cast<uint64_t>(code); }
};

TEST(CameraStartup, DeltaFoundAllFourHooked) {
    CameraImage m;
    ASSERT_TRUE(m.ok());
    m.all_pass();
    // Sensitivity and free camera differ from the defaults, so the event text shows that it
    // reports the settings in force. The 0x77 appears there in decimal as 119.
    qor_srw_camera_set_input_settings({1, 2.5f, 0, 0x77});
    qor_srw_patch_set_event_sink(&record_installed);
    Anchor anchor(true);
    const std::vector<uint64_t> a = fixture_addresses();
    qor_srw_camera_startup_hooks(anchor.address(), a.data());
    qor_srw_patch_set_event_sink(nullptr);
    ASSERT_EQ(g_installed_events.size(), 1u);
    EXPECT_EQ(g_installed_code, 4u);
    EXPECT_EQ(g_installed_events[0],
              "{\"ok\":true,\"installed\":4,\"total\":4,\"delta_ok\":true,\"raw_input\":true,"
              "\"free_camera\":false,\"sensitivity\":2.500,\"toggle_vk\":119}");
    EXPECT_TRUE(is_valid_json(g_installed_events[0]));
    for (auto* f : kFunctions) EXPECT_TRUE(starts_with_jump(f));

    // The bodies use the delta found: a closed gate by the game's mode word at that delta.
    *global(kQorCameraGameMode) = 3;
    // The test writes mode 3 at kDelta plus the game address. Reason 12 can therefore only come
    // from a body that reads the word through the same delta.
    qor_srw_camera_hook_00db9880(m.camera);
    EXPECT_EQ(qor_srw_mouse_diag_snapshot().last_full_reason, 12u);
}

TEST(CameraStartup, AnchorWithoutStorePairInstallsNothing) {
    CameraImage m;
    ASSERT_TRUE(m.ok());
    m.all_pass();
    qor_srw_patch_set_event_sink(&record_installed);
    Anchor anchor(false);
    const std::vector<uint64_t> a = fixture_addresses();
    const std::vector<uint8_t> before = code_bytes(&camera_fn_00db9880);
    qor_srw_camera_startup_hooks(anchor.address(), a.data());
    qor_srw_patch_set_event_sink(nullptr);
    ASSERT_EQ(g_installed_events.size(), 1u);
    // A failed start-up still sends its one event; the code is the number of hooks installed, here
    // 0. The detail text shows the default settings from all_pass.
    EXPECT_EQ(g_installed_code, 0u);
    EXPECT_EQ(g_installed_events[0],
              "{\"ok\":false,\"installed\":0,\"total\":4,\"delta_ok\":false,\"raw_input\":true,"
              "\"free_camera\":true,\"sensitivity\":1.000,\"toggle_vk\":119}");
    EXPECT_EQ(code_bytes(&camera_fn_00db9880), before);
    for (auto* f : kFunctions) EXPECT_FALSE(starts_with_jump(f));
    // Without an installer call the bodies stay off.
    m.f32(m.camera + 0x788) = 1.0f;
    qor_srw_camera_hook_00dd0e40(m.camera);
    EXPECT_EQ(m.f32(m.camera + 0x788), 1.0f);
    // Reason 20 is the same answer that the bodies give before enable() in the fixture tests:
    // without a delta the start-up step must not turn them on.
    EXPECT_EQ(qor_srw_mouse_diag_snapshot().last_basic_reason, 20u);
}

}  // namespace
