#include "report_collector.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

#include "core/settings_keys.h"
#include "report_files.h"
#include "report_format.h"
#include "report_helpers.h"
#include "zip_writer.h"

namespace qor::bugreport {
namespace fs = std::filesystem;

namespace {

// u8string gives char8_t characters, which do not convert to std::string, so they are copied over
// one at a time.
std::string utf8(const fs::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

void make_folders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw fs::filesystem_error("create_directories", folder, ec);
}

constexpr const wchar_t* kCrashReportFiles[] = {
    L"latest_events.jsonl",        L"dx12_perf_telemetry.jsonl", L"dx12_frame_dump.txt",
    L"dx12_unhandled_opcodes.txt", L"failed_pso_dump.txt",
};

// Everything after the report folder exists. Every stream it opens is closed when it returns or
// throws, so that the caller can remove the folder on failure.
void fill_report(const fs::path& folder, const fs::path& output, std::string_view edition,
                 std::string_view frontend_hash, std::string_view runtime_hash,
                 std::string_view exe_hash) {
    const fs::path report_path = folder / L"report.txt";
    std::ofstream report(report_path, std::ios::binary | std::ios::trunc);
    if (!report.is_open()) throw std::runtime_error("Cannot open report metadata");
    report << report_header(edition, frontend_hash, runtime_hash, exe_hash);
    report::write_settings_summary(output / qor::settings::kFileNameW, report);
    report << kInventoryHeading;

    const fs::path telemetry = folder / L"Telemetry";
    make_folders(telemetry / L"sessions");
    ReportContext context{{report_path}, &report, folder};

    const fs::path runtime_data = output / L"runtime-data";
    const fs::path crash = runtime_data / L"crash-reports";
    size_t sessions = 0;
    for (const fs::path& session : list_session_logs(crash)) {
        if (copy_report_file(context, session, telemetry / L"sessions" / session.filename()))
            ++sessions;
    }
    for (const wchar_t* name : kCrashReportFiles)
        copy_report_file(context, crash / name, telemetry / name);
    copy_report_file(context, runtime_data / L"dx12-shader-cache" / L"precompile_stamp_v1.json",
                     telemetry / L"precompile_stamp_v1.json");
    copy_report_file(context, runtime_data / L"recompiler-log.txt",
                     telemetry / L"recompiler-log.txt");

    report << report_footer(sessions);
    report.close();
    if (report.fail()) throw std::runtime_error("Cannot finalize report metadata");

    const std::vector<fs::path> archives = pack_github_attachments(folder, context.attachments);
    write_issue_draft(folder / L"Issue.md", edition, runtime_hash, exe_hash, archives, sessions);
}

}  // namespace

bool copy_report_file(ReportContext& context, const fs::path& source, const fs::path& copy) {
    if (copy_redacted_text_file(source, copy)) {
        context.attachments.push_back(copy);
        *context.report << inventory_copied_line(utf8(copy.lexically_relative(context.folder)));
        return true;
    }
    *context.report << inventory_absent_line(utf8(source.filename()));
    return false;
}

fs::path create_bug_report(const fs::path& output_folder, std::string_view edition,
                           std::string_view frontend_hash, std::string_view runtime_hash,
                           std::string_view exe_hash) {
    if (output_folder.empty()) throw std::invalid_argument("Select an output folder");
    const std::wstring id = new_report_id();
    const fs::path reports = output_folder / L"Bug-Reports";
    make_folders(reports);
    const fs::path folder = reports / (L"QOR-" + id);
    std::error_code ec;
    const bool created = fs::create_directory(folder, ec);
    if (ec) throw fs::filesystem_error("create_directory", folder, ec);
    if (!created) throw std::runtime_error("Report already exists");
    try {
        fill_report(folder, output_folder, edition, frontend_hash, runtime_hash, exe_hash);
    } catch (...) {
        fs::remove_all(folder, ec);
        throw;
    }
    return folder;
}

void write_issue_draft(const fs::path& path, std::string_view edition,
                       std::string_view runtime_hash, std::string_view exe_hash,
                       const std::vector<fs::path>& attachments, size_t session_count) {
    std::vector<std::string> names;
    for (const fs::path& archive : attachments)
        names.push_back(to_active_code_page(archive.filename().wstring()));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << issue_draft_text(edition, runtime_hash, exe_hash, names, session_count);
    out.close();
    if (out.fail()) throw std::runtime_error("Could not write the GitHub issue draft");
}

}  // namespace qor::bugreport
