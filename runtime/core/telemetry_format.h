#pragma once
// The session telemetry line: {"ts":...,"pid":...,"tid":...,"category":...,"event":...,
// "code":"0x%08x"} or with ,"detail":<JSON>, one line of at most 4095 bytes. No platform
// headers: the line is bytes.

#include <cstddef>
#include <cstdint>

constexpr size_t kQorSRWTelemetryLineMax = 4095;  // LF included
constexpr size_t kQorSRWTelemetryHeaderMax = 4091;
constexpr size_t kQorSRWTelemetryNameBuffer = 128;
constexpr size_t kQorSRWTelemetryNameStop = 120;

struct QorSRWUtcTime {
    unsigned year, month, day, hour, minute, second, milliseconds;
};

// Escapes text for a JSON string into out (NUL-terminated). Before each character, once the
// output holds `stop` bytes or more, the text is cut there. out_size must exceed stop + 6.
size_t qor_srw_telemetry_escape(const char* text, char* out, size_t out_size, size_t stop);

// Formats one line (LF included) into out, which holds kQorSRWTelemetryLineMax + 1 bytes.
// Returns its length, or 0 when the header alone would not fit.
size_t qor_srw_telemetry_format_line(char* out, const QorSRWUtcTime& time, unsigned long pid,
                                     unsigned long tid, const char* category, const char* event,
                                     uint32_t code, const char* detail);

// "session_YYYYMMDD_HHMMSS_pid<N>.jsonl"
size_t qor_srw_telemetry_session_name(char* out, size_t out_size, const QorSRWUtcTime& time,
                                      unsigned long pid);
