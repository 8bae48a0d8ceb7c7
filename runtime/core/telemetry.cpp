/*
 * Appends each event as one JSON line to two files, the session's own and the latest-events file.
 * Initialization builds the paths, starts the dumper and sets the enabled flag, without which the
 * writers do nothing. Ordinary events take the state's mutex around the write, while crash paths
 * only try it so that they cannot block. The event hub feeds lines in through the sink, which
 * hands two guest-exit events to the crash reporter instead. Session exit writes the closing line
 * once and then takes the dumper down.
 */
#include "core/telemetry.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "core/crash_report.h"
#include "core/event_hub.h"
#include "core/last_error.h"
#include "core/telemetry_format.h"

namespace {

QorSRWTelemetryState g_state;

void copy_path(wchar_t (&target)[1024], const wchar_t* source) {
    // wcsncpy adds no terminator when the source has 1023 or more characters, so the last element
    // is set by hand and a longer path is cut.
    std::wcsncpy(target, source, 1023);
    target[1023] = 0;
}

QorSRWUtcTime utc_now() {
    SYSTEMTIME st{};
    GetSystemTime(&st);
    return QorSRWUtcTime{st.wYear,   st.wMonth,  st.wDay,         st.wHour,
                         st.wMinute, st.wSecond, st.wMilliseconds};
}

// Opens and closes the file for each line, so no handle or user-mode buffer is held when the
// process dies. FILE_APPEND_DATA without other write access puts the bytes at the file's current
// end. A failure drops the line silently.
void append_to(const wchar_t* path, const char* line, size_t length) {
    if (path[0] == 0) return;
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(file);
}

// Creates a folder and every missing parent.
bool create_folders(const wchar_t* path) {
    DWORD attributes = GetFileAttributesW(path);
    // Something that already exists settles the answer: a folder succeeds, a plain file of that
    // name fails.
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    wchar_t parent[1024];
    copy_path(parent, path);
    wchar_t* slash = std::wcsrchr(parent, L'\\');
    // Stops the recursion at the drive. For C:\a\b it first creates C:\a; for C:\a the character
    // before the backslash is a colon, so C: itself is not tried.
    if (slash != nullptr && slash > parent && slash[-1] != L':') {
        *slash = 0;
        if (!create_folders(parent)) return false;
    }
    // Another process may create the folder between the check above and this call, so an existing
    // one counts as success.
    return CreateDirectoryW(path, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// The function is looked up at run time because older Windows versions lack it; 96, the DPI of
// 100% scaling, stands in.
unsigned system_dpi() {
    using GetDpiForSystemFn = UINT(WINAPI*)();
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    auto fn = user32 != nullptr ? reinterpret_cast<GetDpiForSystemFn>(reinterpret_cast<void*>(
                                      GetProcAddress(user32, "GetDpiForSystem")))
                                : nullptr;
    return fn != nullptr ? fn() : 96;
}

// The caller holds the mutex, so this uses the plain line writer. qor_srw_telemetry_emit would
// take the same SRW lock again, and that lock is not recursive.
void write_session_start(const wchar_t* exe_path) {
    char exe_utf8[1024];
    int n =
        WideCharToMultiByte(CP_UTF8, 0, exe_path, -1, exe_utf8, sizeof exe_utf8, nullptr, nullptr);
    // The length includes the terminator, so 0 means failure, for example a path that needs more
    // than 1024 bytes; the line then carries an empty exe.
    if (n <= 0) exe_utf8[0] = 0;
    char exe[2048];
    qor_srw_telemetry_escape(exe_utf8, exe, sizeof exe, 2040);
    const bool dumper_ready =
        g_state.mini_dump_write_dump != nullptr && g_state.dump_thread != nullptr;
    char detail[2560];
    std::snprintf(detail, sizeof detail,
                  "{\"exe\":\"%s\",\"screen_w\":%d,\"screen_h\":%d,\"system_dpi\":%u,"
                  "\"dumper_ready\":%s}",
                  exe, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), system_dpi(),
                  dumper_ready ? "true" : "false");
    qor_srw_telemetry_write_line("lifecycle", "session-start", 0, detail);
}

}  // namespace

QorSRWTelemetryState& qor_srw_telemetry_state() noexcept { return g_state; }

// False leaves the enabled flag at 0, which turns the later writers into no-ops. A call after a
// success returns true and changes nothing.
bool qor_srw_telemetry_init() noexcept {
    if (g_state.enabled.load()) return true;
    // Keeps 32 KiB of this thread's stack available for handling a stack overflow; other threads
    // are not affected.
    ULONG guarantee = 0x8000;
    SetThreadStackGuarantee(&guarantee);

    static wchar_t exe_path[32768];
    DWORD length = GetModuleFileNameW(nullptr, exe_path, 32768);
    // A result equal to the buffer size means the path was cut.
    if (length == 0 || length >= 32768) return false;

    wchar_t exe_dir[32768];
    std::wcscpy(exe_dir, exe_path);
    if (wchar_t* slash = std::wcsrchr(exe_dir, L'\\')) *slash = 0;
    wchar_t crash_dir[1024];
    std::swprintf(crash_dir, 1024, L"%ls\\runtime-data\\crash-reports", exe_dir);
    if (!create_folders(crash_dir)) return false;
    wchar_t bug_reports[1024];
    std::swprintf(bug_reports, 1024, L"%ls\\Bug-Reports", exe_dir);
    CreateDirectoryW(bug_reports, nullptr);

    char session_name[128];
    qor_srw_telemetry_session_name(session_name, sizeof session_name, utc_now(),
                                   GetCurrentProcessId());

    // Held until session-start is written, so an ordinary event from another thread waits and
    // cannot come before it.
    AcquireSRWLockExclusive(&g_state.mutex);
    copy_path(g_state.crash_dir, crash_dir);
    wchar_t path[1024];
    std::swprintf(path, 1024, L"%ls\\%hs", crash_dir, session_name);
    copy_path(g_state.session_path, path);
    std::swprintf(path, 1024, L"%ls\\latest_events.jsonl", crash_dir);
    copy_path(g_state.latest_path, path);

    // CREATE_ALWAYS empties the latest-events file for the new session. The session file needs no
    // such step: its first append creates it.
    HANDLE latest =
        CreateFileW(g_state.latest_path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (latest != INVALID_HANDLE_VALUE) CloseHandle(latest);

    // Must come before write_session_start, which reports whether the dump function and thread are
    // there. The enabled flag must be set by then too, or that line would be dropped.
    qor_srw_crash_start_dumper();
    g_state.enabled.store(1);
    qor_srw_event_set_sink(&qor_srw_telemetry_event_sink);
    qor_srw_crash_install_handlers();
    write_session_start(exe_path);
    ReleaseSRWLockExclusive(&g_state.mutex);
    return true;
}

void qor_srw_telemetry_write_line(const char* category, const char* event, uint32_t code,
                                  const char* detail) noexcept {
    if (!g_state.enabled.load()) return;
    char line[kQorSRWTelemetryLineMax + 1];
    const size_t length =
        qor_srw_telemetry_format_line(line, utc_now(), GetCurrentProcessId(), GetCurrentThreadId(),
                                      category, event, code, detail);
    if (length == 0) return;
    append_to(g_state.session_path, line, length);
    append_to(g_state.latest_path, line, length);
}

void qor_srw_telemetry_write_line_crash(const char* category, const char* event, uint32_t code,
                                        const char* detail) noexcept {
    if (!g_state.enabled.load()) return;
    // The crashing thread may already hold the mutex, and waiting for it would then hang for good.
    // The lock is released only if this call took it.
    const bool taken = TryAcquireSRWLockExclusive(&g_state.mutex) != FALSE;
    qor_srw_telemetry_write_line(category, event, code, detail);
    if (taken) ReleaseSRWLockExclusive(&g_state.mutex);
}

// True means that telemetry is on, not that the line reached a file.
bool qor_srw_telemetry_emit(const char* category, const char* event, uint32_t code,
                            const char* detail) noexcept {
    if (!g_state.enabled.load()) return false;
    QorSRWLastErrorKeeper keep;
    AcquireSRWLockExclusive(&g_state.mutex);
    qor_srw_telemetry_write_line(category, event, code, detail);
    ReleaseSRWLockExclusive(&g_state.mutex);
    return true;
}

void qor_srw_telemetry_event_sink(const char* category, const char* event, uint32_t code,
                                  const char* detail) {
    // A guest that ends its own process with an error is a crash worth a dump.
    if (category != nullptr && event != nullptr && std::strcmp(category, "crash") == 0 &&
        (std::strcmp(event, "guest-terminate-self") == 0 ||
         std::strcmp(event, "guest-exit-process") == 0)) {
        QorSRWLastErrorKeeper keep;
        char text[256];
        if (detail != nullptr && detail[0] != 0) {
            // Cuts a long detail to 255 characters. Without a detail, code 3 becomes
            // {"exit_code":3}.
            std::snprintf(text, sizeof text, "%s", detail);
        } else {
            std::snprintf(text, sizeof text, "{\"exit_code\":%u}", code);
        }
        qor_srw_crash_report_fatal_event(event, code, text, true);
        return;
    }
    qor_srw_telemetry_emit(category, event, code, detail);
}

void qor_srw_telemetry_set_exit_code(uint32_t code) noexcept { g_state.exit_code.store(code); }

void qor_srw_telemetry_session_exit() noexcept {
    if (!g_state.enabled.load()) return;
    // The exchange lets only the first caller write the closing line; later calls go straight to
    // the cleanup.
    if (g_state.session_exit_written.exchange(1) == 0) {
        QorSRWLastErrorKeeper keep;
        char detail[128];
        // The detail shows the code as signed: 0xC0000005 appears as -1073741819, while the line's
        // own code argument stays unsigned.
        std::snprintf(detail, sizeof detail, "{\"exit_code\":%d}",
                      static_cast<int>(g_state.exit_code.load()));
        AcquireSRWLockExclusive(&g_state.mutex);
        qor_srw_telemetry_write_line("lifecycle", "session-exit", g_state.exit_code.load(), detail);
        ReleaseSRWLockExclusive(&g_state.mutex);
    }
    // Asks the dump thread to stop and waits at most one second, so a stuck dump cannot hold up
    // the exit for longer.
    if (g_state.stop_event != nullptr && g_state.dump_thread != nullptr) {
        SetEvent(g_state.stop_event);
        WaitForSingleObject(g_state.dump_thread, 1000);
        g_state.dump_thread_id = 0;
        CloseHandle(g_state.dump_thread);
        g_state.dump_thread = nullptr;
    }
    // Goes through pointers so that the state's own fields become null, and a later call finds
    // nothing left to close.
    for (HANDLE* event : {&g_state.request_event, &g_state.done_event, &g_state.stop_event}) {
        if (*event != nullptr) {
            CloseHandle(*event);
            *event = nullptr;
        }
    }
}
