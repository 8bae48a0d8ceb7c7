#pragma once
// The mouse and camera input the window bridges feed: focus, activity, raw input and the
// free-camera key.

#include <windows.h>

#include <cstdint>

void qor_srw_mouse_on_raw_input(HRAWINPUT input) noexcept;
void qor_srw_mouse_note_kbm_activity() noexcept;
void qor_srw_mouse_note_pad_activity() noexcept;
void qor_srw_mouse_set_focus(bool focus) noexcept;
void qor_srw_mouse_set_game_window(HWND window) noexcept;
bool qor_srw_mouse_register_raw_input(HWND window) noexcept;
void qor_srw_mouse_add_dinput_delta(int32_t dx, int32_t dy) noexcept;
uint32_t qor_srw_camera_toggle_key() noexcept;  // 0: none
bool qor_srw_camera_toggle_free_camera() noexcept;
