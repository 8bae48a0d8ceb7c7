#pragma once
// The Windows bridges' verbose-trace switch, set once at start-up.

void qor_srw_win_set_verbose_trace(bool on) noexcept;
bool qor_srw_win_verbose_trace_enabled() noexcept;
