#pragma once
// The launcher launch_qor_x64.bat written beside the built executable.

#include <string>
#include <string_view>

namespace qor::frontend {

// Doubles every '%', so that cmd reads back exactly the text given inside a batch file.
std::string escape_batch_percent(std::string_view text);

// The five CR LF lines of the launcher; both values in UTF-8.
std::string launcher_text(std::string_view game_dir, std::string_view fps_limit);

}  // namespace qor::frontend
