// The guest's simple kernel32, winmm and ole32 imports: plain forwards with zero-extended
// pointers, thread-local storage that must hold 32-bit values, and locked operations on guest
// dwords.
#include <objbase.h>

#include <atomic>
#include <cstdio>

#include "core/api_bodies.h"
#include "core/event_hub.h"
#include "core/guest_memory.h"
#include "core/last_error.h"
#include "core/runtime_output.h"
#include "win32/kernel/kernel_handles.h"
#include "win32/kernel/screen_size.h"
#include "win32/verbose_trace.h"

namespace {

volatile LONG* guest_dword(uint32_t guest) { return qor_srw_guest_pointer<volatile LONG>(guest); }

// While this is null, screen sizes come from Windows.
std::atomic<QorSRWScreenSizeSource> g_screen_size_source{nullptr};

// Only while the verbose switch is on; keeps the guest's last error.
void trace_tls_call(const char* name, uint32_t index, uint64_t value, uint32_t result) noexcept {
    // Restores the last error on return, so a traced call leaves the guest the same error as an
    // untraced one.
    QorSRWLastErrorKeeper keep;
    const DWORD error = GetLastError();
    char line[256];
    // The value is printed at 64 bits, so a native pointer too wide for the guest shows in full.
    const int n = std::snprintf(
        line, sizeof line,
        "{\"diagnostic_only\":true,\"event\":\"source-tls-call\",\"name\":\"%s\",\"index\":%lu,"
        "\"value\":\"0x%llx\",\"result\":%lu,\"error\":%lu}\n",
        name, static_cast<unsigned long>(index), static_cast<unsigned long long>(value),
        static_cast<unsigned long>(result), static_cast<unsigned long>(error));
    if (n > 0) qor_srw_write_stdout(std::string_view(line, static_cast<size_t>(n)));
}

}  // namespace

extern "C" {

// FILETIME holds no pointers and has the same layout in 32-bit and 64-bit code, so Windows can
// read and write guest memory directly. The same holds for SYSTEMTIME, CPINFO and LARGE_INTEGER in
// the forwards below.
uint32_t qor_srw_body_FileTimeToLocalFileTime(uint32_t file_time, uint32_t local) noexcept {
    return FileTimeToLocalFileTime(qor_srw_guest_pointer<FILETIME>(file_time),
                                   qor_srw_guest_pointer<FILETIME>(local));
}

uint32_t qor_srw_body_FileTimeToSystemTime(uint32_t file_time, uint32_t system_time) noexcept {
    return FileTimeToSystemTime(qor_srw_guest_pointer<FILETIME>(file_time),
                                qor_srw_guest_pointer<SYSTEMTIME>(system_time));
}

// The current-process pseudo handle, which the guest keeps as it is.
uint32_t qor_srw_body_GetCurrentProcess() noexcept { return 0xFFFFFFFF; }
uint32_t qor_srw_body_GetCurrentProcessId() noexcept { return GetCurrentProcessId(); }
uint32_t qor_srw_body_GetCurrentThreadId() noexcept { return GetCurrentThreadId(); }
// The guest shares the native thread's last error. A body that makes further Windows calls after
// the main one must therefore save the error and restore it.
uint32_t qor_srw_body_GetLastError() noexcept { return GetLastError(); }

uint32_t qor_srw_body_SetLastError(uint32_t error) noexcept {
    SetLastError(error);
    // The guest's call has no result; bodies for such calls return a fixed 0.
    return 0;
}

uint32_t qor_srw_body_GetLocalTime(uint32_t system_time) noexcept {
    GetLocalTime(qor_srw_guest_pointer<SYSTEMTIME>(system_time));
    return 0;
}

uint32_t qor_srw_body_GetSystemTimeAsFileTime(uint32_t file_time) noexcept {
    GetSystemTimeAsFileTime(qor_srw_guest_pointer<FILETIME>(file_time));
    return 0;
}

uint32_t qor_srw_body_GetTickCount() noexcept { return GetTickCount(); }
uint32_t qor_srw_body_IsDebuggerPresent() noexcept { return IsDebuggerPresent(); }

uint32_t qor_srw_body_IsProcessorFeaturePresent(uint32_t feature) noexcept {
    return IsProcessorFeaturePresent(feature);
}

uint32_t qor_srw_body_OutputDebugStringA(uint32_t text) noexcept {
    OutputDebugStringA(qor_srw_guest_pointer<const char>(text));
    return 0;
}

uint32_t qor_srw_body_QueryPerformanceCounter(uint32_t counter) noexcept {
    return QueryPerformanceCounter(qor_srw_guest_pointer<LARGE_INTEGER>(counter));
}

uint32_t qor_srw_body_QueryPerformanceFrequency(uint32_t frequency) noexcept {
    return QueryPerformanceFrequency(qor_srw_guest_pointer<LARGE_INTEGER>(frequency));
}

uint32_t qor_srw_body_SleepEx(uint32_t milliseconds, uint32_t alertable) noexcept {
    // A guest 0xFFFFFFFF arrives as INFINITE, which is a 32-bit value on both sides.
    return SleepEx(milliseconds, alertable);
}

uint32_t qor_srw_body_CompareStringW(uint32_t locale, uint32_t flags, uint32_t s1, uint32_t n1,
                                     uint32_t s2, uint32_t n2) noexcept {
    // The casts to int turn a guest count of 0xFFFFFFFF back into -1, which tells Windows that the
    // string ends at its null. The other string forwards cast their counts for the same reason.
    return static_cast<uint32_t>(CompareStringW(
        locale, flags, qor_srw_guest_pointer<const wchar_t>(s1), static_cast<int>(n1),
        qor_srw_guest_pointer<const wchar_t>(s2), static_cast<int>(n2)));
}

uint32_t qor_srw_body_GetCPInfo(uint32_t code_page, uint32_t info) noexcept {
    return GetCPInfo(code_page, qor_srw_guest_pointer<CPINFO>(info));
}

uint32_t qor_srw_body_GetLocaleInfoA(uint32_t locale, uint32_t type, uint32_t data,
                                     uint32_t size) noexcept {
    return static_cast<uint32_t>(
        GetLocaleInfoA(locale, type, qor_srw_guest_pointer<char>(data), static_cast<int>(size)));
}

uint32_t qor_srw_body_GetLocaleInfoW(uint32_t locale, uint32_t type, uint32_t data,
                                     uint32_t size) noexcept {
    // The size counts wide characters, not bytes. Windows uses 2-byte characters in both widths,
    // so the buffer needs no conversion.
    return static_cast<uint32_t>(
        GetLocaleInfoW(locale, type, qor_srw_guest_pointer<wchar_t>(data), static_cast<int>(size)));
}

uint32_t qor_srw_body_GetStringTypeW(uint32_t info_type, uint32_t source, uint32_t count,
                                     uint32_t types) noexcept {
    // Writes one WORD for each character examined, so the guest's array must have that many
    // entries, including one for the terminator when the count is -1.
    return GetStringTypeW(info_type, qor_srw_guest_pointer<const wchar_t>(source),
                          static_cast<int>(count), qor_srw_guest_pointer<WORD>(types));
}

uint32_t qor_srw_body_GetUserDefaultLCID() noexcept { return GetUserDefaultLCID(); }

uint32_t qor_srw_body_IsValidLocale(uint32_t locale, uint32_t flags) noexcept {
    return IsValidLocale(locale, flags);
}

uint32_t qor_srw_body_LCMapStringW(uint32_t locale, uint32_t flags, uint32_t source,
                                   uint32_t source_count, uint32_t dest,
                                   uint32_t dest_count) noexcept {
    return static_cast<uint32_t>(LCMapStringW(
        locale, flags, qor_srw_guest_pointer<const wchar_t>(source), static_cast<int>(source_count),
        qor_srw_guest_pointer<wchar_t>(dest), static_cast<int>(dest_count)));
}

// The guest gets the host process's code page, which is also the one that the forwarded A
// functions use by default.
uint32_t qor_srw_body_GetACP() noexcept { return GetACP(); }
uint32_t qor_srw_body_GetOEMCP() noexcept { return GetOEMCP(); }
uint32_t qor_srw_body_GetConsoleCP() noexcept { return GetConsoleCP(); }
uint32_t qor_srw_body_IsValidCodePage(uint32_t code_page) noexcept {
    return IsValidCodePage(code_page);
}

uint32_t qor_srw_body_MultiByteToWideChar(uint32_t code_page, uint32_t flags, uint32_t source,
                                          uint32_t source_count, uint32_t dest,
                                          uint32_t dest_count) noexcept {
    // With a source count of -1 the terminator is converted and counted, so "ab" gives 3. With an
    // explicit count the output is terminated only if the source range includes the null.
    return static_cast<uint32_t>(MultiByteToWideChar(
        code_page, flags, qor_srw_guest_pointer<const char>(source), static_cast<int>(source_count),
        qor_srw_guest_pointer<wchar_t>(dest), static_cast<int>(dest_count)));
}

uint32_t qor_srw_body_WideCharToMultiByte(uint32_t code_page, uint32_t flags, uint32_t source,
                                          uint32_t source_count, uint32_t dest, uint32_t dest_count,
                                          uint32_t default_char, uint32_t used_default) noexcept {
    // BOOL is 4 bytes in both widths, so the used-default flag can be written straight into guest
    // memory. For UTF-8, Windows requires the last two pointers to be null; that is left to the
    // guest.
    return static_cast<uint32_t>(WideCharToMultiByte(
        code_page, flags, qor_srw_guest_pointer<const wchar_t>(source),
        static_cast<int>(source_count), qor_srw_guest_pointer<char>(dest),
        static_cast<int>(dest_count), qor_srw_guest_pointer<const char>(default_char),
        qor_srw_guest_pointer<BOOL>(used_default)));
}

uint32_t qor_srw_body_SetEnvironmentVariableA(uint32_t name, uint32_t value) noexcept {
    // Changes the host process's own environment, so native GetEnvironmentVariable calls see the
    // new value too.
    return SetEnvironmentVariableA(qor_srw_guest_pointer<const char>(name),
                                   qor_srw_guest_pointer<const char>(value));
}

uint32_t qor_srw_body_SetHandleCount(uint32_t count) noexcept { return SetHandleCount(count); }

// The period is not tracked here: the guest must match each successful begin with an end that has
// the same value.
uint32_t qor_srw_body_timeBeginPeriod(uint32_t period) noexcept { return timeBeginPeriod(period); }
uint32_t qor_srw_body_timeEndPeriod(uint32_t period) noexcept { return timeEndPeriod(period); }
uint32_t qor_srw_body_timeGetTime() noexcept { return timeGetTime(); }

uint32_t qor_srw_body_CoInitializeEx(uint32_t reserved, uint32_t flags) noexcept {
    // COM is initialised for the native thread that makes this call, so the guest must
    // uninitialise on the same thread. A failure code keeps its bits in the cast and still reads
    // as negative to the guest.
    return static_cast<uint32_t>(CoInitializeEx(qor_srw_guest_pointer(reserved), flags));
}

uint32_t qor_srw_body_CoUninitialize() noexcept {
    CoUninitialize();
    return 0;
}

uint32_t qor_srw_body_GetCurrentThread() noexcept { return kQorSRWGuestCurrentThread; }

uint32_t qor_srw_body_GetSystemMetrics(uint32_t index) noexcept {
    // The game sizes its view from the screen, so it must see the size it is presented at.
    if (index == SM_CXSCREEN || index == SM_CYSCREEN) {
        // Loaded once, so a change of source between the null test and the call cannot matter.
        const QorSRWScreenSizeSource source = g_screen_size_source.load();
        uint32_t width = 0, height = 0;
        // A source that returns false has no size to give, and the request falls through to the
        // real metric.
        if (source != nullptr && source(&width, &height)) {
            return index == SM_CXSCREEN ? width : height;
        }
    }
    return static_cast<uint32_t>(GetSystemMetrics(static_cast<int>(index)));
}

// Real locked instructions, so they interoperate with translated code's own lock prefixes.
uint32_t qor_srw_body_InterlockedCompareExchange(uint32_t destination, uint32_t exchange,
                                                 uint32_t comparand) noexcept {
    // Returns the old value, and the exchange took place only if that equals the comparand. With 5
    // in memory, comparand 5 and exchange 9, memory becomes 9 and the result is 5.
    return static_cast<uint32_t>(InterlockedCompareExchange(
        guest_dword(destination), static_cast<LONG>(exchange), static_cast<LONG>(comparand)));
}

uint32_t qor_srw_body_InterlockedExchange(uint32_t target, uint32_t value) noexcept {
    return static_cast<uint32_t>(
        InterlockedExchange(guest_dword(target), static_cast<LONG>(value)));
}

uint32_t qor_srw_body_InterlockedExchangeAdd(uint32_t addend, uint32_t value) noexcept {
    // Returns the value before the addition: adding 0xFFFFFFFF, which is -1, to 10 leaves 9 and
    // returns 10.
    return static_cast<uint32_t>(
        InterlockedExchangeAdd(guest_dword(addend), static_cast<LONG>(value)));
}

uint32_t qor_srw_body_InterlockedIncrement(uint32_t addend) noexcept {
    // Unlike the exchange-add, this returns the new value.
    return static_cast<uint32_t>(InterlockedIncrement(guest_dword(addend)));
}

uint32_t qor_srw_body_InterlockedDecrement(uint32_t addend) noexcept {
    // Returns the new value, so a count that drops from 1 gives 0.
    return static_cast<uint32_t>(InterlockedDecrement(guest_dword(addend)));
}

uint32_t qor_srw_body_TlsAlloc() noexcept {
    // The index is a native one from the host process's own set. The failure value 0xFFFFFFFF
    // passes through unchanged.
    const DWORD index = TlsAlloc();
    if (qor_srw_win_verbose_trace_enabled()) trace_tls_call("TlsAlloc", index, 0, index);
    return index;
}

uint32_t qor_srw_body_TlsFree(uint32_t index) noexcept {
    const BOOL result = TlsFree(index);
    if (qor_srw_win_verbose_trace_enabled()) trace_tls_call("TlsFree", index, 0, result);
    return static_cast<uint32_t>(result);
}

uint32_t qor_srw_body_TlsGetValue(uint32_t index) noexcept {
    // Windows sets the last error to 0 on success, which lets the guest tell a stored 0 from a
    // failed call.
    const auto value = reinterpret_cast<uint64_t>(TlsGetValue(index));
    uint32_t result = static_cast<uint32_t>(value);
    // A stored 0x100000010 would otherwise be cut to 0x10 and look like a valid guest value; the
    // guest gets 0 and an error instead.
    if (value > 0xFFFFFFFFull) {
        // Native code stored a pointer there that the guest cannot hold.
        result = 0;
        SetLastError(ERROR_ARITHMETIC_OVERFLOW);
    }
    // Traces only a zero value or a call that left an error, so ordinary reads do not flood the
    // output.
    if (qor_srw_win_verbose_trace_enabled() && (value == 0 || GetLastError() != 0)) {
        trace_tls_call("TlsGetValue", index, value, result);
    }
    return result;
}

uint32_t qor_srw_body_TlsSetValue(uint32_t index, uint32_t value) noexcept {
    // The value is widened with zeros, so 0x80000000 is stored as 0x0000000080000000 and passes
    // the range check when it is read back.
    const BOOL result = TlsSetValue(index, qor_srw_guest_pointer(value));
    if (qor_srw_win_verbose_trace_enabled()) trace_tls_call("TlsSetValue", index, value, result);
    return static_cast<uint32_t>(result);
}

}  // extern "C"

// Passing null returns the guest to the real screen metrics. The source runs on whichever guest
// thread asks for a size, so it must cope with calls from several threads.
void qor_srw_win_set_screen_size_source(QorSRWScreenSizeSource source) noexcept {
    g_screen_size_source.store(source);
}
