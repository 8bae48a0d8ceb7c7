#pragma once
// One bug report for an output folder: <output>\Bug-Reports\QOR-{GUID} with report.txt (schema 2),
// redacted copies of the runtime's text diagnostics under Telemetry, the GitHub attachments and
// the issue draft Issue.md.

#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace qor::bugreport {

struct ReportContext {
    std::vector<std::filesystem::path> attachments;  // in packing order; report.txt first
    std::ostream* report = nullptr;                  // the open report.txt
    std::filesystem::path folder;                    // the report folder
};

// Copies `source` to `copy` through the redacted copy. A copy joins the attachments and gets its
// inventory line (its path below the report folder); anything else gets the "not present or
// empty" line. Throws what the redacted copy throws.
bool copy_report_file(ReportContext& context, const std::filesystem::path& source,
                      const std::filesystem::path& copy);

// Writes the whole report and returns its folder. Throws a standard exception with a fixed
// English text; once the report folder exists, a failure removes it with everything in it first.
std::filesystem::path create_bug_report(const std::filesystem::path& output_folder,
                                        std::string_view edition, std::string_view frontend_hash,
                                        std::string_view runtime_hash, std::string_view exe_hash);

// Writes Issue.md, one attachment line per archive. Throws "Could not write the GitHub issue
// draft".
void write_issue_draft(const std::filesystem::path& path, std::string_view edition,
                       std::string_view runtime_hash, std::string_view exe_hash,
                       const std::vector<std::filesystem::path>& attachments, size_t session_count);

// Platform services of the collector.
// A new GUID in its 38-character registry form with braces. Throws "Cannot create report ID" or
// "Cannot format report ID".
std::wstring new_report_id();
// The text in the system's active code page.
std::string to_active_code_page(const std::wstring& text);

}  // namespace qor::bugreport
