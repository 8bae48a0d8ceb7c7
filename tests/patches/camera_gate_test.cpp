// The camera gates on a synthetic camera image and game globals at a fixed data delta, the
// counting of hook results and the rate-limited camera/diag events.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "camera_image.h"
#include "guest_memory.h"
#include "json_check.h"
#include "patches/camera_gate.h"
#include "patches/camera_input.h"
#include "patches/camera_settings.h"
#include "patches/patch_events.h"

namespace {

using namespace camera_test;

// Fixture for the gate tests. SetUp stops a test whose image failed to map, since later accesses
// through m.at() would have nothing to hit, and leaves the image in the state where both gates
// return 0.
class CameraGate : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(image.ok());
        qor_srw_camera_set_clock(&fake_now);
        g_now = 100000;
        image.all_pass();
    }
    // Drops the fake clock so that later tests don't run on a frozen g_now.
    void TearDown() override { qor_srw_camera_set_clock(nullptr); }
    CameraImage image;
};

// Starts each row from the passing image, applies one edit and runs both gates on the result, so a
// non-zero code can be blamed on that edit alone.
TEST_F(CameraGate, OneFieldOrTwoFlippedPerRow) {
    CameraImage& m = image;
    using Edit = std::function<void()>;
    struct Row {
        const char* name;
        Edit edit;
        // Expected return codes of the two gates: 0 passes, other values are indices into the
        // names checked in CameraReasons, so 7 is LOCK_DC5344. A zero camera address gives 4, the
        // failed snapshot read, and not 5.
        uint32_t full, basic;
        // Picks the address given to the gates: 0 passes a null camera, 2 the no-access address, 3
        // the guard page.
        uint32_t camera_override = 1;  // 1: the image's camera
    };
    // Returns a closure instead of writing at once, because the write has to come after all_pass()
    // in the loop. The address is computed while the table is built, so the image must keep its
    // addresses from row to row.
    const auto set = [&m](uint32_t address, uint32_t value) {
        return [&m, address, value] { m.at(address) = value; };
    };
    const auto set_global = [](uint32_t game_address, uint32_t value) {
        return [game_address, value] { *global(game_address) = value; };
    };
    // Varies only the two switches, mouse look for the full gate and free camera for the basic
    // one. Switching one off leaves the other gate at 0.
    const auto settings = [](uint8_t look, uint8_t free) {
        return [look, free] { qor_srw_camera_set_input_settings({look, 1.0f, free, 0x77}); };
    };
    // Several rows pin down the exact comparison. The state at sub + 0x64 passes as 0x15 or 0x27,
    // but 0 and 0x99 give 6. A blend of -0.0 or -1.0 passes, while 0.5, infinity and NaN give 11,
    // so the test must not let NaN through. The A060 value ~0x40001080 sets the bits outside the
    // mask and passes.
    const Row rows[] = {
        {"all pass", [] {}, 0, 0},
        {"mouse look off", settings(0, 1), 1, 0},
        {"free camera off", settings(1, 0), 0, 1},
        {"pad active", [] { qor_srw_mouse_note_pad_activity(); }, 2, 0},
        {"keyboard/mouse mode 0",
         [] { *reinterpret_cast<uint8_t*>(global(kQorCameraGameKbmMode)) = 0; }, 3, 0},
        {"keyboard/mouse mode page gone", [&m] { m.drop_global_page(kQorCameraGameKbmMode); }, 3,
         0},
        {"camera 0", [] {}, 4, 4, 0},
        {"camera unmapped", [] {}, 4, 4, 2},
        {"camera on a guard page", [] {}, 4, 4, 3},
        {"sub 0", set(m.camera + 0x6E4, 0), 4, 4},
        {"sub unmapped", set(m.camera + 0x6E4, m.no_access), 4, 4},
        {"sub on a guard page", set(m.camera + 0x6E4, m.guard), 4, 4},
        {"globals partly unmapped", [&m] { m.drop_global_page(kQorCameraGameBlade); }, 4, 4},
        {"state 0", set(m.sub + 0x64, 0), 6, 6},
        {"state neither", set(m.sub + 0x64, 0x99), 6, 6},
        {"state equals state_b", set(m.sub + 0x64, 0x27), 0, 0},
        {"lock", set_global(kQorCameraGameLock, 1), 7, 7},
        {"pose", set(m.camera + 0x950, 1), 8, 8},
        {"cutscene", set(m.camera + 0x580, 0x100), 9, 9},
        {"transition", set(m.camera + 0x8C8, 1), 10, 10},
        {"blend -0.0", set(m.camera + 0x7C4, float_bits(-0.0f)), 0, 0},
        {"blend -1.0", set(m.camera + 0x7C4, float_bits(-1.0f)), 0, 0},
        {"blend 0.5", set(m.camera + 0x7C4, float_bits(0.5f)), 11, 11},
        {"blend NaN", set(m.camera + 0x7C4, 0x7FC00000u), 11, 11},
        {"blend infinity", set(m.camera + 0x7C4, float_bits(INFINITY)), 11, 11},
        {"mode 3", set_global(kQorCameraGameMode, 3), 12, 12},
        {"flags A060 0x40000000", set_global(kQorCameraGameFlagsA060, 0x40000000), 13, 13},
        {"flags A060 0x1000", set_global(kQorCameraGameFlagsA060, 0x1000), 13, 13},
        {"flags A060 other bits", set_global(kQorCameraGameFlagsA060, ~0x40001080u), 0, 0},
        {"flags A070 0x80", set_global(kQorCameraGameFlagsA070, 0x80), 14, 14},
        {"flags A070 0x2000000", set_global(kQorCameraGameFlagsA070, 0x2000000), 14, 14},
        {"flags A090 are not tested", set_global(kQorCameraGameFlagsA090, 0xFFFFFFFF), 0, 0},
        {"flags A094 0x20000", set_global(kQorCameraGameFlagsA094, 0x20000), 16, 16},
        {"flags A094 invert bits", set_global(kQorCameraGameFlagsA094, 0x00C00000), 0, 0},
        {"blade mode", set_global(kQorCameraGameBlade, 1), 17, 17},
        {"zone flag",
         [&m] {
             // The zone is reached through the pointer at camera + 0x6E8, so the pointer and the
             // zone field must both be set. Only the full gate looks at the zone; an unreadable
             // zone also gives 18, not the read failure 4.
             m.at(m.camera + 0x6E8) = m.zone;
             m.at(m.zone + 0x108) = 0x40000000;
         },
         18, 0},
        {"zone lock",
         [&m] {
             m.at(m.camera + 0x6E8) = m.zone;
             // Uses 2 here and 1 in the last row; both block, so this field is not tested for a
             // single bit.
             m.at(m.zone + 0x344) = 2;
         },
         18, 0},
        {"zone clear",
         [&m] {
             m.at(m.camera + 0x6E8) = m.zone;
             // Sets the other 31 bits of the word, which shows that only 0x40000000 blocks.
             m.at(m.zone + 0x108) = ~0x40000000u;
         },
         0, 0},
        {"zone unmapped", set(m.camera + 0x6E8, m.no_access), 18, 0},
        {"zone on a guard page", set(m.camera + 0x6E8, m.guard), 18, 0},
        {"reset request", set(m.camera + 0x774, 1), 0, 19},
        // Two failing fields: the earlier test names the reason.
        {"pad and mouse look off",
         [&] {
             // Code 2 and code 1 both apply here, and the settings test comes first, so 1 is
             // returned. The basic gate tests neither and stays at 0.
             qor_srw_mouse_note_pad_activity();
             settings(0, 1)();
         },
         1, 0},
        {"mode 0 byte and camera 0",
         [] { *reinterpret_cast<uint8_t*>(global(kQorCameraGameKbmMode)) = 0; }, 3, 4, 0},
        {"lock and mode 3",
         [&] {
             set_global(kQorCameraGameLock, 1)();
             set_global(kQorCameraGameMode, 3)();
         },
         7, 7},
        {"blend and blade",
         [&] {
             set(m.camera + 0x7C4, float_bits(0.5f))();
             set_global(kQorCameraGameBlade, 1)();
         },
         11, 11},
        {"A070 and A060",
         [&] {
             // A070 is written first, yet 13 is expected: the order of the tests inside the gate
             // decides, not the order of the writes. This row is also the one that covers bit 0x80
             // of A060.
             set_global(kQorCameraGameFlagsA070, 0x80)();
             set_global(kQorCameraGameFlagsA060, 0x80)();
         },
         13, 13},
        {"state and pose",
         [&] {
             set(m.sub + 0x64, 0)();
             set(m.camera + 0x950, 1)();
         },
         6, 6},
        {"zone lock and reset",
         [&] {
             set(m.camera + 0x774, 1)();
             // The gates part ways here: the full gate stops at the zone with 18, while the basic
             // gate skips the zone and reports the reset request as 19.
             m.at(m.camera + 0x6E8) = m.zone;
             m.at(m.zone + 0x344) = 1;
         },
         18, 19},
    };
    for (const Row& r : rows) {
        // Has to undo whatever the previous row did, including dropped pages, changed settings and
        // noted pad activity, or the failure would leak into the next row.
        m.all_pass();
        r.edit();
        uint32_t camera = m.camera;
        if (r.camera_override == 0) camera = 0;
        if (r.camera_override == 2) camera = m.no_access;
        if (r.camera_override == 3) camera = m.guard;
        QorSRWCameraSnapshot snap{};
        // 0xEE is neither 0 nor the image's mode 3, so a gate that leaves the output unwritten is
        // caught.
        uint8_t kbm = 0xEE;
        EXPECT_EQ(qor_srw_camera_gate_full(camera, kDelta, &snap, &kbm), r.full) << r.name;
        // The mode byte is known once tests 1 to 3 have passed, so a later failure such as 4 still
        // hands out 3. A stop at 1, 2 or 3 must write 0.
        if (r.full >= 4 || r.full == 0) {
            EXPECT_EQ(kbm, 3) << r.name << ": the mode byte is handed out";
        } else {
            EXPECT_EQ(kbm, 0) << r.name;
        }
        EXPECT_EQ(qor_srw_camera_gate_basic(camera, kDelta, &snap), r.basic) << r.name;
    }
    // Windows clears PAGE_GUARD on the first access to such a page, so a flag that is still set
    // shows the gates did not touch it, even if they would have swallowed the exception.
    MEMORY_BASIC_INFORMATION info;
    ASSERT_EQ(VirtualQuery(guest_ptr(m.guard), &info, sizeof info), sizeof info);
    EXPECT_NE(info.Protect & PAGE_GUARD, 0u) << "guard pages are never touched";
}

TEST_F(CameraGate, SnapshotHoldsTheImageValues) {
    CameraImage& m = image;
    m.at(m.camera + 0x7C4) = float_bits(-1.0f);
    *global(kQorCameraGameFlagsA090) = 0xA090;
    *global(kQorCameraGameFlagsA094) = 0x00400000;
    QorSRWCameraSnapshot s{};
    ASSERT_TRUE(qor_srw_camera_read_snapshot(m.camera, kDelta, &s));
    // Compares 64 raw bytes, so the order and width of the sixteen fields are part of the check.
    // Slot 9 is the blend as float bits, slot 10 the mode, slots 13 and 14 the A090 and A094
    // words.
    const uint32_t want[16] = {m.camera,          m.sub, 0x15, 0x15, 0x27,   0,          0, 0, 0,
                               float_bits(-1.0f), 2,     0,    0,    0xA090, 0x00400000, 0};
    EXPECT_EQ(std::memcmp(&s, want, sizeof want), 0);
    QorSRWCameraSnapshot untouched{};
    // The fill pattern shows up partial writes: a failed read must leave the output as it was,
    // whether the camera or the globals cannot be reached. One comparison at the end covers both
    // failed calls.
    std::memset(&untouched, 0x5A, sizeof untouched);
    QorSRWCameraSnapshot out = untouched;
    EXPECT_FALSE(qor_srw_camera_read_snapshot(m.no_access, kDelta, &out));
    EXPECT_FALSE(qor_srw_camera_read_snapshot(m.camera, 0x7F0000000000ll, &out)) << "bad delta";
    EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);
}

TEST_F(CameraGate, BasicGateWithTheFreeCameraOffReadsNothing) {
    qor_srw_camera_set_input_settings({1, 1.0f, 0, 0x77});
    QorSRWCameraSnapshot s{};
    // A marker that must survive the call. Camera and delta are both unreadable, so a gate that
    // read before testing its setting would return 4 instead of 1.
    s.mode = 0xABCD;
    EXPECT_EQ(qor_srw_camera_gate_basic(image.no_access, 0x7F0000000000ll, &s), 1u);
    EXPECT_EQ(s.mode, 0xABCDu);
    qor_srw_camera_set_input_settings({0, 1.0f, 1, 0x77});
    // Starts at 9 to show that the full gate writes 0 to the mode output even on its earliest
    // exit.
    uint8_t kbm = 9;
    EXPECT_EQ(qor_srw_camera_gate_full(image.no_access, 0x7F0000000000ll, &s, &kbm), 1u);
    EXPECT_EQ(kbm, 0);
}

TEST(CameraCounting, HookTypesUpdateTheirCounters) {
    struct Case {
        uint32_t type;
        // These flags count only for certain types: applied and rearmed feed counters 8 and 9 for
        // type 1, independently of each other, and zeroed feeds counter 10 for types 2 and 3. Type
        // 0 with all three set still changes counter 4 alone.
        bool applied, rearmed, zeroed;
        // Expected changes of counters 4..10 and the last reasons.
        uint32_t delta[7];
        // The call passes 7 as the full reason and 8 as the basic one. Types 0 and 1 store the
        // first, types 2 and 3 the second, type 4 neither.
        uint32_t last_full, last_basic;
    };
    const Case cases[] = {
        {0, true, true, true, {1, 0, 0, 0, 0, 0, 0}, 7, 0xFFFF},
        {1, false, false, true, {0, 1, 0, 0, 0, 0, 0}, 7, 0xFFFF},
        {1, true, false, false, {0, 1, 0, 0, 1, 0, 0}, 7, 0xFFFF},
        {1, false, true, false, {0, 1, 0, 0, 0, 1, 0}, 7, 0xFFFF},
        {2, true, true, false, {0, 0, 1, 0, 0, 0, 0}, 0xFFFF, 8},
        {2, false, false, true, {0, 0, 1, 0, 0, 0, 1}, 0xFFFF, 8},
        {3, false, false, true, {0, 0, 0, 1, 0, 0, 1}, 0xFFFF, 8},
        {4, true, true, true, {0, 0, 0, 0, 0, 0, 0}, 0xFFFF, 0xFFFF},
    };
    for (const Case& c : cases) {
        qor_srw_mouse_reset_state();
        const uint32_t unchanged = 0xFFFF;
        // 0xFFFF lies outside the reason codes, so a value that stays 0xFFFF means the call did
        // not store that reason.
        qor_srw_mouse_set_last_reasons(&unchanged, &unchanged);
        qor_srw_camera_count_hook_result(c.type, 7, 8, c.applied, c.rearmed, c.zeroed);
        const QorSRWMouseDiagSnapshot s = qor_srw_mouse_diag_snapshot();
        for (int i = 0; i < 7; ++i) EXPECT_EQ(s.counters[4 + i], c.delta[i]) << c.type << " " << i;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(s.counters[i], 0u) << c.type;
        EXPECT_EQ(s.last_full_reason, c.last_full) << c.type;
        EXPECT_EQ(s.last_basic_reason, c.last_basic) << c.type;
    }
}

TEST(CameraReasons, Names) {
    const char* const want[] = {"OK",        "CFG_OFF",    "PAD_ACTIVE",  "KBM_MODE_0", "SNAP_READ",
                                "CAM_NULL",  "SPECIAL_ST", "LOCK_DC5344", "POSE_950",   "CUTSCENE",
                                "TRANS_8C8", "BLEND_7C4",  "MODE_BE8E44", "FLAG_A060",  "FLAG_A070",
                                "FLAG_A090", "FLAG_A094",  "BLADE_MODE",  "ZONE_LOCK",  "R3_RESET",
                                "NO_DELTA"};
    for (uint32_t i = 0; i < 21; ++i) EXPECT_STREQ(qor_srw_camera_reason_name(i), want[i]) << i;
    // 21 is the first index past the table; 0xFFFFFFFF would become -1 if the bounds check were
    // signed.
    EXPECT_STREQ(qor_srw_camera_reason_name(21), "UNKNOWN");
    EXPECT_STREQ(qor_srw_camera_reason_name(0xFFFFFFFF), "UNKNOWN");
}

struct DiagLine {
    uint32_t code;
    std::string detail;
};
// Global because the sink is a plain function pointer with no context argument; each CameraDiag
// test clears it in SetUp.
std::vector<DiagLine> g_lines;
// Keeps only camera/diag events and copies the detail text, so that tests can parse it after the
// sink has returned. A null detail becomes an empty string.
bool record(const char* category, const char* event, uint32_t code, const char* detail) noexcept {
    if (std::string(category) == "camera" && std::string(event) == "diag") {
        g_lines.push_back({code, detail ? detail : ""});
    }
    return true;
}

class CameraDiag : public ::testing::Test {
protected:
    void SetUp() override {
        g_lines.clear();
        qor_srw_patch_set_event_sink(&record);
        qor_srw_camera_set_clock(&fake_now);
        // The limiter keeps its state outside the fixture, so without this reset the last reasons,
        // the last time and the event total would carry over from one test to the next.
        qor_srw_camera_reset_diag();
        qor_srw_mouse_reset_state();
        std::memset(&snap, 0, sizeof snap);
    }
    void TearDown() override {
        qor_srw_patch_set_event_sink(nullptr);
        qor_srw_camera_set_clock(nullptr);
    }
    // True when a line was written.
    bool emit(uint64_t now, uint32_t reason, bool basic, int32_t dx = 0, int32_t dy = 0) {
        g_now = now;
        const size_t before = g_lines.size();
        qor_srw_camera_emit_diag("00DB9880", reason, basic, snap, 1, dx, dy);
        return g_lines.size() != before;
    }
    QorSRWCameraSnapshot snap;
};

TEST_F(CameraDiag, RateLimitAndFirstOk) {
    struct Step {
        uint64_t now;
        uint32_t reason;
        bool basic;
        int32_t dx;
        bool written;
        const char* why;
    };
    // The steps share one limiter, so their order matters. The clock steps back from 11000 to
    // 10200 on purpose: dropped events don't restart the limit, and 10500 passes because it is 500
    // ms after the line written at 10000. The last step passes although the last full reason is
    // also 0, because full and basic reasons are remembered separately.
    const Step steps[] = {
        {10000, 4, false, 0, true, "first full event"},
        {11000, 4, false, 0, false, "same reason again"},
        {10200, 5, false, 0, false, "new reason within 500 ms"},
        {10499, 5, false, 0, false, "499 ms"},
        {10500, 5, false, 0, true, "500 ms"},
        {10600, 2, true, 0, true, "first basic event ignores the limit"},
        {10700, 7, true, 0, false, "basic within 500 ms of any event"},
        {10700, 0, false, 0, false, "OK without motion is no first OK"},
        {10750, 0, false, 3, true, "first OK with motion within the limit"},
        {20000, 0, false, 3, false, "second OK right after an OK"},
        {20000, 6, false, 0, true, "another reason"},
        {20100, 0, false, 3, false, "second OK with motion within the limit"},
        {20600, 0, false, 3, true, "second OK after the limit"},
        {21200, 0, true, 3, true, "basic OK is never a first OK but is a new reason"},
    };
    for (const Step& s : steps) EXPECT_EQ(emit(s.now, s.reason, s.basic, s.dx), s.written) << s.why;
    for (const DiagLine& l : g_lines) EXPECT_TRUE(is_valid_json(l.detail)) << l.detail;
}

TEST_F(CameraDiag, DetailCarriesSnapshotAndCounters) {
    // Filled by position, with neighbouring fields given different values, such as 0x15 and 0x16
    // for the states, so that swapped fields in the JSON are noticed.
    snap = {0x1000, 0x2000, 0x15, 0x16, 0x27, 0, 0, 0, 0, 0, 3, 0xA060, 0x80, 0xA090, 0x20000, 9};
    // Zero motion still counts as a report: di becomes 1 and di_nz stays 0. The null raw report on
    // the next line must leave wm at 0.
    qor_srw_mouse_add_dinput_delta(0, 0);  // counter 2, DirectInput seen
    qor_srw_mouse_on_raw_report(nullptr, 0);
    qor_srw_camera_count_hook_result(1, 0, 0, true, true, false);
    qor_srw_camera_count_hook_result(2, 0, 0, false, false, true);
    qor_srw_mouse_set_focus(false);
    g_now = 5000;
    qor_srw_camera_emit_diag("00DCEE20", 12, true, snap, 4, -7, 8);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].code, 12u);
    const std::string& d = g_lines[0].detail;
    ASSERT_TRUE(is_valid_json(d)) << d;
    // Expected values are text: state and flag words appear in lower-case hex, so 0xA060 reads
    // 0xa060, while the mode and b83b50 are decimal.
    const std::pair<const char*, const char*> want[] = {
        {"src", "00DCEE20"}, {"reason", "MODE_BE8E44"},
        {"code", "12"},      {"kbm_b", "4"},
        {"foc", "0"},        {"di_act", "1"},
        {"wm", "0"},         {"wm_nz", "0"},
        {"di", "1"},         {"di_nz", "0"},
        {"applied", "1"},    {"gaps", "1"},
        {"free_z", "1"},     {"dx", "-7"},
        {"dy", "8"},         {"st", "0x15"},
        {"st_n", "0x16"},    {"st_b", "0x27"},
        {"be8e44", "3"},     {"a060", "0xa060"},
        {"a070", "0x80"},    {"a090", "0xa090"},
        {"a094", "0x20000"}, {"b83b50", "9"},
    };
    for (const auto& [name, value] : want) {
        std::string got;
        EXPECT_TRUE(json_member(d, name, &got)) << name;
        EXPECT_EQ(got, value) << name;
    }
}

TEST_F(CameraDiag, SixtyFourEventsAtMost) {
    uint64_t now = 1000;
    for (uint32_t i = 0; i < 70; ++i) {
        // Steps of 500 ms and alternating reasons 4 and 6 satisfy the rate limit each time, so
        // only the cap can stop events 65 to 70.
        now += 500;
        emit(now, i % 2 == 0 ? 4 : 6, false);
        qor_srw_camera_count_hook_result(0, i % 2 == 0 ? 4 : 6, 0, false, false, false);
    }
    EXPECT_EQ(g_lines.size(), 64u);
    // A first OK with motion may break the 500 ms limit but not the cap.
    EXPECT_FALSE(emit(now + 1000, 0, false, 5)) << "not even a first OK";
    // Counting hook results is separate from writing events, so the counter reaches 70 although 64
    // lines were written.
    EXPECT_EQ(qor_srw_mouse_diag_snapshot().counters[kQorMouseHookType0], 70u);
    for (const DiagLine& l : g_lines) ASSERT_TRUE(is_valid_json(l.detail)) << l.detail;
}

}  // namespace
