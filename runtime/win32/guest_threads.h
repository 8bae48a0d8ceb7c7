#pragma once
// Guest thread environment shared by every thread that runs guest code.

#include <cstdint>

#include "guest_teb.h"

// The start-up registers the guest TLS template (copied into every guest thread block made
// afterwards) and the main thread's guest thread block.
void qor_srw_guest_set_tls_template(const void* bytes, uint32_t length, uint64_t value) noexcept;
void qor_srw_guest_set_main_teb(uint32_t teb) noexcept;
uint32_t qor_srw_guest_main_teb() noexcept;

// A new guest thread block for [stack_limit, stack_base) built from the template under the
// template mutex.
void qor_srw_guest_teb_from_template(QorSRWGuestTebHolder* holder, uint32_t stack_limit,
                                     uint32_t stack_base) noexcept;

// Set while the thread bridge raises the debugger's thread-naming exception for the guest, so
// that the crash reporter lets it pass.
bool qor_srw_win_in_thread_name_raise() noexcept;
void qor_srw_win_set_thread_name_raise(bool raising) noexcept;
