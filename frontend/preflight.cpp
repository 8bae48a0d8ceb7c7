#include "preflight.h"

#include <windows.h>
#include <bcrypt.h>

#include <cwctype>
#include <vector>

#include "file_util.h"
#include "format/preflight_text.h"
#include "helpers.h"
#include "package_paths.h"
#include "ui_text.h"

namespace qor::frontend {

namespace {

constexpr wchar_t kGameExeName[] = L"VORANTH KELDRIX.exe";
constexpr wchar_t kInstallFolderName[] = L"VORANTH KELDRIX";

std::wstring read_steam_path_value() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Valve\\Steam", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return {};
    }
    wchar_t buffer[260] = {};
    DWORD type = 0;
    DWORD size = sizeof buffer;
    const LSTATUS status =
        RegQueryValueExW(key, L"SteamPath", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
    std::wstring value(buffer, size / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    return value;
}

bool is_upper_prefix_and_exe(const std::wstring& name) {
    std::wstring upper = name;
    for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
    // 11 is the 7 characters of the prefix plus the 4 of the extension, so the two cannot overlap.
    // "voranth.exe" has exactly 11 and passes.
    return upper.size() >= 11 && upper.compare(0, 7, L"VORANTH") == 0 &&
           upper.compare(upper.size() - 4, 4, L".EXE") == 0;
}

bool shader_archive_present(const std::wstring& game, const wchar_t* name) {
    return is_regular_file(join_path(join_path(game, L"GameData"), name)) ||
           is_regular_file(join_path(game, name));
}

}  // namespace

std::wstring detect_steam_game_folder() {
    std::vector<std::wstring> roots;
    if (std::wstring registry = read_steam_path_value(); !registry.empty())
        roots.push_back(registry);
    roots.push_back(L"C:\\Program Files (x86)\\Steam");
    roots.push_back(L"C:\\Program Files\\Steam");

    std::vector<std::wstring> libraries;
    for (const std::wstring& root : roots) {
        libraries.push_back(root);
        std::string vdf;
        if (read_whole_file(join_path(root, L"steamapps\\libraryfolders.vdf"), vdf)) {
            for (const std::string& path : parse_library_folders_vdf(vdf)) {
                std::wstring wide = utf8_to_wide(path);
                if (!wide.empty()) libraries.push_back(std::move(wide));
            }
        }
    }
    for (const std::wstring& library : libraries) {
        const std::wstring candidate =
            join_path(join_path(library, L"steamapps\\common"), kInstallFolderName);
        if (is_directory(join_path(candidate, L"GameData")) &&
            !find_game_executable(candidate).empty()) {
            return candidate;
        }
    }
    return {};
}

// The exact file name is preferred. Failing that, the first file in directory order that starts
// with the prefix and ends in .exe is taken, whatever its case; empty means none was found.
std::wstring find_game_executable(const std::wstring& folder) {
    if (!is_directory(folder)) return {};
    const std::wstring exact = join_path(folder, kGameExeName);
    if (is_plain_regular_file(exact)) return exact;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(join_path(folder, L"*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return {};
    std::wstring found;
    do {
        const std::wstring name = entry.cFileName;
        if (!is_upper_prefix_and_exe(name)) continue;
        const std::wstring path = join_path(folder, name);
        // A folder can carry a matching name as well, so the search goes on until a file turns up.
        if (is_regular_file(path)) {
            found = path;
            break;
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return found;
}

std::string read_expected_sha256(const std::wstring& app_dir) {
    std::string text;
    if (!read_whole_file(join_path(app_dir, package::kProfileJson), text)) return {};
    return expected_sha256_from_profile(text);
}

std::string hash_file_sha256(const std::wstring& path) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        return {};
    }
    std::string digest_hex;
    DWORD object_size = 0;
    ULONG got_size = 0;
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::vector<UCHAR> object;
    if (BCRYPT_SUCCESS(BCryptGetProperty(algorithm, BCRYPT_OBJECT_LENGTH,
                                         reinterpret_cast<PUCHAR>(&object_size), sizeof object_size,
                                         &got_size, 0))) {
        object.resize(object_size);
    }
    if (BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, object.empty() ? nullptr : object.data(),
                                        static_cast<ULONG>(object.size()), nullptr, 0, 0))) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            std::vector<UCHAR> buffer(1 << 20);
            bool ok = true;
            for (;;) {
                DWORD got = 0;
                // A read error leaves no digest: the digest of part of a file would name
                // another file.
                if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                              nullptr)) {
                    ok = false;
                    break;
                }
                if (got == 0) break;
                if (!BCRYPT_SUCCESS(BCryptHashData(hash, buffer.data(), got, 0))) {
                    ok = false;
                    break;
                }
            }
            CloseHandle(file);
            UCHAR digest[32];
            if (ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof digest, 0))) {
                digest_hex = hex_lower(digest, sizeof digest);
            }
        }
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return digest_hex;
}

bool is_launched_from_zip(const std::wstring& app_dir) {
    std::wstring lower = app_dir;
    for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
    if (!looks_like_zip_extraction_path(lower)) return false;
    return !(is_directory(join_path(app_dir, package::kBin)) &&
             is_directory(join_path(app_dir, package::kLib)));
}

PreflightView run_preflight_checks(FrontEndState& state, const PreflightInputs& inputs) {
    const std::wstring& game = inputs.game_dir;
    const std::wstring& app = state.app_dir;

    state.game_exe_path = find_game_executable(game);
    state.exe_found = !state.game_exe_path.empty();
    if (state.exe_found) {
        const std::string path = wide_to_utf8(state.game_exe_path);
        if (path != state.hashed_exe_path) {
            state.hashed_exe_path = path;
            state.exe_sha256 = hash_file_sha256(state.game_exe_path);
        }
        state.hash_matches =
            !state.expected_sha256.empty() && state.expected_sha256 == state.exe_sha256;
    } else {
        state.hashed_exe_path.clear();
        state.exe_sha256.clear();
        state.hash_matches = false;
    }
    state.game_data_ok = is_directory(join_path(game, L"GameData")) &&
                         shader_archive_present(game, L"shader.dat") &&
                         shader_archive_present(game, L"shader2.dat");
    state.tools_ok = is_regular_file(join_path(app, package::kTranslator)) &&
                     is_regular_file(join_path(app, package::kNasm)) &&
                     is_regular_file(join_path(app, package::kProfileJson));
    state.linker_ok = is_regular_file(join_path(app, package::kLinker)) &&
                      is_regular_file(join_path(app, package::kRuntimeDll)) &&
                      is_regular_file(join_path(app, package::kRuntimeLib)) &&
                      is_regular_file(join_path(app, package::kHostStub)) &&
                      is_regular_file(join_path(app, package::kResources));

    PreflightView view;
    if (state.exe_found && state.hash_matches) {
        view.text_id[0] = kUiExeMatches;
        view.colour[0] = ChecklistColour::green;
    } else if (state.exe_found) {
        view.text_id[0] = kUiExeDiffers;
        view.colour[0] = ChecklistColour::amber;
    } else {
        view.text_id[0] = kUiExeMissing;
        view.colour[0] = ChecklistColour::red;
    }
    view.text_id[1] = state.game_data_ok ? kUiGameDataOk : kUiGameDataMissing;
    view.text_id[2] = state.tools_ok            ? kUiToolsOk
                      : state.launched_from_zip ? kUiToolsInsideZip
                                                : kUiToolsIncomplete;
    view.text_id[3] = state.linker_ok ? kUiLinkerOk : kUiLinkerMissing;
    view.colour[1] = state.game_data_ok ? ChecklistColour::green : ChecklistColour::red;
    view.colour[2] = state.tools_ok ? ChecklistColour::green : ChecklistColour::red;
    view.colour[3] = state.linker_ok ? ChecklistColour::green : ChecklistColour::red;

    const bool idle = state.building.load() == 0;
    const std::wstring& out = inputs.output_dir;
    view.recompile_enabled = idle && state.exe_found && state.game_data_ok && state.tools_ok &&
                             state.linker_ok && inputs.confirmed && !out.empty();
    view.play_enabled = idle && state.game_data_ok && !out.empty() &&
                        is_regular_file(join_path(out, L"qor_x64.exe")) &&
                        is_regular_file(join_path(out, L"qor_x64_runtime.dll"));
    return view;
}

}  // namespace qor::frontend
