#include "report_format.h"

#include <algorithm>

namespace qor::bugreport {

std::string report_header(std::string_view edition, std::string_view frontend_hash,
                          std::string_view runtime_hash, std::string_view exe_hash) {
    std::string s = "QOR x64 | GitHub Bug Report | schema 2\n";
    s.append("Package edition: ").append(edition).append("\n");
    s.append("Recompiler SHA-256: ").append(frontend_hash).append("\n");
    s.append("Runtime DLL SHA-256: ").append(runtime_hash).append("\n");
    s.append("Local x64 executable SHA-256: ").append(exe_hash).append("\n");
    return s;
}

std::string inventory_copied_line(std::string_view relative_path) {
    std::string s(relative_path);
    // For example, Telemetry\recompiler-log.txt is listed as Telemetry/recompiler-log.txt.
    std::replace(s.begin(), s.end(), '\\', '/');
    s.push_back('\n');
    return s;
}

std::string inventory_absent_line(std::string_view file_name) {
    return std::string(file_name) + " (not present or empty)\n";
}

std::string report_footer(size_t session_count) {
    return "\nIncluded session files: " + std::to_string(session_count) +
           "\n"
           "Review the issue draft and attachment ZIPs before sharing on GitHub.\n"
           "Raw minidumps remain in runtime-data/crash-reports for separate review.\n";
}

std::string issue_draft_text(std::string_view edition, std::string_view runtime_hash,
                             std::string_view exe_hash,
                             const std::vector<std::string>& attachment_names,
                             size_t session_count) {
    std::string s;
    s.append("# [").append(edition).append("] Describe the bug\n\n");
    s.append("## What happened?\n\n<!-- Describe the visible result, error or crash. -->\n\n");
    s.append("## Steps to reproduce\n\n1. \n2. \n3. \n\n");
    s.append("## Expected behavior\n\n<!-- Describe the expected result. -->\n\n");
    s.append("## Build and environment\n\n");
    s.append("- Package edition: ").append(edition).append("\n");
    s.append("- Runtime SHA-256: ").append(runtime_hash).append("\n");
    s.append("- Game build SHA-256: ").append(exe_hash).append("\n");
    s.append("- Windows version, GPU and driver: \n");
    s.append("- Mission, checkpoint and display mode: \n");
    s.append("- Reproduces on DX9: \n\n");
    s.append("## Diagnostics\n\n");
    s.append("Session logs included: ")
        .append(std::to_string(session_count))
        .append(". Review the archives and attach them to the GitHub issue.\n\n");
    for (const std::string& name : attachment_names) {
        s.append("- Attach [").append(name).append("](").append(name).append(")\n");
    }
    s.append(
        "\nReplace these local links with the attachments uploaded in the issue editor. "
        "ZIPs contain text diagnostics and the build report. Raw minidumps remain local.\n");
    return s;
}

std::string_view edition_from_renderer_head(std::string_view head) {
    std::string_view line = head;
    const size_t lf = head.find('\n');
    if (lf != std::string_view::npos) {
        line = head.substr(0, lf);
        // The six bytes "dx12\r\n" have their LF at index 5, which leaves "dx12\r" until the CR is
        // dropped here. Without an LF the whole head is compared, so "dx12" alone matches but
        // "dx1234" does not.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    // Both results view string literals, so they stay valid after the caller's read buffer is
    // gone.
    return line == "dx12" ? "dx12" : "dx9";
}

}  // namespace qor::bugreport
