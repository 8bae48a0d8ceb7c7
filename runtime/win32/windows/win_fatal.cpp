#include "windows/win_fatal.h"

#include <windows.h>

void qor_srw_win_fatal() noexcept {
    RaiseException(0xC00000BB, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    // A non-continuable exception cannot come back; end the process should a handler try.
    ExitProcess(0xC00000BB);
}
