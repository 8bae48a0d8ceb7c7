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
