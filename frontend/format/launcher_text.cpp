#include "launcher_text.h"

#include "core/env_switches.h"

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
    const std::string game = qor::env::kGameDirectory.narrow;
    const std::string fps = qor::env::kFpsLimit.narrow;
    text += "set \"" + game + "=" + escape_batch_percent(game_dir) + "\"\r\n";
    text += "if \"%" + fps + "%\"==\"\" set \"" + fps + "=" + escape_batch_percent(fps_limit) +
            "\"\r\n";
    text += "start \"\" \"%~dp0qor_x64.exe\"\r\n";
    return text;
}

}  // namespace qor::frontend
