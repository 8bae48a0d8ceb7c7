/*
 * Turns exceptions, C runtime failures and fatal signals into telemetry lines and, for the serious
 * ones, minidumps. The faulting thread builds the detail text itself but hands the dump to a
 * separate thread through one shared request slot and a pair of events, then waits a limited time
 * for the result. qor_srw_crash_start_dumper must have succeeded before a dump can be requested;
 * without it the lines are still written. The exception handlers only observe and let the search
 * for a handler go on, while the terminate, purecall, invalid-parameter and signal handlers report
 * and then end the process.
 */
#include "core/crash_report.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>
#include <string>

#include "core/exit_codes.h"
#include "core/last_error.h"
#include "core/runtime_output.h"
#include "core/telemetry.h"
#include "core/telemetry_format.h"

namespace {

// The exception code by which a thread tells a debugger its name; it is not a failure and is not
// reported.
constexpr DWORD kThreadName = 0x406D1388;
// Whether the calling thread is raising a thread-name exception itself (the thread bridge).
std::atomic<QorSRWCrashFlag> g_thread_name_raise{nullptr};
// The two codes OutputDebugString raises. They carry a length and an address, which
// qor_srw_crash_debug_string_notification reads.
constexpr DWORD kDebugStringA = 0x40010006;
constexpr DWORD kDebugStringW = 0x4001000A;
// A C++ throw by Microsoft's compiler. A throw is ordinary control flow while something may still
// catch it, so language exceptions are reported only when fatal.
constexpr DWORD kMsvcLanguage = 0xE06D7363;
// The language exceptions of this runtime's own compiler (throw, unwind, forced unwind).
constexpr DWORD kGccThrow = 0x20474343;
constexpr DWORD kGccUnwind = 0x21474343;
constexpr DWORD kGccForced = 0x22474343;
// Treated apart because little stack is left: the report then skips the native stack walk.
constexpr DWORD kStackOverflow = 0xC00000FD;
// Size of the detail buffer with its closing 0; the limits of 3552 and 3564 in build_crash_detail
// are set against it and must change with it.
constexpr size_t kDetailMax = 3584;
// Used twice in a request, first for the slot and then for the dump, so a requester can be held
// for about 20 seconds.
constexpr DWORD kDumpWaitMs = 10000;

using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, int, void*, void*, void*);

// The exception information the dump writer takes (packed to 4 bytes, as it expects).
#pragma pack(push, 4)
struct DumpExceptionInformation {
    // With 4-byte packing the pointer sits at offset 4 and the struct takes 16 bytes; natural
    // 64-bit alignment would give offset 8 and 24 bytes, and the writer would read the wrong
    // fields.
    DWORD ThreadId;
    EXCEPTION_POINTERS* ExceptionPointers;
    BOOL ClientPointers;
};
#pragma pack(pop)

// The one slot between a requesting thread and the dump thread. The plain fields need no lock: the
// holder of busy fills them before it sets the request event, and reads the results only after the
// done event.
struct MinidumpRequest {
    // Taken by exchange; whoever gets false back owns the slot until busy is cleared.
    std::atomic<bool> busy{false};
    std::atomic<bool> abandoned{false};  // the requester stopped waiting; the writer frees it
    DWORD thread_id = 0;
    // Null for events that have no exception, such as a terminate or a signal.
    EXCEPTION_POINTERS* exception_pointers = nullptr;
    wchar_t path[1024] = {};
    bool ok = false;
    bool fallback_used = false;
    uint64_t bytes = 0;
    // On success 0; otherwise the reason the last attempt failed.
    DWORD last_error = 0;
};

MinidumpRequest g_request;
// With the flag below, allows one fatal and one first-chance dump per process. Neither is ever
// cleared, so a flood of exceptions cannot fill the disk with dumps.
std::atomic<bool> g_fatal_taken{false};
std::atomic<bool> g_first_chance_taken{false};
std::atomic<uint32_t> g_dump_counter{0};
// Set while this thread builds a report, so that an exception raised by the reporting itself does
// not start another report inside it.
thread_local bool t_reporting = false;

bool is_language_exception(DWORD code) {
    return code == kMsvcLanguage || code == kGccThrow || code == kGccUnwind || code == kGccForced;
}

// Appends to a bounded detail buffer; false once the text would not fit.
struct Detail {
    char text[kDetailMax];
    size_t length = 0;

    void append(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        // vsnprintf returns the length the whole text would have had, so the sum is held to 3583.
        // The next call then still has one byte to write its closing 0 into, and cut text stays
        // terminated.
        int n = std::vsnprintf(text + length, sizeof text - length, format, args);
        va_end(args);
        if (n > 0) length = std::min(length + static_cast<size_t>(n), sizeof text - 1);
    }
};

// Writes the module's file name and the distance of rip from its base, a form that stays the same
// when the module loads elsewhere: base 0x140000000 and rip 0x140001234 give name+0x1234. An
// address outside every module gives "unknown".
void module_offset(uint64_t rip, char* out, size_t out_size) {
    HMODULE module = nullptr;
    // Looks the module up by an address inside it and leaves its reference count alone, so there
    // is nothing to free.
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(rip), &module) ||
        module == nullptr) {
        std::snprintf(out, out_size, "unknown");
        return;
    }
    wchar_t path[260];
    DWORD n = GetModuleFileNameW(module, path, 260);
    char name[260 * 3] = "module";
    // A return of 260 means the path was cut, so its last part could be wrong; the name then stays
    // "module".
    if (n != 0 && n < 260) {
        const wchar_t* base = path;
        for (const wchar_t* p = path; *p; ++p) {
            if (*p == L'\\' || *p == L'/') base = p + 1;
        }
        if (WideCharToMultiByte(CP_UTF8, 0, base, -1, name, sizeof name, nullptr, nullptr) <= 0) {
            // A failed conversion may have left part of a name in the buffer.
            std::strcpy(name, "module");
        }
    }
    char raw[292];
    std::snprintf(raw, sizeof raw, "%s+0x%llx", name,
                  static_cast<unsigned long long>(rip - reinterpret_cast<uint64_t>(module)));
    qor_srw_telemetry_escape(raw, out, out_size, 512);
}

// Reads this process's memory through the system call, so that a bad address gives a short count
// instead of a second fault inside the crash report. Callers must compare the result with the
// length they asked for.
size_t read_memory(uint64_t address, void* out, size_t length) {
    SIZE_T got = 0;
    if (address == 0 ||
        !ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(address), out, length,
                           &got)) {
        // A partial read still counts what was read.
        return got;
    }
    return got;
}

// The crash detail of an exception.
void build_crash_detail(const EXCEPTION_POINTERS* pointers, bool fatal, DWORD last_error,
                        Detail* d) {
    const CONTEXT& c = *pointers->ContextRecord;
    const EXCEPTION_RECORD& r = *pointers->ExceptionRecord;
    char module[520];
    // rip, like the registers below, comes from the saved context of the fault, not from the code
    // running now.
    module_offset(c.Rip, module, sizeof module);
    unsigned long long param0 = r.NumberParameters >= 1 ? r.ExceptionInformation[0] : 0;
    unsigned long long param1 = r.NumberParameters >= 2 ? r.ExceptionInformation[1] : 0;
    d->append(
        "{\"fatal\":%s,\"rip\":\"0x%llx\",\"module_offset\":\"%s\",\"rsp\":\"0x%llx\","
        "\"rbp\":\"0x%llx\",\"guest_r11\":\"0x%llx\",\"rax\":\"0x%llx\",\"rbx\":\"0x%llx\","
        "\"rcx\":\"0x%llx\",\"rdx\":\"0x%llx\",\"rsi\":\"0x%llx\",\"rdi\":\"0x%llx\","
        "\"r8\":\"0x%llx\",\"r9\":\"0x%llx\",\"r10\":\"0x%llx\",\"r12\":\"0x%llx\","
        "\"r13\":\"0x%llx\",\"r14\":\"0x%llx\",\"r15\":\"0x%llx\",\"param0\":\"0x%llx\","
        "\"param1\":\"0x%llx\",\"last_error\":%lu",
        fatal ? "true" : "false", static_cast<unsigned long long>(c.Rip), module,
        static_cast<unsigned long long>(c.Rsp), static_cast<unsigned long long>(c.Rbp),
        static_cast<unsigned long long>(c.R11), static_cast<unsigned long long>(c.Rax),
        static_cast<unsigned long long>(c.Rbx), static_cast<unsigned long long>(c.Rcx),
        static_cast<unsigned long long>(c.Rdx), static_cast<unsigned long long>(c.Rsi),
        static_cast<unsigned long long>(c.Rdi), static_cast<unsigned long long>(c.R8),
        static_cast<unsigned long long>(c.R9), static_cast<unsigned long long>(c.R10),
        static_cast<unsigned long long>(c.R12), static_cast<unsigned long long>(c.R13),
        static_cast<unsigned long long>(c.R14), static_cast<unsigned long long>(c.R15), param0,
        param1, static_cast<unsigned long>(last_error));

    // Writes one JSON array, with entries starting only while the text is shorter than room. The
    // longest entry is 21 characters, a comma and a quoted 64-bit value, so one begun at 3551 ends
    // at 3572 and still leaves space for the brackets within 3584.
    auto list = [d](const char* header, size_t room, auto&& entries) {
        if (d->length < room) d->append("%s", header);
        entries(room);
        if (d->length + 4 <= sizeof d->text) d->append("]");
    };
    // These frames are taken from the thread's present stack, so they begin in the reporting code
    // and not at the faulting instruction.
    list(",\"native_frames\":[", 3552, [&](size_t room) {
        if (r.ExceptionCode == kStackOverflow) return;
        void* frames[12];
        const USHORT n = RtlCaptureStackBackTrace(0, 12, frames, nullptr);
        for (USHORT i = 0; i < n && d->length < room; ++i) {
            d->append("%s\"0x%llx\"", i ? "," : "",
                      reinterpret_cast<unsigned long long>(frames[i]));
        }
    });
    // Twelve raw words, 96 bytes, from the stack pointer at the fault. An unreadable stack pointer
    // leaves the array empty.
    list(",\"rsp_qwords\":[", 3552, [&](size_t room) {
        uint64_t qwords[12];
        const size_t n = read_memory(c.Rsp, qwords, sizeof qwords) / 8;
        for (size_t i = 0; i < n && d->length < room; ++i) {
            d->append("%s\"0x%llx\"", i ? "," : "", static_cast<unsigned long long>(qwords[i]));
        }
    });
    // The guest stack pointer is taken from r11 or, when that is 0, from the 32-bit value at r13 +
    // 0x20. If r13 is 0 as well, the read at 0x20 fails, guest_esp stays 0 and the array is empty.
    list(",\"guest_stack\":[", 3564, [&](size_t room) {
        uint64_t guest_esp = c.R11;
        if (guest_esp == 0) {
            uint32_t saved = 0;
            if (read_memory(c.R13 + 0x20, &saved, sizeof saved) == sizeof saved) guest_esp = saved;
        }
        uint32_t dwords[12];
        const size_t n = guest_esp != 0 ? read_memory(guest_esp, dwords, sizeof dwords) / 4 : 0;
        for (size_t i = 0; i < n && d->length < room; ++i) {
            d->append("%s\"0x%08lx\"", i ? "," : "", static_cast<unsigned long>(dwords[i]));
        }
    });
    if (d->length + 2 <= sizeof d->text) d->append("}");
}

// The line's code is 0 for a written dump and the error otherwise. A path that cannot be converted
// is logged as empty, so the outcome still reaches the log.
void write_minidump_line(bool fatal, const wchar_t* path, bool ok, uint64_t bytes, bool fallback,
                         uint32_t last_error) {
    char utf8[1024 * 3];
    if (WideCharToMultiByte(CP_UTF8, 0, path, -1, utf8, sizeof utf8, nullptr, nullptr) <= 0)
        utf8[0] = 0;
    char escaped[2048];
    qor_srw_telemetry_escape(utf8, escaped, sizeof escaped, 2040);
    char detail[2048];
    std::snprintf(detail, sizeof detail,
                  "{\"fatal\":%s,\"minidump\":\"%s\",\"ok\":%s,\"bytes\":%llu,\"fallback\":%s,"
                  "\"last_error\":%lu}",
                  fatal ? "true" : "false", escaped, ok ? "true" : "false",
                  static_cast<unsigned long long>(bytes), fallback ? "true" : "false",
                  static_cast<unsigned long>(last_error));
    qor_srw_telemetry_write_line_crash("crash", "minidump-written", ok ? 0 : last_error, detail);
}

// Writes a line only when a request was really made. A refused one, because the dumper is not
// ready, this kind of dump was already taken or the slot stayed busy, leaves no line; a dump that
// timed out does, with ok false.
void request_and_log(EXCEPTION_POINTERS* pointers, bool fatal) {
    wchar_t path[1024];
    bool ok = false, fallback = false;
    uint64_t bytes = 0;
    uint32_t error = 0;
    if (qor_srw_crash_request_minidump(pointers, fatal, path, 1024, &ok, &bytes, &fallback,
                                       &error)) {
        write_minidump_line(fatal, path, ok, bytes, fallback, error);
    }
}

// Makes one attempt at the dump, on the dump thread. CREATE_ALWAYS lets a later attempt reuse the
// path, and a failed attempt deletes its file so that no partial dump is left to be mistaken for a
// good one.
bool write_dump_file(MinidumpRequest& request, DWORD type, bool with_exception) {
    QorSRWTelemetryState& state = qor_srw_telemetry_state();
    HANDLE file = CreateFileW(request.path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        request.last_error = GetLastError();
        return false;
    }
    // The last field is FALSE because the exception pointers lie in the memory of the process that
    // calls the writer.
    DumpExceptionInformation exception{request.thread_id, request.exception_pointers, FALSE};
    const bool use_exception = with_exception && request.exception_pointers != nullptr;
    auto write = reinterpret_cast<MiniDumpWriteDumpFn>(state.mini_dump_write_dump);
    // Cleared so that an error left by an earlier call is not reported as the writer's.
    SetLastError(0);
    const BOOL written =
        write(GetCurrentProcess(), GetCurrentProcessId(), file, static_cast<int>(type),
              use_exception ? &exception : nullptr, nullptr, nullptr);
    // Read at once, before the file calls below can replace it.
    const DWORD error = GetLastError();
    LARGE_INTEGER size{};
    if (written) {
        FlushFileBuffers(file);
        GetFileSizeEx(file, &size);
    }
    CloseHandle(file);
    // An empty file counts as a failure even if the writer reported success.
    if (written && size.QuadPart > 0) {
        request.bytes = static_cast<uint64_t>(size.QuadPart);
        request.last_error = 0;
        return true;
    }
    DeleteFileW(request.path);
    request.bytes = 0;
    // A failure that set no error still needs a nonzero code, or it would be logged as 0 like a
    // success.
    request.last_error = error != 0 ? error : ERROR_WRITE_FAULT;
    return false;
}

// Runs until the stop event is set. The dump is written here because the faulting thread may have
// a damaged or used-up stack.
DWORD WINAPI dump_thread_main(void*) {
    QorSRWTelemetryState& state = qor_srw_telemetry_state();
    // The stop event comes first because the wait returns the lowest signalled index, so a stop
    // wins over a request set at the same time.
    HANDLE waits[2] = {state.stop_event, state.request_event};
    for (;;) {
        const DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        // A failed wait also ends the thread, which keeps it from spinning on a bad handle.
        if (which != WAIT_OBJECT_0 + 1) return 0;
        MinidumpRequest& request = g_request;
        request.ok = false;
        if (state.mini_dump_write_dump == nullptr || request.path[0] == 0) {
            request.bytes = 0;
            request.last_error = ERROR_PROC_NOT_FOUND;
        } else {
            struct Attempt {
                DWORD type;
                bool with_exception;
            };
            // Tried in order until one succeeds; anything after the first is marked as a fallback.
            const Attempt attempts[] = {{0x1040, true}, {0x1000, true}, {0, true}, {0, false}};
            for (size_t i = 0; i < 4 && !request.ok; ++i) {
                // Without exception pointers the third attempt already ran without exception
                // information, so the fourth would only repeat it.
                if (i == 3 && request.exception_pointers == nullptr) break;
                request.fallback_used = i > 0;
                request.ok = write_dump_file(request, attempts[i].type, attempts[i].with_exception);
            }
        }
        // Must follow the last write to the result fields, as the requester may read them from
        // here on.
        SetEvent(state.done_event);
        // A requester that stopped waiting left the slot to this thread.
        if (request.abandoned.exchange(false)) request.busy.store(false);
    }
}

void print_debug_string(bool wide, const char* text, size_t length) {
    static const char kHex[] = "0123456789abcdef";
    std::string line =
        "{\"diagnostic_only\":true,\"event\":\"native-debug-notification\",\"wide\":";
    line += wide ? "true" : "false";
    line += ",\"message\":\"";
    for (size_t i = 0; i < length && text[i] != 0; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            line += '\\';
            line += static_cast<char>(c);
        } else if (c < 0x20 || (!wide && c >= 0x7F)) {
            line += "\\u00";
            line += kHex[c >> 4];
            line += kHex[c & 0xF];
        } else {
            line += static_cast<char>(c);
        }
    }
    line += "\"}\n";
    qor_srw_write_stdout(line);
}

}  // namespace

// An id of 0 means no dump thread was started. Exceptions on that thread must not be reported: it
// would wait for a dump that only it can write.
bool qor_srw_crash_on_dump_thread() noexcept {
    const DWORD id = qor_srw_telemetry_state().dump_thread_id;
    return id != 0 && id == GetCurrentThreadId();
}

// Returns true when the exception was a debug string and has been printed. The caller's last error
// is put back on each path, since the program goes on after OutputDebugString and may still look
// at it.
bool qor_srw_crash_debug_string_notification(EXCEPTION_POINTERS* pointers) noexcept {
    if (pointers == nullptr || pointers->ExceptionRecord == nullptr) return false;
    const EXCEPTION_RECORD& r = *pointers->ExceptionRecord;
    if ((r.ExceptionCode != kDebugStringA && r.ExceptionCode != kDebugStringW) ||
        r.NumberParameters != 2) {
        return false;
    }
    const uint64_t length = r.ExceptionInformation[0];
    const uint64_t address = r.ExceptionInformation[1];
    // Bounds the allocation below, as both values come straight from the exception record.
    if (length < 1 || length > 2048 || address == 0) return false;
    const DWORD error = GetLastError();
    const bool wide = r.ExceptionCode == kDebugStringW;
    // The allocations can throw, and an exception leaving this noexcept function would end the
    // process over a mere debug message.
    try {
        if (!wide) {
            std::string text(length, '\0');
            if (read_memory(address, text.data(), length) != length) {
                SetLastError(error);
                return false;
            }
            print_debug_string(false, text.data(), text.size());
        } else {
            std::wstring text(length, L'\0');
            // Large enough for the longest message: 2048 UTF-16 units take at most 3 bytes each,
            // 6144 in all.
            char utf8[8192];
            int n = 0;
            // The length counts characters of 2 bytes, so 10 characters must yield exactly 20
            // bytes.
            if (read_memory(address, text.data(), length * 2) != length * 2 ||
                (n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(length), utf8,
                                         sizeof utf8, nullptr, nullptr)) <= 0) {
                SetLastError(error);
                return false;
            }
            print_debug_string(true, utf8, static_cast<size_t>(n));
        }
    } catch (...) {
        SetLastError(error);
        return false;
    }
    SetLastError(error);
    return true;
}

// Hands the slot to the dump thread and waits for it. False means no request was made; true means
// one was, even if the dump failed or timed out, and then ok and last_error tell the outcome.
bool qor_srw_crash_request_minidump(EXCEPTION_POINTERS* pointers, bool fatal, wchar_t* path,
                                    size_t path_length, bool* ok, uint64_t* bytes,
                                    bool* fallback_used, uint32_t* last_error) noexcept {
    // The outputs get defined values first, so that they can be read after any early return.
    if (path_length > 0) path[0] = 0;
    *ok = false;
    *bytes = 0;
    *fallback_used = false;
    *last_error = 0;
    QorSRWTelemetryState& state = qor_srw_telemetry_state();
    if (state.crash_dir[0] == 0 || state.mini_dump_write_dump == nullptr ||
        state.dump_thread == nullptr || state.request_event == nullptr ||
        state.done_event == nullptr) {
        *last_error = ERROR_NOT_READY;
        return false;
    }
    std::atomic<bool>& taken = fatal ? g_fatal_taken : g_first_chance_taken;
    // Refused because this kind of dump was already asked for; last_error stays 0.
    if (taken.exchange(true)) return false;

    // Take turns on the one request slot; a slot still held by a dump that timed out is given
    // up on after one more wait.
    const ULONGLONG give_up = GetTickCount64() + kDumpWaitMs;
    while (g_request.busy.exchange(true)) {
        if (GetTickCount64() >= give_up) {
            *last_error = WAIT_TIMEOUT;
            return false;
        }
        // Gives up the time slice between tries, so that the slot's holder can run.
        SwitchToThread();
    }
    MinidumpRequest& request = g_request;
    SYSTEMTIME st{};
    GetSystemTime(&st);
    // The time is UTC. The counter keeps two dumps made within the same second apart, with names
    // that end for example in _fc_0.dmp and _fatal_1.dmp.
    std::swprintf(request.path, 1024, L"%ls\\crash_%04u%02u%02u_%02u%02u%02u_pid%lu_%ls_%u.dmp",
                  state.crash_dir, st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond,
                  GetCurrentProcessId(), fatal ? L"fatal" : L"fc", g_dump_counter.fetch_add(1));
    // Recorded here because on the dump thread the call would return that thread's own id.
    request.thread_id = GetCurrentThreadId();
    request.exception_pointers = pointers;
    request.ok = false;
    request.bytes = 0;
    request.fallback_used = false;
    request.last_error = 0;

    // The done event stays set after an earlier dump. It must be reset before the request is
    // signalled: without the reset the wait would end at once with old results, and a reset after
    // the signal could erase the new answer.
    ResetEvent(state.done_event);
    SetEvent(state.request_event);
    const DWORD wait = WaitForSingleObject(state.done_event, kDumpWaitMs);
    const bool finished = wait == WAIT_OBJECT_0;
    if (path_length > 0) {
        // wcsncpy adds no 0 when the path fills the buffer, hence the explicit one after it.
        std::wcsncpy(path, request.path, path_length - 1);
        path[path_length - 1] = 0;
    }
    if (finished) {
        *ok = request.ok;
        *bytes = request.bytes;
        *fallback_used = request.fallback_used;
        *last_error = request.last_error;
        // Releases the slot only after the results are copied out, as the next requester
        // overwrites them.
        request.busy.store(false);
    } else {
        *last_error = wait == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError();
        // The writer still uses the slot: it frees it when it is done.
        request.abandoned.store(true);
        // The writer may have looked at abandoned just before it was set and would then never free
        // the slot. If the dump is done by now, both sides exchange the flag, and the one that
        // gets true back clears busy, so it is cleared once.
        if (WaitForSingleObject(state.done_event, 0) == WAIT_OBJECT_0 &&
            request.abandoned.exchange(false)) {
            request.busy.store(false);
        }
    }
    return true;
}

// Creates only what does not exist yet, so a second call can complete a start that partly failed.
// True needs both the dump function and the thread.
bool qor_srw_crash_start_dumper() noexcept {
    QorSRWTelemetryState& state = qor_srw_telemetry_state();
    if (state.dbghelp == nullptr) {
        state.dbghelp = LoadLibraryW(L"dbghelp.dll");
        if (state.dbghelp != nullptr) {
            state.mini_dump_write_dump =
                reinterpret_cast<void*>(GetProcAddress(state.dbghelp, "MiniDumpWriteDump"));
        }
    }
    // This event resets itself, so one signal wakes the dump thread for one request.
    if (state.request_event == nullptr)
        state.request_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // This one stays set until reset by hand, which lets a requester that timed out check it a
    // second time.
    if (state.done_event == nullptr) state.done_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (state.stop_event == nullptr) state.stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (state.dump_thread == nullptr && state.request_event != nullptr &&
        state.done_event != nullptr && state.stop_event != nullptr) {
        DWORD id = 0;
        // The size of 0x80000 bytes, 512 KiB, is address space to reserve, as the flag says, and
        // not memory to commit at once.
        state.dump_thread = CreateThread(nullptr, 0x80000, &dump_thread_main, nullptr,
                                         STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
        state.dump_thread_id = state.dump_thread != nullptr ? id : 0;
    }
    return state.mini_dump_write_dump != nullptr && state.dump_thread != nullptr;
}

// Writes the line for one exception and asks for a dump if its code calls for one. An exception
// may come here twice, first from the vectored handler and again as fatal from the unhandled
// filter.
void qor_srw_crash_report_exception(EXCEPTION_POINTERS* pointers, bool fatal) noexcept {
    QorSRWTelemetryState& state = qor_srw_telemetry_state();
    if (!state.enabled.load() || pointers == nullptr || pointers->ExceptionRecord == nullptr ||
        pointers->ContextRecord == nullptr || qor_srw_crash_on_dump_thread()) {
        return;
    }
    const DWORD code = pointers->ExceptionRecord->ExceptionCode;
    if (code == kThreadName || code == kDebugStringA || code == kDebugStringW) return;
    if (!fatal && is_language_exception(code)) return;
    if (t_reporting) return;
    t_reporting = true;
    QorSRWLastErrorKeeper keep;

    Detail detail;
    // Uses the last error saved by keep, because the calls made while building the text can change
    // the current one.
    build_crash_detail(pointers, fatal, keep.value(), &detail);
    qor_srw_telemetry_write_line_crash("crash", "exception-caught", code, detail.text);

    // A first-chance exception gets a dump only for these codes, among them 0xC00000BB, which the
    // vtable filler raises for an address beyond 32 bits. Others may well be handled and get a
    // line alone.
    const bool dump = fatal || code == 0xC0000005 || code == 0xC000001D || code == 0xC0000094 ||
                      code == 0xC00000BB || code == kStackOverflow || code == 0xC0000409;
    if (dump) request_and_log(pointers, fatal);
    t_reporting = false;
}

void qor_srw_crash_report_fatal_exception(EXCEPTION_POINTERS* pointers) {
    qor_srw_crash_report_exception(pointers, true);
}

// For failures without an exception record: the dump is asked for with null pointers and so holds
// no exception information. fatal chooses which of the two dump turns is used up.
void qor_srw_crash_report_fatal_event(const char* event, uint32_t code, const char* detail,
                                      bool fatal) noexcept {
    QorSRWLastErrorKeeper keep;
    qor_srw_telemetry_write_line_crash("crash", event, code, detail);
    request_and_log(nullptr, fatal);
}

// Writes a line only; it takes no dump and returns to the caller. A null operation is logged as an
// empty string.
void qor_srw_crash_report_critical_failure(const char* operation, uint32_t address,
                                           uint32_t last_error,
                                           uint64_t registered_states) noexcept {
    char detail[256];
    std::snprintf(detail, sizeof detail,
                  "{\"operation\":\"%s\",\"address\":\"0x%08x\",\"last_error\":%u,"
                  "\"registered_states\":%llu}",
                  operation != nullptr ? operation : "", address, last_error,
                  static_cast<unsigned long long>(registered_states));
    qor_srw_telemetry_emit("crash", "critical-failure", last_error, detail);
}

// Does not return: the process ends with the same code that the line carries.
void qor_srw_crash_report_unimplemented_method(const char* what, uint32_t guest_return,
                                               uint32_t guest_esp) {
    char detail[256];
    std::snprintf(detail, sizeof detail,
                  "{\"symbol\":\"%s\",\"guest_return\":\"0x%08x\",\"guest_stack\":\"0x%08x\"}",
                  what != nullptr ? what : "unknown", guest_return, guest_esp);
    qor_srw_telemetry_emit("crash", "unimplemented-runtime-method", kQorExitUnimplemented, detail);
    ExitProcess(kQorExitUnimplemented);
}

// Atomic because the vectored handler may read it on any thread; null turns the check off.
void qor_srw_crash_set_thread_name_raise_query(QorSRWCrashFlag query) noexcept {
    g_thread_name_raise.store(query);
}

// Sees exceptions before any frame-based handler does, so they are first-chance here and may still
// be handled. It returns EXCEPTION_CONTINUE_SEARCH on each path and so never changes what the
// program does with them.
LONG CALLBACK qor_srw_crash_vectored_handler(EXCEPTION_POINTERS* pointers) {
    if (qor_srw_crash_on_dump_thread()) return EXCEPTION_CONTINUE_SEARCH;
    if (qor_srw_crash_debug_string_notification(pointers)) return EXCEPTION_CONTINUE_SEARCH;
    const QorSRWCrashFlag raising = g_thread_name_raise.load();
    if (raising != nullptr && raising() && pointers != nullptr &&
        pointers->ExceptionRecord != nullptr &&
        pointers->ExceptionRecord->ExceptionCode == kThreadName) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    qor_srw_crash_report_exception(pointers, false);
    return EXCEPTION_CONTINUE_SEARCH;
}

// Reached when no handler took the exception, hence fatal; the search goes on afterwards so that
// the system's own handling still ends the process.
LONG WINAPI qor_srw_crash_unhandled_exception_filter(EXCEPTION_POINTERS* pointers) {
    qor_srw_crash_report_exception(pointers, true);
    return EXCEPTION_CONTINUE_SEARCH;
}

namespace {

[[noreturn]] void abort_after(const char* event, uint32_t code, const char* detail) {
    qor_srw_crash_report_fatal_event(event, code, detail, true);
    // abort raises SIGABRT, which on_signal handles; without this reset the same failure would be
    // reported again as a fatal signal.
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

void on_terminate() { abort_after("std-terminate", 0xC0000409, "{\"source\":\"std::terminate\"}"); }

void __cdecl on_purecall() { abort_after("purecall", 0xC0000409, "{\"source\":\"_purecall\"}"); }

void __cdecl on_invalid_parameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned line,
                                  uintptr_t) {
    char detail[96];
    std::snprintf(detail, sizeof detail, "{\"source\":\"invalid_parameter\",\"line\":%u}", line);
    abort_after("invalid-parameter", 0xC000000D, detail);
}

void __cdecl on_signal(int number) {
    // Gives signals the same kind of code as exceptions, so that SIGSEGV is logged as 0xC0000005;
    // SIGABRT takes the last value.
    const uint32_t code = number == SIGSEGV  ? 0xC0000005
                          : number == SIGILL ? 0xC000001D
                          : number == SIGFPE ? 0xC0000090
                                             : 0xC0000409;
    char detail[32];
    std::snprintf(detail, sizeof detail, "{\"signal\":%d}", number);
    qor_srw_crash_report_fatal_event("fatal-signal", code, detail, true);
    // With the default action back in place, raise ends the process instead of calling this
    // handler again.
    std::signal(number, SIG_DFL);
    std::raise(number);
}

}  // namespace

// Sets the process-wide hooks, replacing any set before. The vectored handler is not among them
// and has to be registered separately.
void qor_srw_crash_install_handlers() noexcept {
    SetUnhandledExceptionFilter(&qor_srw_crash_unhandled_exception_filter);
    std::set_terminate(&on_terminate);
    _set_purecall_handler(&on_purecall);
    _set_invalid_parameter_handler(&on_invalid_parameter);
    for (int number : {SIGABRT, SIGSEGV, SIGILL, SIGFPE}) std::signal(number, &on_signal);
}
