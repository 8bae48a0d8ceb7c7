#pragma once
// Guest threads: CreateThread's environment, its stack sizes and the one exception the guest
// may raise.

#include <cstdint>

// The guest stack of a new thread: at least 1 MiB, rounded up to 64 KiB as system stacks are,
// in 64-bit arithmetic so that a size near 4 GiB cannot wrap.
uint64_t qor_srw_win_guest_stack_size(uint32_t requested) noexcept;
// The native stack size passed on: a reservation below 1 MiB is raised to 1 MiB, since the
// 64-bit bridges the guest thread calls need far more than the guest's own code.
uint32_t qor_srw_win_native_stack_size(uint32_t requested, uint32_t flags) noexcept;

// Raises 0xC00000BB non-continuable: a guest call that cannot be bridged faithfully.
[[noreturn]] void qor_srw_win_raise_not_supported() noexcept;
