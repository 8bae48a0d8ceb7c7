#pragma once
// Guest thread environment shared by every thread that runs guest code.

#include <cstdint>

#include "core/guest_teb.h"

// The start-up registers the guest TLS template (copied into every guest thread block made
// afterwards) and the main thread's guest thread block.
void qor_srw_guest_set_tls_template(const void* bytes, uint32_t length, uint64_t value) noexcept;
void qor_srw_guest_set_main_teb(uint32_t teb) noexcept;
uint32_t qor_srw_guest_main_teb() noexcept;

// A new guest thread block for [stack_limit, stack_base) built from the template under the
// template mutex.
void qor_srw_guest_teb_from_template(QorSRWGuestTebHolder* holder, uint32_t stack_limit,
                                     uint32_t stack_base) noexcept;

// The guest thread block the calling thread runs guest code with: that of a guest thread made
// by CreateThread, or of an environment this thread built with qor_srw_guest_env_for_stack and
// has not released, else the main thread's.
uint32_t qor_srw_guest_current_teb() noexcept;
// Makes `teb` (0: none) the calling thread's own block for qor_srw_guest_current_teb.
void qor_srw_guest_set_thread_teb(uint32_t teb) noexcept;

// A new guest thread block for a native thread that calls guest code on the guest stack
// [stack_base, stack_top); it becomes the calling thread's block until released. Empty holder
// (with the last error) on failure.
QorSRWGuestTebHolder qor_srw_guest_env_for_stack(uint32_t stack_base, uint32_t stack_top) noexcept;
// Frees such a block, and forgets it as the thread's block when it is.
void qor_srw_guest_env_release(QorSRWGuestTebHolder* holder) noexcept;

// Set while the thread bridge raises the debugger's thread-naming exception for the guest, so
// that the crash reporter lets it pass.
bool qor_srw_win_in_thread_name_raise() noexcept;
void qor_srw_win_set_thread_name_raise(bool raising) noexcept;
