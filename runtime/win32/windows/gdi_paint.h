#pragma once
// Painting, device contexts, GDI object queries, device notifications and wvsprintfA, whose
// argument list is a 32-bit guest stack list.

#include <windows.h>

#include <cstdint>

// A null handle gives 0 with `keep_error` set; otherwise the guest handle with `keep_error`, or
// 0 with ERROR_NOT_ENOUGH_MEMORY when the table cannot take it.
uint32_t qor_srw_gdi_wrap_handle(uint64_t native, uint32_t kind, uint32_t keep_error) noexcept;
// Writes the guest's 84-byte DIBSECTION for a native one at `buffer` and returns 84; the section
// handle becomes a guest handle. GetObjectA's DIB-section answer, on its own because Wine
// answers a DIB section with a plain BITMAP.
uint32_t qor_srw_gdi_dib_section_to_guest(const DIBSECTION& native, uint32_t buffer) noexcept;
// Formats into `output` (1024 bytes: at most 1023 characters and a terminating zero) from the
// guest argument list at `arglist`; returns the characters written.
uint32_t qor_srw_win_format_va32(char* output, const char* format, uint32_t arglist) noexcept;
