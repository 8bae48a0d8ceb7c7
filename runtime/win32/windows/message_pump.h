#pragma once
// The guest's message loop: 28-byte guest MSGs matched back to the native MSGs they came from,
// so Translate and Dispatch act on the real 64-bit values.

#include <windows.h>

#include <cstdint>

bool qor_srw_win_message_is_native_safe(const MSG& message) noexcept;
bool qor_srw_win_is_native_system_code(uint64_t address) noexcept;
HMODULE qor_srw_win_runtime_module() noexcept;
// Reports a message the guest cannot be given faithfully and ends the process with 200.
[[noreturn]] void qor_srw_win_fail_message_projection(const char* reason, uint32_t message,
                                                      uint64_t wparam, uint64_t lparam,
                                                      uint64_t hwnd) noexcept;
