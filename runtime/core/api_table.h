#pragma once
// The table of bridged functions, the missing-symbol traps and the fatal trap.

#include <cstddef>
#include <cstdint>

struct QorSRWApiEntry {
    const char* name;   // the plain Win32 or D3DX name
    uint64_t thunk;     // entry thunk address
    uint64_t args;      // 32-bit guest stack words
};

extern const size_t kQorSRWApiTableSize;
extern const size_t kQorSRWMissingSymbolCount;
extern const char* const qor_srw_missing_symbol_table[];

const QorSRWApiEntry& qor_srw_api_table_entry(uint32_t index) noexcept;

using QorSRWTrapCallback = void (*)(const char* what, uint32_t guest_return, uint32_t guest_esp);
void qor_srw_com_set_trap_callback(QorSRWTrapCallback callback) noexcept;

extern "C" {
[[noreturn]] void qor_srw_native_diagnostic_trap(uint32_t index, uint32_t guest_return,
                                                 uint32_t guest_esp) noexcept;
}
[[noreturn]] void qor_srw_com_fatal_trap(const char* what, uint32_t guest_return,
                                         uint32_t guest_esp) noexcept;
