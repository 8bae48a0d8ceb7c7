// Gives the inactive answers until the real bodies land: the mouse calls do nothing and no
// free-camera key is set.
#include "camera_input.h"

void qor_srw_mouse_on_raw_input(HRAWINPUT) noexcept {}
void qor_srw_mouse_note_kbm_activity() noexcept {}
void qor_srw_mouse_note_pad_activity() noexcept {}
void qor_srw_mouse_set_focus(bool) noexcept {}
void qor_srw_mouse_set_game_window(HWND) noexcept {}
bool qor_srw_mouse_register_raw_input(HWND) noexcept { return false; }
void qor_srw_mouse_add_dinput_delta(int32_t, int32_t) noexcept {}
uint32_t qor_srw_camera_toggle_key() noexcept { return 0; }
bool qor_srw_camera_toggle_free_camera() noexcept { return false; }
