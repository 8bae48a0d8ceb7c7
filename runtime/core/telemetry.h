#pragma once
// Session telemetry: one JSON line per event, appended to the session file and to
// latest_events.jsonl in <exe dir>\runtime-data\crash-reports.

#include <windows.h>

#include <atomic>
#include <cstdint>

struct QorSRWTelemetryState {
    std::atomic<uint8_t> enabled{0};
    std::atomic<uint8_t> session_exit_written{0};
    std::atomic<uint32_t> exit_code{0};
    wchar_t crash_dir[1024] = {};
    wchar_t session_path[1024] = {};
    wchar_t latest_path[1024] = {};
    SRWLOCK mutex = SRWLOCK_INIT;
    // Minidump machinery, used by the crash reporter.
    HMODULE dbghelp = nullptr;
    void* mini_dump_write_dump = nullptr;
    HANDLE request_event = nullptr;
    HANDLE done_event = nullptr;
    HANDLE stop_event = nullptr;
    HANDLE dump_thread = nullptr;
    DWORD dump_thread_id = 0;
};

QorSRWTelemetryState& qor_srw_telemetry_state() noexcept;

bool qor_srw_telemetry_init() noexcept;
bool qor_srw_telemetry_emit(const char* category, const char* event, uint32_t code,
                            const char* detail) noexcept;
// Formats and appends one line; the caller holds the mutex or has tried to take it.
void qor_srw_telemetry_write_line(const char* category, const char* event, uint32_t code,
                                  const char* detail) noexcept;
// For crash paths: one try of the mutex, then the line is written whether or not it was taken.
void qor_srw_telemetry_write_line_crash(const char* category, const char* event, uint32_t code,
                                        const char* detail) noexcept;
void qor_srw_telemetry_event_sink(const char* category, const char* event, uint32_t code,
                                  const char* detail);
void qor_srw_telemetry_set_exit_code(uint32_t code) noexcept;
void qor_srw_telemetry_session_exit() noexcept;
