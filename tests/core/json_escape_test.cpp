#include <gtest/gtest.h>

#include <string>

#include "json_check.h"
#include "core/json_escape.h"

namespace {

struct Case {
    std::string in, out;
};

void expect_form(QorSRWJsonForm form, const Case* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const std::string escaped = qor_srw_json_escape(form, cases[i].in);
        EXPECT_EQ(escaped, cases[i].out) << "case " << i;
        EXPECT_TRUE(is_valid_json("\"" + escaped + "\"")) << escaped;
    }
}

// One string holding every kind of byte the forms tell apart.
const std::string kMixed("a\\\"\t\n\r\x01\x1f \x7e\x7f\xc3\xa9");

TEST(JsonEscape, TelemetryFormNamesTabNewlineReturnAndHexesTheRest) {
    const Case cases[] = {
        {"plain text", "plain text"},
        {kMixed, "a\\\\\\\"\\t\\n\\r\\u0001\\u001f ~\\u007f\\u00c3\\u00a9"},
        {"", ""},
    };
    expect_form(QorSRWJsonForm::kTelemetry, cases, std::size(cases));
}

TEST(JsonEscape, Utf8FormKeepsUtf8BytesAndHexesEveryControl) {
    const Case cases[] = {
        {"plain text", "plain text"},
        {kMixed, "a\\\\\\\"\\u0009\\u000a\\u000d\\u0001\\u001f ~\\u007f\xc3\xa9"},
    };
    expect_form(QorSRWJsonForm::kUtf8, cases, std::size(cases));
}

TEST(JsonEscape, TraceFormHexesEveryCodeOutsidePrintableAscii) {
    const Case cases[] = {
        {"C:\\dir\\f.txt", "C:\\\\dir\\\\f.txt"},
        {kMixed, "a\\\\\\\"\\u0009\\u000a\\u000d\\u0001\\u001f ~\\u007f\\u00c3\\u00a9"},
    };
    expect_form(QorSRWJsonForm::kTrace, cases, std::size(cases));
    // A UTF-16 unit keeps all four digits.
    char out[kQorSRWJsonEscapeMax];
    EXPECT_EQ(std::string(out, qor_srw_json_escape_code(QorSRWJsonForm::kTrace, 0x4E2D, out)),
              "\\u4e2d");
    EXPECT_EQ(std::string(out, qor_srw_json_escape_code(QorSRWJsonForm::kTrace, 0xFFFF, out)),
              "\\uffff");
}

TEST(JsonEscape, QuotesFormEscapesOnlyBackslashAndQuote) {
    const Case cases[] = {
        {"C:\\w\\\"x\".dll", "C:\\\\w\\\\\\\"x\\\".dll"},
        {"tab\there\xc3\xa9", "tab\there\xc3\xa9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qor_srw_json_escape(QorSRWJsonForm::kQuotes, c.in), c.out);
}

TEST(JsonEscape, EngineLogFormWritesOtherBytesAsEscapedBackslashX) {
    const Case cases[] = {
        {"plain text", "plain text"},
        {kMixed, "a\\\\\\\"\\t\\n\\r\\\\x01\\\\x1f ~\\\\x7f\\\\xc3\\\\xa9"},
    };
    expect_form(QorSRWJsonForm::kEngineLog, cases, std::size(cases));
}

}  // namespace
