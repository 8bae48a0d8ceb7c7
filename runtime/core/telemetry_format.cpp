/*
 * Builds the text of the session log without doing any I/O of its own. The line formatter first
 * escapes and shortens both names through the escape routine, then prints a fixed header and
 * appends the optional detail. The session file name is formatted separately from the same UTC
 * time struct. Callers own all buffers and nothing is kept between calls.
 */
#include "core/telemetry_format.h"

#include <cstdio>
#include <cstring>

#include "core/json_escape.h"

// Null text yields an empty string. The cut falls between escaped characters, so a partial escape
// sequence is not left at the end.
size_t qor_srw_telemetry_escape(const char* text, char* out, size_t out_size, size_t stop) {
    size_t n = 0;
    if (text != nullptr) {
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
            // The 7 reserves six bytes for one escaped character plus the NUL. With a 128-byte
            // buffer and stop 120, a character may start at n = 119, end at 125, and the NUL still
            // fits.
            if (n >= stop || n + 7 > out_size) break;
            n += qor_srw_json_escape_code(QorSRWJsonForm::kTelemetry, *p, out + n);
        }
    }
    out[n] = 0;
    return n;
}

size_t qor_srw_telemetry_format_line(char* out, const QorSRWUtcTime& time, unsigned long pid,
                                     unsigned long tid, const char* category, const char* event,
                                     uint32_t code, const char* detail) {
    char cat[kQorSRWTelemetryNameBuffer];
    char evt[kQorSRWTelemetryNameBuffer];
    qor_srw_telemetry_escape(category, cat, sizeof cat, kQorSRWTelemetryNameStop);
    qor_srw_telemetry_escape(event, evt, sizeof evt, kQorSRWTelemetryNameStop);
    char ts[40];
    std::snprintf(ts, sizeof ts, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", time.year, time.month,
                  time.day, time.hour, time.minute, time.second, time.milliseconds);
    const int header =
        std::snprintf(out, kQorSRWTelemetryLineMax + 1,
                      "{\"ts\":\"%s\",\"pid\":%lu,\"tid\":%lu,\"category\":\"%s\",\"event\":\"%s\","
                      "\"code\":\"0x%08x\"",
                      ts, pid, tid, cat, evt, static_cast<unsigned>(code));
    // snprintf reports the length it wanted, so a header that was cut also lands here. The limit
    // of 4091 leaves room for the closing brace, LF and NUL.
    if (header < 0 || static_cast<size_t>(header) > kQorSRWTelemetryHeaderMax) return 0;
    size_t n = static_cast<size_t>(header);
    const size_t detail_length = detail != nullptr ? std::strlen(detail) : 0;
    static const char kDetailKey[] = ",\"detail\":";
    // A detail that does not fit is left out whole, since cutting it would break the JSON. With a
    // 200-byte header the longest accepted detail is 4095 - 200 - 10 - 2 = 3883 bytes.
    if (detail_length != 0 &&
        n + (sizeof kDetailKey - 1) + detail_length + 2 <= kQorSRWTelemetryLineMax) {
        std::memcpy(out + n, kDetailKey, sizeof kDetailKey - 1);
        n += sizeof kDetailKey - 1;
        // The detail is copied unescaped, so it must already be a valid JSON value without line
        // breaks.
        std::memcpy(out + n, detail, detail_length);
        n += detail_length;
    }
    out[n++] = '}';
    out[n++] = '\n';
    out[n] = 0;
    return n;
}

size_t qor_srw_telemetry_session_name(char* out, size_t out_size, const QorSRWUtcTime& time,
                                      unsigned long pid) {
    int n =
        std::snprintf(out, out_size, "session_%04u%02u%02u_%02u%02u%02u_pid%lu.jsonl", time.year,
                      time.month, time.day, time.hour, time.minute, time.second, pid);
    // A result of out_size or more means the name was cut, because snprintf returns the full
    // length.
    return n < 0 ? 0 : static_cast<size_t>(n);
}
