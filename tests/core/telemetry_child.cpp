// A child process for the telemetry and trap tests: it runs one scenario, chosen by its first
// argument, and writes its telemetry next to itself.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "core/crash_report.h"
#include "core/fatal_trap.h"
#include "core/guest_abi.h"
#include "core/missing_traps.h"
#include "core/telemetry.h"
#include "guest_memory.h"

// Only the addresses of these are used: reach_trap turns them into guest addresses and enters them
// through the call gate, never by a direct call.
extern "C" void qor_srw_missing_0003();
extern "C" void qor_srw_missing_0004();

namespace {

// Enters guest code at a missing-symbol trap with a plain guest call frame.
void reach_trap(void (*trap)()) {
    // Exit code 3 marks a guest environment that could not be set up, apart from the 200 the
    // parent expects of a trap. All registers start at zero except the flags.
    GuestEnvironment env;
    if (!env.ok()) ExitProcess(3);
    QorSRWGuestRegisters regs{};
    regs.eflags = kQorSRWGuestInitialFlags;
    qor_srw_guest_call_gate(&regs, guest_address_of(trap), env.frame(), env.fs_base());
}

// Returns 2 when telemetry does not start and 4 when an emit changed the last error, so the parent
// can tell the two apart by exit code.
int lines() {
    if (!qor_srw_telemetry_init()) return 2;
    SetLastError(1234);
    qor_srw_telemetry_emit("test", "plain", 1, "{\"n\":1}");
    // The names hold a quote, a backslash, a line feed and bytes above ASCII, all of which need
    // escaping for the line to stay valid JSON.
    qor_srw_telemetry_emit("t\"e\\s\nt", "caf\xc3\xa9", 2, nullptr);
    qor_srw_telemetry_emit("test", "empty-detail", 3, "");
    const bool kept = GetLastError() == 1234;
    qor_srw_telemetry_set_exit_code(7);
    qor_srw_telemetry_session_exit();
    qor_srw_telemetry_session_exit();
    return kept ? 0 : 4;
}

// Thread number and counter make each detail unique, so the parent can count lost or doubled
// lines. The 80-digit padding makes a detail about 109 bytes long, well inside the buffer, and a
// torn line easier to notice.
int writers(int threads, int per_thread) {
    if (!qor_srw_telemetry_init()) return 2;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([t, per_thread] {
            char detail[200];
            for (int i = 0; i < per_thread; ++i) {
                std::snprintf(detail, sizeof detail, "{\"thread\":%d,\"i\":%d,\"pad\":\"%080d\"}",
                              t, i, i);
                qor_srw_telemetry_emit("test", "writer", static_cast<uint32_t>(i), detail);
            }
        });
    }
    for (auto& thread : pool) thread.join();
    return 0;
}

// A crash path writes its line although another thread holds the telemetry lock.
int crash_while_locked() {
    if (!qor_srw_telemetry_init()) return 2;
    // The event is set only after the lock is taken, so the write below cannot run ahead of it.
    // The holder sleeps for good: a writer that waited for the lock would hang until the parent's
    // timeout.
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([held] {
        AcquireSRWLockExclusive(&qor_srw_telemetry_state().mutex);
        SetEvent(held);
        Sleep(INFINITE);
    });
    holder.detach();
    WaitForSingleObject(held, INFINITE);
    qor_srw_telemetry_write_line_crash("crash", "while-locked", 9, "{\"ok\":true}");
    ExitProcess(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const char* mode = argv[1];
    if (std::strcmp(mode, "lines") == 0) return lines();
    if (std::strcmp(mode, "writers") == 0) return writers(4, 500);
    if (std::strcmp(mode, "crash-while-locked") == 0) return crash_while_locked();
    if (std::strcmp(mode, "two-traps") == 0) {
        qor_srw_telemetry_init();
        std::thread a([] { reach_trap(&qor_srw_missing_0003); });
        std::thread b([] { reach_trap(&qor_srw_missing_0004); });
        a.join();
        b.join();
        return 5;  // not reached: a trap ends the process
    }
    if (std::strcmp(mode, "index-42") == 0) {
        qor_srw_telemetry_init();
        // No return follows the trap calls here and below. One that came back would match no later
        // mode and end with 1, which the parent sees as a wrong exit code.
        qor_srw_native_diagnostic_trap(42, 0x11111111, 0x22222222);
    }
    if (std::strcmp(mode, "fatal-with-callback") == 0) {
        qor_srw_telemetry_init();
        qor_srw_com_set_trap_callback(&qor_srw_crash_report_unimplemented_method);
        qor_srw_com_fatal_trap("IDirect3DDevice9::CreateTexture(shared-handle)", 0x401234,
                               0x1000FEF8);
    }
    if (std::strcmp(mode, "fatal-null-text") == 0) {
        qor_srw_telemetry_init();
        qor_srw_com_set_trap_callback(&qor_srw_crash_report_unimplemented_method);
        qor_srw_com_fatal_trap(nullptr, 0, 0);
    }
    if (std::strcmp(mode, "fatal-no-callback") == 0) {
        qor_srw_com_fatal_trap("IDirect3D9::RegisterSoftwareDevice", 0, 0);
    }
    return 1;
}
