// Redacted line copy on streams: line ends, the unfinished last telemetry line, lines longer than
// the copy's block, and read and write failures.

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "report_text.h"

using namespace qor::report;

namespace {

struct Copied {
    std::string text;
    LineCopyResult result;
};

Copied copy(const std::string& input, bool drop_unterminated, bool skip_first = false) {
    std::istringstream in(input);
    std::ostringstream out;
    Copied c;
    c.result = copy_redacted_lines(in, out, drop_unterminated, skip_first);
    c.text = out.str();
    return c;
}

TEST(ReportLineCopy, LineEndsAndUnterminatedLastLine) {
    struct Case {
        const char* input;
        bool drop;
        const char* expected;
    } cases[] = {
        {"a\r\nb\r\n", true, "a\nb\n"},
        {"a\r\r\nb", false, "a\r\nb\n"},  // one CR removed; the kept last line gets its LF
        {"a\n\n\nb\n", true, "a\n\n\nb\n"},
        {"{\"a\":1}\n{\"b\":", true, "{\"a\":1}\n"},  // still being written
        {"only", true, ""},
        {"only", false, "only\n"},
        {"\r", false, "\n"},
        {"", false, ""},
        {"x C:\\Users\\bob\\y\r\nz\n", true, "x [local path]\nz\n"},
    };
    for (const Case& c : cases) {
        const Copied got = copy(c.input, c.drop);
        EXPECT_EQ(got.text, c.expected) << c.input;
        EXPECT_FALSE(got.result.read_error);
        EXPECT_FALSE(got.result.write_error);
    }
}

TEST(ReportLineCopy, SkipsThePartialFirstLine) {
    EXPECT_EQ(copy("tail of a line\nwhole\n", true, true).text, "whole\n");
    EXPECT_EQ(copy("\nwhole\n", true, true).text, "whole\n");
    EXPECT_EQ(copy("no line end at all", false, true).text, "");
}

TEST(ReportLineCopy, LinesLongerThanTheBlock) {
    const std::string a(3 * 1048576 + 17, 'a'), b(1048575, 'b');
    const std::string input = a + "\r\n" + b + " \\\\BOB-PC\\share\n" + "tail";
    const Copied got = copy(input, false);
    EXPECT_EQ(got.text, a + "\n" + b + " [local path]\n" + "tail\n");
    EXPECT_EQ(got.result.lines, 3u);
    // A line that starts in one block and has its LF as the last byte of the next.
    const std::string exact(2 * 1048576 - 1, 'x');
    EXPECT_EQ(copy(exact + "\n", true).text, exact + "\n");
}

// Throws from the stream buffer after `good` bytes, as a failing disk read does.
class FailingInput : public std::streambuf {
public:
    explicit FailingInput(std::string data) : data_(std::move(data)) {
        setg(data_.data(), data_.data(), data_.data() + data_.size());
    }

protected:
    int_type underflow() override { throw std::runtime_error("read failed"); }

private:
    std::string data_;
};

class FailingOutput : public std::streambuf {
protected:
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
    int_type overflow(int_type) override { return traits_type::eof(); }
};

TEST(ReportLineCopy, ReportsReadAndWriteFailures) {
    FailingInput failing("first\nsecond");
    std::istream in(&failing);
    std::ostringstream out;
    const LineCopyResult r = copy_redacted_lines(in, out, true);
    EXPECT_TRUE(r.read_error);
    EXPECT_FALSE(r.write_error);

    std::istringstream good("a\nb\n");
    FailingOutput sink;
    std::ostream bad_out(&sink);
    EXPECT_TRUE(copy_redacted_lines(good, bad_out, true).write_error);
}

}  // namespace
