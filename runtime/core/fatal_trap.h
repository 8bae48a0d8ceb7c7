#pragma once
// The common exit of a guest call the runtime cannot translate faithfully.

#include <cstdint>

using QorSRWTrapCallback = void (*)(const char* what, uint32_t guest_return, uint32_t guest_esp);
// The start-up's diagnostic callback; until one is set the trap raises 0xC00000BB and ends the
// process with 213.
void qor_srw_com_set_trap_callback(QorSRWTrapCallback callback) noexcept;

[[noreturn]] void qor_srw_com_fatal_trap(const char* what, uint32_t guest_return,
                                         uint32_t guest_esp) noexcept;
