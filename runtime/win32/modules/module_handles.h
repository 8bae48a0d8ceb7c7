#pragma once
// Guest module handles (kind 2) for the native modules of the process, and the guest handles of
// module-relative resources. The main module's native value is handed over unchanged when it
// fits in 32 bits.

#include <windows.h>

#include <cstddef>
#include <cstdint>

// The main module passes unchanged; otherwise a kind-2 lookup. NULL with ERROR_INVALID_HANDLE
// when the table does not hold the handle.
HMODULE qor_srw_module_to_native(uint32_t guest) noexcept;
// 0 gives NULL without a lookup.
HMODULE qor_srw_module_native_or_null(uint32_t guest) noexcept;
// NULL gives 0. The last error is restored on success; ERROR_NOT_ENOUGH_MEMORY and 0 when the
// table cannot take the handle.
uint32_t qor_srw_module_wrap(HMODULE module) noexcept;
// Counts a guest load of `module` (the result of a native load whose last error was
// `load_error`); undoes the load and gives 0 when it cannot be recorded.
uint32_t qor_srw_module_register_loaded(HMODULE module, uint32_t load_error) noexcept;
// NULL gives 0 with the native last error kept; ERROR_NOT_ENOUGH_MEMORY and 0 on failure.
uint32_t qor_srw_module_wrap_resource_handle(HANDLE native, uint32_t kind) noexcept;

// The verbose-trace lines of the loader; both keep the last error.
void qor_srw_module_log_library_load(const char* ansi_name, const wchar_t* wide_name, bool loaded,
                                     uint32_t error) noexcept;
void qor_srw_module_log_export_unavailable(const char* name, const char* reason) noexcept;

// The table GetProcAddress answers from (the start-up's; none until it is set).
struct QorSRWApiEntry;
void qor_srw_win_set_api_table(const QorSRWApiEntry* table, size_t count) noexcept;

// How many guest loads of `guest` no FreeLibrary has matched yet (0 when none).
uint64_t qor_srw_module_load_count(uint32_t guest) noexcept;
