#pragma once
// Crash reporting: one JSON line per crash in the session telemetry and, for serious cases, a
// minidump beside it.

#include <windows.h>

#include <cstdint>

// Reports.
void qor_srw_crash_report_exception(EXCEPTION_POINTERS* pointers, bool fatal) noexcept;
void qor_srw_crash_report_fatal_exception(EXCEPTION_POINTERS* pointers);
void qor_srw_crash_report_fatal_event(const char* event, uint32_t code, const char* detail,
                                      bool fatal) noexcept;
void qor_srw_crash_report_critical_failure(const char* operation, uint32_t address,
                                           uint32_t last_error,
                                           uint64_t registered_states) noexcept;
// The fatal trap's diagnostic callback once the start-up has run: one crash line, exit 200.
[[noreturn]] void qor_srw_crash_report_unimplemented_method(const char* what, uint32_t guest_return,
                                                            uint32_t guest_esp);

// Handlers.
// A thread-name exception that the runtime raises itself is no crash: the thread bridge answers
// whether the calling thread is raising one (set at start-up; without it every one is reported).
using QorSRWCrashFlag = bool (*)() noexcept;
void qor_srw_crash_set_thread_name_raise_query(QorSRWCrashFlag query) noexcept;
LONG CALLBACK qor_srw_crash_vectored_handler(EXCEPTION_POINTERS* pointers);
LONG WINAPI qor_srw_crash_unhandled_exception_filter(EXCEPTION_POINTERS* pointers);
// Installs the process-wide handlers (filter, terminate, pure call, invalid parameter, signals).
void qor_srw_crash_install_handlers() noexcept;
// Loads the dump library and starts the minidump writer thread; true when dumps can be made.
bool qor_srw_crash_start_dumper() noexcept;

// Minidumps.
bool qor_srw_crash_request_minidump(EXCEPTION_POINTERS* pointers, bool fatal, wchar_t* path,
                                    size_t path_length, bool* ok, uint64_t* bytes,
                                    bool* fallback_used, uint32_t* last_error) noexcept;
bool qor_srw_crash_on_dump_thread() noexcept;
// Prints an OutputDebugString notification as a diagnostic line; true when it was one.
bool qor_srw_crash_debug_string_notification(EXCEPTION_POINTERS* pointers) noexcept;
