#include "format/assembly_compactor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qor::frontend;

namespace {

// Builds the expected output: values_line(0, 3) is "db 0,1,2". The count must be at least 1, or a
// bare "db " comes out.
std::string values_line(int first, int count) {
    std::string line = "db ";
    for (int i = 0; i < count; ++i) {
        if (i) line += ",";
        line += std::to_string(first + i);
    }
    return line + "\n";
}

// Builds the matching input, one value a line. Values above 255 are fine because the compactor
// handles them as text and no assembler sees them.
std::string value_lines(int first, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "db " + std::to_string(first + i) + "\n";
    return text;
}

}  // namespace

TEST(AssemblyCompactor, RewritesEachKindOfLine) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // A line joins a run only if it is "db", one blank, decimal digits and then at most blanks or
    // tabs. Any other line except a comment first writes out the pending values and then itself,
    // which keeps the data in its original order.
    const Case cases[] = {
        {"three values merge", "db 12\ndb 7\ndb 255\n", "db 12,7,255\n"},
        {"trailing blanks and tabs drop", "db 1 \t \ndb 2\t\n", "db 1,2\n"},
        {"leading zeros stay", "db 007\ndb 0\n", "db 007,0\n"},
        {"comment does not split", "db 1\n; note\ndb 2\n", "db 1,2\n"},
        {"comment alone vanishes", ";only\n", ""},
        {"empty line splits", "db 1\n\ndb 2\n", "db 1\n\ndb 2\n"},
        {"indented db is ordinary", "  db 5\ndb 6\n", "  db 5\ndb 6\n"},
        {"second blank is ordinary", "db  9\n", "db  9\n"},
        {"hex is ordinary", "db 0x10\n", "db 0x10\n"},
        {"two numbers are ordinary", "db 5,6\ndb 5, 6\n", "db 5,6\ndb 5, 6\n"},
        {"quoted char is ordinary", "db 'a'\n", "db 'a'\n"},
        {"minus is ordinary", "db -1\n", "db -1\n"},
        {"db with blanks only is ordinary", "db   \n", "db   \n"},
        {"bare db is ordinary", "db\ndb \n", "db\ndb \n"},
        {"ordinary line flushes first", "db 1\nlabel:\ndb 2\n", "db 1\nlabel:\ndb 2\n"},
        {"one CR removed, LF written", "db 1\r\nx\r\r\n", "db 1\nx\r\n"},
        {"last line without newline", "db 1\ndb 2", "db 1,2\n"},
        {"last ordinary line gets newline", "end", "end\n"},
        {"empty file", "", ""},
        {"comment after values at end", "db 1\n;c", "db 1\n"},
        {"upper-case DB is ordinary", "DB 1\n", "DB 1\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compact_segment_text(c.in), c.out) << c.name;
    }
}

TEST(AssemblyCompactor, SplitsRunsAt256Values) {
    EXPECT_EQ(compact_segment_text(value_lines(0, 256)), values_line(0, 256));
    // The 257th value starts a line of its own, "db 256".
    EXPECT_EQ(compact_segment_text(value_lines(0, 257)), values_line(0, 256) + values_line(256, 1));
    EXPECT_EQ(compact_segment_text(value_lines(0, 600)),
              values_line(0, 256) + values_line(256, 256) + values_line(512, 88));
    // A full line flushed at once leaves nothing for the following ordinary line to flush.
    EXPECT_EQ(compact_segment_text(value_lines(0, 256) + "x\n"), values_line(0, 256) + "x\n");
}

TEST(AssemblyCompactor, ChunkBoundariesDoNotChangeTheResult) {
    // Mixes a CRLF, a run longer than 256, a comment, an indented line, trailing blanks and an
    // unfinished last line, so that the small chunks cut through each of them.
    std::string in = "label:\r\n" + value_lines(0, 300) + "; c\n  db 1\ndb 2 \t\ndb 3";
    const std::string whole = compact_segment_text(in);
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}}) {
        // A fresh compactor for each chunk size, as it holds state between feeds.
        SegmentCompactor compactor;
        std::string out;
        for (size_t at = 0; at < in.size(); at += chunk) {
            compactor.feed(in.data() + at, std::min(chunk, in.size() - at), out);
        }
        // The last line has no newline, so its value only comes out here, joined to the one before
        // as "db 2,3".
        compactor.finish(out);
        EXPECT_EQ(out, whole) << "chunk " << chunk;
    }
}

// The rules read straight off, one line at a time: the oracle for the word-at-a-time scanner.
std::string reference_compaction(const std::string& text) {
    std::string out;
    std::vector<std::string> pending;
    auto flush = [&] {
        if (pending.empty()) return;
        out += "db ";
        for (size_t i = 0; i < pending.size(); ++i) out += (i ? "," : "") + pending[i];
        out += "\n";
        pending.clear();
    };
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string line =
            text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        start = nl == std::string::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == ';') continue;
        size_t end = line.size();
        while (end > 3 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
        const std::string digits =
            line.size() > 3 && line.compare(0, 3, "db ") == 0 ? line.substr(3, end - 3) : "";
        if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) {
            pending.push_back(digits);
            if (pending.size() == 256) flush();
            continue;
        }
        flush();
        out += line + "\n";
    }
    flush();
    return out;
}

TEST(AssemblyCompactor, AgreesWithTheLineByLineRules) {
    const char* const lines[] = {"db 1",
                                 "db 12",
                                 "db 123",
                                 "db 1234567",
                                 "db 12345678",
                                 "db 123456789012",
                                 "db 7 ",
                                 "db 8\t",
                                 "db 9\r",
                                 "; c",
                                 "",
                                 "x:",
                                 "db 0x1",
                                 "db 1,2",
                                 "db",
                                 "db  3",
                                 "dbx 4",
                                 "db 5a",
                                 "\r",
                                 "db 00000000000000000000001"};
    uint32_t x = 7;
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        x = x * 1103515245u + 12345u;
        text += lines[(x >> 16) % (x % 3 == 0 ? 20 : 4)];
        text += "\n";
    }
    for (size_t cut : {size_t{0}, size_t{1}, size_t{5}, size_t{11}}) {
        const std::string in = text.substr(0, text.size() - cut);  // also without a final newline
        EXPECT_EQ(compact_segment_text(in), reference_compaction(in)) << "cut " << cut;
    }
}

TEST(AssemblyCompactor, SegmentFileNamesAreCaseSensitive) {
    EXPECT_TRUE(is_segment_file_name("seg0001.inc"));
    // Nothing is needed between "seg" and ".inc".
    EXPECT_TRUE(is_segment_file_name("seg.inc"));
    EXPECT_FALSE(is_segment_file_name("Seg0001.inc"));
    EXPECT_FALSE(is_segment_file_name("seg0001.INC"));
    EXPECT_FALSE(is_segment_file_name("seg0001.inc.bak"));
    EXPECT_FALSE(is_segment_file_name("xseg.inc"));
    EXPECT_FALSE(is_segment_file_name("seg"));
}

TEST(AssemblyCompactor, ExternalProceduresGiveSortedUniqueExterns) {
    std::set<std::string> externs;
    add_external_procedures(
        "1,foo,x\r\n2,foo\n3,bar,y,z\nno comma\ntrailing,\n4,,empty\n5, spaced name ,q\n,lead",
        externs);
    EXPECT_EQ(extern_inc_text(externs),
              "extern  spaced name \nextern bar\nextern foo\nextern lead\n");
    EXPECT_EQ(extern_inc_text({}), "");
}
