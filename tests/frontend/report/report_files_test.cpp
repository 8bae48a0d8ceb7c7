// Report file helpers on real files: the 8 MiB tail of a session file, the newest session file
// and the settings summary from a file.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "report_files.h"
#include "scratch_folder.h"

using namespace qor::report;

namespace {

// 8 * 1048576 bytes. The tests place line starts exactly on, before and after this distance from
// the end of a file.
constexpr uint64_t kTail = 8388608;

// One telemetry-like line and the form it must have in a copy.
struct Line {
    std::string raw, redacted;
};

// The padding runs from 0 to 60 bytes and repeats every 61 lines, so line lengths vary and the cut
// does not depend on a fixed line size. For n = 62 the pad is a single "p".
Line session_line(int n) {
    char head[64];
    std::snprintf(head, sizeof(head), "{\"n\":%08d,\"exe\":\"", n);
    const std::string pad(n % 61, 'p');
    const std::string tail = "\",\"pad\":\"" + pad + "\"}";
    // The path is in its JSON form, with doubled backslashes, and takes 34 bytes against 12 for
    // the replacement. Each redacted line is thus 22 bytes shorter than its raw one.
    return {head + std::string("C:\\\\Users\\\\bob\\\\Games\\\\qor_x64.exe") + tail + "\n",
            head + std::string("[local path]") + tail + "\n"};
}

TEST(ReportFiles, SessionFileOf20MiBKeepsTheCompleteLinesOfItsLast8MiB) {
    ScratchFolder dir;
    std::string raw, expected;
    std::vector<size_t> starts;
    std::vector<Line> lines;
    for (int n = 0; raw.size() < 20 * 1048576; ++n) {
        lines.push_back(session_line(n));
        starts.push_back(raw.size());
        raw += lines.back().raw;
    }
    const size_t tail_start = raw.size() - kTail;
    for (size_t i = 0; i < lines.size(); ++i) {
        // A line belongs to the copy only if its first byte lies in the tail. The line that
        // straddles the cut is dropped whole, while one starting exactly on it is kept.
        if (starts[i] >= tail_start) expected += lines[i].redacted;
    }
    const auto source = dir / "session_20240101_120000_pid42.jsonl";
    write_bytes(source, raw);
    ASSERT_TRUE(export_log_tail(source, dir / "copy.jsonl"));
    const std::string copy = read_bytes(dir / "copy.jsonl");
    EXPECT_EQ(copy.size(), expected.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
    EXPECT_TRUE(copy == expected);
    EXPECT_LE(copy.size(), kTail);
}

// The head is 100 bytes and the tail begins right after its LF, so no partial line exists to skip.
// The code under test must tell this apart from a cut inside a line.
TEST(ReportFiles, TailThatStartsOnALineKeepsThatLine) {
    ScratchFolder dir;
    const std::string head = std::string(99, 'h') + "\n";
    std::string body;
    for (int n = 0; body.size() < kTail; ++n) {
        char line[65];
        // 63 digits and the LF make 64 bytes, plus the terminating zero in the buffer. 131072 such
        // lines fill the tail exactly, which the assertion after the loop confirms.
        std::snprintf(line, sizeof(line), "%063d\n", n);
        body += line;
    }
    ASSERT_EQ(body.size(), kTail);
    write_bytes(dir / "a.txt", head + body);
    ASSERT_TRUE(export_log_tail(dir / "a.txt", dir / "a.copy"));
    EXPECT_TRUE(read_bytes(dir / "a.copy") == body) << "the first line of the tail was lost";

    // Two bytes more at the end, and the tail starts inside the first body line, which goes.
    write_bytes(dir / "b.txt", head + body + "z\n");
    // The tail now starts at byte 102, two bytes into the first 64-byte body line.
    ASSERT_TRUE(export_log_tail(dir / "b.txt", dir / "b.copy"));
    EXPECT_TRUE(read_bytes(dir / "b.copy") == body.substr(64) + "z\n");
}

// A false result means that nothing was cut, not that the copy failed: the destination is still
// written and read back here.
TEST(ReportFiles, SmallFilesCopyWholeAndPlainFilesOnly) {
    ScratchFolder dir;
    const std::string exact(kTail - 1, 'e');
    write_bytes(dir / "exact.txt", exact + "\n");
    EXPECT_FALSE(export_log_tail(dir / "exact.txt", dir / "exact.copy")) << "8 MiB is not cut";
    EXPECT_EQ(read_bytes(dir / "exact.copy").size(), kTail);

    write_bytes(dir / "latest_events.jsonl", "{\"a\":1}\r\n{\"b\":");
    write_bytes(dir / "latest_events.txt", "{\"a\":1}\r\n{\"b\":");
    // The same bytes give different copies by file type: the .jsonl copy drops the unfinished last
    // line, the .txt copy keeps it and adds its LF.
    EXPECT_FALSE(export_log_tail(dir / "latest_events.jsonl", dir / "out.jsonl"));
    EXPECT_EQ(read_bytes(dir / "out.jsonl"), "{\"a\":1}\n");
    EXPECT_FALSE(export_log_tail(dir / "latest_events.txt", dir / "out.txt"));
    EXPECT_EQ(read_bytes(dir / "out.txt"), "{\"a\":1}\n{\"b\":\n");

    write_bytes(dir / "empty.jsonl", "");
    std::filesystem::create_directories(dir / "folder.jsonl");
    for (const char* name : {"empty.jsonl", "missing.jsonl", "folder.jsonl"}) {
        // All three sources share one destination name, which must still not exist after each
        // call.
        const LogCopy c = copy_log_redacted(dir / name, dir / "none.copy", kTail);
        EXPECT_FALSE(c.written) << name;
        EXPECT_FALSE(std::filesystem::exists(dir / "none.copy")) << name;
    }
}

TEST(ReportFiles, DestinationThatCannotBeCreatedThrows) {
    ScratchFolder dir;
    write_bytes(dir / "a.txt", "line\n");
    try {
        // The parent folder is missing and the export does not create it.
        export_log_tail(dir / "a.txt", dir / "no-such-folder" / "a.txt");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot open report output");
    }
}

// The date and time digits make the greatest name the newest session. The decoys starting with
// "session_9" would sort above the expected file, so accepting a wrong suffix, another letter case
// or a folder changes the answer.
TEST(ReportFiles, LatestSessionLogIsTheGreatestMatchingPlainFile) {
    ScratchFolder dir;
    for (const char* name :
         {"session_20240101_120000_pid1.jsonl", "session_20240102_000000_pid2.jsonl",
          "latest_events.jsonl", "session_99999999.JSONL", "session_9.jsonl.bak",
          "Session_20240103_000000_pid3.jsonl"}) {
        write_bytes(dir / name, "{}\n");
    }
    std::filesystem::create_directories(dir / "session_99999999_folder.jsonl");
    EXPECT_EQ(find_latest_session_log(dir.path()),
              (dir / "session_20240102_000000_pid2.jsonl").wstring());

    ScratchFolder empty;
    EXPECT_EQ(find_latest_session_log(empty.path()), L"");
    EXPECT_EQ(find_latest_session_log(empty / "missing"), L"");
}

// An empty file still yields the heading, while a missing file or a folder yields no text at all.
// The game_dir line is left out, and the resolution line comes out in lower case.
TEST(ReportFiles, SettingsSummaryFromAFile) {
    ScratchFolder dir;
    write_bytes(dir / "qor_x64_paths.ini", "game_dir = D:\\Games\\X\r\nResolution = 1920X1080\r\n");
    write_bytes(dir / "empty.ini", "");
    std::filesystem::create_directories(dir / "folder.ini");
    const std::pair<const char*, const char*> cases[] = {
        {"qor_x64_paths.ini", "\n[Graphics and input settings]\nresolution = 1920x1080\n"},
        {"empty.ini", "\n[Graphics and input settings]\n"},
        {"missing.ini", ""},
        {"folder.ini", ""},
    };
    for (const auto& [name, expected] : cases) {
        std::ostringstream report;
        write_settings_summary(dir / name, report);
        EXPECT_EQ(report.str(), expected) << name;
    }
}

}  // namespace
