#include "build_steps.h"
#include "file_util.h"
#include "format/launcher_text.h"
#include "format/paths_ini_text.h"
#include "helpers.h"

namespace qor::frontend {

bool write_paths_ini(const std::wstring& ini_path, const std::wstring& game_dir,
                     const std::wstring& fps_limit) {
    const std::string game = wide_to_utf8(game_dir);
    const std::string fps = wide_to_utf8(fps_limit);
    // A CR or LF in a value would add lines of its own to the file.
    if (has_control_characters(game) || has_control_characters(fps)) return false;
    if (!is_regular_file(ini_path))
        return replace_file_contents(ini_path, new_paths_ini_text(game, fps));
    std::string content;
    if (!read_whole_file(ini_path, content)) return false;
    return replace_file_contents(ini_path, update_paths_ini_text(content, game, fps));
}

bool write_launcher(const std::wstring& bat_path, const std::wstring& game_dir,
                    const std::wstring& fps_limit) {
    const std::string game = wide_to_utf8(game_dir);
    const std::string fps = wide_to_utf8(fps_limit);
    if (has_control_characters(game) || has_control_characters(fps)) return false;
    // Unlike the settings file, the launcher is generated without looking at an earlier one.
    return write_whole_file(bat_path, launcher_text(game, fps));
}

}  // namespace qor::frontend
