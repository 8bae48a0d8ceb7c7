#pragma once
// Native file handles for one bridged call: a private duplicate of the guest's kind-0 handle, so
// that a concurrent CloseHandle by another guest thread cannot close it under the call.

#include <windows.h>

#include <cstdint>

// Under the kernel-handle mutex: kind-0 lookup (ERROR_INVALID_HANDLE and NULL when absent) and a
// same-access duplicate within the process.
HANDLE qor_srw_win_file_handle_dup(uint32_t guest) noexcept;
// Closes a duplicate, keeping the caller's last error.
void qor_srw_win_close_handle_keep_error(HANDLE duplicate) noexcept;

// The source-file-open line for a guest ANSI path (when the file trace is on); keeps the last
// error, which the line shows.
void qor_srw_win_trace_file_open_a(const char* path, uint32_t access, uint32_t disposition,
                                   bool opened) noexcept;

// Start-up: one source-file-open line per open while on.
void qor_srw_win_set_file_trace(bool on) noexcept;
bool qor_srw_win_file_trace_enabled() noexcept;
// Start-up: the guest completion routine that ReadFileEx/WriteFileEx may name; an address
// outside 1..0xFFFFFFFF is fatal.
void qor_srw_win_register_io_completion(uint64_t guest_address) noexcept;
