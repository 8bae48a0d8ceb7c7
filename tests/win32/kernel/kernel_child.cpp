// A child process for the kernel bridge tests whose scenarios end the process: one scenario
// per run, chosen by the first argument; telemetry goes into the working folder.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/crash_report.h"
#include "core/telemetry.h"
#include "kernel_test_support.h"
#include "win32/kernel/critical_sections.h"
#include "win32/kernel/locale_enum.h"

extern "C" {
// Both are passed to guest code by address. Only kt_locale_bad_pop_cb is registered in this
// program.
void kt_locale_bad_pop_cb();
void kt_locale_count_cb();
}

namespace {

void start(bool vectored) {
    if (!qor_srw_telemetry_init()) ExitProcess(90);
    // The 1 puts the handler at the front of the list, and vectored handlers run before
    // frame-based ones, so it sees a raised exception first.
    if (vectored) AddVectoredExceptionHandler(1, &qor_srw_crash_vectored_handler);
}

// The four words are type, name address, thread id and flags; the id 0xFFFFFFFF stands for the
// calling thread. The result is what the thunk returned in eax.
uint32_t raise_thread_name(uint32_t type, uint32_t name) {
    static LowBlock block(0x1000);
    uint32_t* info = guest_ptr(block.address());
    info[0] = type;
    info[1] = name;
    info[2] = 0xFFFFFFFF;
    info[3] = 0;
    return guest().call(qor_srw_win_RaiseException, {0x406D1388, 0, 4, block.address()});
}

}  // namespace

// Exit codes tell the parent how far a run got: 1 for a missing or unknown mode, 90 for telemetry
// that did not start, 2 for a call that returned where the scenario expects the process to end, 3
// for a naming raise with a nonzero result.
int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const std::string mode = argv[1];
    if (mode == "cs-unknown") {
        start(false);
        qor_srw_win_set_cs_error_handler(&qor_srw_crash_report_critical_failure);
        static LowBlock block(0x1000);
        // Nothing initialised a critical section at this address. The handler must already be set,
        // as it reports the failure.
        guest().call(qor_srw_win_EnterCriticalSection, {block.address() + 0x40});
        return 2;
    }
    if (mode == "locale-bad-pop") {
        qor_srw_win_register_locale_callback(guest_address_of(&kt_locale_bad_pop_cb));
        guest().call(qor_srw_win_EnumSystemLocalesA,
                     {guest_address_of(&kt_locale_bad_pop_cb), LCID_SUPPORTED});
        return 2;
    }
    if (mode == "locale-unregistered") {
        // Unlike the mode above, no registration comes first; that is the whole difference under
        // test.
        guest().call(qor_srw_win_EnumSystemLocalesA,
                     {guest_address_of(&kt_locale_count_cb), LCID_SUPPORTED});
        return 2;
    }
    if (mode == "thread-name-ok") {
        start(true);
        static LowBlock block(0x1000);
        std::strcpy(reinterpret_cast<char*>(guest_ptr(block.address())), "worker");
        return raise_thread_name(0x1000, block.address()) == 0 ? 0 : 3;
    }
    if (mode == "thread-name-type") {
        static LowBlock block(0x1000);
        std::strcpy(reinterpret_cast<char*>(guest_ptr(block.address())), "worker");
        raise_thread_name(0x1001, block.address());
        return 2;
    }
    if (mode == "thread-name-unterminated") {
        // 128 KiB of name without a NUL: refused after 64 KiB, never read past.
        static LowBlock block(0x20000);
        std::memset(guest_ptr(block.address()), 'a', 0x20000);
        raise_thread_name(0x1000, block.address());
        return 2;
    }
    if (mode == "thread-name-unreadable") {
        static LowBlock block(0x10000);
        std::memset(guest_ptr(block.address()), 'a', 0x10000);
        DWORD old = 0;
        VirtualProtect(reinterpret_cast<void*>(static_cast<uintptr_t>(block.address() + 0x8000)),
                       0x1000, PAGE_NOACCESS, &old);
        // The name starts at 0x7000 and the blocked page at 0x8000, so 0x1000 readable bytes
        // without a NUL lead straight into memory that cannot be read.
        raise_thread_name(0x1000, block.address() + 0x7000);
        return 2;
    }
    if (mode == "exit-0" || mode == "exit-3") {
        start(false);
        guest().call(qor_srw_win_ExitProcess, {mode == "exit-0" ? 0u : 3u});
        return 2;
    }
    if (mode == "terminate-self") {
        start(false);
        // 0xFFFFFFFF is the current-process pseudo handle in 32 bits; 5 is the exit code the
        // parent looks for.
        guest().call(qor_srw_win_TerminateProcess, {0xFFFFFFFF, 5});
        return 2;
    }
    if (mode == "console-handler") {
        guest().call(qor_srw_win_SetConsoleCtrlHandler, {0x401000, 1});
        return 2;
    }
    return 1;
}
