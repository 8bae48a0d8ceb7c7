#pragma once
// qor_x64_bug_reporter: turns one output folder into a bug report, through a folder picker and
// Explorer (interactive) or with "--output <folder>" and no user interface at all (headless).

#include <filesystem>

namespace qor::bugreport {

// The program's entry; returns the exit code (0 success or a cancelled picker, 1 failure).
int bug_reporter_main();

// The parent of the folder that holds the running program. Throws "Cannot locate package".
std::filesystem::path locate_package_root();

// The shell's folder picker, starting in `default_folder` when it exists. Empty on cancel;
// throws "Cannot open folder picker", "Cannot configure folder picker", "Cannot read the
// selected folder" or "Cannot read the selected path".
std::filesystem::path pick_output_folder(const std::filesystem::path& default_folder);

}  // namespace qor::bugreport
