/*
 * Builds a report folder under Bug-Reports in the output folder. It creates a folder with a fresh
 * GUID name, then writes report.txt while copying the tail of each diagnostic file next to it, so
 * that the list in the text matches what was really copied. The optional build log is redacted and
 * added last. Errors travel as exceptions; once the new folder exists, any of them removes it
 * again before reaching the caller.
 */
#include "bug_report.h"

#include <windows.h>
#include <objbase.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/settings_keys.h"
#include "file_util.h"
#include "report_files.h"
#include "report_text.h"

namespace qor::frontend {

namespace fs = std::filesystem;

namespace {

std::wstring new_report_name() {
    GUID guid;
    if (FAILED(CoCreateGuid(&guid))) throw std::runtime_error("Cannot create report ID");
    wchar_t text[40];
    // A result of 0 means the buffer was too small; otherwise the text ends in a null and keeps
    // the GUID's braces, as in "QOR-{...}".
    if (StringFromGUID2(guid, text, 40) == 0) throw std::runtime_error("Cannot format report ID");
    return L"QOR-" + std::wstring(text);
}

// Converts a file name to the active code page for report.txt. The first call measures, the second
// fills; empty text or a failed measurement gives an empty string.
std::string ansi_name(const std::wstring& name) {
    if (name.empty()) return {};
    const int n = WideCharToMultiByte(CP_ACP, 0, name.data(), static_cast<int>(name.size()),
                                      nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, name.data(), static_cast<int>(name.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

// The runtime's diagnostic files, in report order; minidumps are never among them.
std::vector<std::wstring> source_files(const std::wstring& out) {
    const std::wstring data = join_path(out, L"runtime-data");
    const std::wstring crash = join_path(data, L"crash-reports");
    std::vector<std::wstring> sources;
    std::wstring latest = report::find_latest_session_log(fs::path(crash));
    // Without a session log the list simply starts with the fixed names. Those are added whether
    // or not they exist; write_report sorts out the missing ones.
    if (!latest.empty()) sources.push_back(std::move(latest));
    for (const wchar_t* name :
         {L"latest_events.jsonl", L"dx12_perf_telemetry.jsonl", L"dx12_frame_dump.txt",
          L"dx12_unhandled_opcodes.txt", L"failed_pso_dump.txt"}) {
        sources.push_back(join_path(crash, name));
    }
    sources.push_back(
        join_path(join_path(data, L"dx12-shader-cache"), L"precompile_stamp_v1.json"));
    return sources;
}

void write_report(const std::wstring& out, const std::wstring& folder,
                  const std::string& recompiler_sha256, const std::string& runtime_sha256,
                  const std::string& exe_sha256, const std::string& build_log) {
    std::ofstream report(fs::path(join_path(folder, L"report.txt")),
                         std::ios::binary | std::ios::trunc);
    if (!report) throw std::runtime_error("Cannot open report metadata");
    report << "QOR x64 | GitHub Bug Report | schema 1\n"
           << "Recompiler SHA-256: " << recompiler_sha256 << '\n'
           << "Runtime DLL SHA-256: " << runtime_sha256 << '\n'
           << "Local x64 executable SHA-256: " << exe_sha256 << '\n';
    report::write_settings_summary(fs::path(join_path(out, qor::settings::kFileNameW)), report);
    report << "\n[Logs included]\n";

    for (const std::wstring& source : source_files(out)) {
        const std::wstring name = file_name_of(source);
        const fs::path copy(join_path(folder, name));
        // The result only tells whether the copy was cut to its tail, not whether there is a copy,
        // so the file itself is looked for next.
        const bool cut = report::export_log_tail(fs::path(source), copy);
        std::error_code error;
        const bool copied = fs::exists(copy, error);
        // An error while looking is not the same as a missing copy; it ends the report instead of
        // listing the file wrongly.
        if (error) throw fs::filesystem_error("exists", copy, error);
        if (copied) {
            report << ansi_name(name) << (cut ? " (latest 8 MiB)" : "") << '\n';
        } else if (report::file_kind(fs::path(source)) == report::FileKind::file) {
            report << ansi_name(name) << " (empty or unreadable)\n";
        }
    }

    if (!build_log.empty()) {
        std::ofstream log(fs::path(join_path(folder, L"recompiler-log.txt")),
                          std::ios::binary | std::ios::trunc);
        // The log is redacted as a whole in memory, so the unredacted text is not written to the
        // report folder.
        const std::string redacted = report::redact_local_paths(build_log);
        log.write(redacted.data(), static_cast<std::streamsize>(redacted.size()));
        // Flushing brings buffered write errors out before the test, and the file is listed in
        // report.txt only after it has passed.
        log.flush();
        if (!log) throw std::runtime_error("Cannot export recompiler log");
        report << "recompiler-log.txt\n";
    }

    report << "\nReview this folder before attaching it to GitHub Issues.\n"
           << "Raw minidumps stay in runtime-data/crash-reports because they may contain process "
              "memory.\n";
    // The writes to `report` are not tested one by one: its error state persists, and closing
    // flushes the rest, so one test at the end covers them all.
    report.close();
    if (!report) throw std::runtime_error("Cannot finalize report metadata");
}

}  // namespace

std::wstring export_bug_report(const std::wstring& output_folder,
                               const std::string& recompiler_sha256,
                               const std::string& runtime_sha256, const std::string& exe_sha256,
                               const std::string& build_log) {
    // An empty folder would turn the joined paths into relative ones, so it is refused first.
    if (output_folder.empty()) throw std::invalid_argument("Select an output folder");
    const std::wstring name = new_report_name();
    const std::wstring reports = join_path(output_folder, L"Bug-Reports");
    const std::wstring folder = join_path(reports, name);
    fs::create_directories(fs::path(reports));
    // create_directory returns false for a folder that already exists. This throws before the try
    // block, so the cleanup cannot remove a report made earlier.
    if (!fs::create_directory(fs::path(folder))) throw std::runtime_error("Report already exists");
    // A half-written report never stays.
    try {
        write_report(output_folder, folder, recompiler_sha256, runtime_sha256, exe_sha256,
                     build_log);
    } catch (...) {
        remove_tree(folder);
        // Rethrows the original exception, so the caller learns why the report failed, not that it
        // was cleaned up.
        throw;
    }
    return folder;
}

}  // namespace qor::frontend
