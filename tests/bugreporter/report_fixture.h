#pragma once
// Fixture output folders and packages for the bug reporter's tests: telemetry written the way the
// runtime writes it, the tool copied into a package of its own and run as a user runs it, and
// readers for what a report holds.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace brtest {

namespace fs = std::filesystem;

// One telemetry line (LF included) as the runtime formats it.
std::string telemetry_line(const char* category, const char* event, uint32_t code,
                           const std::string& detail, unsigned second = 0);
// Text escaped for a JSON string the way the runtime escapes the session-start executable path.
std::string json_escaped(const std::string& raw);

// LF-terminated telemetry lines without local paths filling exactly `size` bytes, so that the
// redacted copy is byte for byte the source.
void write_telemetry_file(const fs::path& path, uint64_t size, uint32_t seed);

// A package laid out as shipped: the tool in bin\, the front end at the root and, when given,
// profile\renderer.txt.
struct Package {
    fs::path root;
    fs::path tool;
};
Package make_package(const fs::path& root,
                     const std::optional<std::string>& renderer = std::nullopt,
                     const std::string& frontend_bytes = "abc");

// Runs the tool with these command-line items after the program's own.
ChildResult run_reporter(const Package& package, const std::vector<std::wstring>& items,
                         const ChildOptions& options = {});

// The folders below <output>\Bug-Reports.
std::vector<fs::path> report_folders(const fs::path& output);
// "QOR-{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with upper-case hex digits.
bool is_report_folder_name(const std::wstring& name);

// Every file below `folder`: its generic relative path and its size.
std::map<std::string, uint64_t> tree_sizes(const fs::path& folder);

// The files that report.txt's inventory lists as copied, in order (paths below the report folder).
std::vector<std::string> inventory_copies(const std::string& report_txt);
// The archive names that Issue.md links, in order.
std::vector<std::string> issue_attachments(const std::string& issue_md);

// The entries of every archive of a report, in order: (archive, entry name, entry bytes).
struct ArchivedEntry {
    std::string archive;
    std::string name;
    std::string data;
};
std::vector<ArchivedEntry> archived_entries(const fs::path& report_folder,
                                            const std::vector<std::string>& archives);

// Puts a directory at `relative` inside the first report folder that appears below
// <output>\Bug-Reports, woken by the folder's creation: a file the report must create then
// cannot be.
class ReportBlocker {
public:
    ReportBlocker(fs::path output, fs::path relative);
    ~ReportBlocker();
    ReportBlocker(const ReportBlocker&) = delete;
    ReportBlocker& operator=(const ReportBlocker&) = delete;
    bool fired() const { return fired_; }

private:
    fs::path output_, relative_;
    HANDLE stop_event_ = nullptr;
    HANDLE change_ = INVALID_HANDLE_VALUE;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

}  // namespace brtest
