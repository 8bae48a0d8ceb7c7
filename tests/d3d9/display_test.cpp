// Display settings and the display override: the environment's values, the presentation
// parameters on real windows and the real IDirect3D9, the refresh choice on a scripted mode
// list, the window filters, mouse scaling and clip mapping, and the guest sync.
#include <gtest/gtest.h>
#include <windows.h>
#include <d3d9.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/api_bodies.h"
#include "d3d9_test_support.h"
#include "d3d9/display_override.h"
#include "d3d9/display_override_internal.h"
#include "d3d9/display_settings.h"
#include "json_check.h"
#include "win32/kernel/screen_size.h"

namespace {

// Drives the display override through its free functions, mostly by applying settings, calling the
// function under test and comparing the results with expected numbers. The settings, the recorded
// targets and the device window live in process-wide state, so the fixture puts the environment
// and the vanilla mode back after a test. A second fixture adds a real IDirect3D9 and the
// monitor's rectangles, while a hand-built vtable stands in for it where a mode list has to be
// scripted. The later tests fill a result structure by hand and pass it to the guest sync, which
// records the window and target that mouse scaling and clip mapping then read. Expected sizes that
// depend on the desktop are measured at run time where possible.
const wchar_t* const kEnv[] = {L"QOR_SRW_RENDERER",  L"QOR_SRW_DISPLAY_MODE", L"QOR_SRW_RESOLUTION",
                               L"QOR_SRW_RES_WIDTH", L"QOR_SRW_RES_HEIGHT",   L"QOR_SRW_VSYNC",
                               L"QOR_SRW_ULTRAWIDE"};

// A null value deletes a variable instead of setting it to empty. Only the names in kEnv are
// deleted, so a variable that a new test sets has to be listed there or it leaks into the tests
// that follow.
void clear_env() {
    for (const wchar_t* name : kEnv) SetEnvironmentVariableW(name, nullptr);
}

// Applies a full settings record with no sync callback. The defaults mean "follow the monitor" (0
// x 0) and automatic vsync (-1). Modes are 0 vanilla, 1 borderless, 2 windowed, 3 exclusive
// fullscreen and 4 auto.
void configure(int32_t mode, uint32_t w = 0, uint32_t h = 0, int32_t vsync = -1) {
    const QorSRWDisplaySettings s{0, mode, w, h, vsync, 0};
    qor_srw_display_apply_settings(&s, nullptr);
}

// Undoes what a test changed in the environment and the settings. It works in TearDown so that it
// also runs after a failed ASSERT has left the test body early.
struct DisplayTest : ::testing::Test {
    void TearDown() override {
        clear_env();
        configure(0);
    }
};

TEST_F(DisplayTest, EnvironmentOverrides) {
    // 256 digits: if the value were read as a number it would clamp to the upper limit of 15360,
    // so a width still at 1280 proves that it was ignored.
    const std::wstring long_value(256, L'1');
    struct Case {
        const char* name;
        std::vector<std::pair<const wchar_t*, std::wstring>> env;
        QorSRWDisplaySettings expected;  // from a base of dx9, windowed, 1280 x 720, vsync 0
    };
    // Sizes clamp to 640 x 480 at the low end and 15360 x 8640 at the high end, but 0 is no small
    // size: it means the monitor's, and one zero side zeroes the other, so 1920x0 gives 0 x 0.
    // Refused text leaves the base value in place, which is why "1920" without a second number
    // still expects 1280 x 720.
    const Case cases[] = {
        {"nothing set", {}, {0, 2, 1280, 720, 0, 0}},
        {"resolution with blanks",
         {{L"QOR_SRW_RESOLUTION", L"  2560 x 1440  "}},
         {0, 2, 2560, 1440, 0, 0}},
        {"too small is clamped", {{L"QOR_SRW_RESOLUTION", L"100x100"}}, {0, 2, 640, 480, 0, 0}},
        {"too large is clamped",
         {{L"QOR_SRW_RESOLUTION", L"20000*9000"}},
         {0, 2, 15360, 8640, 0, 0}},
        {"a zero side follows the monitor",
         {{L"QOR_SRW_RESOLUTION", L"1920x0"}},
         {0, 2, 0, 0, 0, 0}},
        {"one number is refused", {{L"QOR_SRW_RESOLUTION", L"1920"}}, {0, 2, 1280, 720, 0, 0}},
        {"width alone with a height", {{L"QOR_SRW_RES_WIDTH", L"2560"}}, {0, 2, 2560, 720, 0, 0}},
        {"width with a unit is refused",
         {{L"QOR_SRW_RES_WIDTH", L"2560px"}},
         {0, 2, 1280, 720, 0, 0}},
        {"numbers past 32 bits clamp",
         {{L"QOR_SRW_RES_WIDTH", L"99999999999"}, {L"QOR_SRW_RES_HEIGHT", L"99999999999"}},
         {0, 2, 15360, 8640, 0, 0}},
        {"height 0 zeroes both", {{L"QOR_SRW_RES_HEIGHT", L"0"}}, {0, 2, 0, 0, 0, 0}},
        {"vsync ON", {{L"QOR_SRW_VSYNC", L" ON "}}, {0, 2, 1280, 720, 1, 0}},
        {"vsync auto", {{L"QOR_SRW_VSYNC", L"-1"}}, {0, 2, 1280, 720, -1, 0}},
        {"vsync 2 is refused", {{L"QOR_SRW_VSYNC", L"2"}}, {0, 2, 1280, 720, 0, 0}},
        {"mixed-case mode",
         {{L"QOR_SRW_DISPLAY_MODE", L"Borderless_Fullscreen"}},
         {0, 1, 1280, 720, 0, 0}},
        {"renderer", {{L"QOR_SRW_RENDERER", L"D3D12"}}, {1, 2, 1280, 720, 0, 0}},
        {"ultrawide", {{L"QOR_SRW_ULTRAWIDE", L" Yes "}}, {0, 2, 1280, 720, 0, 1}},
        {"256 characters are ignored",
         {{L"QOR_SRW_RES_WIDTH", long_value}},
         {0, 2, 1280, 720, 0, 0}},
        {"non-ASCII is refused",
         {{L"QOR_SRW_DISPLAY_MODE", L"fen\u00eatre"}},
         {0, 2, 1280, 720, 0, 0}},
        {"a bad value leaves the others",
         {{L"QOR_SRW_DISPLAY_MODE", L"huge"}, {L"QOR_SRW_VSYNC", L"off"}},
         {0, 2, 1280, 720, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Variables outlive a loop pass, so the previous row's values must go before this row's
        // are set.
        clear_env();
        // The environment is laid over the settings already applied, so the base has to be in
        // place before the load.
        configure(2, 1280, 720, 0);
        for (const auto& [name, value] : c.env) SetEnvironmentVariableW(name, value.c_str());
        qor_srw_display_load_env_overrides();
        const QorSRWDisplaySettings s = qor_srw_display_get_settings();
        EXPECT_EQ(s.renderer, c.expected.renderer);
        EXPECT_EQ(s.mode, c.expected.mode);
        EXPECT_EQ(s.width, c.expected.width);
        EXPECT_EQ(s.height, c.expected.height);
        EXPECT_EQ(s.vsync, c.expected.vsync);
        EXPECT_EQ(s.ultrawide, c.expected.ultrawide);
    }
}

TEST_F(DisplayTest, WidthAloneWithoutAnyHeightFollowsTheMonitor) {
    // No size is configured here, so the height stays 0 when the width becomes 2560. The rule that
    // one zero side zeroes both then discards the width as well. With a configured height of 720
    // the same variable gives 2560 x 720.
    configure(2);
    SetEnvironmentVariableW(L"QOR_SRW_RES_WIDTH", L"2560");
    qor_srw_display_load_env_overrides();
    EXPECT_EQ(qor_srw_display_get_settings().width, 0u);
    EXPECT_EQ(qor_srw_display_get_settings().height, 0u);
}

TEST_F(DisplayTest, ModesNamesAndTheActiveTest) {
    // Auto has no fixed meaning: the argument says whether the game asked for a window, and that
    // picks windowed (2) or borderless (1).
    configure(4);
    EXPECT_EQ(qor_srw_display_effective_mode(false), 1) << "auto, game fullscreen: borderless";
    EXPECT_EQ(qor_srw_display_effective_mode(true), 2);
    EXPECT_TRUE(qor_srw_display_override_active());
    configure(0);
    EXPECT_FALSE(qor_srw_display_override_active());
    EXPECT_STREQ(qor_srw_display_mode_name(3), "fullscreen");
    // Mode names run from 0 to 4, so 5 is the first index past the end. Like the renderer's -1
    // below, it must yield a string and not read outside a table.
    EXPECT_STREQ(qor_srw_display_mode_name(5), "unknown");
    EXPECT_STREQ(qor_srw_display_renderer_name(1), "dx12");
    EXPECT_STREQ(qor_srw_display_renderer_name(-1), "unknown");
    // Settings applied directly are brought into range too, not just those from the environment:
    // width 100 rises to 640, height 20000 drops to 8640 and vsync 7 becomes 1.
    const QorSRWDisplaySettings odd{0, 2, 100, 20000, 7, 1};
    qor_srw_display_apply_settings(&odd, nullptr);
    const QorSRWDisplaySettings s = qor_srw_display_get_settings();
    EXPECT_EQ(s.width, 640u);
    EXPECT_EQ(s.height, 8640u);
    EXPECT_EQ(s.vsync, 1);
}

// The guest's screen size is the override's target, whatever the monitor is, once the display
// settings' answer is registered with the kernel bridge as the start-up does.
TEST_F(DisplayTest, TheGuestsScreenIsTheTargetWhileTheOverrideIsActive) {
    // The host's own metrics, read through the real API, are the expected values for the rows
    // where the override must not change the answer.
    const uint32_t cx = static_cast<uint32_t>(GetSystemMetrics(SM_CXSCREEN));
    const uint32_t cy = static_cast<uint32_t>(GetSystemMetrics(SM_CYSCREEN));
    // On a monitor 2560 wide the vanilla row and the borderless row would expect the same width,
    // and the test could not tell the two sources apart.
    if (cx == 2560) GTEST_SKIP() << "a monitor of the target's width shows nothing";
    struct Case {
        const char* name;
        int32_t mode;
        uint32_t w, h;
        uint32_t recorded_w, recorded_h;  // a device's target, 0 for none yet
        uint32_t expected_w, expected_h;
    };
    // Three sources compete: the system's metrics for vanilla or for a target of 0 x 0, the
    // clamped configured size before any device, and the recorded device target once there is one.
    // The last row configures 2560 x 1440 but records 3840 x 2160, and the recorded size wins.
    const Case cases[] = {
        {"vanilla: the system's", 0, 2560, 1440, 0, 0, cx, cy},
        {"borderless before a device: the configured size", 1, 2560, 1440, 0, 0, 2560, 1440},
        {"windowed: clamped", 2, 100, 100, 0, 0, 640, 480},
        {"auto following the monitor", 4, 0, 0, 0, 0, cx, cy},
        {"fullscreen with a device: its recorded target", 3, 2560, 1440, 3840, 2160, 3840, 2160},
    };
    qor_srw_win_set_screen_size_source(&qor_srw_display_screen_size);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.mode, c.w, c.h);
        {
            // Writes the target straight into the shared state in place of creating a device. The
            // block ends the lock before the metrics are queried, because a std::mutex must not be
            // locked twice by one thread and the screen size source may need it.
            std::lock_guard<std::mutex> lock(qor_srw_display_mutex());
            qor_srw_display_state_locked().target_width = c.recorded_w;
            qor_srw_display_state_locked().target_height = c.recorded_h;
        }
        EXPECT_EQ(qor_srw_body_GetSystemMetrics(SM_CXSCREEN), c.expected_w);
        EXPECT_EQ(qor_srw_body_GetSystemMetrics(SM_CYSCREEN), c.expected_h);
        // Just the primary screen's width and height are replaced. The virtual screen and the
        // full-screen client height still come from the system, even with an active override.
        EXPECT_EQ(qor_srw_body_GetSystemMetrics(SM_CXVIRTUALSCREEN),
                  static_cast<uint32_t>(GetSystemMetrics(SM_CXVIRTUALSCREEN)));
        EXPECT_EQ(qor_srw_body_GetSystemMetrics(SM_CYFULLSCREEN),
                  static_cast<uint32_t>(GetSystemMetrics(SM_CYFULLSCREEN)));
    }
    // The source is a process-wide hook, so it is removed before other tests run. The checks above
    // are EXPECTs, which means that a failing row still reaches this line.
    qor_srw_win_set_screen_size_source(nullptr);
}

// Builds what a game would ask for. The refresh rate must be 0 for a windowed device in Direct3D
// 9, hence the choice by mode. The COPY swap effect allows one back buffer at most, and it differs
// from DISCARD, so a test can see the override replace it.
D3DPRESENT_PARAMETERS game_params(HWND window, BOOL windowed, UINT w = 1280, UINT h = 720) {
    D3DPRESENT_PARAMETERS p{};
    p.BackBufferWidth = w;
    p.BackBufferHeight = h;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_COPY;
    p.hDeviceWindow = window;
    p.Windowed = windowed;
    p.FullScreen_RefreshRateInHz = windowed ? 0 : 60;
    p.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
    return p;
}

// Compares the whole window rectangle, frame included, for equality: a window that is larger than
// the expected area fails as well.
bool covers(const RECT& expected, HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    return EqualRect(&expected, &r) != FALSE;
}

// Adds a real IDirect3D9 and the monitor and work rectangles obtained for a null window. The
// interface is owned here and released in TearDown.
struct RealOverride : DisplayTest {
    IDirect3D9* d3d = nullptr;
    RECT monitor{}, work{};
    void SetUp() override {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        qor_srw_display_monitor_rects(nullptr, &monitor, &work);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when the ASSERT in SetUp has failed, so the pointer can
        // still be null here.
        if (d3d != nullptr) d3d->Release();
        DisplayTest::TearDown();
    }
};

TEST_F(RealOverride, BorderlessCoversTheMonitor) {
    // No size is given, so the target is the monitor's own size, and the back buffer checks below
    // compare against the measured rectangle.
    configure(1);
    TestWindow window(640, 480, WS_OVERLAPPEDWINDOW, WS_EX_TOPMOST);
    D3DPRESENT_PARAMETERS p = game_params(window.hwnd, FALSE);
    QorSRWDisplayOverrideResult r{};
    EventCapture events;
    // The call rewrites the parameters in place and also restyles and moves the window, before any
    // device exists. The last flag tells a reset from a creation.
    ASSERT_TRUE(qor_srw_display_override_present_params(d3d, 0, nullptr, &p, false, &r));
    EXPECT_EQ(r.effective_mode, 1);
    EXPECT_EQ(p.Windowed, TRUE);
    EXPECT_EQ(p.BackBufferWidth, static_cast<UINT>(monitor.right - monitor.left));
    EXPECT_EQ(p.BackBufferHeight, static_cast<UINT>(monitor.bottom - monitor.top));
    EXPECT_EQ(p.FullScreen_RefreshRateInHz, 0u);
    EXPECT_EQ(p.SwapEffect, D3DSWAPEFFECT_DISCARD);
    EXPECT_EQ(p.PresentationInterval, static_cast<UINT>(D3DPRESENT_INTERVAL_ONE)) << "vsync auto";
    // The result keeps the game's own request, fullscreen at 60 Hz, although the parameters now
    // say windowed at 0 Hz. Later steps can thus still report to the game what it asked for.
    EXPECT_EQ(r.guest_windowed, 0);
    EXPECT_EQ(r.guest_refresh, 60u);
    const DWORD style = static_cast<DWORD>(GetWindowLongW(window.hwnd, GWL_STYLE));
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_FALSE(style & WS_CAPTION);
    EXPECT_TRUE(covers(monitor, window.hwnd));
    EXPECT_FALSE(GetWindowLongW(window.hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST)
        << "a topmost game window leaves the topmost band";
    EXPECT_EQ(qor_srw_display_get_device_window(), window.hwnd);
}

TEST_F(RealOverride, WindowedIsCentredWithTheTargetClient) {
    configure(2, 1280, 720, 0);
    TestWindow window(640, 480);
    D3DPRESENT_PARAMETERS p = game_params(window.hwnd, TRUE, 800, 600);
    QorSRWDisplayOverrideResult r{};
    ASSERT_TRUE(qor_srw_display_override_present_params(d3d, 0, nullptr, &p, false, &r));
    EXPECT_EQ(p.BackBufferWidth, 1280u);
    EXPECT_EQ(p.BackBufferHeight, 720u);
    EXPECT_EQ(p.PresentationInterval, static_cast<UINT>(D3DPRESENT_INTERVAL_IMMEDIATE));
    RECT client{};
    GetClientRect(window.hwnd, &client);
    EXPECT_EQ(client.right, 1280);
    EXPECT_EQ(client.bottom, 720);
    RECT outer{};
    GetWindowRect(window.hwnd, &outer);
    // Centring uses the outer window, not the client. With a work area 1920 wide and a frame of
    // 16, the window is 1296 wide and starts (1920 - 1296) / 2 = 312 from the left edge.
    const LONG ww = work.right - work.left, W = outer.right - outer.left;
    EXPECT_EQ(outer.left, work.left + (ww - W) / 2);
    EXPECT_TRUE(GetWindowLongW(window.hwnd, GWL_STYLE) & WS_CAPTION);
}

TEST_F(RealOverride, AutoWindowedFitsALargeTargetIntoTheWorkArea) {
    configure(4, 3840, 2160);
    TestWindow window(640, 480);
    D3DPRESENT_PARAMETERS p = game_params(window.hwnd, TRUE);
    QorSRWDisplayOverrideResult r{};
    ASSERT_TRUE(qor_srw_display_override_present_params(d3d, 0, nullptr, &p, false, &r));
    EXPECT_EQ(r.effective_mode, 2);
    EXPECT_EQ(p.BackBufferWidth, 3840u) << "the back buffer keeps the target";
    // Adjusting an empty rectangle yields the frame alone: its width and height are what the
    // borders and the caption add around a client area.
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    const LONG aw = (work.right - work.left) - (frame.right - frame.left);
    const LONG ah = (work.bottom - work.top) - (frame.bottom - frame.top);
    // The smaller ratio wins so that both sides fit. A work area of 1920 x 1040 with a 16 x 39
    // frame leaves 1904 x 1001; the ratios are about 0.4634 for the height and 0.4958 for the
    // width, so the client becomes 1780 x 1001. The min calls below keep the rounding from going
    // past the available space.
    const double s = std::min(ah / 2160.0, aw / 3840.0);
    RECT client{};
    GetClientRect(window.hwnd, &client);
    EXPECT_EQ(client.right, std::min<LONG>(aw, static_cast<LONG>(s * 3840 + 0.5)));
    EXPECT_EQ(client.bottom, std::min<LONG>(ah, static_cast<LONG>(s * 2160 + 0.5)));
    EXPECT_GE(client.right, 320);
}

TEST_F(RealOverride, ExclusiveFullscreenAtTheScreensModeAndFallbackWithout) {
    configure(3, 1920, 1080, 1);
    TestWindow window(640, 480);
    D3DPRESENT_PARAMETERS p = game_params(window.hwnd, TRUE);
    // An unknown format is valid for a windowed device, where it means the desktop's, but not for
    // an exclusive one. The override has to fill in a concrete format when it switches the game to
    // fullscreen.
    p.BackBufferFormat = D3DFMT_UNKNOWN;
    QorSRWDisplayOverrideResult r{};
    EventCapture events;
    ASSERT_TRUE(qor_srw_display_override_present_params(d3d, 0, nullptr, &p, false, &r));
    EXPECT_EQ(r.effective_mode, 3);
    EXPECT_EQ(p.Windowed, FALSE);
    EXPECT_EQ(p.BackBufferFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(p.BackBufferWidth, 1920u);
    EXPECT_EQ(p.PresentationInterval, static_cast<UINT>(D3DPRESENT_INTERVAL_ONE));
    EXPECT_TRUE(events.named("display-override-fallback").empty());
    // A real exclusive device at that mode.
    IDirect3DDevice9* device = nullptr;
    // Creating the device shows that the runtime accepts the rewritten parameters as a whole,
    // which the field checks above cannot show.
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window.hwnd, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                                &p, &device),
              D3D_OK);
    // An exclusive device holds the display mode, so it is released before the second half
    // measures a borderless window against the monitor.
    if (device != nullptr) device->Release();

    // This half expects a screen that does not offer 2560 x 1440. The override then gives up
    // exclusive mode, still returns true, and reports borderless with the fallback flag set.
    configure(3, 2560, 1440);
    p = game_params(window.hwnd, FALSE);
    ASSERT_TRUE(qor_srw_display_override_present_params(d3d, 0, nullptr, &p, true, &r));
    EXPECT_EQ(r.effective_mode, 1);
    EXPECT_EQ(r.fallback, 1);
    EXPECT_EQ(p.Windowed, TRUE);
    EXPECT_EQ(p.FullScreen_RefreshRateInHz, 0u);
    const auto fallback = events.named("display-override-fallback");
    // The same capture has been listening since before the first call, so a count of one also
    // confirms that the successful exclusive request logged no fallback.
    ASSERT_EQ(fallback.size(), 1u);
    EXPECT_EQ(fallback[0].code, 1u);
    EXPECT_EQ(
        fallback[0].detail,
        "{\"requested_mode\":\"fullscreen\",\"fallback_mode\":\"borderless\",\"target_w\":2560,"
        "\"target_h\":1440,\"is_reset\":true}");
    EXPECT_TRUE(covers(monitor, window.hwnd));
}

TEST_F(RealOverride, MultisamplingIsClampedToWhatAWindowCanDo) {
    configure(2, 1280, 720);
    TestWindow window(640, 480);
    DWORD levels = 0;
    // Asks the adapter the question that matters for a window: windowed is TRUE although a game
    // may have picked its level for fullscreen. The answer decides which branch is checked below.
    d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE,
                                    D3DMULTISAMPLE_4_SAMPLES, &levels);
    D3DPRESENT_PARAMETERS p = game_params(window.hwnd, TRUE);
    p.MultiSampleType = D3DMULTISAMPLE_4_SAMPLES;
    p.MultiSampleQuality = 5;
    QorSRWDisplayOverrideResult r{};
    ASSERT_TRUE(qor_srw_display_override_present_params(d3d, 0, nullptr, &p, false, &r));
    if (levels == 0) {
        EXPECT_EQ(p.MultiSampleType, D3DMULTISAMPLE_NONE);
    } else {
        EXPECT_EQ(p.MultiSampleType, D3DMULTISAMPLE_4_SAMPLES);
        // Valid qualities run from 0 to levels - 1. With a single level, the requested 5 has to
        // come down to 0.
        EXPECT_EQ(p.MultiSampleQuality, levels - 1);
    }
}

// An IDirect3D9 whose mode list and multisample answer the test chooses.
struct FakeModes {
    // A COM object begins with a pointer to its function table, so vtable has to stay the first
    // member. The owner behind it lets the static functions get from the interface pointer back to
    // the test's data.
    struct Self {
        void** vtable;
        FakeModes* owner;
    } self{};
    // IDirect3D9 has 17 methods, counting the three of IUnknown, and the table needs an entry for
    // each one.
    void* slots[17];
    std::vector<D3DDISPLAYMODE> modes;  // all of format 22
    DWORD levels = 0;
    static FakeModes* of(void* s) { return static_cast<Self*>(s)->owner; }
    static HRESULT STDMETHODCALLTYPE none(void*) { return E_NOTIMPL; }
    // Reports modes for X8R8G8B8 alone; for another format the list looks empty.
    static UINT STDMETHODCALLTYPE count(void* s, UINT, D3DFORMAT f) {
        return f == D3DFMT_X8R8G8B8 ? static_cast<UINT>(of(s)->modes.size()) : 0;
    }
    // Requires an index below the number that count reports, since the vector is read without a
    // range check.
    static HRESULT STDMETHODCALLTYPE mode(void* s, UINT, D3DFORMAT, UINT i, D3DDISPLAYMODE* m) {
        *m = of(s)->modes[i];
        return D3D_OK;
    }
    // Succeeds even when levels is 0, so a caller has to look at the level count as well as at the
    // return code.
    static HRESULT STDMETHODCALLTYPE samples(void* s, UINT, D3DDEVTYPE, D3DFORMAT, BOOL,
                                             D3DMULTISAMPLE_TYPE, DWORD* levels) {
        *levels = of(s)->levels;
        return D3D_OK;
    }
    // Every slot first gets the E_NOTIMPL function, then three are replaced by their position in
    // the interface: 6 is GetAdapterModeCount, 7 is EnumAdapterModes and 11 is
    // CheckDeviceMultiSampleType. The object stores pointers to itself, so it must be used where
    // it was built: a copy would still lead to the original's table and data.
    FakeModes() {
        for (void*& slot : slots) slot = reinterpret_cast<void*>(&none);
        slots[6] = reinterpret_cast<void*>(&count);
        slots[7] = reinterpret_cast<void*>(&mode);
        slots[11] = reinterpret_cast<void*>(&samples);
        self.vtable = slots;
        self.owner = this;
    }
    IDirect3D9* d3d() { return reinterpret_cast<IDirect3D9*>(&self); }
};

TEST_F(DisplayTest, RefreshChoiceOnAModeList) {
    configure(3, 2560, 1440);
    FakeModes fake;
    // The list is unsorted and holds a duplicate on purpose of the checks: the best rate is
    // neither first nor found just once, and the 240 Hz entry has another size, so it must not be
    // chosen for 2560 x 1440.
    fake.modes = {{1920, 1080, 240, D3DFMT_X8R8G8B8},
                  {2560, 1440, 60, D3DFMT_X8R8G8B8},
                  {2560, 1440, 144, D3DFMT_X8R8G8B8},
                  {2560, 1440, 120, D3DFMT_X8R8G8B8},
                  {2560, 1440, 144, D3DFMT_X8R8G8B8}};
    struct Case {
        UINT asked, chosen;
    };
    // A requested rate that the size offers is kept, even if a higher one exists (120 stays 120).
    // With 0, or with a rate that is not listed such as 75, the highest one is taken: 144.
    const Case cases[] = {{60, 60}, {0, 144}, {120, 120}, {75, 144}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        // There is no window here; the parameters are still worked out when the handle is null.
        D3DPRESENT_PARAMETERS p = game_params(nullptr, FALSE);
        p.FullScreen_RefreshRateInHz = c.asked;
        QorSRWDisplayOverrideResult r{};
        ASSERT_TRUE(qor_srw_display_override_present_params(fake.d3d(), 0, nullptr, &p, false, &r));
        EXPECT_EQ(p.FullScreen_RefreshRateInHz, c.chosen);
        EXPECT_EQ(r.refresh_hz, c.chosen);
        EXPECT_EQ(p.PresentationInterval, static_cast<UINT>(D3DPRESENT_INTERVAL_DEFAULT))
            << "vsync auto keeps the game's interval in exclusive mode";
    }
}

TEST_F(DisplayTest, NoWindowedMultisamplingSwitchesItOff) {
    configure(1, 1280, 720);
    // The fake keeps its defaults: no modes, and 0 multisample levels with a successful return
    // code. Borderless presents as a window, so the empty mode list does not matter.
    FakeModes fake;
    D3DPRESENT_PARAMETERS p = game_params(nullptr, TRUE);
    p.MultiSampleType = D3DMULTISAMPLE_4_SAMPLES;
    p.MultiSampleQuality = 2;
    p.BackBufferFormat = D3DFMT_UNKNOWN;
    QorSRWDisplayOverrideResult r{};
    ASSERT_TRUE(qor_srw_display_override_present_params(fake.d3d(), 0, nullptr, &p, false, &r));
    EXPECT_EQ(p.MultiSampleType, D3DMULTISAMPLE_NONE);
    EXPECT_EQ(p.MultiSampleQuality, 0u);
    EXPECT_EQ(p.BackBufferFormat, D3DFMT_X8R8G8B8);
}

TEST_F(DisplayTest, FiltersMouseScalingAndClipMapping) {
    configure(0);
    EXPECT_EQ(qor_srw_display_filter_style(nullptr, WS_OVERLAPPEDWINDOW),
              static_cast<DWORD>(WS_OVERLAPPEDWINDOW))
        << "vanilla passes styles through";
    // Borderless swaps the frame styles for a plain popup but carries over unrelated bits such as
    // WS_VISIBLE. Child windows pass through unchanged, or the controls inside a game's window
    // would lose their place in it.
    configure(1, 3840, 2160);
    EXPECT_EQ(qor_srw_display_filter_style(nullptr, WS_OVERLAPPEDWINDOW | WS_VISIBLE),
              static_cast<DWORD>(WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_VISIBLE));
    EXPECT_EQ(qor_srw_display_filter_style(nullptr, WS_CHILD | WS_CAPTION),
              static_cast<DWORD>(WS_CHILD | WS_CAPTION));
    EXPECT_EQ(qor_srw_display_filter_ex_style(nullptr,
                                              WS_EX_TOPMOST | WS_EX_CLIENTEDGE | WS_EX_ACCEPTFILES),
              static_cast<DWORD>(WS_EX_ACCEPTFILES));
    // In auto mode the style itself decides: a caption means the game wants a window. WS_POPUP and
    // WS_EX_TOPMOST are then removed, while WS_EX_CLIENTEDGE stays, unlike in borderless mode.
    configure(4);
    EXPECT_EQ(qor_srw_display_filter_style(nullptr, WS_POPUP | WS_CAPTION) & WS_POPUP, 0u)
        << "auto with a caption: windowed";
    EXPECT_EQ(qor_srw_display_filter_ex_style(nullptr, WS_EX_TOPMOST | WS_EX_CLIENTEDGE),
              static_cast<DWORD>(WS_EX_CLIENTEDGE));
    configure(3);
    EXPECT_EQ(qor_srw_display_filter_style(nullptr, WS_OVERLAPPEDWINDOW),
              static_cast<DWORD>(WS_OVERLAPPEDWINDOW));

    // A borderless device window: client 1920 x 1080 at the monitor's origin.
    configure(1, 3840, 2160);
    TestWindow window(640, 480);
    TestWindow other(640, 480);
    QorSRWDisplayOverrideResult r{};
    r.active = 1;
    r.requested_mode = r.effective_mode = 1;
    r.guest_width = 1280;
    r.guest_height = 720;
    r.target_width = 3840;
    r.target_height = 2160;
    // The sync makes this window the device window and sizes it for the mode, so the filters,
    // mouse scaling and clip mapping below now have a window and a target to work with.
    qor_srw_display_guest_sync(window.hwnd, &r, false);
    RECT client{};
    GetClientRect(window.hwnd, &client);
    // The numbers below assume a client of exactly 1920 x 1080, half the target on both axes. A
    // monitor of another size stops the test here instead of producing a series of misleading
    // failures.
    ASSERT_EQ(client.right, 1920);
    ASSERT_EQ(client.bottom, 1080);
    EXPECT_EQ(qor_srw_display_filter_style(other.hwnd, WS_OVERLAPPEDWINDOW),
              static_cast<DWORD>(WS_OVERLAPPEDWINDOW))
        << "other windows keep their style";

    struct Mouse {
        LPARAM in, out;
    };
    // Client positions are multiplied by target / client, here 3840 / 1920 = 2. The halves of the
    // LPARAM are signed 16-bit values: -10 must become -20 and not a large positive number, and
    // 30000 would become 60000, so it stops at 32767.
    const Mouse moves[] = {{MAKELPARAM(960, 540), MAKELPARAM(1920, 1080)},
                           {MAKELPARAM(0, 0), MAKELPARAM(0, 0)},
                           {MAKELPARAM(-10, 5), MAKELPARAM(-20, 10)},
                           {MAKELPARAM(30000, 30000), MAKELPARAM(32767, 32767)}};
    for (const Mouse& m : moves) {
        EXPECT_EQ(qor_srw_display_scale_mouse_lparam(window.hwnd, m.in), m.out) << std::hex << m.in;
    }
    EXPECT_EQ(qor_srw_display_scale_mouse_lparam(other.hwnd, MAKELPARAM(960, 540)),
              MAKELPARAM(960, 540));

    struct Clip {
        RECT guest, mapped;
    };
    // The first two shapes are recognised before any scaling. Read as target coordinates, 1280 x
    // 720 would shrink to 640 x 360 and pin the cursor to a corner; as the guest's full size it
    // maps to the whole client. Other rectangles are scaled by 1920 / 3840, so 960 becomes 480,
    // and are then cut to the client.
    const Clip clips[] = {
        {{0, 0, 1280, 720}, {0, 0, 1920, 1080}},           // the guest's whole back buffer
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}},          // the client's screen rectangle itself
        {{960, 540, 3840, 2160}, {480, 270, 1920, 1080}},  // in target coordinates
        {{-100, -100, 99999, 99999}, {0, 0, 1920, 1080}},  // clamped to the client
    };
    for (const Clip& c : clips) {
        RECT out{};
        ASSERT_TRUE(qor_srw_display_map_clip_rect(&c.guest, &out));
        EXPECT_TRUE(EqualRect(&out, &c.mapped))
            << out.left << "," << out.top << "," << out.right << "," << out.bottom;
    }

    // Windows normally limits a window to about the size of the screen. The limits are raised to
    // 256 more than the target, so 3840 gives 4096, which lets a window hold a target larger than
    // the monitor.
    MINMAXINFO info{};
    info.ptMaxTrackSize = {1000, 1000};
    info.ptMaxSize = {1920, 1080};
    qor_srw_display_adjust_minmax_info(window.hwnd, &info);
    EXPECT_EQ(info.ptMaxTrackSize.x, 3840 + 256);
    EXPECT_EQ(info.ptMaxTrackSize.y, 2160 + 256);
    EXPECT_EQ(info.ptMaxSize.x, 3840 + 256);

    // Once the window is forgotten there is no client to map into, and the mapping reports false
    // for the same rectangle that it accepted above.
    qor_srw_display_forget_window(window.hwnd);
    EXPECT_FALSE(qor_srw_display_has_device_window());
    RECT out{};
    const RECT g{0, 0, 1280, 720};
    EXPECT_FALSE(qor_srw_display_map_clip_rect(&g, &out));
}

// The clip example with a windowed client at screen (100, 50).
TEST_F(DisplayTest, ClipOfTheGuestSizeIntoAWindowedClient) {
    configure(2, 1920, 1080);
    TestWindow window(1920, 1080);
    QorSRWDisplayOverrideResult r{};
    r.active = 1;
    r.requested_mode = r.effective_mode = 2;
    r.guest_width = 1280;
    r.guest_height = 720;
    r.target_width = 1920;
    r.target_height = 1080;
    qor_srw_display_guest_sync(window.hwnd, &r, false);
    RECT client{};
    GetClientRect(window.hwnd, &client);
    // Clip rectangles are in screen coordinates, so the mapped one has to start at the client's
    // origin inside the frame. Origin and size are measured after the sync, which keeps the
    // expectation valid wherever the window ends up.
    POINT origin{0, 0};
    ClientToScreen(window.hwnd, &origin);
    RECT g{0, 0, 1280, 720}, out{};
    ASSERT_TRUE(qor_srw_display_map_clip_rect(&g, &out));
    EXPECT_EQ(out.left, origin.x);
    EXPECT_EQ(out.top, origin.y);
    EXPECT_EQ(out.right, origin.x + client.right);
    EXPECT_EQ(out.bottom, origin.y + client.bottom);
}

// Checks the fitting arithmetic on its own, with made-up work areas and frames, so it needs no
// window, monitor or fixture.
TEST(WindowFit, LargeTargetsShrinkToTheWorkArea) {
    struct Case {
        const char* name;
        LONG ww, wh, fw, fh;
        uint32_t w, h;
        LONG cw, ch;
    };
    // The space for the client is the work area minus the frame, 1904 x 1001 in most rows. The
    // minimum of 320 x 240 outranks both the fit and the aspect ratio: 1000 x 4000 scales by 1001
    // / 4000 to a width of about 250, which is raised to 320 while the height stays 1001.
    const Case cases[] = {
        {"3840 x 2160 into 1920 x 1040 with a 16 x 39 frame", 1920, 1040, 16, 39, 3840, 2160, 1780,
         1001},
        {"a target that fits stays", 1920, 1040, 16, 39, 1280, 720, 1280, 720},
        {"exactly filling the work area stays", 1920, 1040, 16, 39, 1904, 1001, 1904, 1001},
        {"a tiny work area keeps 320 x 240", 200, 100, 16, 39, 3840, 2160, 320, 240},
        {"a tall target keeps the width of 320", 1920, 1040, 16, 39, 1000, 4000, 320, 1001},
    };
    for (const Case& c : cases) {
        LONG cw = 0, ch = 0;
        qor_srw_display_fit_client(c.ww, c.wh, c.fw, c.fh, c.w, c.h, &cw, &ch);
        EXPECT_EQ(cw, c.cw) << c.name;
        EXPECT_EQ(ch, c.ch) << c.name;
    }
}

// The members follow the order of the callback's arguments, because record_sync fills them by
// position.
struct SyncCall {
    uint32_t gw, gh, tw, th;
    uint8_t windowed, ultrawide, reset;
};
// Global because the callback is a plain function without a context pointer. A test has to empty
// it before it counts calls.
std::vector<SyncCall> g_sync_calls;
void record_sync(uint32_t gw, uint32_t gh, uint32_t tw, uint32_t th, uint8_t windowed,
                 uint8_t ultrawide, uint8_t reset) {
    g_sync_calls.push_back({gw, gh, tw, th, windowed, ultrawide, reset});
}

TEST_F(DisplayTest, GuestSyncCallsTheCallbackAndKeepsThePreviousTarget) {
    const QorSRWDisplaySettings s{0, 2, 1600, 900, -1, 1};
    qor_srw_display_apply_settings(&s, record_sync);
    // Cleared after the settings are applied, so that the count below covers just the two syncs.
    g_sync_calls.clear();
    TestWindow window(640, 480);
    EventCapture events;
    QorSRWDisplayOverrideResult r{};
    r.active = 1;
    r.requested_mode = r.effective_mode = 2;
    r.guest_width = 1024;
    r.guest_height = 768;
    r.guest_windowed = 1;
    r.target_width = 1600;
    r.target_height = 900;
    r.swap_effect = 1;
    qor_srw_display_guest_sync(window.hwnd, &r, false);
    // The second sync plays a device reset to a smaller target. The first target, 1600 x 900, must
    // then be available as the previous one while 1280 x 720 is the current one.
    r.target_width = 1280;
    r.target_height = 720;
    qor_srw_display_guest_sync(window.hwnd, &r, true);
    // An ASSERT, since the lines below index the vector and would read past its end if a call were
    // missing.
    ASSERT_EQ(g_sync_calls.size(), 2u);
    EXPECT_EQ(g_sync_calls[0].gw, 1024u);
    EXPECT_EQ(g_sync_calls[0].tw, 1600u);
    EXPECT_EQ(g_sync_calls[0].windowed, 1);
    EXPECT_EQ(g_sync_calls[0].ultrawide, 1);
    EXPECT_EQ(g_sync_calls[0].reset, 0);
    EXPECT_EQ(g_sync_calls[1].th, 720u);
    EXPECT_EQ(g_sync_calls[1].reset, 1);
    uint32_t pw = 0, ph = 0;
    EXPECT_TRUE(qor_srw_display_get_previous_target_size(&pw, &ph));
    EXPECT_EQ(pw, 1600u);
    EXPECT_EQ(ph, 900u);
    uint32_t tw = 0, th = 0;
    int32_t mode = 0;
    EXPECT_TRUE(qor_srw_display_get_target_size(&tw, &th, &mode));
    EXPECT_EQ(tw, 1280u);
    EXPECT_EQ(mode, 2);
    const auto begin = events.named("guest-sync-begin");
    const auto end = events.named("guest-sync-end");
    const auto apply = events.named("display-override-apply");
    ASSERT_EQ(begin.size(), 2u);
    ASSERT_EQ(end.size(), 2u);
    ASSERT_EQ(apply.size(), 2u);
    EXPECT_EQ(end[1].code, 1u);
    EXPECT_NE(end[1].detail.find("\"ui_camera_z\":-7.0000"), std::string::npos) << end[1].detail;
    // The text is compared whole, so the order of the keys counts too. The ultrawide flag comes
    // from the applied settings, as the test never sets it in the result, and the refresh rate is
    // 0 because the result was zero-initialised.
    EXPECT_EQ(apply[0].detail,
              "{\"requested_mode\":\"windowed\",\"effective_mode\":\"windowed\",\"fallback\":false,"
              "\"guest_w\":1024,\"guest_h\":768,\"guest_windowed\":true,\"target_w\":1600,"
              "\"target_h\":900,\"refresh_hz\":0,\"swap_effect\":1,\"ultrawide\":true,"
              "\"is_reset\":false}");
    const auto geometry = events.named("geometry-check");
    ASSERT_EQ(geometry.size(), 2u);
    EXPECT_TRUE(is_valid_json(geometry[0].detail)) << geometry[0].detail;
    // The phase is read through the JSON helper instead of by comparing text, because the rest of
    // this event depends on the real window's geometry.
    std::string phase;
    ASSERT_TRUE(json_member(geometry[1].detail, "phase", &phase));
    EXPECT_EQ(phase, "reset");
}

}  // namespace
