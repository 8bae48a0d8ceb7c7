#pragma once
// The body of the guest's CoCreateInstance.

#include <cstdint>

extern "C" uint32_t qor_srw_win_CoCreateInstance_impl(uint32_t rclsid, uint32_t outer, uint32_t context,
                                                      uint32_t riid, uint32_t ppv) noexcept;
