#include "assembly_compactor.h"
#include "text_lines.h"

#include <cstdint>
#include <cstring>

namespace qor::frontend {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

uint64_t load8(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Number of leading ASCII digits in the eight bytes of `v` (first byte lowest), 8 when all are.
unsigned leading_digits(uint64_t v) {
    const uint64_t x = v ^ 0x3030303030303030ull;  // digits become 0..9
    const uint64_t over =
        (((x & 0x7F7F7F7F7F7F7F7Full) + 0x7676767676767676ull) | x) & 0x8080808080808080ull;
    return over == 0 ? 8 : static_cast<unsigned>(__builtin_ctzll(over)) / 8;
}

constexpr uint64_t kDbBlank = 'd' | 'b' << 8 | ' ' << 16;

}  // namespace

// Output never outgrows input: a value drops at least "db " or its newline, a comment drops
// whole, and the one newline a run's flush adds is the one its first value line did not write.
// So each chunk is rewritten straight into `out`, sized once, with no per-line bookkeeping.

void SegmentCompactor::feed(const char* data, size_t size, std::string& out) {
    const char* p = data;
    const char* const end = data + size;
    if (!partial_.empty()) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', size));
        if (nl == nullptr) {
            partial_.append(p, size);
            return;
        }
        partial_.append(p, static_cast<size_t>(nl - p));
        emit_line(partial_.data(), partial_.size(), out);
        partial_.clear();
        p = nl + 1;
    }
    // 8 bytes of slack: the fast path below stores whole words past the bytes it keeps.
    const size_t base = out.size();
    out.resize(base + static_cast<size_t>(end - p) + 1 + 8);
    char* w = out.data() + base;
    while (p < end) {
        // The common line first: "db ", up to seven digits and the newline, found a word at a
        // time while at least 16 bytes are left to read.
        if (end - p >= 16 && (load8(p) & 0xFFFFFF) == kDbBlank) {
            const uint64_t digits = load8(p + 3);
            const unsigned n = leading_digits(digits);
            if (n != 0 && n != 8 && p[3 + n] == '\n') {
                if (pending_ == 0) {
                    std::memcpy(w, "db ", 3);
                    w += 3;
                } else {
                    *w++ = ',';
                }
                std::memcpy(w, &digits, 8);
                w += n;
                if (++pending_ == kMaxDbValuesPerLine) {
                    *w++ = '\n';
                    pending_ = 0;
                }
                p += 4 + n;
                continue;
            }
        }
        const char* nl =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (nl == nullptr) {
            partial_.assign(p, static_cast<size_t>(end - p));
            break;
        }
        w = process_line(p, static_cast<size_t>(nl - p), w);
        p = nl + 1;
    }
    out.resize(static_cast<size_t>(w - out.data()));
}

void SegmentCompactor::finish(std::string& out) {
    if (!partial_.empty()) {
        emit_line(partial_.data(), partial_.size(), out);
        partial_.clear();
    }
    if (pending_ != 0) {
        out.push_back('\n');
        pending_ = 0;
    }
}

void SegmentCompactor::emit_line(const char* line, size_t size, std::string& out) {
    const size_t base = out.size();
    out.resize(base + size + 2);
    char* w = process_line(line, size, out.data() + base);
    out.resize(static_cast<size_t>(w - out.data()));
}

char* SegmentCompactor::put_value(const char* digits, size_t size, char* w) {
    if (pending_ == 0) {
        std::memcpy(w, "db ", 3);
        w += 3;
    } else {
        *w++ = ',';
    }
    std::memcpy(w, digits, size);
    w += size;
    if (++pending_ == kMaxDbValuesPerLine) {
        *w++ = '\n';
        pending_ = 0;
    }
    return w;
}

char* SegmentCompactor::process_line(const char* line, size_t size, char* w) {
    if (size != 0 && line[size - 1] == '\r') --size;
    if (size != 0 && line[0] == ';') return w;  // comments vanish without ending a run
    if (size > 3 && line[0] == 'd' && line[1] == 'b' && line[2] == ' ') {
        size_t end = size;
        while (end > 3 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
        size_t i = 3;
        while (i < end && is_digit(line[i])) ++i;
        if (i == end && end > 3) return put_value(line + 3, end - 3, w);
    }
    if (pending_ != 0) {
        *w++ = '\n';
        pending_ = 0;
    }
    std::memcpy(w, line, size);
    w += size;
    *w++ = '\n';
    return w;
}

std::string compact_segment_text(std::string_view text) {
    SegmentCompactor compactor;
    std::string out;
    compactor.feed(text.data(), text.size(), out);
    compactor.finish(out);
    return out;
}

bool is_segment_file_name(std::string_view name) {
    return name.size() >= 7 && name.substr(0, 3) == "seg" && name.substr(name.size() - 4) == ".inc";
}

void add_external_procedures(std::string_view text, std::set<std::string>& externs) {
    for_each_line(text, [&](std::string_view raw) {
        const std::string_view line = without_cr(raw);
        const size_t comma = line.find(',');
        if (comma == std::string_view::npos || comma + 1 == line.size()) return;
        std::string_view field = line.substr(comma + 1);
        const size_t second = field.find(',');
        if (second != std::string_view::npos) field = field.substr(0, second);
        if (field.empty()) return;
        std::string declaration = "extern ";
        declaration.append(field);
        externs.insert(std::move(declaration));
    });
}

std::string extern_inc_text(const std::set<std::string>& externs) {
    std::string text;
    for (const std::string& line : externs) {
        text += line;
        text += '\n';
    }
    return text;
}

}  // namespace qor::frontend
