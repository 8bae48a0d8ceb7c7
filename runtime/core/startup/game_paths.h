#pragma once
// Where the translated game finds its data and keeps its saves: the installation's GameData
// folder, and a private copy of the user's saves under the output folder. Both register their
// redirects with the file-path policy of the file bridges.

#include <cstdint>
#include <string>

// Copies <Documents>\QOR\SaveData into <exe dir>\runtime-data\SaveData (files the copy already
// has are kept) and redirects the first to the second. False when that cannot be done.
bool qor_srw_paths_isolate_save_data() noexcept;
// The same for a given Documents folder and executable path.
bool qor_srw_paths_isolate_save_data_for(const std::wstring& documents,
                                         const std::wstring& exe_path) noexcept;

// Test seam: called while a save file is copied, with the bytes written so far, once the
// temporary file is made, after each piece and once the copy is complete before its rename;
// true ends the copy there as if the process were killed (nothing is cleaned up, and the
// isolation fails). Null removes it.
using QorSRWSaveCopyFault = bool (*)(uint64_t copied);
void qor_srw_paths_set_save_copy_fault(QorSRWSaveCopyFault fault) noexcept;

// Finds the installation (QOR_SRW_GAME_DIRECTORY, else game_dir in the settings file, else the
// executable's folder) and redirects <exe dir>\GameData to its GameData folder. False when the
// installation has no GameData folder.
bool qor_srw_paths_locate_game_directory() noexcept;
// The same for a given executable path.
bool qor_srw_paths_locate_game_directory_for(const std::wstring& exe_path) noexcept;

// The standard-output line of a successful isolation.
inline constexpr char kQorSRWIsolatedSaveDataLine[] =
    "{\"diagnostic_only\":true,\"isolated_save_data\":true,\"original_saves_modified\":false}\n";
