#pragma once
// The guest's top-level exception filter: the native filters installed on its behalf, and the
// body of its SetUnhandledExceptionFilter.

#include <windows.h>

#include <cstdint>

using QorSRWCrashCallback = void (*)(EXCEPTION_POINTERS* pointers);

// The one guest filter the bridge accepts (start-up record slot 1) and the guest thread block
// it runs with. A filter of 0 or above 4 GiB raises 0xC00000BB.
void qor_srw_guest_set_top_filter(uint64_t guest_filter, uint32_t guest_teb) noexcept;
void qor_srw_guest_set_crash_callback(QorSRWCrashCallback callback) noexcept;

LONG WINAPI qor_srw_guest_default_filter(EXCEPTION_POINTERS* pointers);
LONG WINAPI qor_srw_guest_top_level_filter(EXCEPTION_POINTERS* pointers);
