#pragma once
// The Windows bridges' trap for a broken guest-ABI invariant.

// Raises the non-continuable exception 0xC00000BB with no arguments, which the crash reporter
// receives; it bypasses the fatal trap's diagnostic callback.
[[noreturn]] void qor_srw_win_fatal() noexcept;
