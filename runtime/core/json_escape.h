#pragma once
// JSON string escaping for the runtime's lines. The line formats differ on purpose in what they
// escape and how, so each has its own named form; every escaper goes through the one routine
// below. No platform headers: bytes in, bytes out.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class QorSRWJsonForm {
    // Telemetry, crash and bug-report lines: backslash and quote with a backslash, \n \r \t,
    // any other code below 0x20 or above 0x7E as \u00xx.
    kTelemetry,
    // The Direct3D 9 bridge's UTF-8 lines: backslash and quote with a backslash, codes below
    // 0x20 and 0x7F as \u00xx, bytes above 0x7F kept (the text is already UTF-8).
    kUtf8,
    // The file, module and directory trace lines: backslash and quote with a backslash, any code
    // below 0x20 or above 0x7E (an ANSI byte or a UTF-16 unit) as \u%04x.
    kTrace,
    // The timer provenance line: only backslash and quote.
    kQuotes,
    // The engine log line: backslash and quote with a backslash, \n \r \t, any other code below
    // 0x20 or above 0x7E as the text \\x%02x.
    kEngineLog,
};

// The longest escape of one code.
constexpr size_t kQorSRWJsonEscapeMax = 6;

// The escape of one code (a byte, or a UTF-16 unit in the trace form) into out, which holds
// kQorSRWJsonEscapeMax bytes; returns its length (not NUL-terminated).
size_t qor_srw_json_escape_code(QorSRWJsonForm form, uint32_t code, char* out) noexcept;

// Every byte of text escaped in the given form.
std::string qor_srw_json_escape(QorSRWJsonForm form, std::string_view text);
