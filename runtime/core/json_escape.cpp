/*
 * Turns text into the escaped form each log line expects, one code at a time. The string routine
 * feeds bytes to the single-code routine, which settles quotes, backslashes and named escapes
 * before the per-form ranges.
 */
#include "core/json_escape.h"

namespace {

constexpr char kHex[] = "0123456789abcdef";

size_t hex_escape(const char* lead, size_t lead_length, unsigned digits, uint32_t code,
                  char* out) noexcept {
    size_t n = 0;
    for (size_t i = 0; i < lead_length; ++i) out[n++] = lead[i];
    // Digits go out highest first: code 0x1B with four digits gives 001b.
    for (unsigned d = digits; d-- > 0;) out[n++] = kHex[(code >> (4 * d)) & 0xF];
    return n;
}

}  // namespace

size_t qor_srw_json_escape_code(QorSRWJsonForm form, uint32_t code, char* out) noexcept {
    if (code == '\\' || code == '"') {
        out[0] = '\\';
        out[1] = static_cast<char>(code);
        return 2;
    }
    const bool named = form == QorSRWJsonForm::kTelemetry || form == QorSRWJsonForm::kEngineLog;
    if (named && (code == '\n' || code == '\r' || code == '\t')) {
        out[0] = '\\';
        out[1] = code == '\n' ? 'n' : code == '\r' ? 'r' : 't';
        return 2;
    }
    switch (form) {
    case QorSRWJsonForm::kTelemetry:
        // Two digits after the fixed 00 are enough for a byte; a wider code would lose its upper
        // bits here.
        if (code < 0x20 || code > 0x7E) return hex_escape("\\u00", 4, 2, code, out);
        break;
    case QorSRWJsonForm::kUtf8:
        if (code < 0x20 || code == 0x7F) return hex_escape("\\u00", 4, 2, code, out);
        break;
    case QorSRWJsonForm::kTrace:
        if (code < 0x20 || code > 0x7E) return hex_escape("\\u", 2, 4, code, out);
        break;
    case QorSRWJsonForm::kQuotes:
        break;
    case QorSRWJsonForm::kEngineLog:
        // The lead is two backslashes and an x, so 0x1B becomes five characters.
        if (code < 0x20 || code > 0x7E) return hex_escape("\\\\x", 3, 2, code, out);
        break;
    }
    out[0] = static_cast<char>(code);
    return 1;
}

std::string qor_srw_json_escape(QorSRWJsonForm form, std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    char one[kQorSRWJsonEscapeMax];
    for (const char ch : text) {
        // Without the unsigned cast, a signed char such as 0xE9 would widen to 0xFFFFFFE9.
        const size_t n = qor_srw_json_escape_code(form, static_cast<unsigned char>(ch), one);
        out.append(one, n);
    }
    return out;
}
