/*
 * Serves the guest's 32-bit window calls through the native user32 functions, turning guest
 * handles into HWNDs on the way in and registering returned windows in the handle table on the way
 * out. While the display override is active, creation, placement and cursor clipping are altered
 * before Windows sees them. The non-child window that creation hands to set_device_window is the
 * one qor_srw_body_SetWindowPos later holds at the override's rectangle. Where bookkeeping follows
 * a native call, the last error is saved and put back, since the guest may read it next.
 */
#include "win32/windows/window_lifetime.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

#include "core/api_bodies.h"
#include "core/event_hub.h"
#include "core/guest_memory.h"
#include "core/handle_table.h"
#include "core/sandbox_mode.h"
#include "win32/windows/cursor_calls.h"
#include "win32/windows/window_hooks.h"
#include "win32/windows/window_procs.h"

namespace {

// The game's display override and camera, as the higher floors registered them.
const QorSRWWindowDisplayHooks& display() { return qor_srw_win_display_hooks(); }
const QorSRWWindowCameraHooks& camera() { return qor_srw_win_camera_hooks(); }

// Counts every window created and registered, children included, so a previous count of 0 marks
// the very first one.
std::atomic<uint32_t> g_created{0};
// A one-way latch: the first real top-level ShowWindow sets it, and the show-window event is not
// sent again.
std::atomic<bool> g_shown{false};

// hWnd 0 passes as NULL; another value must be a window handle.
bool window_or_null(uint32_t guest, HWND* out, DWORD error) {
    // Zero is let through so that the native call decides what NULL means; SetFocus, for one,
    // takes it as dropping the keyboard focus.
    if (guest == 0) {
        *out = nullptr;
        return true;
    }
    if (qor_srw_win_native_window(guest, out)) return true;
    SetLastError(error);
    return false;
}

// A found window for the guest, keeping the native last error unless it cannot be registered.
uint32_t found_window(HWND window) {
    // Registering the handle may disturb the last error, so it is read first. When registration
    // fails, the error set by qor_srw_win_wrap_handle is left standing.
    const DWORD error = GetLastError();
    if (window == nullptr) return 0;
    const uint32_t guest =
        qor_srw_win_wrap_handle(reinterpret_cast<uint64_t>(window), kQorHandleWindow);
    if (guest != 0) SetLastError(error);
    return guest;
}

// WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, so the whole mask is compared: a style of
// 0x00800000 has a border but no caption, while 0x00C00000 has one.
bool has_caption(uint32_t style) { return (style & WS_CAPTION) == WS_CAPTION; }

// The override's target size and mode: recorded by a device, else computed for the window.
void target_for(HWND window, uint32_t* width, uint32_t* height, int32_t* mode) {
    if (display().recorded_target(width, height, mode)) return;
    display().target_size(window, width, height);
    *mode = display().effective_mode(
        has_caption(static_cast<uint32_t>(GetWindowLongPtrW(window, GWL_STYLE))));
}

bool same_rect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

// Special insert-after values such as HWND_TOPMOST get no treatment here; a caller must sort them
// out first, as qor_srw_body_SetWindowPos does.
bool qor_srw_win_insert_after_to_native(uint32_t guest, HWND* out) noexcept {
    return window_or_null(guest, out, ERROR_INVALID_WINDOW_HANDLE);
}

// Handles are translated before anything is created, so a bad one fails with no window to undo.
// After creation the steps are: register the handle, claim the device window if there is none,
// then tell the camera.
extern "C" uint32_t qor_srw_body_CreateWindowExA(uint32_t ex_style, uint32_t class_name,
                                                 uint32_t window_name, uint32_t style, uint32_t x,
                                                 uint32_t y, uint32_t width, uint32_t height,
                                                 uint32_t guest_parent, uint32_t guest_menu,
                                                 uint32_t guest_instance, uint32_t param) noexcept {
    HWND parent = nullptr;
    // The guest's 32-bit form of HWND_MESSAGE, which is -3. Widening the word without its sign
    // would give 0x00000000FFFFFFFD, a different value, so the native constant is used.
    if (guest_parent == 0xFFFFFFFD) {
        parent = HWND_MESSAGE;
    } else if (guest_parent != 0 && !qor_srw_win_native_window(guest_parent, &parent)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    HMENU menu = nullptr;
    // For a child window this argument is a control identifier and not a menu, so the number goes
    // through without a table lookup.
    if ((style & WS_CHILD) != 0) {
        menu = reinterpret_cast<HMENU>(static_cast<uintptr_t>(guest_menu));
    } else if (guest_menu != 0) {
        uint64_t native = 0;
        if (!qor_srw_handle_lookup(qor_srw_handle_table(), guest_menu, kQorHandleMenu, &native)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        menu = reinterpret_cast<HMENU>(native);
    }
    HINSTANCE instance = nullptr;
    if (!qor_srw_win_native_hinstance(guest_instance, &instance)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }

    // Child windows are never altered. Other windows have their styles filtered whenever the
    // override is active, but only a candidate, made while no device window exists, can be moved
    // and resized too.
    const bool applies = (style & WS_CHILD) == 0 && display().override_active();
    const bool candidate = applies && !display().has_device_window();
    uint32_t effective_style = style;
    uint32_t effective_ex_style = ex_style;
    // The guest's words are signed coordinates: 0xFFFFFFF6 becomes -10, and 0x80000000 becomes
    // CW_USEDEFAULT.
    auto px = static_cast<int32_t>(x);
    auto py = static_cast<int32_t>(y);
    auto pw = static_cast<int32_t>(width);
    auto ph = static_cast<int32_t>(height);
    int32_t mode = 0;
    uint32_t target_w = 0;
    uint32_t target_h = 0;
    bool placed = false;
    RECT placement{};
    if (applies) {
        effective_style = display().filter_style(nullptr, style);
        effective_ex_style = display().filter_ex_style(nullptr, ex_style);
        if (candidate) {
            // The mode is chosen from the style the guest asked for, because the filtered style
            // may no longer show whether it wanted a caption.
            mode = display().effective_mode(has_caption(style));
            if (mode == 1 || mode == 2) {
                display().target_size(nullptr, &target_w, &target_h);
                if (display().window_rect_for_styles(mode, target_w, target_h, effective_style,
                                                     effective_ex_style, &placement)) {
                    placed = true;
                    // The rectangle holds edges while CreateWindowExA takes a size: {100, 50,
                    // 1124, 818} becomes position 100, 50 and size 1024 by 768.
                    px = placement.left;
                    py = placement.top;
                    pw = placement.right - placement.left;
                    ph = placement.bottom - placement.top;
                }
            }
        }
    }

    // Windows sends the first messages from inside this call, so for a guest class the guest's
    // window procedure has already run by the time it returns.
    HWND window =
        CreateWindowExA(effective_ex_style, qor_srw_guest_pointer<const char>(class_name),
                        qor_srw_guest_pointer<const char>(window_name), effective_style, px, py, pw,
                        ph, parent, menu, instance, qor_srw_guest_pointer<void>(param));
    const DWORD error = GetLastError();
    if (window == nullptr) return 0;
    const uint32_t guest =
        qor_srw_win_wrap_handle(reinterpret_cast<uint64_t>(window), kQorHandleWindow);
    // Without a handle the guest could never name or destroy the window, so it is destroyed here
    // and the call fails.
    if (guest == 0) {
        DestroyWindow(window);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }

    bool primary = false;
    // Asked a second time because guest code that ran during creation may have led to a device
    // window being set already.
    if (candidate && !display().has_device_window()) {
        display().set_device_window(window);
        primary = true;
        if (mode == 1 || mode == 2) {
            RECT now{};
            // The style is applied again only when the window did not land exactly on the
            // rectangle computed beforehand, or when none could be computed.
            if (!(placed && GetWindowRect(window, &now) && same_rect(now, placement))) {
                display().apply_window_style(window, mode, target_w, target_h);
            }
        }
    }
    const uint32_t before = g_created.fetch_add(1);
    // Without the override no window is primary, so the camera follows the very first window,
    // provided it is not a child.
    if (primary || ((style & WS_CHILD) == 0 && before == 0)) {
        camera().set_game_window(window);
        camera().register_raw_input(window);
        camera().set_focus(true);
        char detail[192];
        std::snprintf(detail, sizeof detail,
                      "{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"style\":\"0x%08lx\","
                      "\"effective_style\":\"0x%08lx\",\"primary\":%s}",
                      px, py, pw, ph, static_cast<unsigned long>(style),
                      static_cast<unsigned long>(effective_style), primary ? "true" : "false");
        qor_srw_event_emit("window", "create-window", before + 1, detail);
    }
    SetLastError(error);
    return guest;
}

extern "C" uint32_t qor_srw_body_DestroyWindow(uint32_t guest) noexcept {
    HWND window = nullptr;
    if (!window_or_null(guest, &window, ERROR_INVALID_HANDLE)) return 0;
    const BOOL ok = DestroyWindow(window);
    const DWORD error = GetLastError();
    // A window served by qor_srw_win_guest_window_proc was already forgotten at WM_NCDESTROY; this
    // also covers windows with another procedure. After a failed destroy the window still lives
    // and must keep its handle.
    if (ok) qor_srw_win_forget_window(window);
    SetLastError(error);
    return ok ? 1 : 0;
}

extern "C" uint32_t qor_srw_body_ShowWindow(uint32_t guest, uint32_t command) noexcept {
    HWND window = nullptr;
    if (!window_or_null(guest, &window, ERROR_INVALID_HANDLE)) return 0;
    // The result tells whether the window was visible before, so 0 is not a failure.
    const BOOL result = ShowWindow(window, static_cast<int>(command));
    const DWORD error = GetLastError();
    // Only a real top-level window spends the announcement: a null or stale handle reads as
    // style 0, which would look like one.
    if (window != nullptr && IsWindow(window) &&
        (GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD) == 0 && !g_shown.exchange(true)) {
        char detail[64];
        std::snprintf(detail, sizeof detail, "{\"cmd\":%d,\"visible\":%s}",
                      static_cast<int>(command), IsWindowVisible(window) ? "true" : "false");
        qor_srw_event_emit("window", "show-window", command, detail);
    }
    SetLastError(error);
    return result ? 1 : 0;
}

extern "C" uint32_t qor_srw_body_SetFocus(uint32_t guest) noexcept {
    HWND window = nullptr;
    if (!window_or_null(guest, &window, ERROR_INVALID_HANDLE)) return 0;
    return found_window(SetFocus(window));
}

// For the device window under the override, the guest's position and size are replaced by the
// target rectangle. Other windows, and calls for which no rectangle can be found, go to Windows
// with the guest's numbers.
extern "C" uint32_t qor_srw_body_SetWindowPos(uint32_t guest, uint32_t guest_after, uint32_t x,
                                              uint32_t y, uint32_t cx, uint32_t cy,
                                              uint32_t flags) noexcept {
    HWND window = nullptr;
    if (!window_or_null(guest, &window, ERROR_INVALID_WINDOW_HANDLE)) return 0;
    HWND after = nullptr;
    // With SWP_NOZORDER Windows ignores this argument, so a stale handle in it must not make the
    // call fail.
    if ((flags & SWP_NOZORDER) == 0) {
        // These are HWND_TOP (0), HWND_BOTTOM (1), HWND_NOTOPMOST (-2) and HWND_TOPMOST (-1), not
        // table handles. They are widened with their sign, so 0xFFFFFFFF stays -1.
        if (guest_after <= 1 || guest_after >= 0xFFFFFFFE) {
            after =
                reinterpret_cast<HWND>(static_cast<intptr_t>(static_cast<int32_t>(guest_after)));
        } else if (!qor_srw_win_insert_after_to_native(guest_after, &after)) {
            return 0;
        }
    }
    // False only if both flags are set. With SWP_NOSIZE alone the window still moves, so the
    // override takes part.
    const bool moves = (flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE);
    if (window != nullptr && display().override_active() && display().device_window() == window &&
        display().has_device_window() && (moves || (flags & SWP_FRAMECHANGED) != 0)) {
        // SetWindowPos sends messages before it returns, and the guest may answer one by placing
        // the window again. During a move begun below, such a call reports success and does
        // nothing, which stops the two from chasing each other.
        if (display().window_move_active()) return 1;
        uint32_t width = 0;
        uint32_t height = 0;
        int32_t mode = 0;
        target_for(window, &width, &height, &mode);
        RECT rect{};
        bool have = false;
        if (mode == 1 || mode == 2) {
            have = display().window_rect_for_hwnd(window, mode, width, height, &rect);
        } else if (mode == 3 && width != 0 && height != 0) {
            RECT monitor{};
            display().monitor_rects(window, &monitor, nullptr);
            // Mode 3 puts the target at the monitor's top left corner: on a monitor starting at
            // 1920, 0 a 1280 by 720 target gives {1920, 0, 3200, 720}.
            rect = {monitor.left, monitor.top, monitor.left + static_cast<LONG>(width),
                    monitor.top + static_cast<LONG>(height)};
            have = true;
        }
        if (have) {
            RECT now{};
            // A pure frame change on a window already in place falls through to the plain call
            // below, whose flags still hold both SWP_NOMOVE and SWP_NOSIZE.
            if (moves || !GetWindowRect(window, &now) || !same_rect(now, rect)) {
                bool old = false;
                display().window_move_enter(&old);
                // Both flags are cleared so that the whole rectangle takes effect, even when the
                // guest asked only to move or only to size.
                const BOOL ok =
                    SetWindowPos(window, after, rect.left, rect.top, rect.right - rect.left,
                                 rect.bottom - rect.top, flags & ~(SWP_NOMOVE | SWP_NOSIZE));
                const DWORD error = GetLastError();
                // Hands back the state that window_move_enter stored. The last error is read
                // before this and restored after it, so the guest sees the one from SetWindowPos.
                display().window_move_leave(old);
                SetLastError(error);
                return ok ? 1 : 0;
            }
        }
    }
    return SetWindowPos(window, after, static_cast<int32_t>(x), static_cast<int32_t>(y),
                        static_cast<int32_t>(cx), static_cast<int32_t>(cy), flags)
               ? 1
               : 0;
}

extern "C" uint32_t qor_srw_body_GetWindowRect(uint32_t guest, uint32_t rect) noexcept {
    HWND window = nullptr;
    if (!window_or_null(guest, &window, ERROR_INVALID_WINDOW_HANDLE)) return 0;
    // RECT is four 32-bit values on both sides, so Windows can write straight into guest memory.
    return GetWindowRect(window, qor_srw_guest_pointer<RECT>(rect)) ? 1 : 0;
}

extern "C" uint32_t qor_srw_body_IsIconic(uint32_t guest) noexcept {
    HWND window = nullptr;
    if (!window_or_null(guest, &window, ERROR_INVALID_WINDOW_HANDLE)) return 0;
    return IsIconic(window) ? 1 : 0;
}

extern "C" uint32_t qor_srw_body_FindWindowA(uint32_t class_name, uint32_t window_name) noexcept {
    return found_window(FindWindowA(qor_srw_guest_pointer<const char>(class_name),
                                    qor_srw_guest_pointer<const char>(window_name)));
}

extern "C" uint32_t qor_srw_body_GetForegroundWindow() noexcept {
    return found_window(GetForegroundWindow());
}

extern "C" uint32_t qor_srw_body_ClipCursor(uint32_t guest_rect) noexcept {
    const RECT* rect = qor_srw_guest_pointer<const RECT>(guest_rect);
    RECT mapped{};
    if (rect != nullptr && display().override_active()) {
        const DWORD error = GetLastError();
        // If the mapping fails, the guest's own rectangle is used unchanged. A null rectangle,
        // which frees the cursor, never gets this far.
        if (display().map_clip_rect(rect, &mapped)) rect = &mapped;
        SetLastError(error);
    }
    if (qor_srw_win_cursor_calls().clip_cursor(rect)) return 1;
    // In sandbox GPU mode a denied clip is reported to the guest as a success with the last error
    // cleared; any other failure is passed on.
    if (GetLastError() == ERROR_ACCESS_DENIED && qor_srw_sandbox_gpu_mode_enabled()) {
        SetLastError(0);
        return 1;
    }
    return 0;
}

extern "C" uint32_t qor_srw_body_AdjustWindowRect(uint32_t rect, uint32_t style,
                                                  uint32_t menu) noexcept {
    return AdjustWindowRect(qor_srw_guest_pointer<RECT>(rect), style, static_cast<BOOL>(menu)) ? 1
                                                                                               : 0;
}

extern "C" uint32_t qor_srw_body_ShowCursor(uint32_t show) noexcept {
    // The result is the display counter and may be negative: -1 goes back as 0xFFFFFFFF, which the
    // guest reads as signed.
    return static_cast<uint32_t>(ShowCursor(static_cast<BOOL>(show)));
}

extern "C" uint32_t qor_srw_body_PostQuitMessage(uint32_t exit_code) noexcept {
    PostQuitMessage(static_cast<int>(exit_code));
    return 0;
}
