#pragma once
// Start-up entry points that bridges define; core declares them here so that it includes no
// bridge header.

#include <cstdint>

void qor_srw_win_register_guest_wndproc(uint64_t address, uint32_t fs_base) noexcept;
