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

// Mappings (file_mapping.cpp).
uint32_t qor_srw_body_CreateFileMappingA(uint32_t file, uint32_t security, uint32_t protect,
                                         uint32_t size_high, uint32_t size_low, uint32_t name) noexcept;
uint32_t qor_srw_body_MapViewOfFile(uint32_t mapping, uint32_t access, uint32_t offset_high,
                                    uint32_t offset_low, uint32_t size) noexcept;
uint32_t qor_srw_body_UnmapViewOfFile(uint32_t address) noexcept;

// Path operations (path_operations.cpp).
uint32_t qor_srw_body_CopyFileA(uint32_t existing, uint32_t target, uint32_t fail_if_exists) noexcept;
uint32_t qor_srw_body_MoveFileA(uint32_t existing, uint32_t target) noexcept;
uint32_t qor_srw_body_DeleteFileA(uint32_t path) noexcept;
uint32_t qor_srw_body_CreateDirectoryA(uint32_t path, uint32_t security) noexcept;
uint32_t qor_srw_body_RemoveDirectoryA(uint32_t path) noexcept;
uint32_t qor_srw_body_GetFileAttributesA(uint32_t path) noexcept;
}
