#pragma once
// The traps of the imports the runtime does not provide, in the order of the package's
// missing_names.h.

#include <cstddef>
#include <cstdint>

extern const size_t kQorSRWMissingSymbolCount;
extern const char* const qor_srw_missing_symbol_table[];

// Where every qor_srw_missing_NNNN thunk ends: logs the symbol and ends the process with 200.
extern "C" [[noreturn]] void qor_srw_native_diagnostic_trap(uint32_t index, uint32_t guest_return,
                                                            uint32_t guest_esp) noexcept;
