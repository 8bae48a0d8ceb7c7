#pragma once
// The build's own file rewrites: compaction, binding, the settings file and the launcher.

#include <cstdint>
#include <string>
#include <vector>

namespace qor::frontend {

// Rewrites every segment file of the stage folder into the compact folder and adds the main
// assembly, misc.inc and extern.inc. False when a segment file could not be read or written
// whole, the folder could not be listed, or the main assembly could not be copied.
bool compact_assembly(const std::wstring& stage_folder, const std::wstring& compact_folder);

std::vector<std::string> load_missing_names(const std::wstring& app_dir);
// Writes the bound object; `renamed_count` is set once the input passed its checks.
bool bind_coff_symbols(const std::wstring& app_dir, const std::wstring& input_object,
                       const std::wstring& output_object, int32_t& renamed_count);

// Creates or updates qor_x64_paths.ini. False, with the file as it was, when a value holds a
// control character or the file cannot be read or replaced.
bool write_paths_ini(const std::wstring& ini_path, const std::wstring& game_dir,
                     const std::wstring& fps_limit);
bool write_launcher(const std::wstring& bat_path, const std::wstring& game_dir,
                    const std::wstring& fps_limit);

}  // namespace qor::frontend
