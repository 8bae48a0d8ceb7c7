/*
 * Turns names and paths into JSON-ready text: one template serves both character types, escaping
 * code by code. Codes pass through an unsigned type, so the byte 0xE9 gives 233 and not -23.
 */
#include "win32/trace_text.h"

#include "core/json_escape.h"

namespace {

constexpr size_t kTracedCharsMax = 512;

template <typename Char, typename Unsigned>
std::string escape(const Char* text) {
    std::string out;
    if (text == nullptr) return out;
    char one[kQorSRWJsonEscapeMax];
    for (size_t i = 0; i < kTracedCharsMax && text[i] != 0; ++i)
        out.append(one, qor_srw_json_escape_code(QorSRWJsonForm::kTrace,
                                                 static_cast<Unsigned>(text[i]), one));
    return out;
}

}  // namespace

std::string qor_srw_win_trace_escape_a(const char* text) {
    return escape<char, unsigned char>(text);
}
std::string qor_srw_win_trace_escape_w(const wchar_t* text) {
    return escape<wchar_t, unsigned short>(text);
}
