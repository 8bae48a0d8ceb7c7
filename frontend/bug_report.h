#pragma once
// The front end's bug report: a new folder Bug-Reports\QOR-{GUID} below the output folder with
// report.txt, the redacted tails of the runtime's diagnostic files and the build log.

#include <string>

namespace qor::frontend {

// Hashes and `build_log` are UTF-8; an empty `build_log` writes no recompiler-log.txt. Returns
// the report folder. Throws a standard exception with a fixed English text on any failure, and
// then leaves no report folder behind.
std::wstring export_bug_report(const std::wstring& output_folder,
                               const std::string& recompiler_sha256,
                               const std::string& runtime_sha256, const std::string& exe_sha256,
                               const std::string& build_log);

}  // namespace qor::frontend
