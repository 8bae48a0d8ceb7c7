#pragma once
// The guest's locale-enumeration callbacks, known before the guest runs.

#include <cstdint>

// One of the start-up record's three locale slots; an address outside 1..0xFFFFFFFF is fatal.
void qor_srw_win_register_locale_callback(uint64_t guest_address) noexcept;
