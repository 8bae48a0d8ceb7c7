// The report collector on fixture output folders: what the inventory lists and in which order,
// what gets attached, and that a failure never leaves a report folder behind. The exact bytes of
// report.txt and Issue.md are checked on the tool's own output (bug_reporter_tool_test.cpp).

#include <gtest/gtest.h>

#include <stdexcept>

#include "thrown_text.h"
#include "report_collector.h"
#include "report_fixture.h"
#include "scratch_folder.h"

using namespace qor::bugreport;
using namespace brtest;

namespace {

// Cuts from the heading up to the blank line before the session count. The search for "\nIncluded"
// matches the line end of that blank line, so the result keeps the newline of the last entry. If
// either mark is missing, a readable text comes back and the comparison fails with it.
std::string inventory_section(const std::string& report) {
    const size_t start = report.find("[Telemetry inventory]\n");
    const size_t end = report.find("\nIncluded session files: ");
    if (start == std::string::npos || end == std::string::npos) return "(no inventory)";
    return report.substr(start, end - start);
}

TEST(ReportCollector, OutputWithoutRuntimeDataStillGetsAReport) {
    ScratchFolder out;
    // The scratch folder is empty, without even a runtime-data folder, and that must not count as
    // an error.
    const fs::path folder = create_bug_report(out.path(), "dx9", "f", "r", "e");
    EXPECT_EQ(folder.parent_path(), out / "Bug-Reports");
    EXPECT_TRUE(is_report_folder_name(folder.filename().wstring())) << folder.string();

    const std::string report = read_bytes(folder / "report.txt");
    // The seven fixed names are listed even when none of the files exist, while sessions get no
    // line at all.
    EXPECT_EQ(inventory_section(report),
              "[Telemetry inventory]\n"
              "latest_events.jsonl (not present or empty)\n"
              "dx12_perf_telemetry.jsonl (not present or empty)\n"
              "dx12_frame_dump.txt (not present or empty)\n"
              "dx12_unhandled_opcodes.txt (not present or empty)\n"
              "failed_pso_dump.txt (not present or empty)\n"
              "precompile_stamp_v1.json (not present or empty)\n"
              "recompiler-log.txt (not present or empty)\n");
    EXPECT_NE(report.find("\nIncluded session files: 0\n"), std::string::npos);

    const std::string issue = read_bytes(folder / "Issue.md");
    EXPECT_EQ(issue_attachments(issue), std::vector<std::string>{"github-attachment-1.zip"});
    EXPECT_NE(issue.find("Session logs included: 0. "), std::string::npos);
    // The archived report.txt must be the finished file, byte for byte the same as the one on
    // disk.
    const auto entries = archived_entries(folder, {"github-attachment-1.zip"});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "report.txt");
    EXPECT_EQ(entries[0].data, report);

    // Telemetry and Telemetry/sessions are expected even though nothing was copied into them;
    // UINT64_MAX is how tree_sizes marks a folder.
    const std::map<std::string, uint64_t> expected = {
        {"Issue.md", issue.size()},
        {"Telemetry", UINT64_MAX},
        {"Telemetry/sessions", UINT64_MAX},
        {"github-attachment-1.zip", fs::file_size(folder / "github-attachment-1.zip")},
        {"report.txt", report.size()},
    };
    EXPECT_EQ(tree_sizes(folder), expected);
}

TEST(ReportCollector, InventoryListsSessionsInNameOrderThenTheFixedFiles) {
    ScratchFolder out;
    const fs::path crash = out / "runtime-data" / "crash-reports";
    const std::string start =
        telemetry_line("lifecycle", "session-start", 0, "{\"screen_w\":1920}");
    // Written out of order; the last one is still being written by a running game.
    write_bytes(crash / "session_20240103_090000_pid30.jsonl",
                start + "{\"ts\":\"2024-01-03T09:00:01");
    // A later write than pid30 but an earlier name. The inventory must follow the names, whatever
    // order the files were created in.
    write_bytes(crash / "session_20240101_120000_pid10.jsonl", start);
    write_bytes(crash / "session_20240102_080000_pid20.jsonl", start + start);
    write_bytes(crash / "session_20240104_000000_pid40.jsonl", "");  // listed, but empty
    // This name and the next do not fit the session pattern, and pid50 is a folder. They must not
    // be listed at all, unlike the empty pid40 file, whose name does fit and which gets a "not
    // present or empty" line.
    write_bytes(crash / "session_2024_x.jsonl", start);
    write_bytes(crash / "Session_20240101_120000_pid11.jsonl", start);
    fs::create_directories(crash / "session_20240105_000000_pid50.jsonl");
    write_bytes(crash / "crash_20240101T120000Z_pid10_fatal_1.dmp", "MDMP");
    write_bytes(crash / "latest_events.jsonl", "");
    write_bytes(crash / "dx12_frame_dump.txt", "frame 1\r\nframe 2");
    // The fixed files come from three places: crash-reports, dx12-shader-cache and runtime-data
    // itself. Their copies all land directly in Telemetry, so two fixed files must not share a
    // name.
    write_bytes(out / "runtime-data" / "dx12-shader-cache" / "precompile_stamp_v1.json",
                "{\"v\":1}\n");
    write_bytes(out / "runtime-data" / "recompiler-log.txt", "[1/6] Translating\r\n");

    const fs::path folder = create_bug_report(out.path(), "dx12", "f", "r", "e");
    const std::string report = read_bytes(folder / "report.txt");
    EXPECT_EQ(inventory_section(report),
              "[Telemetry inventory]\n"
              "Telemetry/sessions/session_20240101_120000_pid10.jsonl\n"
              "Telemetry/sessions/session_20240102_080000_pid20.jsonl\n"
              "Telemetry/sessions/session_20240103_090000_pid30.jsonl\n"
              "session_20240104_000000_pid40.jsonl (not present or empty)\n"
              "latest_events.jsonl (not present or empty)\n"
              "dx12_perf_telemetry.jsonl (not present or empty)\n"
              "Telemetry/dx12_frame_dump.txt\n"
              "dx12_unhandled_opcodes.txt (not present or empty)\n"
              "failed_pso_dump.txt (not present or empty)\n"
              "Telemetry/precompile_stamp_v1.json\n"
              "Telemetry/recompiler-log.txt\n");
    // Four sessions are listed but three are counted, because the empty one was not copied.
    // Issue.md has to give the same number.
    EXPECT_NE(report.find("\nIncluded session files: 3\n"), std::string::npos);
    EXPECT_NE(read_bytes(folder / "Issue.md").find("Session logs included: 3. "),
              std::string::npos);

    // The unfinished telemetry line is dropped; a text file keeps its last line, with LF ends.
    EXPECT_EQ(read_bytes(folder / "Telemetry" / "sessions" / "session_20240103_090000_pid30.jsonl"),
              start);
    // The source has CRLF after the first line and no line end after "frame 2". The copy gets LF
    // in both places, so a text file may gain a final newline that the source lacks.
    EXPECT_EQ(read_bytes(folder / "Telemetry" / "dx12_frame_dump.txt"), "frame 1\nframe 2\n");
    EXPECT_FALSE(fs::exists(folder / "Telemetry" / "latest_events.jsonl"));
    EXPECT_FALSE(
        fs::exists(folder / "Telemetry" / "sessions" / "session_20240104_000000_pid40.jsonl"));

    // Attached: report.txt, then every copy in inventory order; never a minidump.
    std::vector<std::string> names;
    // Collects the names in archive order and compares each entry with the file of the same path
    // in the report, so the archive holds the redacted copy and not the source.
    for (const ArchivedEntry& e : archived_entries(folder, {"github-attachment-1.zip"})) {
        names.push_back(e.name);
        EXPECT_EQ(e.data, read_bytes(folder / fs::path(e.name))) << e.name;
    }
    std::vector<std::string> expected = {"report.txt"};
    // Gives seven names here: report.txt, three sessions, the frame dump, the stamp and the log.
    for (const std::string& copy : inventory_copies(report)) expected.push_back(copy);
    EXPECT_EQ(names, expected);
}

// Two calls with the same arguments and no pause between them. The second must find a free name
// and not write into the first folder, whose files have to survive.
TEST(ReportCollector, EveryReportGetsAFolderOfItsOwn) {
    ScratchFolder out;
    const fs::path first = create_bug_report(out.path(), "dx9", "", "", "");
    const fs::path second = create_bug_report(out.path(), "dx9", "", "", "");
    EXPECT_NE(first, second);
    EXPECT_EQ(report_folders(out.path()).size(), 2u);
    EXPECT_TRUE(fs::exists(first / "Issue.md"));
    EXPECT_TRUE(fs::exists(second / "Issue.md"));
}

TEST(ReportCollector, FailuresBeforeTheReportFolderExistsLeaveNothing) {
    // An empty path is turned away with a message for the user before anything is created.
    EXPECT_EQ(thrown_text([] { create_bug_report({}, "dx9", "", "", ""); }),
              "Select an output folder");

    ScratchFolder out;
    write_bytes(out / "Bug-Reports", "a file where the reports go");
    try {
        create_bug_report(out.path(), "dx9", "", "", "");
        // Reached when the call returns without throwing; without this line the test would pass in
        // that case.
        ADD_FAILURE() << "no exception";
    } catch (const fs::filesystem_error& e) {
        // Looks for the name of the failing function, since the rest of the message depends on the
        // system and the path. It shows that the library's own exception gets through to the
        // caller.
        EXPECT_NE(std::string(e.what()).find("create_directories"), std::string::npos) << e.what();
    }
    EXPECT_EQ(read_bytes(out / "Bug-Reports"), "a file where the reports go");
    // The blocking file must be the one entry left, with no temporary file or folder beside it.
    EXPECT_EQ(tree_sizes(out.path()).size(), 1u);
}

// Something else takes the name of a file the report has yet to write. Whatever step fails, the
// exception goes on unchanged and the half-written report folder is gone.
TEST(ReportCollector, AFailurePartWayRemovesTheWholeReportFolder) {
    ScratchFolder out;
    const fs::path crash = out / "runtime-data" / "crash-reports";
    // Large enough that the blocker is in place long before the copies are done.
    write_telemetry_file(crash / "session_20240101_120000_pid10.jsonl", 64u << 20, 5);
    // Comes after the large session file in inventory order, so its copy has not been written yet
    // when the blocker takes the name.
    write_bytes(crash / "latest_events.jsonl", telemetry_line("lifecycle", "session-start", 0, ""));
    // One case for each stage, in the order in which the report is written: a telemetry copy, the
    // archive, the issue draft. The later the stage, the more finished files there are to remove.
    // The texts are the messages of the stage that failed, so an error during the clean-up must
    // not replace them.
    const std::pair<const char*, const char*> cases[] = {
        {"Telemetry/latest_events.jsonl", "Cannot open report output"},
        {"github-attachment-1.zip", "Could not create the GitHub attachment"},
        {"Issue.md", "Could not write the GitHub issue draft"},
    };
    for (const auto& [blocked, text] : cases) {
        SCOPED_TRACE(blocked);
        std::string thrown;
        {
            // Must exist before the report starts, and its scope ends before the folders are
            // checked.
            ReportBlocker blocker(out.path(), blocked);
            thrown = thrown_text([&] { create_bug_report(out.path(), "dx9", "", "", ""); });
            // Guards against a pass by luck: if the name was never taken, no failure was tested.
            ASSERT_TRUE(blocker.fired()) << "the report was done before the blocker was in place";
        }
        EXPECT_EQ(thrown, text);
        EXPECT_TRUE(report_folders(out.path()).empty());
        // The clean-up removes the report's own folder but keeps its parent, which may hold
        // earlier reports. The next case then starts with Bug-Reports already there.
        EXPECT_TRUE(fs::is_directory(out / "Bug-Reports"));
    }
}

}  // namespace
