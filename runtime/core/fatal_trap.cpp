#include "core/fatal_trap.h"

#include <windows.h>

#include <atomic>

#include "core/exit_codes.h"

namespace {

std::atomic<QorSRWTrapCallback> g_trap_callback{nullptr};

}  // namespace

void qor_srw_com_set_trap_callback(QorSRWTrapCallback callback) noexcept {
    g_trap_callback.exchange(callback);
}

void qor_srw_com_fatal_trap(const char* what, uint32_t guest_return, uint32_t guest_esp) noexcept {
    if (QorSRWTrapCallback callback = g_trap_callback.load()) {
        callback(what, guest_return, guest_esp);
    }
    RaiseException(0xC00000BB, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    ExitProcess(kQorExitTrapWithoutCallback);
}
