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

// Start-up: one source-file-open line per open while on.
void qor_srw_win_set_file_trace(bool on) noexcept;
bool qor_srw_win_file_trace_enabled() noexcept;
// Start-up: the guest completion routine that ReadFileEx/WriteFileEx may name; an address
// outside 1..0xFFFFFFFF is fatal.
void qor_srw_win_register_io_completion(uint64_t guest_address) noexcept;

extern "C" {
uint32_t qor_srw_body_CreateFileA(uint32_t name, uint32_t access, uint32_t share, uint32_t security,
                                  uint32_t disposition, uint32_t flags, uint32_t template_file) noexcept;
uint32_t qor_srw_body_CreateFileW(uint32_t name, uint32_t access, uint32_t share, uint32_t security,
                                  uint32_t disposition, uint32_t flags, uint32_t template_file) noexcept;
uint32_t qor_srw_body_ReadFile(uint32_t file, uint32_t buffer, uint32_t count, uint32_t done,
                               uint32_t overlapped) noexcept;
uint32_t qor_srw_body_WriteFile(uint32_t file, uint32_t buffer, uint32_t count, uint32_t done,
                                uint32_t overlapped) noexcept;
uint32_t qor_srw_body_ReadFileEx(uint32_t file, uint32_t buffer, uint32_t count,
                                 uint32_t overlapped, uint32_t routine) noexcept;
uint32_t qor_srw_body_WriteFileEx(uint32_t file, uint32_t buffer, uint32_t count,
                                  uint32_t overlapped, uint32_t routine) noexcept;
uint32_t qor_srw_body_FlushFileBuffers(uint32_t file) noexcept;
uint32_t qor_srw_body_SetEndOfFile(uint32_t file) noexcept;
uint32_t qor_srw_body_SetFilePointer(uint32_t file, uint32_t distance, uint32_t distance_high,
                                     uint32_t method) noexcept;
uint32_t qor_srw_body_GetFileSize(uint32_t file, uint32_t size_high) noexcept;
uint32_t qor_srw_body_GetFileInformationByHandle(uint32_t file, uint32_t information) noexcept;
uint32_t qor_srw_body_CancelIo(uint32_t file) noexcept;
}
