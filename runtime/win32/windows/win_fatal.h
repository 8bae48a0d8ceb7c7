#pragma once
// The trap of the Windows bridges for a broken guest-ABI invariant.

// Raises 0xC00000BB (STATUS_NOT_SUPPORTED) as non-continuable and never returns. The process
// ends even when the raise happens inside a window procedure that Windows entered through a
// user-mode callback, whose boundary would otherwise swallow the exception.
[[noreturn]] void qor_srw_win_fatal() noexcept;
