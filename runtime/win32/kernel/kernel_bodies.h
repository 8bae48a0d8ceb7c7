/*
 * Declares the C-linkage functions that do the work of the guest's kernel32 imports, along with a
 * few that Win32 keeps in winmm, ole32 and user32. Every argument and result is a uint32_t
 * whatever its Win32 type, so handles are guest values, pointers are guest addresses and signed
 * numbers travel as bit patterns. The event, semaphore and OpenThread bodies put native handles
 * into one table, and the set, release, wait and close bodies look them up there. Failure detail
 * travels apart from the result, in the thread's last error. All are noexcept, so an exception
 * that escaped a body would end the process.
 */
#pragma once
// The bodies behind the guest's kernel32 core imports, called by their entry thunks with the
// guest's 32-bit arguments (pointers zero-extended by the body).

#include <cstdint>

extern "C" {

// Basics, TLS, interlocked, locale and code pages (kernel_basics.cpp, locale_enum.cpp).
uint32_t qor_srw_body_FileTimeToLocalFileTime(uint32_t file_time, uint32_t local) noexcept;
uint32_t qor_srw_body_FileTimeToSystemTime(uint32_t file_time, uint32_t system_time) noexcept;
// The handle translations and the waits take 0xFFFFFFFF as the current process without a table
// search, so that is the pseudo-handle value they can accept from the guest.
uint32_t qor_srw_body_GetCurrentProcess() noexcept;
uint32_t qor_srw_body_GetCurrentProcessId() noexcept;
uint32_t qor_srw_body_GetCurrentThreadId() noexcept;
uint32_t qor_srw_body_GetLastError() noexcept;
// Win32 declares this one void, as it does GetLocalTime, Sleep and EnterCriticalSection. The
// uint32_t result only keeps the signatures uniform and means nothing to the guest.
uint32_t qor_srw_body_SetLastError(uint32_t error) noexcept;
uint32_t qor_srw_body_GetLocalTime(uint32_t system_time) noexcept;
uint32_t qor_srw_body_GetSystemTimeAsFileTime(uint32_t file_time) noexcept;
// A 32-bit millisecond count wraps after about 49.7 days, so intervals hold only under unsigned
// subtraction: 0x00000010 - 0xFFFFFFF0 gives 0x20, or 32 ms.
uint32_t qor_srw_body_GetTickCount() noexcept;
uint32_t qor_srw_body_IsDebuggerPresent() noexcept;
uint32_t qor_srw_body_IsProcessorFeaturePresent(uint32_t feature) noexcept;
uint32_t qor_srw_body_OutputDebugStringA(uint32_t text) noexcept;
// The counter is 64 bits wide and cannot fit the result, so `counter` is the guest address that
// receives it and the result is only the success flag.
uint32_t qor_srw_body_QueryPerformanceCounter(uint32_t counter) noexcept;
uint32_t qor_srw_body_QueryPerformanceFrequency(uint32_t frequency) noexcept;
uint32_t qor_srw_body_SleepEx(uint32_t milliseconds, uint32_t alertable) noexcept;
// The counts are signed in Win32: -1, for a null-terminated string, arrives here as 0xFFFFFFFF and
// must not be taken for a length of 4294967295. Equality is the result 2, not 0, which means
// failure.
uint32_t qor_srw_body_CompareStringW(uint32_t locale, uint32_t flags, uint32_t s1, uint32_t n1,
                                     uint32_t s2, uint32_t n2) noexcept;
uint32_t qor_srw_body_GetCPInfo(uint32_t code_page, uint32_t info) noexcept;
uint32_t qor_srw_body_GetLocaleInfoA(uint32_t locale, uint32_t type, uint32_t data,
                                     uint32_t size) noexcept;
uint32_t qor_srw_body_GetLocaleInfoW(uint32_t locale, uint32_t type, uint32_t data,
                                     uint32_t size) noexcept;
uint32_t qor_srw_body_GetStringTypeW(uint32_t info_type, uint32_t source, uint32_t count,
                                     uint32_t types) noexcept;
uint32_t qor_srw_body_GetUserDefaultLCID() noexcept;
uint32_t qor_srw_body_IsValidLocale(uint32_t locale, uint32_t flags) noexcept;
uint32_t qor_srw_body_LCMapStringW(uint32_t locale, uint32_t flags, uint32_t source,
                                   uint32_t source_count, uint32_t dest,
                                   uint32_t dest_count) noexcept;
uint32_t qor_srw_body_GetACP() noexcept;
uint32_t qor_srw_body_GetOEMCP() noexcept;
uint32_t qor_srw_body_GetConsoleCP() noexcept;
uint32_t qor_srw_body_IsValidCodePage(uint32_t code_page) noexcept;
// `source_count` may be 0xFFFFFFFF, the bit pattern of -1, and the terminator is then converted
// and counted too: "ab" gives 3. A `dest_count` of 0 asks for the needed size and writes nothing.
uint32_t qor_srw_body_MultiByteToWideChar(uint32_t code_page, uint32_t flags, uint32_t source,
                                          uint32_t source_count, uint32_t dest,
                                          uint32_t dest_count) noexcept;
uint32_t qor_srw_body_WideCharToMultiByte(uint32_t code_page, uint32_t flags, uint32_t source,
                                          uint32_t source_count, uint32_t dest,
                                          uint32_t dest_count, uint32_t default_char,
                                          uint32_t used_default) noexcept;
uint32_t qor_srw_body_SetEnvironmentVariableA(uint32_t name, uint32_t value) noexcept;
uint32_t qor_srw_body_SetHandleCount(uint32_t count) noexcept;
uint32_t qor_srw_body_timeBeginPeriod(uint32_t period) noexcept;
uint32_t qor_srw_body_timeEndPeriod(uint32_t period) noexcept;
uint32_t qor_srw_body_timeGetTime() noexcept;
uint32_t qor_srw_body_CoInitializeEx(uint32_t reserved, uint32_t flags) noexcept;
uint32_t qor_srw_body_CoUninitialize() noexcept;
// The matching thread value is 0xFFFFFFFE, one below the process value, and the two must stay
// distinct because the waits tell them apart by number alone.
uint32_t qor_srw_body_GetCurrentThread() noexcept;
uint32_t qor_srw_body_GetSystemMetrics(uint32_t index) noexcept;
// The comparand comes last and the old value is returned whether or not the swap happened: with 5
// in the cell, exchange 9 and comparand 5 leave 9 there and return 5.
uint32_t qor_srw_body_InterlockedCompareExchange(uint32_t destination, uint32_t exchange,
                                                 uint32_t comparand) noexcept;
uint32_t qor_srw_body_InterlockedExchange(uint32_t target, uint32_t value) noexcept;
uint32_t qor_srw_body_InterlockedExchangeAdd(uint32_t addend, uint32_t value) noexcept;
// Unlike InterlockedExchangeAdd, which returns the value before the addition, this returns the
// value after it: a cell holding 4 gives 5.
uint32_t qor_srw_body_InterlockedIncrement(uint32_t addend) noexcept;
uint32_t qor_srw_body_InterlockedDecrement(uint32_t addend) noexcept;
// Index 0 is valid, so failure is 0xFFFFFFFF and a caller cannot test the result against zero.
uint32_t qor_srw_body_TlsAlloc() noexcept;
uint32_t qor_srw_body_TlsFree(uint32_t index) noexcept;
uint32_t qor_srw_body_TlsGetValue(uint32_t index) noexcept;
uint32_t qor_srw_body_TlsSetValue(uint32_t index, uint32_t value) noexcept;
// A nonzero `callback` must already have been passed to qor_srw_win_register_locale_callback,
// since an unknown address ends in qor_srw_win_fatal. A zero one is refused with
// ERROR_INVALID_PARAMETER.
uint32_t qor_srw_body_EnumSystemLocalesA(uint32_t callback, uint32_t flags) noexcept;

// Kernel objects and waits (kernel_objects.cpp).
uint32_t qor_srw_body_CreateEventA(uint32_t attributes, uint32_t manual, uint32_t initial,
                                   uint32_t name) noexcept;
uint32_t qor_srw_body_CreateEventW(uint32_t attributes, uint32_t manual, uint32_t initial,
                                   uint32_t name) noexcept;
uint32_t qor_srw_body_CreateSemaphoreA(uint32_t attributes, uint32_t initial, uint32_t maximum,
                                       uint32_t name) noexcept;
// `thread_id` goes to the native OpenThread unchanged, so it is a system thread id and not a guest
// handle.
uint32_t qor_srw_body_OpenThread(uint32_t access, uint32_t inherit, uint32_t thread_id) noexcept;
uint32_t qor_srw_body_SetEvent(uint32_t event) noexcept;
uint32_t qor_srw_body_ResetEvent(uint32_t event) noexcept;
uint32_t qor_srw_body_ReleaseSemaphore(uint32_t semaphore, uint32_t count,
                                       uint32_t previous) noexcept;
uint32_t qor_srw_body_CloseHandle(uint32_t object) noexcept;
// Failure is WAIT_FAILED (0xFFFFFFFF), because 0 is WAIT_OBJECT_0 and means the object was
// signaled.
uint32_t qor_srw_body_WaitForSingleObject(uint32_t handle, uint32_t milliseconds) noexcept;
// `handles` is the guest address of an array of 4-byte handles. One unknown entry fails the whole
// call before any waiting starts.
uint32_t qor_srw_body_WaitForMultipleObjectsEx(uint32_t count, uint32_t handles, uint32_t wait_all,
                                               uint32_t milliseconds, uint32_t alertable) noexcept;

// Critical sections (critical_sections.cpp).
uint32_t qor_srw_body_InitializeCriticalSection(uint32_t section) noexcept;
uint32_t qor_srw_body_InitializeCriticalSectionAndSpinCount(uint32_t section,
                                                            uint32_t spin) noexcept;
uint32_t qor_srw_body_EnterCriticalSection(uint32_t section) noexcept;
uint32_t qor_srw_body_LeaveCriticalSection(uint32_t section) noexcept;
uint32_t qor_srw_body_SetCriticalSectionSpinCount(uint32_t section, uint32_t spin) noexcept;
uint32_t qor_srw_body_DeleteCriticalSection(uint32_t section) noexcept;

// Guest threads (thread_bridge.cpp).
uint32_t qor_srw_body_CreateThread(uint32_t attributes, uint32_t stack_size, uint32_t start,
                                   uint32_t parameter, uint32_t flags, uint32_t thread_id) noexcept;
uint32_t qor_srw_body_ExitThread(uint32_t exit_code) noexcept;
uint32_t qor_srw_body_GetExitCodeThread(uint32_t thread, uint32_t exit_code) noexcept;
uint32_t qor_srw_body_ResumeThread(uint32_t thread) noexcept;
uint32_t qor_srw_body_Sleep(uint32_t milliseconds) noexcept;
uint32_t qor_srw_body_RaiseException(uint32_t code, uint32_t flags, uint32_t count,
                                     uint32_t arguments) noexcept;
uint32_t qor_srw_body_GetThreadPriority(uint32_t thread) noexcept;
// `priority` is a signed number in Win32: THREAD_PRIORITY_LOWEST, -2, arrives as 0xFFFFFFFE.
// Widening it without a signed cast would turn it into a huge positive value.
uint32_t qor_srw_body_SetThreadPriority(uint32_t thread, uint32_t priority) noexcept;
uint32_t qor_srw_body_GetProcessAffinityMask(uint32_t process, uint32_t process_mask,
                                             uint32_t system_mask) noexcept;
uint32_t qor_srw_body_SetThreadAffinityMask(uint32_t thread, uint32_t mask) noexcept;
uint32_t qor_srw_body_SetThreadIdealProcessor(uint32_t thread, uint32_t processor) noexcept;

// Process, console and environment (process_console.cpp).
uint32_t qor_srw_body_GetStdHandle(uint32_t which) noexcept;
// The selectors are small negative numbers: STD_INPUT_HANDLE, -10, arrives as 0xFFFFFFF6.
uint32_t qor_srw_body_SetStdHandle(uint32_t which, uint32_t handle) noexcept;
uint32_t qor_srw_body_GetFileType(uint32_t file) noexcept;
uint32_t qor_srw_body_GetCommandLineA() noexcept;
uint32_t qor_srw_body_GetEnvironmentStringsW() noexcept;
uint32_t qor_srw_body_FreeEnvironmentStringsW(uint32_t block) noexcept;
uint32_t qor_srw_body_GetConsoleMode(uint32_t console, uint32_t mode) noexcept;
uint32_t qor_srw_body_WriteConsoleW(uint32_t console, uint32_t buffer, uint32_t count,
                                    uint32_t written, uint32_t reserved) noexcept;
uint32_t qor_srw_body_SetConsoleCtrlHandler(uint32_t routine, uint32_t add) noexcept;
uint32_t qor_srw_body_ExitProcess(uint32_t exit_code) noexcept;
uint32_t qor_srw_body_TerminateProcess(uint32_t process, uint32_t exit_code) noexcept;
uint32_t qor_srw_body_GetExitCodeProcess(uint32_t process, uint32_t exit_code) noexcept;

// Current directory, file search and system information (directory_search.cpp,
// system_info.cpp).
uint32_t qor_srw_body_GetCurrentDirectoryA(uint32_t length, uint32_t buffer) noexcept;
uint32_t qor_srw_body_GetFullPathNameA(uint32_t name, uint32_t length, uint32_t buffer,
                                       uint32_t file_part) noexcept;
uint32_t qor_srw_body_SetCurrentDirectoryA(uint32_t path) noexcept;
uint32_t qor_srw_body_FindFirstFileA(uint32_t pattern, uint32_t data) noexcept;
uint32_t qor_srw_body_FindNextFileA(uint32_t find, uint32_t data) noexcept;
// Search handles have their own close call in Win32 and do not go through CloseHandle.
uint32_t qor_srw_body_FindClose(uint32_t find) noexcept;
uint32_t qor_srw_body_VirtualQuery(uint32_t address, uint32_t buffer, uint32_t length) noexcept;
uint32_t qor_srw_body_GetSystemInfo(uint32_t info) noexcept;
// `length` is the guest address of a byte count that is read and written, not the count itself.
uint32_t qor_srw_body_GetLogicalProcessorInformation(uint32_t buffer, uint32_t length) noexcept;

}  // extern "C"
