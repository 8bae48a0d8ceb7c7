#pragma once
// What the camera takes from the input bridges: the DirectInput mouse's motion and a pad in use.
// Registered at start-up; with nothing registered the bridges only bridge.

#include <cstdint>

struct QorSRWInputHooks {
    void (*dinput_mouse_delta)(int32_t dx, int32_t dy) noexcept;
    void (*pad_activity)() noexcept;
};

const QorSRWInputHooks& qor_srw_win_input_hooks() noexcept;
// No member may be null; qor_srw_win_no_input_hooks() gives the ones that do nothing.
QorSRWInputHooks qor_srw_win_no_input_hooks() noexcept;
void qor_srw_win_set_input_hooks(const QorSRWInputHooks& hooks) noexcept;
