// Loading qor_x64_paths.ini from the executable's folder.
#include <windows.h>

#include <exception>

#include "core/runtime_files.h"
#include "core/settings.h"
#include "core/settings_keys.h"

QorSRWIniSettings qor_srw_config_load_settings_from(const std::wstring& ini_path) noexcept {
    QorSRWIniSettings settings;
    try {
        if (qor_srw_file_kind(ini_path) != QorSRWFileKind::regular) return settings;
        settings.ini_found = 1;
        QorSRWIniReader reader(settings);
        DWORD error = 0;
        bool opened = false;
        const bool read = qor_srw_read_lines(
            ini_path,
            [&](std::string_view text) {
                opened = true;
                reader.line(text);
                return true;
            },
            &error);
        // A read that fails part-way ends the file there; one that never started leaves the
        // defaults.
        if (read || opened) reader.finish();
    } catch (const std::exception&) {
        // Out of memory part-way: keep what was read.
    }
    return settings;
}

QorSRWIniSettings qor_srw_config_load_settings() noexcept {
    try {
        const std::wstring exe = qor_srw_exe_path();
        if (exe.empty()) return QorSRWIniSettings{};
        return qor_srw_config_load_settings_from(qor_srw_parent_folder(exe) +
                                                 L"\\" QOR_SETTINGS_FILE_NAME);
    } catch (const std::exception&) {
        return QorSRWIniSettings{};
    }
}

bool qor_srw_config_env_flag(const wchar_t* name) noexcept {
    wchar_t value[16];
    const DWORD n = GetEnvironmentVariableW(name, value, 16);
    return n == 1 && value[0] == L'1';
}
