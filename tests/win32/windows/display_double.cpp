// A double of the display override, the display settings, the sandbox switch and the camera
// input: each answer is set by the test, and every call that matters is recorded. Linked in
// place of the inactive stand-ins.
#include "display_double.h"

#include <cstdio>

#include "camera_input.h"
#include "display_override.h"
#include "display_settings.h"
#include "sandbox.h"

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

bool qor_srw_display_override_active() noexcept { return g_display.override_active; }
bool qor_srw_display_get_target_size(uint32_t* width, uint32_t* height, int32_t* mode) noexcept {
    // With no target recorded the outputs stay untouched, unlike qor_srw_display_target_size,
    // which fills them regardless.
    if (!g_display.target_recorded) return false;
    if (width != nullptr) *width = g_display.target_w;
    if (height != nullptr) *height = g_display.target_h;
    if (mode != nullptr) *mode = g_display.mode;
    return true;
}
uint32_t qor_srw_display_target_size(HWND, uint32_t* width, uint32_t* height) noexcept {
    if (width != nullptr) *width = g_display.target_w;
    if (height != nullptr) *height = g_display.target_h;
    return g_display.target_h;
}
int32_t qor_srw_display_effective_mode(bool) noexcept { return g_display.mode; }
const char* qor_srw_display_mode_name(int32_t mode) noexcept {
    return mode == 1 ? "borderless" : mode == 2 ? "windowed" : "other";
}
void qor_srw_display_query_monitor_rects(HWND, RECT* monitor, RECT* work) noexcept {
    if (monitor != nullptr) *monitor = g_display.monitor;
    // The work area equals the full monitor, as if no taskbar took space.
    if (work != nullptr) *work = g_display.monitor;
}

bool qor_srw_display_has_device_window() noexcept {
    // A handle whose window has been destroyed counts as no device window, though the getter below
    // still returns it.
    return g_display.device != nullptr && IsWindow(g_display.device);
}
HWND qor_srw_display_get_device_window() noexcept { return g_display.device; }
void qor_srw_display_set_device_window(HWND window) noexcept {
    g_display.note(with_window("set_device_window", window));
    // A null window is recorded but does not clear the stored one; clearing goes through
    // qor_srw_display_forget_window.
    if (window != nullptr) g_display.device = window;
}
void qor_srw_display_forget_window(HWND window) noexcept {
    g_display.note(with_window("forget_window", window));
    if (window == g_display.device) g_display.device = nullptr;
}
void qor_srw_display_apply_window_style(HWND window, int32_t, uint32_t, uint32_t) noexcept {
    g_display.note(with_window("apply_window_style", window));
}
LPARAM qor_srw_display_scale_mouse_lparam(HWND, LPARAM lparam) noexcept {
    // Doubling makes a scaled position easy to recognise: (10, 20) becomes (20, 40). Results are
    // cut to 16 bits, which keeps small negative values right: 0xFFFF (-1) doubles to 0x1FFFE and
    // is stored as 0xFFFE (-2).
    return MAKELPARAM(LOWORD(lparam) * 2, HIWORD(lparam) * 2);
}
bool qor_srw_display_map_clip_rect(const RECT* guest, RECT* out) noexcept {
    // Stored before the refusal below, so a test can see what was asked even when no mapping is
    // given.
    if (guest != nullptr) g_display.clip_asked = *guest;
    if (!g_display.clip_maps) return false;
    *out = g_display.clip_mapped;
    return true;
}
void qor_srw_display_adjust_minmax_info(HWND window, MINMAXINFO* info) noexcept {
    g_display.note(with_window("adjust_minmax_info", window));
    // A marker value that shows the caller passed this structure on and kept the change.
    info->ptMaxTrackSize.x = 9999;
}
DWORD qor_srw_display_filter_style(HWND, DWORD style) noexcept {
    // Removes one style bit, so its absence from a window proves that the filter was applied.
    return style & ~static_cast<uint32_t>(WS_THICKFRAME);
}
DWORD qor_srw_display_filter_ex_style(HWND, DWORD ex_style) noexcept {
    return ex_style & ~static_cast<uint32_t>(WS_EX_TOPMOST);
}
bool qor_srw_display_window_rect_for_hwnd(HWND, int32_t, uint32_t, uint32_t, RECT* out) noexcept {
    *out = g_display.placement;
    return g_display.placement_ok;
}
bool qor_srw_display_window_rect_for_styles(int32_t, uint32_t, uint32_t, DWORD, DWORD,
                                            RECT* out) noexcept {
    *out = g_display.placement;
    return g_display.placement_ok;
}
void qor_srw_display_window_move_enter(bool* old_value) noexcept {
    g_display.note("move_enter");
    // The previous flag goes to the caller, who hands it back on leaving. In nested moves the
    // inner leave restores true and the outer one false.
    if (old_value != nullptr) *old_value = g_display.moving;
    g_display.moving = true;
}
void qor_srw_display_window_move_leave(bool old_value) noexcept {
    g_display.note("move_leave");
    g_display.moving = old_value;
}
bool qor_srw_display_window_move_active() noexcept { return g_display.moving; }

// Recorded without the input handle, so a test can tell that input arrived but not which.
void qor_srw_mouse_on_raw_input(HRAWINPUT) noexcept { g_display.note("raw_input"); }
void qor_srw_mouse_note_kbm_activity() noexcept {}
void qor_srw_mouse_note_pad_activity() noexcept {}
void qor_srw_mouse_set_focus(bool focus) noexcept { g_display.note(focus ? "focus(1)" : "focus(0)"); }
void qor_srw_mouse_set_game_window(HWND window) noexcept {
    g_display.note(with_window("set_game_window", window));
}
bool qor_srw_mouse_register_raw_input(HWND window) noexcept {
    g_display.note(with_window("register_raw_input", window));
    return true;
}
void qor_srw_mouse_add_dinput_delta(int32_t, int32_t) noexcept {}
uint32_t qor_srw_camera_toggle_key() noexcept { return g_display.toggle_key; }
bool qor_srw_camera_toggle_free_camera() noexcept {
    g_display.note("toggle_free_camera");
    return true;
}
