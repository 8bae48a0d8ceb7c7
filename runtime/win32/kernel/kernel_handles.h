#pragma once
// Kernel objects as the guest sees them: 32-bit guest handles of kind 0, the one mutex that
// orders native create, close and duplicate calls around the handle table, the conversion of
// the guest's SECURITY_ATTRIBUTES, and the handle translations other bridges share.

#include <windows.h>

#include <cstdint>
#include <mutex>

constexpr uint32_t kQorSRWGuestCurrentProcess = 0xFFFFFFFF;
constexpr uint32_t kQorSRWGuestCurrentThread = 0xFFFFFFFE;

// NULL gives 0 with no error set. Otherwise registers kind 0 and restores the last error found
// on entry; a failed registration gives 0 with ERROR_NOT_ENOUGH_MEMORY and, with
// `close_on_failure`, closes the native handle. Creation bodies pass the native result straight
// in; a handle the process keeps (a standard handle) is registered without the close.
uint32_t qor_srw_win_kernel_handle_register(HANDLE native, bool close_on_failure = true) noexcept;
bool qor_srw_win_kernel_handle_lookup(uint32_t guest, HANDLE* native) noexcept;
std::mutex& qor_srw_win_kernel_handle_mutex() noexcept;

// The guest's 12-byte SECURITY_ATTRIBUTES converted for one native call. Lives on the caller's
// stack; `native` points into it, or is NULL when the guest passed none.
struct QorSRWGuestSecurityAttributes {
    SECURITY_ATTRIBUTES attributes;
    SECURITY_DESCRIPTOR descriptor;
    SECURITY_ATTRIBUTES* native;
};

// false (ERROR_INVALID_PARAMETER) when nLength is not 12.
bool qor_srw_win_convert_security_attributes(QorSRWGuestSecurityAttributes* out,
                                             uint32_t guest) noexcept;

// A native handle for one call. 0xFFFFFFFE (threads) and 0xFFFFFFFF (processes) give the pseudo
// handle; any other value must be kind 0 and is duplicated under the kernel-handle mutex, so
// that a concurrent CloseHandle cannot pull it away. NULL with ERROR_INVALID_HANDLE otherwise.
HANDLE qor_srw_win_thread_handle_to_native(uint32_t guest) noexcept;
HANDLE qor_srw_win_process_handle_to_native(uint32_t guest) noexcept;
// Closes what a translation above returned (never a pseudo handle), keeping the last error.
void qor_srw_win_release_translated_handle(HANDLE native) noexcept;

// 0 gives NULL; 0xFFFFFFFF gives INVALID_HANDLE_VALUE; kind 0 gives its native handle (no
// duplicate). Anything else sets ERROR_INVALID_HANDLE and sets *refused: the export then
// returns 0 without a native call.
HANDLE qor_srw_win_console_handle_to_native(uint32_t guest, bool* refused) noexcept;
