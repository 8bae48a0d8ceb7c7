#include "pipeline.h"

#include <windows.h>

#include <memory>

#include "build_steps.h"
#include "file_util.h"
#include "frontend_state.h"
#include "core/settings_keys.h"
#include "helpers.h"
#include "package_paths.h"
#include "preflight.h"

namespace qor::frontend {

namespace {

// Bytes of tool output quoted in an error line, taken from the start of the output. The linker's
// output is logged whole instead.
constexpr size_t kTranslatorOutputShown = 600;
constexpr size_t kNasmOutputShown = 800;

void log(const std::wstring& line) { post_log_line(line); }

// Keeps a path with spaces together as one argument. The paths passed here name files, so none
// ends in a backslash, which would escape the closing quote.
std::wstring quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

// Cut by bytes first; a character cut in half decodes as U+FFFD.
std::wstring output_head(const std::string& output, size_t bytes) {
    // substr clamps the length, so output shorter than the limit is taken whole.
    return utf8_to_wide(std::string_view(output).substr(0, bytes));
}

std::wstring exit_text(uint32_t code) { return std::to_wstring(code); }

// Copies the .sci files that lie directly in the profile folder; subfolders are not entered, and a
// missing folder copies nothing.
void copy_profile_files(const std::wstring& profile, const std::wstring& stage) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(join_path(profile, L"*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::wstring name = entry.cFileName;
        // The match is case-sensitive and wants at least one character before the extension:
        // "a.sci" has 5 characters and passes, ".sci" has 4 and is skipped.
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, L".sci") != 0) continue;
        copy_file_overwrite(join_path(profile, name), join_path(stage, name));
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

std::wstring short_form(const std::wstring& path) {
    wchar_t buffer[260];
    const DWORD n = GetShortPathNameW(path.c_str(), buffer, 260);
    // On success the result is the length without the terminator, at most 259 here. Zero means
    // failure and a larger value is the buffer size needed, so both fall back to the path as
    // given.
    if (n >= 1 && n <= 259) return std::wstring(buffer, n);
    return path;
}

// Lets build_steps refuse a bad game folder at the start. write_paths_ini and write_launcher do
// their own check, but they run only after the link.
bool has_control_character(const std::wstring& text) {
    for (wchar_t c : text) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

// The linker takes every '%' of its output path for a placeholder of its temporary file, so an
// output folder holding one is linked into a folder of the build's own in the temporary folder
// and the result moved into place. Removed with everything in it when the build ends.
class LinkFolder {
public:
    LinkFolder() = default;
    // Not copyable, because the destructor of a copy would delete the folder while the other
    // object still needs it.
    LinkFolder(const LinkFolder&) = delete;
    LinkFolder& operator=(const LinkFolder&) = delete;
    ~LinkFolder() {
        // An empty path means create() made no folder, so there is nothing to remove.
        if (!path_.empty()) remove_tree(path_);
    }

    // False when no temporary folder without '%' can be had.
    bool create() {
        wchar_t buffer[MAX_PATH + 1];
        const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
        if (n == 0 || n > MAX_PATH) return false;
        const std::wstring base(buffer, n);
        if (base.find(L'%') != std::wstring::npos || !is_full_path(base)) return false;
        const std::wstring stem = L"qor-x64-link-" + std::to_wstring(GetCurrentProcessId()) + L"-";
        // CreateDirectoryW fails on a name that exists, so success means the folder is new and
        // belongs to this build alone. A taken name moves on to the next number: from tick count
        // 5000 the attempts run 5000, 5001 and so on, up to 5063 if the tick count stands still.
        for (unsigned attempt = 0; attempt < 64; ++attempt) {
            const std::wstring candidate =
                join_path(base, stem + std::to_wstring(GetTickCount() + attempt));
            if (CreateDirectoryW(candidate.c_str(), nullptr)) {
                path_ = candidate;
                return true;
            }
            // Another number would not cure any other error, such as denied access.
            if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
        }
        return false;
    }

    const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
};

// Refusals made before anything is written: each would fail late or cost the user a file.
bool folders_acceptable(const std::wstring& game_dir, const std::wstring& out, LinkFolder& link) {
    // The outside tools run inside the build's own folders and would get relative paths wrong.
    if (!is_full_path(game_dir)) {
        log(L"[ERROR] The game folder needs a full path (such as C:\\Games\\VORANTH KELDRIX), "
            L"not a relative one.");
        return false;
    }
    if (!is_full_path(out)) {
        log(L"[ERROR] The output folder needs a full path (such as C:\\QOR-x64), not a relative "
            L"one.");
        return false;
    }
    if (same_folder(game_dir, out)) {
        // A subfolder is not refused, but the runtime write-protects the whole installation.
        log(L"[ERROR] The output folder is the game folder itself, and the build would overwrite "
            L"the game's own files. Choose an output folder outside the game folder (such as "
            L"C:\\QOR-x64): a subfolder of the game folder builds, but the whole game folder is "
            L"write-protected, so a game built there cannot write into its own folder beyond its "
            L"saves.");
        return false;
    }
    if (out.find(L'%') != std::wstring::npos && !link.create()) {
        log(L"[ERROR] The output folder contains '%', which the linker cannot write to, and no "
            L"temporary folder without '%' is available to link in. Choose an output folder "
            L"without '%'.");
        return false;
    }
    return true;
}

bool build_steps(const std::wstring& game_dir, const std::wstring& output_dir,
                 const std::wstring& fps_limit, const std::wstring& ready_object) {
    const std::wstring& app = front_end_state().app_dir;
    const std::wstring& out = output_dir;
    const std::wstring temp = join_path(out, L"_build_temp");
    const std::wstring stage = join_path(temp, L"srw-stage");
    const std::wstring compact = join_path(stage, L"compact");

    // The folder ends up in the settings file and the launcher, one line each.
    if (has_control_character(game_dir)) {
        log(L"[ERROR] The game folder path contains control characters (line breaks or tabs).");
        return false;
    }

    LinkFolder link_folder;
    if (!folders_acceptable(game_dir, out, link_folder)) return false;

    create_directories(out);
    create_directories(temp);

    const std::wstring game_exe = find_game_executable(game_dir);
    if (game_exe.empty()) {
        log(L"[ERROR] Could not find VORANTH*.exe inside selected folder.");
        return false;
    }
    const std::wstring linker = join_path(app, package::kLinker);
    const std::wstring runtime_dll = join_path(app, package::kRuntimeDll);
    const std::wstring runtime_lib = join_path(app, package::kRuntimeLib);
    const std::wstring host_stub = join_path(app, package::kHostStub);
    const std::wstring resources = join_path(app, package::kResources);
    for (const std::wstring* file : {&linker, &runtime_dll, &runtime_lib, &host_stub, &resources}) {
        if (!is_regular_file(*file)) {
            log(L"[ERROR] Portable linker or clean-room runtime files missing. Extract the entire "
                L"ZIP "
                L"archive first.");
            return false;
        }
    }
    post_progress(5);
    log(L"[INFO] Source binary: " + file_name_of(game_exe));

    std::wstring object;
    if (!ready_object.empty()) {
        post_progress(60);
        log(L"[1-3/6] Using local COFF object for link verification.");
        object = ready_object;
    } else {
        post_progress(15);
        log(L"[1/6] Running Tovel/SR (srw-x64.exe) static translation...");
        create_directories(stage);
        copy_profile_files(join_path(app, package::kProfile), stage);
        if (!copy_file_overwrite(game_exe, join_path(stage, L"source.exe"))) {
            log(L"[ERROR] Failed to stage local copy of source executable.");
            return false;
        }
        std::string output;
        uint32_t code = 1;
        const std::wstring translator = join_path(app, package::kTranslator);
        if (!run_captured_process(quoted(translator) + L" source.exe qor-srw-x64.asm", stage,
                                  output, code) ||
            code != 0) {
            log(L"[ERROR] srw-x64.exe failed (exit " + exit_text(code) + L"): " +
                output_head(output, kTranslatorOutputShown));
            return false;
        }
        log(L"[OK] Static translation complete.");
        post_progress(35);

        log(L"[2/6] Compacting assembly segments...");
        if (!compact_assembly(stage, compact)) {
            log(L"[ERROR] Failed to compact assembly segments.");
            return false;
        }
        log(L"[OK] Assembly segments compacted.");
        post_progress(45);

        log(L"[3/6] Assembling x64 COFF object with NASM (~1-3 minutes)...");
        const std::wstring include = short_form(join_path(app, package::kTranslatorSupport));
        const std::wstring nasm = join_path(app, package::kNasm);
        output.clear();
        code = 1;
        object = join_path(compact, L"qor-srw-x64.obj");
        if (!run_captured_process(quoted(nasm) + L" -O1 -f win64 -I ./ -I \"" + include +
                                      L"/\" qor-srw-x64.asm -o qor-srw-x64.obj",
                                  compact, output, code) ||
            code != 0 || !is_regular_file(object)) {
            log(L"[ERROR] NASM failed (exit " + exit_text(code) + L"): " +
                output_head(output, kNasmOutputShown));
            return false;
        }
        log(L"[OK] NASM assembled qor-srw-x64.obj.");
    }

    post_progress(75);
    log(L"[4/6] Binding external symbols to the runtime's exports...");
    const std::wstring bound = join_path(temp, L"qor-srw-x64-bound.obj");
    int32_t renamed = 0;
    if (!bind_coff_symbols(app, object, bound, renamed)) {
        log(L"[ERROR] Failed to bind COFF symbols.");
        return false;
    }
    log(L"[OK] Bound " + std::to_wstring(renamed) + L" external symbols.");
    post_progress(85);

    log(L"[5/6] Linking native x64 executable with portable LLVM lld-link (NO Visual Studio)...");
    const std::wstring exe = join_path(out, L"qor_x64.exe");
    const std::wstring deployed_dll = join_path(out, L"qor_x64_runtime.dll");
    if (!check_file_not_locked(exe, L"qor_x64.exe")) return false;
    if (!check_file_not_locked(deployed_dll, L"qor_x64_runtime.dll")) return false;
    {
        const std::wstring linked =
            link_folder.path().empty() ? exe : join_path(link_folder.path(), L"qor_x64.exe");
        std::string output;
        uint32_t code = 1;
        const std::wstring command = quoted(linker) +
                                     L" /NOLOGO /MACHINE:X64 /SUBSYSTEM:WINDOWS "
                                     L"/ENTRY:qor_x64_exe_entry /BASE:0x400000 /FIXED "
                                     L"/DYNAMICBASE:NO /HIGHENTROPYVA:NO /LARGEADDRESSAWARE /OUT:" +
                                     quoted(linked) + L" " + quoted(bound) + L" " +
                                     quoted(host_stub) + L" " + quoted(resources) + L" " +
                                     quoted(runtime_lib);
        if (!run_captured_process(command, temp, output, code) || code != 0 ||
            !is_regular_file(linked)) {
            log(L"[ERROR] Portable lld-link failed (exit " + exit_text(code) + L"):\r\n" +
                utf8_to_wide(output));
            return false;
        }
        if (linked != exe) {
            // The game may have been started while the linker ran.
            if (!check_file_not_locked(exe, L"qor_x64.exe")) return false;
            if (!MoveFileExW(
                    linked.c_str(), exe.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) {
                log(L"[ERROR] Failed to move the linked qor_x64.exe into the output folder.");
                return false;
            }
        }
    }
    if (!copy_file_overwrite(runtime_dll, deployed_dll) || !is_regular_file(deployed_dll)) {
        log(L"[ERROR] Failed to copy qor_x64_runtime.dll to output folder.");
        return false;
    }
    log(L"[OK] Linked qor_x64.exe + deployed qor_x64_runtime.dll successfully!");
    post_progress(95);

    log(L"[6/6] Copying local shader.dat / shader2.dat and creating launcher...");
    for (const wchar_t* name : {L"shader.dat", L"shader2.dat"}) {
        const std::wstring in_data = join_path(join_path(game_dir, L"GameData"), name);
        const std::wstring in_game = join_path(game_dir, name);
        if (is_regular_file(in_data)) {
            copy_file_overwrite(in_data, join_path(out, name));
        } else if (is_regular_file(in_game)) {
            copy_file_overwrite(in_game, join_path(out, name));
        }
    }
    // Without its settings file or launcher the build cannot be started as built.
    if (!write_paths_ini(join_path(out, qor::settings::kFileNameW), game_dir, fps_limit)) {
        log(L"[ERROR] Failed to write qor_x64_paths.ini to output folder.");
        return false;
    }
    if (!write_launcher(join_path(out, L"launch_qor_x64.bat"), game_dir, fps_limit)) {
        log(L"[ERROR] Failed to write launch_qor_x64.bat to output folder.");
        return false;
    }
    remove_tree(temp);
    post_progress(100);
    log(L"[SUCCESS] Native x64 DX9 build ready! Click 'PLAY QOR x64' to start.");
    return true;
}

}  // namespace

bool run_guarded_build(const std::function<bool()>& body) {
    try {
        return body();
    } catch (...) {
        // Logging allocates too; when even that fails the build still ends as failed.
        try {
            log(L"[ERROR] Build stopped by an unexpected internal error.");
        } catch (...) {}
        return false;
    }
}

bool run_build_pipeline(const std::wstring& game_dir, const std::wstring& output_dir,
                        const std::wstring& fps_limit, const std::wstring& ready_object) {
    // Capturing by reference is fine because the body has finished before this call returns.
    return run_guarded_build(
        [&] { return build_steps(game_dir, output_dir, fps_limit, ready_object); });
}

unsigned build_worker_main(BuildRequest* request) {
    // Takes ownership first, so the request is freed however the function ends.
    std::unique_ptr<BuildRequest> owned(request);
    // The empty last argument selects the full build with translation and assembly.
    const bool ok = run_build_pipeline(owned->game_dir, owned->output_dir, owned->fps_limit, L"");
    // Posted once the pipeline has returned, so the link folder's cleanup has already run.
    PostMessageW(front_end_state().main_window, WM_APP_BUILD_FINISHED, ok ? 1 : 0, 0);
    return 0;
}

bool check_file_not_locked(const std::wstring& path, const std::wstring& display_name) {
    if (!is_regular_file(path)) return true;
    // Share mode 0 makes the open fail while another program holds the file open, and
    // OPEN_EXISTING neither creates nor truncates, so the probe leaves the contents alone. The
    // answer holds only for that moment, which is why build_steps asks again before moving the
    // linked file.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return true;
    }
    log(L"[ERROR] " + display_name +
        L" is currently running or locked. Close the game before recompiling.");
    return false;
}

}  // namespace qor::frontend
