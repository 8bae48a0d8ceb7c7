/*
 * Holds one process-wide table of callbacks that starts with functions doing nothing, so the input
 * bridges can call through it without null checks; setting hooks replaces the whole table.
 */
#include "win32/input/input_hooks.h"

namespace {

void ignore_delta(int32_t, int32_t) noexcept {}
void ignore_pad() noexcept {}

constexpr QorSRWInputHooks kNone = {.dinput_mouse_delta = &ignore_delta,
                                    .pad_activity = &ignore_pad};
QorSRWInputHooks g_hooks = kNone;

}  // namespace

const QorSRWInputHooks& qor_srw_win_input_hooks() noexcept { return g_hooks; }
QorSRWInputHooks qor_srw_win_no_input_hooks() noexcept { return kNone; }
void qor_srw_win_set_input_hooks(const QorSRWInputHooks& hooks) noexcept { g_hooks = hooks; }
