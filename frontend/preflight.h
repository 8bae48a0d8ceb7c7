#pragma once
// Pre-flight checks: the game executable and its hash, the game data, the package's tools and
// linker files, Steam library detection and the look of a ZIP extraction folder.

#include <string>

#include "frontend_state.h"

namespace qor::frontend {

std::wstring detect_steam_game_folder();
std::wstring find_game_executable(const std::wstring& folder);
std::string read_expected_sha256(const std::wstring& app_dir);
// 64 lower-case hex digits; empty when the hash or the file cannot be opened or read whole.
std::string hash_file_sha256(const std::wstring& path);
bool is_launched_from_zip(const std::wstring& app_dir);

enum class ChecklistColour { green, amber, red };

struct PreflightInputs {
    std::wstring game_dir;
    std::wstring output_dir;
    bool confirmed = false;  // the confirmation box is checked
};

// What the checklist shows: the UI text id and colour of each of its four lines, and whether
// RECOMPILE and PLAY are enabled.
struct PreflightView {
    int text_id[4] = {};
    ChecklistColour colour[4] = {};
    bool recompile_enabled = false;
    bool play_enabled = false;
};

// Recomputes every result into `state` (re-hashing the executable only when its path changed).
PreflightView run_preflight_checks(FrontEndState& state, const PreflightInputs& inputs);

}  // namespace qor::frontend
