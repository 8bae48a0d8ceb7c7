#pragma once
// The mouse and camera input the window bridges feed (focus, activity, raw input and the
// free-camera key) and the camera hooks drain: the camera input settings, the accumulated
// relative mouse motion and the decision which device the player is using.
//
// The window procedure, the DirectInput and XInput bridges and the camera hooks may each run
// on a thread of their own: settings changes take the input mutex, everything the hot paths
// touch is an atomic word.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "win32/input/input_hooks.h"
#include "win32/windows/window_hooks.h"

// The input counters, in this order.
enum QorSRWMouseCounter : uint32_t {
    kQorMouseWmInput = 0,    // WM_INPUT mouse reports accepted
    kQorMouseWmInputMotion,  // ... of them with motion
    kQorMouseDinput,         // DirectInput deltas offered
    kQorMouseDinputMotion,   // ... of them with motion
    kQorMouseHookType0,      // camera hook runs by hook type 0..3
    kQorMouseHookType1,
    kQorMouseHookType2,
    kQorMouseHookType3,
    kQorMouseLookApplied,   // mouse-look applications
    kQorMouseLookRearmed,   // mouse-look re-arms after a pause
    kQorMouseCameraZeroed,  // camera zeroings by hook types 2 and 3
    kQorMouseCounterCount,
};

struct QorSRWMouseDiagSnapshot {
    uint8_t mouse_look;
    uint8_t free_camera;
    uint8_t focus;
    uint8_t kbm_allowed;
    uint8_t dinput_seen;
    uint8_t pad_active;
    uint32_t counters[kQorMouseCounterCount];
    uint32_t last_full_reason;
    uint32_t last_basic_reason;
    uint64_t last_toggle_ms;
};

// The free-camera toggle: flips the switch, notes the time and announces it; the new state.
bool qor_srw_camera_toggle_free_camera() noexcept;
// WM_KEYDOWN's free-camera rule, for the window procedure after it noted the keyboard
// activity: a first press (lParam bit 30 clear) of a non-zero toggle key toggles the free
// camera. True when the key was used and must not reach the guest.
bool qor_srw_camera_handle_keydown(uint64_t wparam, int64_t lparam) noexcept;

// What the camera registers with the window and input bridges at start-up (in every mode: the
// sandbox conditions are inside the functions).
QorSRWWindowCameraHooks qor_srw_camera_window_hooks() noexcept;
QorSRWInputHooks qor_srw_camera_input_hooks() noexcept;

// Input.
void qor_srw_mouse_set_game_window(HWND window) noexcept;
bool qor_srw_mouse_register_raw_input(HWND window) noexcept;
void qor_srw_mouse_set_focus(bool focus) noexcept;
void qor_srw_mouse_on_raw_input(HRAWINPUT input) noexcept;
void qor_srw_mouse_note_kbm_activity() noexcept;
void qor_srw_mouse_add_dinput_delta(int32_t dx, int32_t dy) noexcept;
void qor_srw_mouse_note_pad_activity() noexcept;

// Camera side.
bool qor_srw_mouse_has_focus() noexcept;
bool qor_srw_mouse_allowed() noexcept;
void qor_srw_mouse_take_delta(int32_t* dx, int32_t* dy) noexcept;
void qor_srw_mouse_clear_delta() noexcept;
bool qor_srw_mouse_delta_pending() noexcept;
QorSRWMouseDiagSnapshot qor_srw_mouse_diag_snapshot() noexcept;

// Shared with the camera gate and hooks.
uint64_t qor_srw_camera_now_ms() noexcept;
void qor_srw_mouse_count(QorSRWMouseCounter counter) noexcept;
void qor_srw_mouse_set_last_reasons(const uint32_t* full, const uint32_t* basic) noexcept;
uint8_t qor_srw_mouse_focus_latch() noexcept;
void qor_srw_mouse_note_toggle(uint64_t now_ms) noexcept;

// Seams for tests: a millisecond clock in place of GetTickCount64 (nullptr restores it), a raw
// report as GetRawInputData returned it (size or (UINT)-1), and a fresh input state.
using QorSRWMillisecondClock = uint64_t (*)() noexcept;
void qor_srw_camera_set_clock(QorSRWMillisecondClock clock) noexcept;
void qor_srw_mouse_on_raw_report(const void* report, uint32_t result) noexcept;
void qor_srw_mouse_reset_state() noexcept;
