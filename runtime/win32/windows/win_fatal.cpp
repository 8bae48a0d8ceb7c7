#include "win32/windows/win_fatal.h"

#include <windows.h>

#include <mutex>

namespace {

constexpr DWORD kStatusNotSupported = 0xC00000BB;

thread_local bool t_raising = false;

// Runs after every other vectored handler (the crash reporter's among them): the exception is
// handed to the unhandled-exception path at once, before any frame handler can swallow it.
LONG CALLBACK end_on_fatal(EXCEPTION_POINTERS* pointers) {
    if (!t_raising || pointers == nullptr || pointers->ExceptionRecord == nullptr ||
        pointers->ExceptionRecord->ExceptionCode != kStatusNotSupported) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    t_raising = false;
    UnhandledExceptionFilter(pointers);
    TerminateProcess(GetCurrentProcess(), kStatusNotSupported);
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void qor_srw_win_fatal() noexcept {
    static std::once_flag installed;
    std::call_once(installed, [] { AddVectoredExceptionHandler(0, &end_on_fatal); });
    t_raising = true;
    RaiseException(kStatusNotSupported, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    TerminateProcess(GetCurrentProcess(), kStatusNotSupported);
    for (;;) {}
}
