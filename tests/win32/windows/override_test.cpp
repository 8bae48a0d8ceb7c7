// The window bridges with the display override, the sandbox and the camera input turned on
// through a double: the primary window, placements, cursor clipping and the runtime's own
// handling of focus, keys, mouse and size limits.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "core/api_bodies.h"
#include "core/low_memory.h"
#include "display_double.h"
#include "win32/windows/cursor_calls.h"
#include "win32/windows/message_pump.h"
#include "win32/windows/window_lifetime.h"
#include "win32/windows/window_procs.h"
#include "window_test_support.h"

namespace {

// The value is 0x00cf0000, which the expected event details spell out. It holds no WS_VISIBLE bit,
// so a window created with it starts hidden until ShowWindow.
constexpr uint32_t kOverlapped = WS_OVERLAPPEDWINDOW;

// Creates a window the way the guest does, through the export body with 32-bit arguments. Returns
// the guest handle, or 0 when creation fails. A parent of 0 makes a top-level window, the kind the
// primary-window rules look at.
uint32_t create_guest_window(uint32_t style, int x, int y, int w, int h, uint32_t parent = 0) {
    // The static initializer registers the class on the first call and keeps the low-memory name
    // for later calls. Registering on each call would fail, since a class name can be registered
    // once.
    static const uint32_t class_name = [] {
        register_guest_class("QorOverrideA", &guest_wndproc_a);
        return low_string("QorOverrideA");
    }();
    return qor_srw_body_CreateWindowExA(0, class_name, 0, style, static_cast<uint32_t>(x),
                                        static_cast<uint32_t>(y), static_cast<uint32_t>(w),
                                        static_cast<uint32_t>(h), parent, 0, 0, 0);
}

// Turns a guest handle into the HWND that the real user32 calls need. The local starts as null so
// that a lookup that stores nothing gives null.
HWND native_of(uint32_t guest) {
    HWND w = nullptr;
    qor_srw_win_native_window(guest, &w);
    return w;
}

// Gives the outer rectangle in screen coordinates, frame included. Right and bottom are edges, not
// sizes: a 200x100 window at 30,40 reads as 30,40,230,140.
RECT window_rect(HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    return r;
}

// RECT has no equality operator, so the four edges are compared one by one.
bool same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The three refusals stand in for system calls that fail. They set ERROR_ACCESS_DENIED so that a
// test can tell an error passed on to the guest from one that was cleared.
BOOL WINAPI refuse_clip(const RECT*) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}
// Leaves the point unwritten, so any position the guest receives has to come from the bridge
// itself.
BOOL WINAPI refuse_get(POINT*) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}
// Drops the requested position, so a later read can return it only if the bridge remembered it.
BOOL WINAPI refuse_set(int, int) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

}  // namespace

// One process-wide sequence: the created-window counter and the device window only move on.
TEST(DisplayOverride, PrimaryWindowIsPlacedAndAnnouncedOnce) {
    reset_guest_fixtures();
    start_recording_events();
    // Without the override the first top-level window is announced, but not as primary.
    const uint32_t plain = create_guest_window(kOverlapped, 10, 20, 300, 200);
    ASSERT_NE(plain, 0u);
    auto created = recorded_events("create-window");
    ASSERT_EQ(created.size(), 1u);
    // The expected codes run 1 here and 2 for the primary window below. A window announced earlier
    // in the same process would shift both.
    EXPECT_EQ(created[0].code, 1u);
    // With the override off, style and effective_style are equal because nothing filters the
    // guest's bits.
    EXPECT_EQ(created[0].detail,
              "{\"x\":10,\"y\":20,\"w\":300,\"h\":200,\"style\":\"0x00cf0000\","
              "\"effective_style\":\"0x00cf0000\",\"primary\":false}");
    EXPECT_EQ(g_display.device, nullptr);
    // A null window names no top-level window: it does not spend the announcement.
    qor_srw_body_ShowWindow(0, SW_SHOW);
    EXPECT_TRUE(recorded_events("show-window").empty());
    // The first ShowWindow of a top-level window is announced, once.
    qor_srw_body_ShowWindow(plain, SW_SHOWNOACTIVATE);
    qor_srw_body_ShowWindow(plain, SW_HIDE);
    // Two calls were made, show and then hide, and one event must be there: the one for the show.
    const auto shown = recorded_events("show-window");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].code, static_cast<uint32_t>(SW_SHOWNOACTIVATE));
    EXPECT_EQ(shown[0].detail, "{\"cmd\":4,\"visible\":true}");

    g_display.override_active = true;
    // Mode 2 is the one the DPI events name windowed. The placement set below is the outer
    // rectangle, 800 by 600 at 100,50.
    g_display.mode = 2;
    g_display.target_w = 800;
    g_display.target_h = 600;
    g_display.placement = {100, 50, 900, 650};
    g_display.placement_ok = true;
    // The guest asks for 64x64 at 0,0, which differs from the placement in every edge, so the
    // rectangle check below cannot pass by chance.
    const uint32_t primary = create_guest_window(kOverlapped, 0, 0, 64, 64);
    ASSERT_NE(primary, 0u);
    HWND primary_native = native_of(primary);
    EXPECT_EQ(g_display.device, primary_native);
    EXPECT_TRUE(same(window_rect(primary_native), g_display.placement));
    EXPECT_FALSE(g_display.called(with_window("apply_window_style", primary_native)))
        << "the placement was applied at creation";
    EXPECT_TRUE(g_display.called(with_window("register_raw_input", primary_native)));
    // WS_THICKFRAME is 0x00040000. Taking it out of 0x00cf0000 leaves 0x00cb0000, the
    // effective_style in the event below.
    EXPECT_EQ(static_cast<uint32_t>(GetWindowLongW(primary_native, GWL_STYLE)) & WS_THICKFRAME, 0u)
        << "the style filter applies";
    created = recorded_events("create-window");
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created[1].code, 2u);
    // The event reports the placement and not the guest's request: the width is 900 - 100 = 800
    // and the height 650 - 50 = 600. The style field still shows what the guest asked for.
    EXPECT_EQ(created[1].detail,
              "{\"x\":100,\"y\":50,\"w\":800,\"h\":600,\"style\":\"0x00cf0000\","
              "\"effective_style\":\"0x00cb0000\",\"primary\":true}");

    // A second top-level window keeps the guest's placement and is not announced.
    const uint32_t second = create_guest_window(kOverlapped, 30, 40, 200, 100);
    ASSERT_NE(second, 0u);
    EXPECT_EQ(recorded_events("create-window").size(), 2u);
    EXPECT_EQ(g_display.device, primary_native);
    // The edges are 30 + 200 = 230 and 40 + 100 = 140, straight from the guest's arguments.
    RECT expected{30, 40, 230, 140};
    EXPECT_TRUE(same(window_rect(native_of(second)), expected));

    // Z order alone passes; a move is replaced by the override's placement.
    g_display.calls.clear();
    // With both SWP_NOMOVE and SWP_NOSIZE set, the coordinates mean nothing, so there is no move
    // to replace and move_enter must stay uncalled.
    EXPECT_EQ(qor_srw_body_SetWindowPos(primary, 0, 5, 5, 10, 10, SWP_NOMOVE | SWP_NOSIZE), 1u);
    EXPECT_TRUE(same(window_rect(primary_native), g_display.placement));
    EXPECT_FALSE(g_display.called("move_enter"));
    // The placement changes first. Had it stayed the same, a call that did nothing would also
    // leave the window in the expected spot.
    g_display.placement = {120, 60, 920, 660};
    EXPECT_EQ(qor_srw_body_SetWindowPos(primary, 0, 5, 5, 10, 10, SWP_NOZORDER), 1u);
    EXPECT_TRUE(same(window_rect(primary_native), g_display.placement));
    EXPECT_TRUE(g_display.called("move_enter"));
    EXPECT_TRUE(g_display.called("move_leave"));
    // The flag has to be down again after the move. Left up, it would make later guest moves on
    // this thread count as the override's own.
    EXPECT_FALSE(g_display.moving);
    // The override's own moves on this thread are not translated again.
    g_display.moving = true;
    // With the flag raised by hand, the call reports success and the window must still stand at
    // the placement, not at 1,1.
    EXPECT_EQ(qor_srw_body_SetWindowPos(primary, 0, 1, 1, 10, 10, SWP_NOZORDER), 1u);
    EXPECT_TRUE(same(window_rect(primary_native), g_display.placement));
    g_display.moving = false;
    // Other windows are moved as asked.
    EXPECT_EQ(qor_srw_body_SetWindowPos(second, 0, 7, 8, 300, 200, SWP_NOZORDER), 1u);
    RECT moved{7, 8, 307, 208};
    EXPECT_TRUE(same(window_rect(native_of(second)), moved));
    // Clearing the last error first shows that the code read below was set by this call and is not
    // left over from an earlier one. Here the insert-after handle is the unknown one, while the
    // window itself is valid.
    SetLastError(0);
    EXPECT_EQ(qor_srw_body_SetWindowPos(second, 0x7123456, 0, 0, 1, 1, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));

    // Runtime handling on the device window: size limits, mouse scaling, focus.
    MINMAXINFO info{};
    SendMessageA(primary_native, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    // The structure was zeroed, so 9999 can only have been written while the message was being
    // handled.
    EXPECT_EQ(info.ptMaxTrackSize.x, 9999);
    SendMessageA(primary_native, WM_MOUSEMOVE, 0, MAKELPARAM(10, 20));
    // The lParam packs x into the low word and y into the high word. The device window's 10,20
    // reaches the guest doubled as 20,40.
    EXPECT_EQ(last_logged(WM_MOUSEMOVE)->lparam, static_cast<uint32_t>(MAKELPARAM(20, 40)));
    SendMessageA(native_of(second), WM_MOUSEMOVE, 0, MAKELPARAM(10, 20));
    EXPECT_EQ(last_logged(WM_MOUSEMOVE)->lparam, static_cast<uint32_t>(MAKELPARAM(10, 20)))
        << "only the device window's mouse is scaled";
    // Dropping the recorded calls makes the two focus checks speak for the messages sent from here
    // on.
    g_display.calls.clear();
    SendMessageA(native_of(second), WM_KILLFOCUS, 0, 0);
    EXPECT_FALSE(g_display.called("focus(0)")) << "another window's focus is not the game's";
    SendMessageA(primary_native, WM_KILLFOCUS, 0, 0);
    EXPECT_TRUE(g_display.called("focus(0)"));

    // Destroyed by its default handling, the device window is forgotten.
    SendMessageA(primary_native, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(primary_native));
    EXPECT_TRUE(g_display.called(with_window("forget_window", primary_native)));
    EXPECT_EQ(g_display.device, nullptr);
    // Closing the device window leaves the other two alive, so both still have valid guest handles
    // and their first destroy succeeds.
    EXPECT_EQ(qor_srw_body_DestroyWindow(second), 1u);
    EXPECT_EQ(qor_srw_body_DestroyWindow(plain), 1u);
    SetLastError(0);
    EXPECT_EQ(qor_srw_body_DestroyWindow(plain), 0u) << "its handle is gone";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // The double is a global shared by the tests in this program. Putting back a default one keeps
    // the override state from leaking into the next test.
    g_display = DisplayDouble{};
}

TEST(DisplayOverride, ClipCursorIsMappedAndTheSandboxRefusalSwallowed) {
    // The rectangle has to lie in low memory because the guest passes its address as 32 bits. The
    // block also has room for the POINT placed behind it.
    auto* rect = static_cast<RECT*>(qor_srw_lowmem_alloc(0x10000, PAGE_READWRITE, false, 0));
    *rect = {0, 0, 640, 480};
    const uint32_t guest_rect = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(rect));
    g_display.override_active = true;
    g_display.clip_maps = true;
    // The mapped rectangle differs from the guest's 0,0,640,480, so reading the real clip
    // afterwards shows which of the two reached Windows.
    g_display.clip_mapped = {10, 20, 330, 260};
    EXPECT_EQ(qor_srw_body_ClipCursor(guest_rect), 1u);
    EXPECT_TRUE(same(g_display.clip_asked, *rect));
    RECT clip{};
    GetClipCursor(&clip);
    EXPECT_TRUE(same(clip, g_display.clip_mapped));
    // A null rectangle releases the clip. Without this the cursor would stay confined to the
    // mapped area after the check.
    EXPECT_EQ(qor_srw_body_ClipCursor(0), 1u);

    // This is a reference to the live call table, so the assignment below redirects the bridges.
    // The copy taken next is what restores the real calls at the end.
    QorSRWCursorCalls& calls = qor_srw_win_cursor_calls();
    const QorSRWCursorCalls real = calls;
    calls = {&refuse_clip, &refuse_get, &refuse_set};
    // The POINT follows directly behind the RECT, and guest_point is the same place as a guest
    // address: guest_rect plus 16 bytes.
    auto* point = reinterpret_cast<POINT*>(rect + 1);
    const uint32_t guest_point = guest_rect + sizeof(RECT);
    // Each row gives the expected outcome of the same refusal. Without the sandbox the guest sees
    // 0 and ERROR_ACCESS_DENIED; with it the guest sees 1 and a last error of 0.
    struct Case {
        bool sandbox;
        uint32_t result;
        DWORD error;
    } cases[] = {{false, 0, ERROR_ACCESS_DENIED}, {true, 1, 0}};
    for (const Case& c : cases) {
        g_display.sandbox = c.sandbox;
        // 0xBEEF matches neither expected error. The sandbox row therefore proves that the bridge
        // clears the last error, not merely that it leaves it alone.
        SetLastError(0xBEEF);
        EXPECT_EQ(qor_srw_body_ClipCursor(guest_rect), c.result) << c.sandbox;
        EXPECT_EQ(GetLastError(), c.error) << c.sandbox;
        SetLastError(0xBEEF);
        EXPECT_EQ(qor_srw_body_SetCursorPos(100, 200), c.result) << c.sandbox;
        EXPECT_EQ(GetLastError(), c.error) << c.sandbox;
        *point = {-1, -1};
        EXPECT_EQ(qor_srw_body_GetCursorPos(guest_point), c.result) << c.sandbox;
        // The system call wrote nothing, so 100,200 must be the position remembered from the
        // SetCursorPos call above, in place of the -1,-1 put there beforehand.
        if (c.sandbox) {
            EXPECT_EQ(point->x, 100) << "the virtual cursor";
            EXPECT_EQ(point->y, 200);
        }
    }
    calls = real;
    g_display = DisplayDouble{};
}

TEST(DisplayOverride, FreeCameraKeyIsTakenOnItsFirstPressOnly) {
    reset_guest_fixtures();
    register_guest_class("QorOverrideKeys", &guest_wndproc_a);
    TestWindow w = create_test_window("QorOverrideKeys");
    ASSERT_NE(w.native, nullptr);
    g_display.toggle_key = VK_F9;
    // The checks compare against a count taken beforehand, so they hold whatever key messages were
    // logged earlier.
    const uint32_t before = logged_count(WM_KEYDOWN);
    // An lParam of 1 is a repeat count of one with bit 30 clear, meaning the key was up before.
    // That is what marks a first press.
    SendMessageA(w.native, WM_KEYDOWN, VK_F9, 1);
    EXPECT_EQ(logged_count(WM_KEYDOWN), before);
    EXPECT_TRUE(g_display.called("toggle_free_camera"));
    // Bit 30 set means the key was already down, which is how Windows marks auto-repeat.
    SendMessageA(w.native, WM_KEYDOWN, VK_F9, 1 | (1 << 30));
    EXPECT_EQ(logged_count(WM_KEYDOWN), before + 1) << "auto-repeat reaches the guest";
    SendMessageA(w.native, WM_KEYDOWN, VK_F8, 1);
    EXPECT_EQ(logged_count(WM_KEYDOWN), before + 2);
    g_display.calls.clear();
    // The lParam is not a real raw input handle. That is enough here, because the test asks only
    // whether the message was handed to the camera input.
    SendMessageA(w.native, WM_INPUT, 0, 0x1234);
    EXPECT_TRUE(g_display.called("raw_input"));
    DestroyWindow(w.native);
    g_display = DisplayDouble{};
}

TEST(DisplayOverride, DpiChangesOfTheDeviceWindowAreTheRuntimes) {
    reset_guest_fixtures();
    register_guest_class("QorOverrideDpi", &guest_wndproc_a);
    TestWindow w = create_test_window("QorOverrideDpi");
    // Both windows share a class and a procedure, so any difference in handling comes from one of
    // them being the device window.
    TestWindow other = create_test_window("QorOverrideDpi");
    ASSERT_NE(w.native, nullptr);
    ASSERT_NE(other.native, nullptr);
    g_display.override_active = true;
    g_display.device = w.native;
    g_display.target_w = 800;
    g_display.target_h = 600;
    // Calling user32 directly puts the window at 11,12 with 300x200, giving the win_rect
    // 11,12,311,212 that the details expect.
    SetWindowPos(w.native, nullptr, 11, 12, 300, 200, SWP_NOZORDER | SWP_NOACTIVATE);
    // Four different numbers make a swapped field visible. The suggestion must not be applied
    // either: the second case still expects the old win_rect after the first case offered this
    // rectangle.
    RECT suggested{21, 22, 23, 24};
    struct Case {
        bool recorded;
        int32_t mode;
        bool with_rect;
        bool restyled;
        const char* detail;
    };
    // Modes 1 and 2 restyle the window, even in the row without a recorded target, and mode 3 does
    // not, even with one. A null lParam is reported as four zeros.
    const Case cases[] = {
        {true, 1, true, true,
         "{\"dpi\":144,\"mode\":\"borderless\",\"win_rect\":[11,12,311,212],\"suggested\":[21,22,"
         "23,24]}"},
        {false, 2, false, true,
         "{\"dpi\":144,\"mode\":\"windowed\",\"win_rect\":[11,12,311,212],\"suggested\":[0,0,0,0]"
         "}"},
        {true, 3, true, false,
         "{\"dpi\":144,\"mode\":\"other\",\"win_rect\":[11,12,311,212],\"suggested\":[21,22,23,24]"
         "}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        g_display.target_recorded = c.recorded;
        g_display.mode = c.mode;
        g_display.calls.clear();
        start_recording_events();
        const uint32_t seen = logged_count(WM_DPICHANGED);
        // WM_DPICHANGED carries the horizontal and vertical DPI in the two words of wParam. 144 is
        // 150 percent of the usual 96.
        EXPECT_EQ(SendMessageA(w.native, WM_DPICHANGED, MAKEWPARAM(144, 144),
                               c.with_rect ? reinterpret_cast<LPARAM>(&suggested) : 0),
                  0);
        EXPECT_EQ(logged_count(WM_DPICHANGED), seen) << "the guest never sees it";
        const auto events = recorded_events("dpi-changed");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].category, "window");
        EXPECT_EQ(events[0].code, 144u);
        EXPECT_EQ(events[0].detail, c.detail);
        EXPECT_EQ(g_display.called(with_window("apply_window_style", w.native)), c.restyled);
    }
    // Another window, or the override off: the guest handles it and nothing is announced.
    for (bool active : {true, false}) {
        g_display.override_active = active;
        // The first pass keeps the override on and sends to the other window. The second turns it
        // off and sends to the device window, so each condition is broken on its own.
        HWND target = active ? other.native : w.native;
        start_recording_events();
        const uint32_t seen = logged_count(WM_DPICHANGED);
        SendMessageA(target, WM_DPICHANGED, MAKEWPARAM(96, 96),
                     reinterpret_cast<LPARAM>(&suggested));
        EXPECT_EQ(logged_count(WM_DPICHANGED), seen + 1) << active;
        EXPECT_TRUE(recorded_events("dpi-changed").empty()) << active;
    }
    DestroyWindow(w.native);
    DestroyWindow(other.native);
    g_display = DisplayDouble{};
}

TEST(DisplayOverride, ExclusiveFullscreenAndFrameChangePlacements) {
    reset_guest_fixtures();
    register_guest_class("QorOverridePlace", &guest_wndproc_a);
    TestWindow w = create_test_window("QorOverridePlace", WS_POPUP);
    ASSERT_NE(w.native, nullptr);
    g_display.override_active = true;
    g_display.device = w.native;
    g_display.target_recorded = true;
    // The monitor starts at 40,30 and not at 0,0, so a window put at the monitor's corner can be
    // told from one put at the desktop's origin.
    g_display.monitor = {40, 30, 1960, 1110};
    // These flags tell Windows to ignore position and size. If the window moves in such a call,
    // the runtime moved it.
    constexpr uint32_t kFrameOnly =
        SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED;
    // The before rectangle is set up natively, flags go into the guest's call, and after is the
    // expected result. The last field says whether the move must run inside move_enter.
    struct Case {
        const char* what;
        int32_t mode;
        uint32_t target_w, target_h;
        bool placement_ok;
        RECT before;
        uint32_t flags;
        RECT after;
        bool moved_by_runtime;
    };
    // Mode 3 derives its rectangle from the monitor's corner and the target size: 40 + 800 = 840
    // and 30 + 600 = 630. With a zero target the guest's 5,6 and 300x200 go through as
    // 5,6,305,206. In mode 2 the placement decides, provided placement_ok is set.
    const Case cases[] = {
        {"fullscreen at the monitor's corner",
         3,
         800,
         600,
         false,
         {0, 0, 300, 200},
         SWP_NOZORDER | SWP_NOACTIVATE,
         {40, 30, 840, 630},
         true},
        {"fullscreen without a target size",
         3,
         0,
         0,
         false,
         {0, 0, 300, 200},
         SWP_NOZORDER | SWP_NOACTIVATE,
         {5, 6, 305, 206},
         false},
        {"a frame change moves a misplaced window",
         2,
         800,
         600,
         true,
         {0, 0, 300, 200},
         kFrameOnly,
         {100, 50, 900, 650},
         true},
        {"a frame change of a placed window passes",
         2,
         800,
         600,
         true,
         {100, 50, 900, 650},
         kFrameOnly,
         {100, 50, 900, 650},
         false},
        {"a frame change without a rectangle passes",
         2,
         800,
         600,
         false,
         {0, 0, 300, 200},
         kFrameOnly,
         {0, 0, 300, 200},
         false},
        {"a fullscreen frame change of a placed window passes",
         3,
         800,
         600,
         false,
         {40, 30, 840, 630},
         kFrameOnly,
         {40, 30, 840, 630},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_display.mode = c.mode;
        g_display.target_w = c.target_w;
        g_display.target_h = c.target_h;
        g_display.placement = {100, 50, 900, 650};
        g_display.placement_ok = c.placement_ok;
        // This native move comes before the recorded calls are cleared, so whatever it triggers
        // does not count towards the check on move_enter.
        ASSERT_TRUE(SetWindowPos(w.native, nullptr, c.before.left, c.before.top,
                                 c.before.right - c.before.left, c.before.bottom - c.before.top,
                                 SWP_NOZORDER | SWP_NOACTIVATE));
        g_display.calls.clear();
        // The guest's request is the same in all cases apart from the flags, so the outcome
        // depends on the mode, the target and where the window stood.
        EXPECT_EQ(qor_srw_body_SetWindowPos(w.guest, 0, 5, 6, 300, 200, c.flags), 1u);
        EXPECT_TRUE(same(window_rect(w.native), c.after));
        EXPECT_EQ(g_display.called("move_enter"), c.moved_by_runtime);
        EXPECT_FALSE(g_display.moving);
    }
    DestroyWindow(w.native);
    g_display = DisplayDouble{};
}
