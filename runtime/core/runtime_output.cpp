/*
 * Writes bytes to the standard output handle, does nothing without one, and restores the thread's
 * last-error value after writing and flushing.
 */
#include "core/runtime_output.h"

#include <windows.h>

void qor_srw_write_stdout(std::string_view bytes) noexcept {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    const DWORD error = GetLastError();
    DWORD written = 0;
    WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    FlushFileBuffers(out);
    SetLastError(error);
}
