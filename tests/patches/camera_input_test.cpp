// Camera input settings and relative mouse motion: the settings file and the environment, the
// free-camera key, and the filtering rules on synthetic raw reports and a fake clock.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/event_hub.h"
#include "core/settings.h"
#include "patches/camera_input.h"
#include "patches/camera_settings.h"
#include "temp_dir.h"

namespace {

// Drives the camera input functions without a device or a real clock. The fixture resets the mouse
// state, points the module at the fake clock and stores default settings, so a test starts from a
// known state. Synthetic reports and DirectInput deltas go into shared accumulators, and take()
// drains them, so a second take sees only what came in between. Time moves only when a test sets
// g_now, which makes the 500 ms rules exact to the millisecond. It is atomic because one test
// calls the module from several threads.
std::atomic<uint64_t> g_now{0};
uint64_t fake_now() noexcept { return g_now.load(); }

class CameraInput : public ::testing::Test {
protected:
    void SetUp() override {
        qor_srw_mouse_reset_state();
        qor_srw_camera_set_clock(&fake_now);
        g_now = 10000;
        // The settings outlive a test, so defaults are stored here to keep one test's toggle key
        // or sensitivity out of the next.
        qor_srw_camera_set_input_settings(QorSRWCameraInputSettings{});
    }
    void TearDown() override {
        qor_srw_camera_set_clock(nullptr);
        // Detaches record_event after the toggle test, which does not do it itself; TearDown also
        // runs when an ASSERT has ended the test body early.
        qor_srw_event_set_sink(nullptr);
    }
};

// On x64 a RAWINPUT for the mouse takes 48 bytes, a 24-byte header and a 24-byte RAWMOUSE. The
// mouse fields are filled for any type, so a keyboard report carries motion-like bytes that must
// be ignored.
std::array<uint8_t, 48> mouse_report(DWORD type, USHORT flags, LONG x, LONG y) {
    RAWINPUT raw{};
    raw.header.dwType = type;
    raw.header.dwSize = 48;
    raw.data.mouse.usFlags = flags;
    raw.data.mouse.lLastX = x;
    raw.data.mouse.lLastY = y;
    std::array<uint8_t, 48> bytes{};
    std::memcpy(bytes.data(), &raw, bytes.size());
    return bytes;
}

// The size plays the part of the byte count a raw input read returned; the default 48 means a
// complete report.
void feed(LONG x, LONG y, uint32_t size = 48) {
    const auto r = mouse_report(RIM_TYPEMOUSE, MOUSE_MOVE_RELATIVE, x, y);
    qor_srw_mouse_on_raw_report(r.data(), size);
}

struct Taken {
    int32_t dx, dy;
};
Taken take() {
    // Takes are limited to 4000 either way, so 12345 can never be a result and would expose an
    // output that was not written.
    Taken t{12345, 12345};
    qor_srw_mouse_take_delta(&t.dx, &t.dy);
    return t;
}

// Takes a new snapshot for each call, so a value read before an action can be subtracted from one
// read after it.
uint32_t counter(QorSRWMouseCounter c) { return qor_srw_mouse_diag_snapshot().counters[c]; }

// Holds one environment variable for a scope. The end of the scope removes the variable and does
// not bring back an earlier value. Only the name's pointer is kept, so the name must outlive the
// object.
class EnvVar {
public:
    // nullptr: unset.
    EnvVar(const wchar_t* name, const wchar_t* value) : name_(name) {
        // A null value deletes the variable, which is how the unset cases are made.
        SetEnvironmentVariableW(name, value);
    }
    ~EnvVar() { SetEnvironmentVariableW(name_, nullptr); }

private:
    const wchar_t* name_;
};

TEST_F(CameraInput, EnvironmentOverridesOnTopOfTheSettingsFile) {
    TempDir dir(L"camera_env");
    ASSERT_TRUE(dir.write(L"qor_x64_paths.ini",
                          "mouse_raw_input = 1\nmouse_sensitivity = 1.5\nfree_camera = 0\n"
                          "free_camera_toggle_key = F5\n"));
    const std::wstring ini = dir.path() + L"qor_x64_paths.ini";
    // The file is read once, and the same result is the base for every case below; an override
    // must not carry over into the next configure call.
    const QorSRWIniSettings file = qor_srw_config_load_settings_from(ini);
    ASSERT_EQ(file.ini_found, 1);

    // Three characters and 124 blanks make 127, which is still accepted. One blank more makes 128
    // and the variable is ignored, although trimming would give the same 2.5: the limit applies to
    // the untrimmed text.
    const std::wstring pad127 = L"2.5" + std::wstring(124, L' ');
    const std::wstring pad128 = L"2.5" + std::wstring(125, L' ');
    // One variable and the three settings expected after it; the settings that the variable does
    // not name must keep the file's values.
    struct Case {
        const char* name;
        const wchar_t* var;
        const wchar_t* value;  // nullptr: unset
        float sensitivity;
        uint8_t raw_input, free_camera;
    };
    // Numbers out of range are clamped (20 gives 10, 0 gives 0.05), while text that is no finite
    // number leaves the file's 1.5 in force. An unknown switch word such as "maybe" or "2"
    // likewise keeps the file's value.
    const Case cases[] = {
        {"nothing set", L"QOR_SRW_MOUSE_SENSITIVITY", nullptr, 1.5f, 1, 0},
        {"blanks around 2.5", L"QOR_SRW_MOUSE_SENSITIVITY", L" 2.5 ", 2.5f, 1, 0},
        {"20 clamped", L"QOR_SRW_MOUSE_SENSITIVITY", L"20", 10.0f, 1, 0},
        {"0 clamped", L"QOR_SRW_MOUSE_SENSITIVITY", L"0", 0.05f, 1, 0},
        {"abc", L"QOR_SRW_MOUSE_SENSITIVITY", L"abc", 1.5f, 1, 0},
        {"2.5x", L"QOR_SRW_MOUSE_SENSITIVITY", L"2.5x", 1.5f, 1, 0},
        {"nan", L"QOR_SRW_MOUSE_SENSITIVITY", L"nan", 1.5f, 1, 0},
        {"inf", L"QOR_SRW_MOUSE_SENSITIVITY", L"INF", 1.5f, 1, 0},
        {"empty", L"QOR_SRW_MOUSE_SENSITIVITY", L"", 1.5f, 1, 0},
        {"blanks only", L"QOR_SRW_MOUSE_SENSITIVITY", L"   ", 1.5f, 1, 0},
        {"non-ASCII", L"QOR_SRW_MOUSE_SENSITIVITY", L"2,5\u00e9", 1.5f, 1, 0},
        {"127 characters", L"QOR_SRW_MOUSE_SENSITIVITY", pad127.c_str(), 2.5f, 1, 0},
        {"128 characters", L"QOR_SRW_MOUSE_SENSITIVITY", pad128.c_str(), 1.5f, 1, 0},
        {"free camera Yes", L"QOR_SRW_FREE_CAMERA", L"Yes", 1.5f, 1, 1},
        {"free camera maybe", L"QOR_SRW_FREE_CAMERA", L"maybe", 1.5f, 1, 0},
        {"raw input OFF", L"QOR_SRW_MOUSE_RAW_INPUT", L" OFF\t", 1.5f, 0, 0},
        {"raw input 2", L"QOR_SRW_MOUSE_RAW_INPUT", L"2", 1.5f, 1, 0},
    };
    for (const Case& c : cases) {
        // Lives to the end of the iteration: set before the configure call, gone before the next
        // case.
        EnvVar var(c.var, c.value);
        qor_srw_camera_configure_input(file);
        const QorSRWCameraInputSettings s = qor_srw_camera_get_input_settings();
        EXPECT_FLOAT_EQ(s.sensitivity, c.sensitivity) << c.name;
        EXPECT_EQ(s.raw_input, c.raw_input) << c.name;
        EXPECT_EQ(s.free_camera, c.free_camera) << c.name;
        EXPECT_EQ(s.toggle_vk, static_cast<uint32_t>(VK_F5)) << c.name << ": no override";
        // The two query functions must agree with the stored settings after each configure call.
        EXPECT_EQ(qor_srw_camera_mouse_look_enabled(), c.raw_input != 0) << c.name;
        EXPECT_EQ(qor_srw_camera_free_camera_enabled(), c.free_camera != 0) << c.name;
    }
}

TEST_F(CameraInput, TextHelpers) {
    bool v = false;
    EXPECT_TRUE(qor_srw_camera_parse_bool(" TRUE\t", &v));
    EXPECT_TRUE(v);
    EXPECT_TRUE(qor_srw_camera_parse_bool("no", &v));
    EXPECT_FALSE(v);
    // Set to true first, so that a failed parse that wrote false would be noticed.
    v = true;
    EXPECT_FALSE(qor_srw_camera_parse_bool("", &v));
    EXPECT_FALSE(qor_srw_camera_parse_bool("y", &v));
    EXPECT_TRUE(v) << "an unparsed text leaves the value alone";
    EXPECT_EQ(qor_srw_camera_trim_lower("  MiXeD Case\r\n"), "mixed case");

    EnvVar unset(L"QOR_TEST_CAMERA_ENV", nullptr);
    EXPECT_FALSE(qor_srw_camera_read_env(L"QOR_TEST_CAMERA_ENV").has_value());
    // Replaces the value under the same name. Both objects delete the variable when the test ends,
    // which does no harm the second time.
    EnvVar set(L"QOR_TEST_CAMERA_ENV", L"\u00e4b");
    // U+00E4 becomes the two bytes C3 A4. The literal is split because "b" is a hex digit and
    // would otherwise be read as part of the last escape.
    EXPECT_EQ(qor_srw_camera_read_env(L"QOR_TEST_CAMERA_ENV").value_or("none"),
              "\xc3\xa4"
              "b");
    // At most 255 bytes of UTF-8: 85 euro signs fit, 86 do not.
    const std::wstring euros85(85, L'\u20ac');
    const std::wstring euros86(86, L'\u20ac');
    EnvVar fits(L"QOR_TEST_CAMERA_EURO", euros85.c_str());
    EXPECT_EQ(qor_srw_camera_read_env(L"QOR_TEST_CAMERA_EURO").value_or("").size(), 255u);
    // A euro sign takes three bytes, so 86 make 258. The text is then refused as a whole, as if
    // unset, and not cut to 255.
    EnvVar too_long(L"QOR_TEST_CAMERA_EURO", euros86.c_str());
    EXPECT_FALSE(qor_srw_camera_read_env(L"QOR_TEST_CAMERA_EURO").has_value());
}

TEST_F(CameraInput, SensitivityClampAndMirrors) {
    struct Case {
        float in, out;
    };
    // Values that are not finite give the default 1.0, so infinity does not become the upper limit
    // 10. Finite values are held to 0.05 through 10, with both limits included.
    const Case cases[] = {{NAN, 1.0f},    {INFINITY, 1.0f}, {-INFINITY, 1.0f},
                          {0.01f, 0.05f}, {-3.0f, 0.05f},   {11.0f, 10.0f},
                          {3.0f, 3.0f},   {0.05f, 0.05f},   {10.0f, 10.0f}};
    for (const Case& c : cases) EXPECT_EQ(qor_srw_camera_clamp_sensitivity(c.in), c.out) << c.in;

    // The setter clamps on its own: this path does not go through the file or the environment, and
    // 100 must still be stored as 10.
    qor_srw_camera_set_input_settings({0, 100.0f, 1, VK_F2});
    QorSRWCameraInputSettings s = qor_srw_camera_get_input_settings();
    EXPECT_EQ(s.raw_input, 0);
    EXPECT_EQ(s.sensitivity, 10.0f) << "stored clamped";
    EXPECT_EQ(s.free_camera, 1);
    EXPECT_EQ(s.toggle_vk, static_cast<uint32_t>(VK_F2));
    EXPECT_FALSE(qor_srw_camera_mouse_look_enabled());
    EXPECT_TRUE(qor_srw_camera_free_camera_enabled());
    EXPECT_EQ(qor_srw_camera_toggle_key(), static_cast<uint32_t>(VK_F2));
    qor_srw_camera_set_input_settings({1, NAN, 0, 0});
    s = qor_srw_camera_get_input_settings();
    EXPECT_EQ(s.sensitivity, 1.0f);
    EXPECT_EQ(qor_srw_camera_toggle_key(), 0u);
}

// Owns copies of the texts, so the checks do not depend on how long the sender keeps its buffers.
struct SeenEvent {
    std::string category, event, detail;
    uint32_t code;
};
// Global because the sink is a plain function pointer and cannot carry a capture.
std::vector<SeenEvent> g_events;
void record_event(const char* category, const char* event, uint32_t code, const char* detail) {
    // A null detail becomes an empty text, since a std::string must not be built from a null
    // pointer.
    g_events.push_back({category, event, detail ? detail : "", code});
}

// The cases share state and their order counts: the camera starts free, the first press turns it
// off, the repeats and the other key leave it off, and the last press turns it on again.
TEST_F(CameraInput, ToggleKeyRule) {
    g_events.clear();
    qor_srw_event_set_sink(&record_event);
    qor_srw_camera_set_input_settings({1, 1.0f, 1, VK_F8});
    g_now = 4242;
    // Bit 30 of a WM_KEYDOWN lParam says that the key was already down, which marks an
    // auto-repeat. Without this test a held key would flip the camera on and off.
    const int64_t repeat = 1ll << 30;
    struct Case {
        const char* name;
        uint64_t wparam;
        int64_t lparam;
        bool used;
        uint8_t free_camera_after;
    };
    const Case cases[] = {
        {"first press", VK_F8, 0x00420001, true, 0},
        {"auto-repeat", VK_F8, 0x00420001 | repeat, false, 0},
        {"auto-repeat again", VK_F8, repeat, false, 0},
        {"other key", VK_F7, 0, false, 0},
        {"high bits of wParam ignored", 0xABCD000000000000ull | VK_F8, 0, true, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qor_srw_camera_handle_keydown(c.wparam, c.lparam), c.used) << c.name;
        EXPECT_EQ(qor_srw_camera_free_camera_enabled(), c.free_camera_after != 0) << c.name;
        EXPECT_EQ(qor_srw_camera_get_input_settings().free_camera, c.free_camera_after) << c.name;
    }
    // Two of the five presses are used, so there are two events. The assertion also guards the
    // indexing below.
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[0].category, "camera");
    EXPECT_EQ(g_events[0].event, "free-camera-toggle");
    // The code is the state after the toggle: 0 for off, 1 for on.
    EXPECT_EQ(g_events[0].code, 0u);
    EXPECT_EQ(g_events[0].detail, "{\"free_camera\":false}");
    EXPECT_EQ(g_events[1].code, 1u);
    EXPECT_EQ(g_events[1].detail, "{\"free_camera\":true}");
    EXPECT_EQ(qor_srw_mouse_diag_snapshot().last_toggle_ms, 4242u);

    qor_srw_camera_set_input_settings({1, 1.0f, 1, 0});
    // A wParam of 0 equals the stored key 0, so a bare comparison would toggle here; 0 has to be
    // refused as a key first.
    EXPECT_FALSE(qor_srw_camera_handle_keydown(0, 0)) << "toggle key 0 is no key";
    EXPECT_TRUE(qor_srw_camera_free_camera_enabled());
    EXPECT_EQ(g_events.size(), 2u);
}

TEST_F(CameraInput, RawReportsFiltered) {
    struct Case {
        const char* name;
        std::array<uint8_t, 48> report;
        // The byte count of the read. The failure value 0xFFFFFFFF is larger than 48, so a check
        // for "at least 48" alone would let it through.
        uint32_t result;
        // A report can be counted without having moved anything: zero motion raises the first
        // counter but leaves nothing pending.
        bool counted, moved;
    };
    const Case cases[] = {
        {"relative motion", mouse_report(RIM_TYPEMOUSE, MOUSE_MOVE_RELATIVE, 7, -3), 48, true,
         true},
        {"zero motion", mouse_report(RIM_TYPEMOUSE, MOUSE_MOVE_RELATIVE, 0, 0), 48, true, false},
        {"absolute (tablet)", mouse_report(RIM_TYPEMOUSE, MOUSE_MOVE_ABSOLUTE, 7, -3), 48, false,
         false},
        {"keyboard report", mouse_report(RIM_TYPEKEYBOARD, 0, 7, -3), 48, false, false},
        {"short report", mouse_report(RIM_TYPEMOUSE, MOUSE_MOVE_RELATIVE, 7, -3), 47, false, false},
        {"failed read", mouse_report(RIM_TYPEMOUSE, MOUSE_MOVE_RELATIVE, 7, -3), 0xFFFFFFFFu, false,
         false},
    };
    for (const Case& c : cases) {
        // Clears the counters and the delta, so each case can expect a plain 0 or 1.
        qor_srw_mouse_reset_state();
        qor_srw_mouse_on_raw_report(c.report.data(), c.result);
        EXPECT_EQ(counter(kQorMouseWmInput), c.counted ? 1u : 0u) << c.name;
        EXPECT_EQ(counter(kQorMouseWmInputMotion), c.moved ? 1u : 0u) << c.name;
        EXPECT_EQ(qor_srw_mouse_delta_pending(), c.moved) << c.name;
        const Taken t = take();
        EXPECT_EQ(t.dx, c.moved ? 7 : 0) << c.name;
        EXPECT_EQ(t.dy, c.moved ? -3 : 0) << c.name;
    }
}

TEST_F(CameraInput, DirectInputHasPriorityForHalfASecond) {
    g_now = 1000;
    qor_srw_mouse_add_dinput_delta(5, 6);
    EXPECT_EQ(counter(kQorMouseDinput), 1u);
    EXPECT_EQ(counter(kQorMouseDinputMotion), 1u);
    struct Step {
        uint64_t now;
        bool used;
    };
    // The DirectInput motion came at 1000. At 1499 only 499 ms have passed and raw input is still
    // shut out; at 1500 the full 500 ms are over and it counts again.
    const Step steps[] = {{1200, false}, {1499, false}, {1500, true}, {1600, true}};
    for (const Step& s : steps) {
        g_now = s.now;
        const uint32_t before = counter(kQorMouseWmInput);
        feed(1, 1);
        // A report that is shut out does not reach even the plain report counter.
        EXPECT_EQ(counter(kQorMouseWmInput) - before, s.used ? 1u : 0u) << s.now;
    }
    // 5 from DirectInput and 1 from each of the reports at 1500 and 1600. The two earlier reports
    // are lost, not held back for later.
    EXPECT_EQ(take().dx, 5 + 2) << "the DirectInput delta and the two raw reports used";

    // Re-armed by the next DirectInput motion; a zero delta is offered but does not re-arm.
    g_now = 5000;
    qor_srw_mouse_add_dinput_delta(0, 0);
    EXPECT_EQ(counter(kQorMouseDinput), 2u);
    feed(1, 0);
    EXPECT_EQ(take().dx, 1) << "a zero DirectInput delta does not block raw input";
    qor_srw_mouse_add_dinput_delta(1, 0);
    g_now = 5200;
    feed(1, 0);
    // The motion at 5000 holds raw input off until 5500, so the report at 5200 adds nothing.
    EXPECT_EQ(take().dx, 1) << "only the DirectInput motion";
}

TEST_F(CameraInput, PadBlocksTheMouseUntilKeyboardOrMouseActivity) {
    // Runs one activity 10 ms after a pad report and returns whether the mouse is allowed. As 10
    // ms is far below the 500 ms wait, a true result must come from the activity and not from time
    // passing.
    const auto pad_then = [](void (*activity)()) {
        qor_srw_mouse_reset_state();
        g_now = 1000;
        feed(3, 3);
        qor_srw_mouse_note_pad_activity();
        EXPECT_FALSE(qor_srw_mouse_allowed());
        EXPECT_FALSE(qor_srw_mouse_delta_pending()) << "pad activity drops pending motion";
        g_now = 1010;
        activity();
        return qor_srw_mouse_allowed();
    };
    EXPECT_TRUE(pad_then([] { qor_srw_mouse_note_kbm_activity(); })) << "keyboard or mouse message";
    EXPECT_TRUE(pad_then([] { feed(1, 0); })) << "raw mouse motion";
    EXPECT_TRUE(pad_then([] { qor_srw_mouse_add_dinput_delta(1, 0); })) << "DirectInput motion";
    // An idle mouse that merely sends reports must not take control back from the pad.
    EXPECT_FALSE(pad_then([] { feed(0, 0); })) << "a report without motion";
    EXPECT_FALSE(pad_then([] { qor_srw_mouse_add_dinput_delta(0, 0); })) << "a zero delta";

    // A pad report racing a keyboard note can leave the pad flag set with newer keyboard
    // activity: the mouse then waits 500 ms after the pad.
    qor_srw_mouse_reset_state();
    g_now = 2100;
    qor_srw_mouse_note_kbm_activity();
    g_now = 2000;
    qor_srw_mouse_note_pad_activity();
    // 499 ms after the pad's time of 2000 the mouse is still held off; at 2500 it is let through.
    // The wait counts from the pad, not from the keyboard's 2100.
    g_now = 2499;
    EXPECT_FALSE(qor_srw_mouse_allowed());
    g_now = 2500;
    EXPECT_TRUE(qor_srw_mouse_allowed());
    // The end of the wait lets the mouse through but does not clear the pad flag.
    EXPECT_EQ(qor_srw_mouse_diag_snapshot().pad_active, 1);
}

TEST_F(CameraInput, FocusChangesDropMotion) {
    qor_srw_mouse_set_game_window(nullptr);
    feed(4, 4);
    qor_srw_mouse_set_focus(false);
    EXPECT_FALSE(qor_srw_mouse_delta_pending());
    EXPECT_FALSE(qor_srw_mouse_has_focus());
    // In the background both sources still raise their report counters, but neither the delta nor
    // the motion counters change.
    feed(4, 4);
    qor_srw_mouse_add_dinput_delta(4, 4);
    EXPECT_FALSE(qor_srw_mouse_delta_pending()) << "no motion gathered in the background";
    EXPECT_EQ(counter(kQorMouseWmInput), 2u) << "reports are still counted";
    EXPECT_EQ(counter(kQorMouseWmInputMotion), 1u);
    EXPECT_EQ(counter(kQorMouseDinput), 1u);
    EXPECT_EQ(counter(kQorMouseDinputMotion), 0u);
    qor_srw_mouse_set_focus(true);
    feed(2, 0);
    // The focus was already held, and the call still drops the motion fed just before.
    qor_srw_mouse_set_focus(true);
    EXPECT_FALSE(qor_srw_mouse_delta_pending()) << "gaining focus drops motion too";
}

TEST_F(CameraInput, TakeClampsAndClears) {
    qor_srw_mouse_add_dinput_delta(10000, -10000);
    Taken t = take();
    // The 6000 beyond the limit is thrown away, not kept for the next take.
    EXPECT_EQ(t.dx, 4000);
    EXPECT_EQ(t.dy, -4000);
    EXPECT_FALSE(qor_srw_mouse_delta_pending());
    // Two of these sums pass the 32-bit range: wrapped, they would give -2 and 0 instead of the
    // limits 4000 and -4000.
    qor_srw_mouse_add_dinput_delta(INT32_MAX, INT32_MIN);
    qor_srw_mouse_add_dinput_delta(INT32_MAX, INT32_MIN);
    t = take();
    EXPECT_EQ(t.dx, 4000);
    EXPECT_EQ(t.dy, -4000);
    g_now += 1000;  // past DirectInput's priority
    feed(-2, 9);
    t = take();
    EXPECT_EQ(t.dx, -2);
    EXPECT_EQ(t.dy, 9);
    feed(1, 1);
    qor_srw_mouse_clear_delta();
    t = take();
    EXPECT_EQ(t.dx, 0);
    EXPECT_EQ(t.dy, 0);
}

TEST_F(CameraInput, ConcurrentAddersAndTaker) {
    constexpr int kPerThread = 1000;  // four threads: at most 4000 in all, so no take clamps
    std::atomic<bool> done{false};
    // Plain integers are enough: only the taker writes them, and the main thread reads them after
    // joining it.
    int64_t sum_x = 0, sum_y = 0;
    std::thread taker([&] {
        while (!done.load()) {
            const Taken t = take();
            sum_x += t.dx;
            sum_y += t.dy;
        }
    });
    std::vector<std::thread> adders;
    for (int i = 0; i < 4; ++i) {
        adders.emplace_back([] {
            for (int n = 0; n < kPerThread; ++n) qor_srw_mouse_add_dinput_delta(1, -1);
        });
    }
    for (auto& a : adders) a.join();
    // Set only after the adders have joined. The taker may stop without draining the last
    // additions, so one more take below picks up the rest.
    done = true;
    taker.join();
    const Taken rest = take();
    // Holds only if each addition is taken exactly once; a read and a clear done as separate steps
    // could lose some.
    EXPECT_EQ(sum_x + rest.dx, 4 * kPerThread);
    EXPECT_EQ(sum_y + rest.dy, -4 * kPerThread);
    EXPECT_EQ(counter(kQorMouseDinputMotion), static_cast<uint32_t>(4 * kPerThread));
}

}  // namespace
