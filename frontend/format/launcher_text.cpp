/*
 * Builds a batch file that passes the game folder and frame limit through environment variables,
 * keeping a limit already set, and then starts the executable.
 */
#include "launcher_text.h"

namespace qor::frontend {

std::string escape_batch_percent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out.push_back(c);
        if (c == '%') out.push_back('%');
    }
    return out;
}

std::string launcher_text(std::string_view game_dir, std::string_view fps_limit) {
    std::string text = "@echo off\r\nchcp 65001 >nul\r\n";
    text += "set \"QOR_SRW_GAME_DIRECTORY=" + escape_batch_percent(game_dir) + "\"\r\n";
    text += "if \"%QOR_SRW_FPS_LIMIT%\"==\"\" set \"QOR_SRW_FPS_LIMIT=" +
            escape_batch_percent(fps_limit) + "\"\r\n";
    // The empty quotes are the window title; without them start would take the quoted path for it.
    text += "start \"\" \"%~dp0qor_x64.exe\"\r\n";
    return text;
}

}  // namespace qor::frontend
