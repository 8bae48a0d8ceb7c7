#pragma once
// Start-up entry points of the bridges that the start-up calls, one line each; each is defined
// by its bridge, so core includes no bridge header.

#include <cstdint>

void qor_srw_win_set_cs_error_handler(void (*handler)(const char* operation, uint32_t address,
                                                      uint32_t last_error,
                                                      uint64_t live_count)) noexcept;
void qor_srw_win_register_locale_callback(uint64_t guest_address) noexcept;
void qor_srw_win_set_file_trace(bool on) noexcept;
void qor_srw_win_register_io_completion(uint64_t guest_address) noexcept;
