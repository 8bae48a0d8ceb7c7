#pragma once
// Text of the runtime's settings file qor_x64_paths.ini: the template of a new file and the
// in-place update of an existing one. UTF-8 bytes in, UTF-8 bytes out.

#include <string>
#include <string_view>

namespace qor::frontend {

// Blanks, tabs, CR and LF removed at both ends.
std::string trim_ascii_space(std::string_view bytes);

// A value that would break the file's line structure (CR, LF or another control character).
bool has_control_characters(std::string_view bytes);

// The complete new file: 24 lines, CR LF after each.
std::string new_paths_ini_text(std::string_view game_dir, std::string_view fps_limit);

// A settings file that starts with a UTF-16 byte-order mark (either order), as UTF-8 without
// the mark; unpaired surrogates and an odd last byte become U+FFFD. Any other content is
// returned unchanged.
std::string utf16_settings_to_utf8(std::string_view content);

// The existing file's content with game_dir and fps_limit rewritten and the missing display and
// camera keys added; the user's other lines and the newline style stay, and a UTF-8
// byte-order mark at the start is kept. A UTF-16 file comes back as UTF-8.
std::string update_paths_ini_text(std::string_view content, std::string_view game_dir,
                                  std::string_view fps_limit);

}  // namespace qor::frontend
