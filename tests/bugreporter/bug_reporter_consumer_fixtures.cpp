// The tool's own reports for real ZIP readers: each scenario runs qor_x64_bug_reporter.exe on a
// fixture output folder and leaves the report folder as bug-reporter-consumer/<scenario>/ with a
// manifest.json naming what the report says it packed (report.txt and the inventory's copies, in
// order) and the archives that Issue.md links. check_zip_consumers.py then runs unzip and Python's
// zipfile on them.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "report_fixture.h"
#include "scratch_folder.h"

using namespace brtest;

namespace {

fs::path consumer_root() { return fs::path(test_bin_dir()) / "bug-reporter-consumer"; }

struct Scenario {
    std::string name;
    fs::path output;
};

Scenario scenario(const std::string& name) {
    Scenario s{name, consumer_root() / (name + "-output")};
    fs::remove_all(consumer_root() / name);
    fs::remove_all(s.output);
    fs::create_directories(s.output);
    return s;
}

std::string json_list(const std::vector<std::string>& items) {
    std::string s = "[";
    for (size_t i = 0; i < items.size(); ++i) s += (i ? ",\"" : "\"") + items[i] + "\"";
    return s + "]";
}

// Runs the tool, checks that Issue.md links exactly the archives in the folder, and leaves the
// report with its manifest where the consumer check looks.
void report_and_describe(const Scenario& s) {
    ScratchFolder scratch;
    const Package package = make_package(scratch / "package");
    ChildOptions options;
    options.timeout_ms = 300000;
    const ChildResult run = run_reporter(package, {L"--output", s.output.wstring()}, options);
    ASSERT_EQ(run.exit_code, 0u);
    const std::vector<fs::path> reports = report_folders(s.output);
    ASSERT_EQ(reports.size(), 1u);
    const fs::path report = reports[0];

    std::vector<std::string> files = {"report.txt"};
    for (const std::string& copy : inventory_copies(read_bytes(report / "report.txt")))
        files.push_back(copy);
    const std::vector<std::string> archives = issue_attachments(read_bytes(report / "Issue.md"));
    std::vector<std::string> present;
    for (const auto& entry : fs::directory_iterator(report)) {
        if (entry.path().extension() == ".zip") present.push_back(entry.path().filename().string());
    }
    std::vector<std::string> linked = archives;
    std::sort(present.begin(), present.end());
    std::sort(linked.begin(), linked.end());
    EXPECT_EQ(present, linked);

    std::ofstream(report / "manifest.json", std::ios::binary)
        << "{\"files\":" << json_list(files) << ",\"archives\":" << json_list(archives) << "}\n";
    fs::rename(report, consumer_root() / s.name);
    fs::remove_all(s.output);
}

TEST(BugReporterConsumerFixtures, SmallOutputFolder) {
    const Scenario s = scenario("small");
    const fs::path crash = s.output / "runtime-data" / "crash-reports";
    const std::string start =
        telemetry_line("lifecycle", "session-start", 0, "{\"exe\":\"C:\\\\Games\\\\qor_x64.exe\"}");
    write_bytes(crash / "session_20240101_120000_pid1.jsonl", start);
    write_bytes(crash / "session_20240102_120000_pid2.jsonl", start + start);
    write_bytes(crash / "latest_events.jsonl", "");
    write_telemetry_file(crash / "dx12_frame_dump.txt", 300000, 7);
    write_bytes(s.output / "runtime-data" / "recompiler-log.txt",
                "[1/6] Translating\r\n[6/6] Done\r\n");
    write_bytes(s.output / "qor_x64_paths.ini", "resolution = 1920x1080\n");
    report_and_describe(s);
}

TEST(BugReporterConsumerFixtures, SessionFileOf23500001Bytes) {
    const Scenario s = scenario("split_23500001");
    write_telemetry_file(
        s.output / "runtime-data" / "crash-reports" / "session_20240101_120000_pid1.jsonl",
        23500001, 11);
    report_and_describe(s);
}

TEST(BugReporterConsumerFixtures, HundredMegabytesOfDiagnostics) {
    const Scenario s = scenario("diagnostics_100mb");
    const fs::path crash = s.output / "runtime-data" / "crash-reports";
    write_telemetry_file(crash / "session_20240101_120000_pid1.jsonl", 40000000, 23);
    write_telemetry_file(crash / "session_20240102_120000_pid2.jsonl", 30000000, 24);
    write_telemetry_file(crash / "latest_events.jsonl", 20000000, 25);
    write_telemetry_file(crash / "dx12_frame_dump.txt", 10000000, 26);
    report_and_describe(s);
}

}  // namespace
