// Redacted line copy in large blocks: telemetry files run to many megabytes, and lines to any
// length, so a line is only gathered when it crosses a block boundary.

#include <cstring>
#include <vector>

#include "report_text.h"

namespace qor::report {
namespace {

// Reads the input block by block, cuts it at each LF and hands the pieces to a sink that redacts
// them into one output buffer. A line that lies wholly inside a block goes to the sink as a view
// into it; a split line is first joined in `pending`. The sink has to be flushed before the output
// stream's state is read, because until then the last lines exist only in its buffer.
constexpr size_t kBlock = 1 << 20;

class LineSink {
public:
    explicit LineSink(std::ostream& out) : out_(out) { buffer_.reserve(2 * kBlock); }

    void line(std::string_view text) {
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        append_redacted(text, buffer_);
        buffer_.push_back('\n');
        ++lines_;
        // Checked after the append, so the buffer can pass 1 MiB by one line; the doubled reserve
        // leaves room for that.
        if (buffer_.size() >= kBlock) flush();
    }

    void flush() {
        if (!buffer_.empty())
            out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        buffer_.clear();
    }

    uint64_t lines() const { return lines_; }

private:
    std::ostream& out_;
    std::string buffer_;
    uint64_t lines_ = 0;
};

}  // namespace

LineCopyResult copy_redacted_lines(std::istream& in, std::ostream& out, bool drop_unterminated_last,
                                   bool skip_first_line) {
    LineCopyResult result;
    LineSink sink(out);
    std::vector<char> block(kBlock);
    std::string pending;  // the start of a line that crosses a block boundary
    bool skipping = skip_first_line;
    for (;;) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const size_t got = static_cast<size_t>(in.gcount());
        if (got == 0) break;
        std::string_view rest(block.data(), got);
        if (skipping) {
            const size_t lf = rest.find('\n');
            // Still inside the skipped line. If the input ends here, the next read gets 0 bytes
            // and no line is written.
            if (lf == std::string_view::npos) continue;
            rest.remove_prefix(lf + 1);
            skipping = false;
        }
        while (!rest.empty()) {
            const void* hit = std::memchr(rest.data(), '\n', rest.size());
            if (!hit) {
                pending.append(rest);
                break;
            }
            const size_t lf = static_cast<size_t>(static_cast<const char*>(hit) - rest.data());
            if (pending.empty()) {
                sink.line(rest.substr(0, lf));
            } else {
                pending.append(rest.substr(0, lf));
                sink.line(pending);
                pending.clear();
            }
            rest.remove_prefix(lf + 1);
        }
        // A short last read fails the stream but still delivers bytes, so the state is tested only
        // after they are used.
        if (!in) break;
    }
    // Reaching the end also sets failbit, so only badbit counts as an error.
    result.read_error = in.bad();
    if (!pending.empty() && !drop_unterminated_last) sink.line(pending);
    sink.flush();
    out.flush();
    result.write_error = !out;
    result.lines = sink.lines();
    return result;
}

}  // namespace qor::report
