#pragma once
// The texts of a schema-2 report: report.txt's fixed lines, its inventory lines and the GitHub
// issue draft. Bytes in, bytes out, no platform headers.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qor::bugreport {

// Lines 1 to 5: the schema line, the edition and the three hashes (an empty hash leaves nothing
// after its label).
std::string report_header(std::string_view edition, std::string_view frontend_hash,
                          std::string_view runtime_hash, std::string_view exe_hash);

// The empty line and heading that open the inventory.
inline constexpr std::string_view kInventoryHeading = "\n[Telemetry inventory]\n";

// A copied file's inventory line: its path below the report folder (UTF-8), backslashes written
// as "/".
std::string inventory_copied_line(std::string_view relative_path);
// A file that was looked for and not copied: its file name and " (not present or empty)".
std::string inventory_absent_line(std::string_view file_name);

// The session count and the two closing notes.
std::string report_footer(size_t session_count);

// Issue.md. `attachment_names` are the archives' file names, in order.
std::string issue_draft_text(std::string_view edition, std::string_view runtime_hash,
                             std::string_view exe_hash,
                             const std::vector<std::string>& attachment_names,
                             size_t session_count);

// The edition named by the first bytes of profile\renderer.txt: "dx12" when its first line (a
// CR LF end counts as LF) is exactly "dx12", else "dx9". Six bytes are enough to tell.
inline constexpr size_t kRendererHeadBytes = 6;
std::string_view edition_from_renderer_head(std::string_view head);

}  // namespace qor::bugreport
