// The display override's window side: the device window, its style and placement, and the
// filters the window bridges call through their hooks.
#include "core/sandbox_mode.h"
#include "d3d9/display_override.h"

#include <algorithm>
#include <cstdio>

#include "core/event_hub.h"
#include "d3d9/display_override_internal.h"
#include "d3d9/display_settings.h"
#include "d3d9/sandbox.h"

namespace {

// A keep mask is applied first and the matching add mask second. For borderless, 0x10CF0000 keeps
// 0x10000000 and becomes 0x96000000: the WS_OVERLAPPEDWINDOW bits are gone.
constexpr DWORD kBorderlessKeep = 0xFE30FFFF;
constexpr DWORD kBorderlessAdd = 0x86000000;  // WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN
// Also clears the top bit, WS_POPUP, which the borderless style sets. 0x96000000 keeps 0x16000000
// and becomes 0x16CF0000, so a window can go from borderless back to windowed.
constexpr DWORD kWindowedKeep = 0x7E30FFFF;
constexpr DWORD kWindowedAdd = 0x00CF0000;  // WS_OVERLAPPEDWINDOW
// Contains the WS_EX_TOPMOST bit (0x8), so borderless drops topmost just as windowed does.
constexpr DWORD kBorderlessExDrop = 0x20309;

// Set while this code itself moves or restyles a window. Being per thread, it is seen by message
// handlers that run inside those calls on the same thread and does not affect other threads.
thread_local bool t_window_move = false;

// Child windows pass through unchanged, because WS_POPUP and WS_CHILD cannot be combined.
DWORD borderless_style(DWORD style) {
    return (style & WS_CHILD) ? style : (style & kBorderlessKeep) | kBorderlessAdd;
}
DWORD windowed_style(DWORD style) {
    return (style & WS_CHILD) ? style : (style & kWindowedKeep) | kWindowedAdd;
}

const char* yes_no(bool v) { return v ? "true" : "false"; }

// Reads the state record, so the display mutex must be held.
bool override_applies() {
    const QorSRWDisplayState& s = qor_srw_display_state_locked();
    return s.mode_not_vanilla && !qor_srw_sandbox_gpu_mode_enabled();
}

// The mode the filters use: the recorded one once synced, else the configured one.
int32_t filter_mode_locked() {
    // Before the sync the result can be 4 (auto); each caller turns that into 1 or 2 itself.
    const QorSRWDisplayState& s = qor_srw_display_state_locked();
    return s.synced ? s.effective_mode : qor_srw_display_settings_locked().mode;
}

// The mutex must be held. The fallback is the compute function because qor_srw_display_target_size
// would lock the same mutex again.
void target_locked(HWND window, uint32_t* w, uint32_t* h) {
    const QorSRWDisplayState& s = qor_srw_display_state_locked();
    if (s.target_width != 0 && s.target_height != 0) {
        *w = s.target_width;
        *h = s.target_height;
    } else {
        qor_srw_display_compute_target_size(window, w, h);
    }
}

}  // namespace

// Pairs with the leave call, which takes the saved value back, so that moves can nest: an inner
// pair saves true and restores true, and only the outer leave clears the flag.
void qor_srw_display_window_move_enter(bool* old_value) noexcept {
    if (old_value != nullptr) *old_value = t_window_move;
    t_window_move = true;
}
void qor_srw_display_window_move_leave(bool old_value) noexcept { t_window_move = old_value; }
bool qor_srw_display_window_move_active() noexcept { return t_window_move; }

// Null is ignored, so this cannot clear the record; qor_srw_display_forget_window does that.
void qor_srw_display_set_device_window(HWND window) noexcept {
    if (window == nullptr) return;
    std::lock_guard<std::mutex> lock(qor_srw_display_mutex());
    qor_srw_display_state_locked().device_window = window;
}

HWND qor_srw_display_get_device_window() noexcept {
    std::lock_guard<std::mutex> lock(qor_srw_display_mutex());
    return qor_srw_display_state_locked().device_window;
}

// Null never matches, not even while no device window is recorded.
bool qor_srw_display_is_device_window(HWND window) noexcept {
    return window != nullptr && qor_srw_display_get_device_window() == window;
}

// A recorded handle may belong to a window that has since been destroyed, hence the IsWindow test,
// made after the lock is released.
bool qor_srw_display_has_device_window() noexcept {
    HWND window = qor_srw_display_get_device_window();
    return window != nullptr && IsWindow(window);
}

// Does nothing unless the window is the recorded one, so destroying another window cannot wipe the
// state. Afterwards no target is recorded and the filters use the configured mode again. The
// previous target is kept.
void qor_srw_display_forget_window(HWND window) noexcept {
    std::lock_guard<std::mutex> lock(qor_srw_display_mutex());
    QorSRWDisplayState& s = qor_srw_display_state_locked();
    if (window == nullptr || s.device_window != window) return;
    s.device_window = nullptr;
    s.target_width = s.target_height = 0;
    s.guest_width = s.guest_height = 0;
    s.synced = 0;
}

// Fits a client of w x h plus a frame of fw x fh into a work area of ww x wh. A size that fits is
// returned as it is; a larger one is scaled by one factor for both axes. With a work area of 1920
// x 1040, a frame of 16 x 39 and a wanted 1920 x 1080, the room is 1904 x 1001, the factor is 1001
// / 1080, and the client becomes 1780 x 1001.
void qor_srw_display_fit_client(LONG ww, LONG wh, LONG fw, LONG fh, uint32_t w, uint32_t h,
                                LONG* cw, LONG* ch) noexcept {
    *cw = static_cast<LONG>(std::min<uint32_t>(w, 0x7FFFFFF));
    *ch = static_cast<LONG>(std::min<uint32_t>(h, 0x7FFFFFF));
    // Leaving on a zero side also protects the divisions below.
    if (w == 0 || h == 0 || (*cw + fw <= ww && *ch + fh <= wh)) return;
    // The floors keep the room positive even if the frame is larger than the work area. In that
    // case the result can be larger than the work area.
    const LONG aw = std::max<LONG>(320, ww - fw), ah = std::max<LONG>(240, wh - fh);
    const double s = std::min(static_cast<double>(ah) / h, static_cast<double>(aw) / w);
    *cw = std::min(aw, std::max<LONG>(320, static_cast<LONG>(s * w + 0.5)));
    *ch = std::min(ah, std::max<LONG>(240, static_cast<LONG>(s * h + 0.5)));
}

// Borderless takes the whole monitor and ignores w and h. Windowed centres a fitted client in the
// work area. Other modes, or a zero size when windowed, return false and leave *out alone.
bool qor_srw_display_window_rect_for_mode(HWND window, int32_t mode, uint32_t w, uint32_t h,
                                          DWORD style, DWORD ex_style, RECT* out) noexcept {
    if (out == nullptr) return false;
    RECT monitor{}, work{};
    qor_srw_display_monitor_rects(window, &monitor, &work);
    if (mode == 1) {
        *out = monitor;
        return true;
    }
    if (mode != 2 || w == 0 || h == 0) return false;
    // The frame must be measured with the style the window is going to have, not the one passed
    // in, as its thickness depends on the style bits.
    style = windowed_style(style);
    ex_style &= ~static_cast<DWORD>(WS_EX_TOPMOST);
    // Adjusting an empty client rectangle yields the frame's own width and height. FALSE says that
    // the window has no menu.
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectEx(&frame, style, FALSE, ex_style);
    const LONG fw = frame.right - frame.left, fh = frame.bottom - frame.top;
    const LONG ww = std::max<LONG>(1, work.right - work.left);
    const LONG wh = std::max<LONG>(1, work.bottom - work.top);
    LONG cw = 0, ch = 0;
    qor_srw_display_fit_client(ww, wh, fw, fh, w, h, &cw, &ch);
    RECT client{0, 0, cw, ch};
    AdjustWindowRectEx(&client, style, FALSE, ex_style);
    const LONG W = client.right - client.left, H = client.bottom - client.top;
    // A window as large as the work area or larger is pinned to the left or top edge, which keeps
    // the title bar on screen. In the example of 1780 x 1001 with a 16 x 39 frame, the outer size
    // is 1796 x 1040: left is work.left + 62 and top is work.top.
    const LONG left = ww > W ? work.left + (ww - W) / 2 : work.left;
    const LONG top = wh > H ? work.top + (wh - H) / 2 : work.top;
    *out = RECT{left, top, left + W, top + H};
    return true;
}

bool qor_srw_display_window_rect_for_hwnd(HWND window, int32_t mode, uint32_t w, uint32_t h,
                                          RECT* out) noexcept {
    return qor_srw_display_window_rect_for_mode(
        window, mode, w, h, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)),
        static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)), out);
}

// Serves styles that have no window yet; the null window places the result on the primary monitor.
bool qor_srw_display_window_rect_for_styles(int32_t mode, uint32_t w, uint32_t h, DWORD style,
                                            DWORD ex_style, RECT* out) noexcept {
    return qor_srw_display_window_rect_for_mode(nullptr, mode, w, h, style, ex_style, out);
}

// Call this without the display mutex. The style and position calls send messages to the window
// procedure before they return, and a filter reached from there would wait for the same mutex.
void qor_srw_display_apply_window_style(HWND window, int32_t mode, uint32_t w,
                                        uint32_t h) noexcept {
    if (window == nullptr || !IsWindow(window) || (mode != 1 && mode != 2)) return;
    bool old_move = false;
    // From here on there is no early return, so the matching leave at the end runs on every path.
    qor_srw_display_window_move_enter(&old_move);
    const DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
    const DWORD ex_style = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
    DWORD new_style, new_ex;
    if (mode == 1) {
        new_style = borderless_style(style);
        new_ex = ex_style & ~kBorderlessExDrop;
    } else {
        new_style = windowed_style(style);
        new_ex = ex_style & ~static_cast<DWORD>(WS_EX_TOPMOST);
    }
    // An unchanged style is not written again, which avoids needless style-change messages.
    if (new_style != style) SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(new_style));
    if (new_ex != ex_style) SetWindowLongW(window, GWL_EXSTYLE, static_cast<LONG>(new_ex));
    RECT r{};
    if (qor_srw_display_window_rect_for_mode(window, mode, w, h, new_style, new_ex, &r)) {
        // The style bit alone does not take a window out of the topmost band: the z-order
        // change does, for both modes.
        const bool was_topmost = (ex_style & WS_EX_TOPMOST) != 0;
        if (mode == 1) {
            // A style written with SetWindowLongW does not affect the cached frame until
            // SetWindowPos runs with SWP_FRAMECHANGED.
            UINT flags = SWP_FRAMECHANGED;
            // A hidden window stays hidden: the show flag is added only if it is already visible.
            if (IsWindowVisible(window)) flags |= SWP_SHOWWINDOW;
            // A null insert-after handle equals HWND_TOP, and SWP_NOACTIVATE is not given, so
            // borderless brings the window to the front and activates it.
            SetWindowPos(window, was_topmost ? HWND_NOTOPMOST : nullptr, r.left, r.top,
                         r.right - r.left, r.bottom - r.top, flags);
        } else if (was_topmost) {
            // SWP_NOZORDER must be absent here, since it would make Windows ignore HWND_NOTOPMOST.
            SetWindowPos(window, HWND_NOTOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top,
                         SWP_FRAMECHANGED | SWP_NOACTIVATE);
        } else {
            // With no topmost state to undo, the window keeps its place in the z-order and is not
            // activated.
            SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                         SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER);
        }
    }
    qor_srw_display_window_move_leave(old_move);
}

// Only measures the window and emits one event with the result. It must run without the display
// mutex, because the target getters below lock it.
void qor_srw_display_geometry_check(HWND window, const char* phase) noexcept {
    if (window == nullptr || !IsWindow(window)) return;
    RECT win{}, client{}, screen{}, dwm{}, monitor{}, work{};
    GetWindowRect(window, &win);
    GetClientRect(window, &client);
    screen = client;
    // A RECT is passed as two points, which turns the client rectangle into screen coordinates.
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&screen), 2);
    bool dwm_ok = false;
    HMODULE dwmapi = GetModuleHandleW(L"dwmapi.dll");
    if (dwmapi == nullptr) dwmapi = LoadLibraryW(L"dwmapi.dll");
    if (dwmapi != nullptr) {
        using Fn = HRESULT(WINAPI*)(HWND, DWORD, PVOID, DWORD);
        auto get = reinterpret_cast<Fn>(
            reinterpret_cast<void*>(GetProcAddress(dwmapi, "DwmGetWindowAttribute")));
        if (get != nullptr) dwm_ok = SUCCEEDED(get(window, 9, &dwm, sizeof dwm));
        // A failed query reports zeros, and dwm_ok tells them apart from a real rectangle.
        if (!dwm_ok) dwm = RECT{};
    }
    qor_srw_display_monitor_rects(window, &monitor, &work);
    const DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
    const DWORD ex_style = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
    UINT dpi = 0;
    int awareness = 0;
    // These functions are looked up by name because older Windows versions do not have them. There
    // dpi and awareness stay 0.
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 != nullptr) {
        using DpiFn = UINT(WINAPI*)(HWND);
        using CtxFn = HANDLE(WINAPI*)(HWND);
        using AwFn = int(WINAPI*)(HANDLE);
        auto get_dpi = reinterpret_cast<DpiFn>(
            reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")));
        auto get_ctx = reinterpret_cast<CtxFn>(
            reinterpret_cast<void*>(GetProcAddress(user32, "GetWindowDpiAwarenessContext")));
        auto get_aw = reinterpret_cast<AwFn>(
            reinterpret_cast<void*>(GetProcAddress(user32, "GetAwarenessFromDpiAwarenessContext")));
        if (get_dpi != nullptr) dpi = get_dpi(window);
        if (get_ctx != nullptr && get_aw != nullptr) awareness = get_aw(get_ctx(window));
    }
    uint32_t tw = 0, th = 0;
    if (!qor_srw_display_get_target_size(&tw, &th, nullptr))
        qor_srw_display_target_size(window, &tw, &th);
    char detail[768];
    std::snprintf(
        detail, sizeof detail,
        "{\"phase\":\"%s\",\"win_rect\":[%ld,%ld,%ld,%ld],\"client_rect\":[%ld,%ld,%ld,%ld],"
        "\"client_screen\":[%ld,%ld,%ld,%ld],\"dwm_rect\":[%ld,%ld,%ld,%ld],\"dwm_ok\":%s,"
        "\"mon_rect\":[%ld,%ld,%ld,%ld],\"work_rect\":[%ld,%ld,%ld,%ld],"
        "\"style\":\"0x%08lx\",\"ex_style\":\"0x%08lx\",\"window_dpi\":%u,"
        "\"dpi_awareness\":%d,\"target_w\":%u,\"target_h\":%u}",
        phase != nullptr ? phase : "unknown", win.left, win.top, win.right, win.bottom, client.left,
        client.top, client.right, client.bottom, screen.left, screen.top, screen.right,
        screen.bottom, dwm.left, dwm.top, dwm.right, dwm.bottom, yes_no(dwm_ok), monitor.left,
        monitor.top, monitor.right, monitor.bottom, work.left, work.top, work.right, work.bottom,
        static_cast<unsigned long>(style), static_cast<unsigned long>(ex_style), dpi, awareness, tw,
        th);
    qor_srw_event_emit("window", "geometry-check", dpi, detail);
}

// A null window passes the ownership test, so a style can be filtered before its window exists.
// Any other window must be the recorded device window.
DWORD qor_srw_display_filter_style(HWND window, DWORD style) noexcept {
    std::lock_guard<std::mutex> lock(qor_srw_display_mutex());
    if (!override_applies()) return style;
    if (window != nullptr && qor_srw_display_state_locked().device_window != window) return style;
    int32_t mode = filter_mode_locked();
    // Auto decides from the style itself: caption bits present mean windowed, none mean
    // borderless.
    if (mode == 4) mode = (style & WS_CAPTION) ? 2 : 1;
    if (mode == 1) return borderless_style(style);
    if (mode == 2) return windowed_style(style);
    return style;
}

DWORD qor_srw_display_filter_ex_style(HWND window, DWORD ex_style) noexcept {
    std::lock_guard<std::mutex> lock(qor_srw_display_mutex());
    if (!override_applies()) return ex_style;
    if (window != nullptr && qor_srw_display_state_locked().device_window != window)
        return ex_style;
    int32_t mode = filter_mode_locked();
    // An extended style has no caption bits to decide by, so auto is treated as windowed, which
    // removes only WS_EX_TOPMOST.
    if (mode == 4) mode = 2;
    if (mode == 1) return ex_style & ~kBorderlessExDrop;
    if (mode == 2) return ex_style & ~static_cast<DWORD>(WS_EX_TOPMOST);
    return ex_style;
}

// Limits are raised, never lowered. The window is not compared with the device window, and the
// target is computed afresh rather than taken from the recorded one.
void qor_srw_display_adjust_minmax_info(HWND window, MINMAXINFO* info) noexcept {
    if (info == nullptr) return;
    uint32_t tw = 0, th = 0;
    {
        std::lock_guard<std::mutex> lock(qor_srw_display_mutex());
        if (!override_applies()) return;
        qor_srw_display_compute_target_size(window, &tw, &th);
    }
    RECT monitor{};
    qor_srw_display_monitor_rects(window, &monitor, nullptr);
    const LONG mw = std::max<LONG>(0, monitor.right - monitor.left);
    const LONG mh = std::max<LONG>(0, monitor.bottom - monitor.top);
    // The larger of monitor and target plus 256: a 1920 wide monitor with a 2560 wide target
    // allows 2816.
    const LONG x = std::max<LONG>(mw, static_cast<LONG>(tw)) + 256;
    const LONG y = std::max<LONG>(mh, static_cast<LONG>(th)) + 256;
    info->ptMaxTrackSize.x = std::max(info->ptMaxTrackSize.x, x);
    info->ptMaxTrackSize.y = std::max(info->ptMaxTrackSize.y, y);
    // A maximised size that is zero or negative is left alone.
    if (info->ptMaxSize.x > 0 && info->ptMaxSize.x < x) info->ptMaxSize.x = x;
    if (info->ptMaxSize.y > 0 && info->ptMaxSize.y < y) info->ptMaxSize.y = y;
}

// Converts client coordinates to target coordinates. With a 1280 x 720 client and a 1920 x 1080
// target, the point 640, 360 becomes 960, 540. Whatever cannot be scaled is returned unchanged.
LPARAM qor_srw_display_scale_mouse_lparam(HWND window, LPARAM lparam) noexcept {
    uint32_t tw = 0, th = 0;
    {
        std::lock_guard<std::mutex> lock(qor_srw_display_mutex());
        if (!override_applies() || window == nullptr ||
            qor_srw_display_state_locked().device_window != window) {
            return lparam;
        }
        // The size is copied out under the lock so that the window calls below run without it.
        target_locked(window, &tw, &th);
    }
    RECT client{};
    if (!GetClientRect(window, &client)) return lparam;
    const int64_t cw = client.right - client.left, ch = client.bottom - client.top;
    if (cw <= 0 || ch <= 0 || tw == 0 || th == 0) return lparam;
    if (cw == tw && ch == th) return lparam;
    // Each half is a signed 16-bit value, as the mouse can be left of or above the client while
    // captured: 0xFFF0 is -16, not 65520.
    const int64_t x = static_cast<int16_t>(lparam & 0xFFFF);
    const int64_t y = static_cast<int16_t>((lparam >> 16) & 0xFFFF);
    // The product is taken in 64 bits, and the clamp keeps a large result from wrapping to the
    // opposite sign when it is packed into 16 bits.
    const int64_t sx = std::clamp<int64_t>(static_cast<int64_t>(tw) * x / cw, -32768, 32767);
    const int64_t sy = std::clamp<int64_t>(static_cast<int64_t>(th) * y / ch, -32768, 32767);
    return static_cast<LPARAM>(static_cast<uint32_t>((sx & 0xFFFF) | ((sy & 0xFFFF) << 16)));
}

// Turns the guest's clip rectangle into screen coordinates inside the device window's client area.
// On false, *o is not written.
bool qor_srw_display_map_clip_rect(const RECT* g, RECT* o) noexcept {
    if (g == nullptr || o == nullptr) return false;
    HWND window = nullptr;
    int32_t mode = 0;
    uint32_t tw = 0, th = 0, gw = 0, gh = 0;
    {
        std::lock_guard<std::mutex> lock(qor_srw_display_mutex());
        if (!override_applies()) return false;
        const QorSRWDisplayState& s = qor_srw_display_state_locked();
        window = s.device_window;
        mode = filter_mode_locked();
        // Borderless and windowed share the same mapping, so for auto it is enough to choose one
        // of them.
        if (mode == 4) mode = 2;
        target_locked(window, &tw, &th);
        gw = s.guest_width;
        gh = s.guest_height;
    }
    if (window == nullptr || !IsWindow(window) || (mode != 1 && mode != 2)) return false;
    RECT client{};
    if (!GetClientRect(window, &client)) return false;
    const LONG cw = client.right - client.left, ch = client.bottom - client.top;
    if (cw <= 0 || ch <= 0) return false;
    RECT screen = client;
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&screen), 2);
    if (screen.right <= screen.left || screen.bottom <= screen.top) return false;
    // A rectangle that already matches the client area on screen must not be scaled a second time.
    if (EqualRect(g, &screen)) {
        *o = *g;
        return true;
    }
    // Coordinates are read in target units unless the rectangle is exactly the full guest area.
    // With a 1280 x 720 guest and a 1920 x 1080 target, 0, 0, 1280, 720 then covers the whole
    // client instead of two thirds of each side.
    uint32_t bw = tw, bh = th;
    if (g->left == 0 && g->top == 0 && static_cast<uint32_t>(g->right) == gw &&
        static_cast<uint32_t>(g->bottom) == gh && gw != 0 && gh != 0) {
        bw = gw;
        bh = gh;
    }
    if (bw == 0 || bh == 0) return false;
    // MulDiv takes signed ints, so the unsigned sizes are capped first.
    const int ibw = static_cast<int>(std::min<uint32_t>(bw, 0x7FFFFFFF));
    const int ibh = static_cast<int>(std::min<uint32_t>(bh, 0x7FFFFFFF));
    // Each edge is scaled, offset by the client origin and held inside the client. For a 960 x 540
    // client at 100, 50 and a 1920 x 1080 base, 480, 270, 1440, 810 becomes 340, 185, 820, 455.
    o->left = std::max(screen.left, std::min(screen.left + MulDiv(g->left, cw, ibw), screen.right));
    o->top = std::max(screen.top, std::min(screen.top + MulDiv(g->top, ch, ibh), screen.bottom));
    // Bounding right by the finished left, and bottom by the finished top, means the result is
    // never inverted, even if the guest's rectangle is.
    o->right = std::max(o->left, std::min(screen.left + MulDiv(g->right, cw, ibw), screen.right));
    o->bottom = std::max(o->top, std::min(screen.top + MulDiv(g->bottom, ch, ibh), screen.bottom));
    return true;
}

// Many of these entries lock the display mutex themselves, so hooks must be called without it.
// Designated initialisers have to follow the declaration order of the struct's members.
QorSRWWindowDisplayHooks qor_srw_display_window_hooks() noexcept {
    return {.override_active = &qor_srw_display_override_active,
            .recorded_target = &qor_srw_display_get_target_size,
            .target_size = &qor_srw_display_target_size,
            .effective_mode = &qor_srw_display_effective_mode,
            .mode_name = &qor_srw_display_mode_name,
            .monitor_rects = &qor_srw_display_query_monitor_rects,
            .has_device_window = &qor_srw_display_has_device_window,
            .device_window = &qor_srw_display_get_device_window,
            .set_device_window = &qor_srw_display_set_device_window,
            .forget_window = &qor_srw_display_forget_window,
            .apply_window_style = &qor_srw_display_apply_window_style,
            .window_rect_for_hwnd = &qor_srw_display_window_rect_for_hwnd,
            .window_rect_for_styles = &qor_srw_display_window_rect_for_styles,
            .filter_style = &qor_srw_display_filter_style,
            .filter_ex_style = &qor_srw_display_filter_ex_style,
            .adjust_minmax_info = &qor_srw_display_adjust_minmax_info,
            .scale_mouse_lparam = &qor_srw_display_scale_mouse_lparam,
            .map_clip_rect = &qor_srw_display_map_clip_rect,
            .window_move_enter = &qor_srw_display_window_move_enter,
            .window_move_leave = &qor_srw_display_window_move_leave,
            .window_move_active = &qor_srw_display_window_move_active};
}
