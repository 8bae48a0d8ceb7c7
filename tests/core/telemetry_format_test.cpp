/*
 * Checks the text of telemetry lines and session file names by calling the formatter directly,
 * with a fixed time, process id and thread id, so no file or child process is involved. The helper
 * line() supplies the fixed values and returns as many bytes as the formatter reports. The tests
 * go from exact output through escaping and name cuts to the length limit, where each expected
 * size is worked out from the limit constant and a line without detail.
 */
#include <gtest/gtest.h>

#include <string>

#include "json_check.h"
#include "core/telemetry_format.h"

namespace {

// Small values show the zero padding: 89 milliseconds must come out as .089 and month 3 as 03.
const QorSRWUtcTime kTime{2026, 3, 4, 5, 6, 7, 89};

std::string line(const char* category, const char* event, uint32_t code, const char* detail) {
    char out[kQorSRWTelemetryLineMax + 1];
    size_t n = qor_srw_telemetry_format_line(out, kTime, 42, 43, category, event, code, detail);
    return std::string(out, n);
}

TEST(TelemetryLine, ExactFormat) {
    EXPECT_EQ(
        line("lifecycle", "session-exit", 201, "{\"exit_code\":201}"),
        "{\"ts\":\"2026-03-04T05:06:07.089Z\",\"pid\":42,\"tid\":43,\"category\":\"lifecycle\","
        "\"event\":\"session-exit\",\"code\":\"0x000000c9\",\"detail\":{\"exit_code\":201}}\n");
    EXPECT_EQ(line("a", "b", 0xDEADBEEF, ""),
              "{\"ts\":\"2026-03-04T05:06:07.089Z\",\"pid\":42,\"tid\":43,\"category\":\"a\","
              "\"event\":\"b\",\"code\":\"0xdeadbeef\"}\n")
        << "an empty detail ends the line after the code";
    EXPECT_EQ(line(nullptr, nullptr, 0, nullptr),
              "{\"ts\":\"2026-03-04T05:06:07.089Z\",\"pid\":42,\"tid\":43,\"category\":\"\","
              "\"event\":\"\",\"code\":\"0x00000000\"}\n");
}

TEST(TelemetryLine, EscapingAndCuts) {
    struct Case {
        std::string category;
        std::string expected;
    };
    const Case cases[] = {
        {"q\"b\\", "q\\\"b\\\\"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {"\x01\x7f", "\\u0001\\u007f"},
        {"caf\xc3\xa9", "caf\\u00c3\\u00a9"},
        {std::string(200, 'x'), std::string(120, 'x')},
        // Cut before the character once 120 bytes are used: an escape may run past it.
        {std::string(119, 'x') + "\xc3" + "y", std::string(119, 'x') + "\\u00c3"},
    };
    for (const Case& c : cases) {
        char out[kQorSRWTelemetryNameBuffer];
        qor_srw_telemetry_escape(c.category.c_str(), out, sizeof out, kQorSRWTelemetryNameStop);
        EXPECT_EQ(std::string(out), c.expected);
        std::string text = line(c.category.c_str(), "e", 0, nullptr);
        // The last byte is the line feed that ends the line; only the object before it goes to the
        // JSON check.
        EXPECT_TRUE(is_valid_json(text.substr(0, text.size() - 1))) << text;
    }
}

TEST(TelemetryLine, LengthLimits) {
    const std::string big(5000, '7');
    std::string text = line("c", "e", 1, big.c_str());
    EXPECT_EQ(text.find("detail"), std::string::npos)
        << "a detail too long for the line is dropped";
    EXPECT_TRUE(text.ends_with(",\"code\":\"0x00000001\"}\n")) << text;

    // The largest detail that fits keeps the line at exactly 4095 bytes.
    const std::string header = line("c", "e", 1, nullptr);
    // The header's last two bytes, the closing brace and the line feed, are taken off and counted
    // again at the end. Here the header has 99 bytes, so room is 4095 - 97 - 10 - 2 = 3986, quotes
    // of the detail included.
    const size_t room =
        kQorSRWTelemetryLineMax - (header.size() - 2) - std::string(",\"detail\":").size() - 2;
    std::string fits = "\"" + std::string(room - 2, 'a') + "\"";
    EXPECT_EQ(line("c", "e", 1, fits.c_str()).size(), kQorSRWTelemetryLineMax);
    std::string one_more = "\"" + std::string(room - 1, 'a') + "\"";
    EXPECT_EQ(line("c", "e", 1, one_more.c_str()).find("detail"), std::string::npos);

    // Even the longest escaped names leave a header far below the limit.
    std::string worst(200, '\x01');
    EXPECT_LT(line(worst.c_str(), worst.c_str(), 0, nullptr).size(), 400u);
}

TEST(TelemetryLine, SessionFileName) {
    char name[128];
    qor_srw_telemetry_session_name(name, sizeof name, kTime, 4242);
    EXPECT_STREQ(name, "session_20260304_050607_pid4242.jsonl");
}

}  // namespace
