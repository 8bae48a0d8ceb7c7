// A child process for the crash-reporter and exception-filter tests: one scenario per run,
// chosen by the first argument; telemetry goes next to the executable.
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "core/api_bodies.h"
#include "core/crash_report.h"
#include "core/event_hub.h"
#include "core/exception_filter.h"
#include "core/telemetry.h"
#include "guest_memory.h"

extern "C" {
// The read that faults must stay 7 bytes long, because skip_fault resumes the program by adding
// exactly 7 to Rip.
void fault_read_null();
void guest_filter_continue();
void guest_filter_execute();
void guest_filter_no_pop();
// Only read here: counting_callback prints it, so the output shows how many guest filter calls had
// been counted by the time the callback ran.
extern uint32_t qor_test_filter_calls;
}

namespace {

// Flushes after each line because several scenarios end by a fault, an abort or a forced exit,
// where text still buffered for a redirected stdout would be lost.
void say(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Steps over the 7-byte faulting read so that the program goes on.
LONG CALLBACK skip_fault(EXCEPTION_POINTERS* pointers) {
    // Changing Rip in the context record is enough: on EXCEPTION_CONTINUE_EXECUTION the system
    // reloads the thread's registers from it. Without the change the same read would fault again
    // without end.
    if (pointers->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION) {
        pointers->ContextRecord->Rip += 7;
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    // Ends the search for the exception that the language mode raises by hand. It is raised with
    // flags 0, so it may be continued and RaiseException simply returns.
    if (pointers->ExceptionRecord->ExceptionCode == 0xE06D7363) return EXCEPTION_CONTINUE_EXECUTION;
    return EXCEPTION_CONTINUE_SEARCH;
}

// Common opening of the telemetry scenarios. Exit code 90 tells a failed telemetry start apart
// from the 0 and 1 that the scenarios return themselves. The tid line lets the parent compare the
// main thread with the thread recorded in the dump.
void start(bool vectored = true) {
    if (!qor_srw_telemetry_init()) ExitProcess(90);
    // The 1 puts the reporter at the head of the vectored handlers. The scenarios add skip_fault
    // with 0, at the tail, so the reporter sees each fault before skip_fault resumes the program.
    if (vectored) AddVectoredExceptionHandler(1, &qor_srw_crash_vectored_handler);
    char line[64];
    std::snprintf(line, sizeof line, "tid=%lu", GetCurrentThreadId());
    say(line);
}

// Dumps can take longer than the reporter waits (seconds each under some systems): a child that
// is about to end waits for the writer to finish, so that the dump can be checked.
void wait_for_dumper() {
    // Without a done event there is nothing to wait for and the call returns at once. Otherwise
    // the wait is bounded at 120000 ms, so a stuck writer can't hold the child for ever.
    HANDLE done = qor_srw_telemetry_state().done_event;
    if (done != nullptr) WaitForSingleObject(done, 120000);
}

// Stands in for the reporter's filter at top level. The wait has to come before the return, since
// the returned value may let the system end the process while the writer is still busy. The
// filter's own verdict is passed on unchanged.
LONG WINAPI fatal_then_wait(EXCEPTION_POINTERS* pointers) {
    const LONG result = qor_srw_crash_unhandled_exception_filter(pointers);
    wait_for_dumper();
    return result;
}

// A report for an exception that never travelled through the system: a real context, a
// made-up record.
void report_made_up(DWORD code, DWORD parameters, ULONG_PTR p0, ULONG_PTR p1) {
    // The context, record and pointers are static, so they stay valid after this function returns,
    // for instance while a caller waits for the dumper. A second call reuses them: it overwrites
    // the code, count and both parameters, and the other record fields stay zero.
    static CONTEXT context;
    RtlCaptureContext(&context);
    static EXCEPTION_RECORD record;
    record.ExceptionCode = code;
    record.NumberParameters = parameters;
    record.ExceptionInformation[0] = p0;
    record.ExceptionInformation[1] = p1;
    static EXCEPTION_POINTERS pointers;
    pointers.ExceptionRecord = &record;
    pointers.ContextRecord = &context;
    // Calls the handler directly and drops its verdict. Nothing is dispatched, so the program goes
    // on whatever the handler returns.
    qor_srw_crash_vectored_handler(&pointers);
}

int g_callbacks = 0;
// Tolerates null pointers or a null record by printing code 0, so that a callback made without
// exception data still leaves a line. The running number shows repeated calls.
void counting_callback(EXCEPTION_POINTERS* pointers) {
    ++g_callbacks;
    char line[96];
    std::snprintf(line, sizeof line, "callback %d code=0x%08lx guest_filter_calls=%u", g_callbacks,
                  pointers != nullptr && pointers->ExceptionRecord != nullptr
                      ? pointers->ExceptionRecord->ExceptionCode
                      : 0ul,
                  qor_test_filter_calls);
    say(line);
}

// The guest filter slot and the bridge, installed as the start-up and the guest would.
GuestEnvironment* g_env = nullptr;
void install_guest_filter(void (*filter)()) {
    g_env = new GuestEnvironment;
    qor_srw_guest_set_top_filter(guest_address_of(filter), g_env->fs_base());
    qor_srw_guest_set_crash_callback(&counting_callback);
    qor_srw_body_SetUnhandledExceptionFilter(guest_address_of(filter));
}

int fake_dump_calls = 0;
// Has the parameter list of MiniDumpWriteDump, with plain pointers for the structures. The first
// call sleeps 11 s, longer than the reporter's 10 s wait, and then still writes. Each call writes
// its own number, so a file's content tells which request produced it.
BOOL WINAPI slow_fake_dump(HANDLE, DWORD, HANDLE file, int, void*, void*, void*) {
    const int call = ++fake_dump_calls;
    if (call == 1) Sleep(11000);
    char text[32];
    const int n = std::snprintf(text, sizeof text, "fake-dump-%d", call);
    DWORD written = 0;
    return WriteFile(file, text, static_cast<DWORD>(n), &written, nullptr);
}

int slow_dump() {
    start(false);
    qor_srw_telemetry_state().mini_dump_write_dump = reinterpret_cast<void*>(&slow_fake_dump);
    wchar_t first[1024], second[1024];
    bool ok1 = false, ok2 = false, fallback = false;
    uint64_t bytes = 0;
    uint32_t error1 = 0, error2 = 0;
    const bool tried1 = qor_srw_crash_request_minidump(nullptr, false, first, 1024, &ok1, &bytes,
                                                       &fallback, &error1);
    const bool tried2 = qor_srw_crash_request_minidump(nullptr, true, second, 1024, &ok2, &bytes,
                                                       &fallback, &error2);
    char line[256];
    std::snprintf(line, sizeof line,
                  "first tried=%d ok=%d error=%u; second tried=%d ok=%d error=%u", tried1, ok1,
                  error1, tried2, ok2, error2);
    say(line);
    const bool distinct = std::wcscmp(first, second) != 0;
    return tried1 && !ok1 && error1 == ERROR_TIMEOUT && tried2 && ok2 && distinct ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const std::string mode = argv[1];
    if (mode == "first-chance") {
        start();
        AddVectoredExceptionHandler(0, &skip_fault);
        fault_read_null();
        fault_read_null();
        wait_for_dumper();
        return 0;
    }
    if (mode == "fatal") {
        // On a thread of its own: the executable's C runtime frame on the main thread would
        // take the fault before the top-level filter. Without the vectored handler, so that
        // only the fatal report is made.
        start(false);
        SetUnhandledExceptionFilter(&fatal_then_wait);
        HANDLE thread = CreateThread(
            nullptr, 0,
            [](void*) -> DWORD {
                char line[64];
                std::snprintf(line, sizeof line, "tid=%lu", GetCurrentThreadId());
                say(line);
                fault_read_null();
                return 0;
            },
            nullptr, 0, nullptr);
        WaitForSingleObject(thread, INFINITE);
        return 1;
    }
    if (mode == "language") {
        start();
        AddVectoredExceptionHandler(0, &skip_fault);
        RaiseException(0xE06D7363, 0, 0, nullptr);
        try {
            throw std::runtime_error("handled inside the runtime");
        } catch (const std::exception&) {}
        return 0;
    }
    if (mode == "debug-string") {
        start();
        OutputDebugStringA("ten chars!");
        // The wide notification as newer systems raise it.
        static const wchar_t wide[] = L"wide \"q\" \u00e9\x01";
        report_made_up(0x4001000A, 2, 11, reinterpret_cast<ULONG_PTR>(wide));
        // Not a notification: a bad length is an exception like any other.
        report_made_up(0x40010006, 2, 0, reinterpret_cast<ULONG_PTR>(wide));
        return 0;
    }
    if (mode == "stack-overflow") {
        start();
        report_made_up(0xC00000FD, 2, 1, 0x1000);
        wait_for_dumper();
        return 0;
    }
    if (mode == "critical-failure") {
        start(false);
        qor_srw_crash_report_critical_failure("EnterCriticalSection", 0x1234, 5, 2);
        qor_srw_crash_report_critical_failure(nullptr, 0, 0, 0);
        return 0;
    }
    if (mode == "guest-exit") {
        start(false);
        qor_srw_event_emit("crash", "guest-exit-process", 3, nullptr);
        return 0;
    }
    if (mode == "terminate") {
        start(false);
        std::terminate();
    }
    if (mode == "signal") {
        start(false);
        std::raise(SIGABRT);
        return 1;
    }
    if (mode == "slow-dump") return slow_dump();

    // Exception-filter bridge scenarios (no telemetry needed).
    if (mode == "filter-set-restore") {
        SetUnhandledExceptionFilter(&qor_srw_crash_unhandled_exception_filter);
        g_env = new GuestEnvironment;
        const uint32_t accepted = guest_address_of(&guest_filter_continue);
        qor_srw_guest_set_top_filter(accepted, g_env->fs_base());
        qor_srw_guest_set_crash_callback(&counting_callback);
        const uint32_t crash_handle = qor_srw_body_SetUnhandledExceptionFilter(accepted);
        const bool handle_ok = crash_handle >= 0x70000000 && crash_handle <= 0x7FFFFFFF;
        const uint32_t back = qor_srw_body_SetUnhandledExceptionFilter(crash_handle);
        const LPTOP_LEVEL_EXCEPTION_FILTER now = SetUnhandledExceptionFilter(nullptr);
        SetUnhandledExceptionFilter(now);
        const uint32_t again = qor_srw_body_SetUnhandledExceptionFilter(accepted);
        const uint32_t cleared = qor_srw_body_SetUnhandledExceptionFilter(0);
        const uint32_t after_default = qor_srw_body_SetUnhandledExceptionFilter(accepted);
        char line[200];
        std::snprintf(line, sizeof line,
                      "handle=0x%08x back=0x%08x again=0x%08x cleared=0x%08x after_default=0x%08x",
                      crash_handle, back, again, cleared, after_default);
        say(line);
        return handle_ok && back == accepted && now == &qor_srw_crash_unhandled_exception_filter &&
                       again == crash_handle && cleared == accepted && after_default == 0
                   ? 0
                   : 1;
    }
    if (mode == "filter-arbitrary") {
        g_env = new GuestEnvironment;
        qor_srw_guest_set_top_filter(guest_address_of(&guest_filter_continue), g_env->fs_base());
        qor_srw_body_SetUnhandledExceptionFilter(0x12345);
        return 1;
    }
    if (mode == "filter-continue" || mode == "filter-execute" || mode == "filter-no-pop") {
        install_guest_filter(mode == "filter-continue"  ? &guest_filter_continue
                             : mode == "filter-execute" ? &guest_filter_execute
                                                        : &guest_filter_no_pop);
        RaiseException(0xE0000001, 0, 0, nullptr);
        return 1;
    }
    return 1;
}
