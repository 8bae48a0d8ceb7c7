// A double of the display override, the display settings and the camera input, registered as
// the window bridges' hooks when the test program starts, and of the sandbox switch, which is
// linked in place of core's decision: each answer is set by the test, and every call that
// matters is recorded.
#include "display_double.h"

#include <cstdio>

#include "core/sandbox_mode.h"
#include "win32/windows/window_hooks.h"

// Answers the display, sandbox and camera functions from one shared object that the test fills in
// beforehand. Calls worth checking are appended to its list as text, with the window's address
// where one matters, and the test later searches that list for the same text. A few setters also
// change the state that later answers read, such as the device window and the move flag. Nothing
// here resets the object, so values and recorded calls last until the test replaces them.
DisplayDouble g_display;

void DisplayDouble::note(const std::string& call) { calls.push_back(call); }

// Matches the whole text, so a call recorded with a window is found just when the test names the
// same window.
bool DisplayDouble::called(const std::string& call) const {
    for (const std::string& c : calls) {
        if (c == call) return true;
    }
    return false;
}

// Both the recording side and the asking test build the text here, which keeps the pointer format
// identical. Text beyond 95 characters would be cut.
std::string with_window(const char* name, HWND window) {
    char text[96];
    std::snprintf(text, sizeof text, "%s(%p)", name, static_cast<void*>(window));
    return text;
}

bool qor_srw_sandbox_gpu_mode_enabled() noexcept { return g_display.sandbox; }
uint64_t qor_srw_sandbox_frame_counter() noexcept { return 0; }

namespace {

bool double_display_override_active() noexcept { return g_display.override_active; }
bool double_display_get_target_size(uint32_t* width, uint32_t* height, int32_t* mode) noexcept {
    if (!g_display.target_recorded) return false;
    if (width != nullptr) *width = g_display.target_w;
    if (height != nullptr) *height = g_display.target_h;
    if (mode != nullptr) *mode = g_display.mode;
    return true;
}
uint32_t double_display_target_size(HWND, uint32_t* width, uint32_t* height) noexcept {
    if (width != nullptr) *width = g_display.target_w;
    if (height != nullptr) *height = g_display.target_h;
    return g_display.target_h;
}
int32_t double_display_effective_mode(bool) noexcept { return g_display.mode; }
const char* double_display_mode_name(int32_t mode) noexcept {
    return mode == 1 ? "borderless" : mode == 2 ? "windowed" : "other";
}
void double_display_query_monitor_rects(HWND, RECT* monitor, RECT* work) noexcept {
    if (monitor != nullptr) *monitor = g_display.monitor;
    if (work != nullptr) *work = g_display.monitor;
}

bool double_display_has_device_window() noexcept {
    return g_display.device != nullptr && IsWindow(g_display.device);
}
HWND double_display_get_device_window() noexcept { return g_display.device; }
void double_display_set_device_window(HWND window) noexcept {
    g_display.note(with_window("set_device_window", window));
    if (window != nullptr) g_display.device = window;
}
void double_display_forget_window(HWND window) noexcept {
    g_display.note(with_window("forget_window", window));
    if (window == g_display.device) g_display.device = nullptr;
}
void double_display_apply_window_style(HWND window, int32_t, uint32_t, uint32_t) noexcept {
    g_display.note(with_window("apply_window_style", window));
}
LPARAM double_display_scale_mouse_lparam(HWND, LPARAM lparam) noexcept {
    return MAKELPARAM(LOWORD(lparam) * 2, HIWORD(lparam) * 2);
}
bool double_display_map_clip_rect(const RECT* guest, RECT* out) noexcept {
    if (guest != nullptr) g_display.clip_asked = *guest;
    if (!g_display.clip_maps) return false;
    *out = g_display.clip_mapped;
    return true;
}
void double_display_adjust_minmax_info(HWND window, MINMAXINFO* info) noexcept {
    g_display.note(with_window("adjust_minmax_info", window));
    info->ptMaxTrackSize.x = 9999;
}
DWORD double_display_filter_style(HWND, DWORD style) noexcept {
    return style & ~static_cast<uint32_t>(WS_THICKFRAME);
}
DWORD double_display_filter_ex_style(HWND, DWORD ex_style) noexcept {
    return ex_style & ~static_cast<uint32_t>(WS_EX_TOPMOST);
}
bool double_display_window_rect_for_hwnd(HWND, int32_t, uint32_t, uint32_t, RECT* out) noexcept {
    *out = g_display.placement;
    return g_display.placement_ok;
}
bool double_display_window_rect_for_styles(int32_t, uint32_t, uint32_t, DWORD, DWORD,
                                           RECT* out) noexcept {
    *out = g_display.placement;
    return g_display.placement_ok;
}
void double_display_window_move_enter(bool* old_value) noexcept {
    g_display.note("move_enter");
    if (old_value != nullptr) *old_value = g_display.moving;
    g_display.moving = true;
}
void double_display_window_move_leave(bool old_value) noexcept {
    g_display.note("move_leave");
    g_display.moving = old_value;
}
bool double_display_window_move_active() noexcept { return g_display.moving; }

void double_mouse_on_raw_input(HRAWINPUT) noexcept { g_display.note("raw_input"); }
void double_mouse_note_kbm_activity() noexcept {}
void double_mouse_set_focus(bool focus) noexcept {
    g_display.note(focus ? "focus(1)" : "focus(0)");
}
void double_mouse_set_game_window(HWND window) noexcept {
    g_display.note(with_window("set_game_window", window));
}
bool double_mouse_register_raw_input(HWND window) noexcept {
    g_display.note(with_window("register_raw_input", window));
    return true;
}
// The camera's key rule as the test sets it: a first press of the toggle key is taken.
bool double_camera_key_down(uint64_t wparam, int64_t lparam) noexcept {
    if ((lparam & (1 << 30)) != 0 || g_display.toggle_key == 0 ||
        g_display.toggle_key != static_cast<uint32_t>(wparam)) {
        return false;
    }
    g_display.note("toggle_free_camera");
    return true;
}

const bool g_registered = [] {
    QorSRWWindowDisplayHooks display{};
    display.override_active = &double_display_override_active;
    display.recorded_target = &double_display_get_target_size;
    display.target_size = &double_display_target_size;
    display.effective_mode = &double_display_effective_mode;
    display.mode_name = &double_display_mode_name;
    display.monitor_rects = &double_display_query_monitor_rects;
    display.has_device_window = &double_display_has_device_window;
    display.device_window = &double_display_get_device_window;
    display.set_device_window = &double_display_set_device_window;
    display.forget_window = &double_display_forget_window;
    display.apply_window_style = &double_display_apply_window_style;
    display.window_rect_for_hwnd = &double_display_window_rect_for_hwnd;
    display.window_rect_for_styles = &double_display_window_rect_for_styles;
    display.filter_style = &double_display_filter_style;
    display.filter_ex_style = &double_display_filter_ex_style;
    display.adjust_minmax_info = &double_display_adjust_minmax_info;
    display.scale_mouse_lparam = &double_display_scale_mouse_lparam;
    display.map_clip_rect = &double_display_map_clip_rect;
    display.window_move_enter = &double_display_window_move_enter;
    display.window_move_leave = &double_display_window_move_leave;
    display.window_move_active = &double_display_window_move_active;
    qor_srw_win_set_display_hooks(display);
    QorSRWWindowCameraHooks camera{};
    camera.raw_input = &double_mouse_on_raw_input;
    camera.kbm_activity = &double_mouse_note_kbm_activity;
    camera.key_down = &double_camera_key_down;
    camera.set_focus = &double_mouse_set_focus;
    camera.set_game_window = &double_mouse_set_game_window;
    camera.register_raw_input = &double_mouse_register_raw_input;
    qor_srw_win_set_camera_hooks(camera);
    return true;
}();

}  // namespace
