// The real program's headless build of the fixture game with the stand-in tools: the log on
// standard output, the tools' command lines, the output folder, and the built executable run on
// the deployed runtime.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "format/launcher_text.h"
#include "format/paths_ini_text.h"
#include "frontend_test_util.h"
#include "json_check.h"

using namespace fe_test;

namespace {

// Gives the 8.3 form of an existing path, or the path unchanged when the call fails or the result
// does not fit. Where a volume keeps no short names the result can equal the input.
std::wstring short_form(const std::wstring& path) {
    wchar_t buffer[260];
    DWORD n = GetShortPathNameW(path.c_str(), buffer, 260);
    // 0 means failure, and a value of 260 or more is the size needed rather than a length written,
    // so only 1 to 259 describe valid text in the buffer.
    return n >= 1 && n <= 259 ? std::wstring(buffer, n) : path;
}

// The paths one case works with. Setup functions may change any of them before the run, so later
// checks must read them from here and not rebuild them from the root.
struct Fixture {
    std::wstring root, package, game, out;
    std::wstring cwd;  // the front end's working folder; empty: the test's
};

// A private copy of the package and the game, so that a case may change them.
Fixture make_fixture(const std::wstring& root, const std::wstring& package_name = L"package",
                     const std::wstring& game_name = L"game",
                     const std::wstring& out_name = L"out") {
    Fixture f{root, root + L"\\" + package_name, root + L"\\" + game_name, root + L"\\" + out_name,
              L""};
    // Creates only the last level of the root; its parent must exist. The output folder is named
    // but not created, so a test can see whether the build made it.
    CreateDirectoryW(root.c_str(), nullptr);
    copy_tree(fixture_package(), f.package);
    copy_tree(fixture_game(), f.game);
    return f;
}

// Holds a file the way a running game does, until destroyed.
class RunningProbe {
public:
    // Starts the process and returns once it has created the ready file, so the executable or
    // library is in use by then. Callers must check ok().
    RunningProbe(const std::wstring& exe, const std::wstring& extra, const std::wstring& ready) {
        // A local, writable string, because CreateProcessW may modify the command line it is
        // given.
        std::wstring cmd =
            quoted(exe) + L" " + extra + L" --ready " + quoted(ready) + L" --sleep 100000";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        ok_ = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &si, &info_);
        // Polls for up to 500 times 20 ms, about 10 seconds, and skips the wait when the process
        // did not start.
        for (int i = 0; ok_ && i < 500 && !exists(ready); ++i) Sleep(20);
        // A process that started but never became ready also counts as failed; the destructor
        // still ends it, because info_ is filled in.
        ok_ = ok_ && exists(ready);
    }
    ~RunningProbe() {
        // info_ starts zeroed, so this handle is null when no process was created.
        if (info_.hProcess) {
            TerminateProcess(info_.hProcess, 0);
            // TerminateProcess returns before the process is gone. Waiting for its end means the
            // files it held are released before the folder is used again.
            WaitForSingleObject(info_.hProcess, 10000);
            CloseHandle(info_.hProcess);
            CloseHandle(info_.hThread);
        }
    }
    bool ok() const { return ok_; }

private:
    PROCESS_INFORMATION info_{};
    bool ok_ = false;
};

// Sharing mode 0 makes every other attempt to open the file fail until this handle is closed. The
// file must already exist.
HANDLE open_unshared(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

TEST(HeadlessBuild, BuildsDeploysAndRunsTheFixtureGame) {
    // Kept after the run for inspection: tests\bin\frontend\e2e.
    const std::wstring root = fe_dir() + L"e2e";
    // Cleaned at the start, not at the end, so a result from an earlier run cannot satisfy a
    // check.
    remove_tree(root);
    CreateDirectoryW(root.c_str(), nullptr);
    // The names put accented letters, a Greek letter, spaces, '%' and '&' on the path of every
    // tool, log line and generated file. Only the output folder is free of '%', as the linker runs
    // directly into it here.
    const Fixture f = make_fixture(root, L"pacote ü", L"Jogos Ação 100% & co", L"saída Ω");
    const std::wstring tool_log = root + L"\\tools.log";

    const ChildResult run =
        run_headless(f.package, f.game, f.out, L"", {{L"STANDIN_LOG", tool_log}});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 0u) << run.output;
    // The complete output is compared, so an additional line fails the test as much as a missing
    // one.
    EXPECT_EQ(run.output, joined_lines(full_build_log(), 13));

    // The three tools, their command lines and their working folders.
    const std::string app = u8(f.package);
    const std::string out = u8(f.out);
    const std::vector<ToolCall> calls = read_tool_log(tool_log);
    // Fatal, because the checks below index three entries; the raw log is printed when the count
    // differs.
    ASSERT_EQ(calls.size(), 3u) << read_file_bytes(tool_log);
    EXPECT_EQ(calls[0].tool, "srw-x64");
    EXPECT_EQ(calls[0].folder, out + "\\_build_temp\\srw-stage");
    // The tool is started inside the stage folder, so its file arguments are bare names and the
    // long output path does not occur among them.
    EXPECT_EQ(calls[0].command_line,
              "\"" + app + "\\bin\\srw\\srw-x64.exe\" source.exe qor-srw-x64.asm");
    EXPECT_EQ(calls[1].tool, "nasm");
    EXPECT_EQ(calls[1].folder, out + "\\_build_temp\\srw-stage\\compact");
    // The include folder is expected in its short form, worked out on the same volume as the
    // build, so the check also holds where short and long form are equal. It ends in '/' because a
    // backslash before the closing quote would be read as escaping that quote.
    EXPECT_EQ(calls[1].command_line, "\"" + app +
                                         "\\bin\\nasm\\nasm.exe\" -O1 -f win64 -I ./ -I \"" +
                                         u8(short_form(f.package + L"\\bin\\srw\\x64-support")) +
                                         "/\" qor-srw-x64.asm -o qor-srw-x64.obj");
    EXPECT_EQ(calls[2].tool, "lld-link");
    EXPECT_EQ(calls[2].folder, out + "\\_build_temp");
    // The object linked is the bound one from step 4, not the file NASM wrote. With no '%' in the
    // output folder, /OUT names the final executable directly.
    EXPECT_EQ(
        calls[2].command_line,
        "\"" + app +
            "\\bin\\lld\\lld-link.exe\" /NOLOGO /MACHINE:X64 /SUBSYSTEM:WINDOWS "
            "/ENTRY:qor_x64_exe_entry /BASE:0x400000 /FIXED /DYNAMICBASE:NO /HIGHENTROPYVA:NO "
            "/LARGEADDRESSAWARE /OUT:\"" +
            out + "\\qor_x64.exe\" \"" + out + "\\_build_temp\\qor-srw-x64-bound.obj\" \"" + app +
            "\\lib\\host_stub.obj\" \"" + app + "\\lib\\qor_x64.res\" \"" + app +
            "\\lib\\qor_x64_runtime.lib\"");

    // The output folder.
    EXPECT_FALSE(exists(f.out + L"\\_build_temp"));
    EXPECT_EQ(read_file_bytes(f.out + L"\\qor_x64_runtime.dll"),
              read_file_bytes(f.package + L"\\lib\\qor_x64_runtime.dll"));
    // The two shader files come from different places in the game folder, one from GameData and
    // one from the top level, but land side by side in the output.
    EXPECT_EQ(read_file_bytes(f.out + L"\\shader.dat"),
              read_file_bytes(f.game + L"\\GameData\\shader.dat"));
    EXPECT_EQ(read_file_bytes(f.out + L"\\shader2.dat"),
              read_file_bytes(f.game + L"\\shader2.dat"));
    // The settings file carries the game folder as it is, with a single '%'; only the launcher
    // needs it doubled.
    EXPECT_EQ(
        read_file_bytes(f.out + L"\\qor_x64_paths.ini"),
        "game_dir=" + u8(root) +
            "\\Jogos Ação 100% & co\r\n"
            "fps_limit=60\r\n"
            "\r\n"
            "# Display options (DX9)\r\n"
            "# display_mode = auto | borderless | windowed | fullscreen | vanilla\r\n"
            "#   auto: follows the in-game WINDOW MODE option (OFF = borderless, ON = windowed)\r\n"
            "display_mode = auto\r\n"
            "# resolution = native | 1920x1080 | 2560x1440 | 3413x1920 | 3840x2160 | 3440x1440\r\n"
            "#   updated automatically when you confirm it in GRAPHIC OPTIONS -> RESOLUTION\r\n"
            "resolution = native\r\n"
            "# vsync = auto | 0 | 1\r\n"
            "vsync = auto\r\n"
            "# ultrawide = 0 | 1\r\n"
            "ultrawide = 0\r\n"
            "\r\n"
            "# Camera QoL options (DX9)\r\n"
            "# mouse_raw_input = 0 | 1\r\n"
            "mouse_raw_input = 1\r\n"
            "# mouse_sensitivity = 1.0\r\n"
            "mouse_sensitivity = 1.0\r\n"
            "# free_camera = 0 | 1\r\n"
            "free_camera = 1\r\n"
            "# free_camera_toggle_key = F1..F12 | 0 | none\r\n"
            "free_camera_toggle_key = F8\r\n");
    const std::string launcher = read_file_bytes(f.out + L"\\launch_qor_x64.bat");
    // The quotes around the whole set argument keep '&' from starting a second command, and "100%"
    // appears as "100%%" so that cmd writes back one sign.
    EXPECT_EQ(launcher, "@echo off\r\nchcp 65001 >nul\r\nset \"QOR_SRW_GAME_DIRECTORY=" + u8(root) +
                            "\\Jogos Ação 100%% & co\"\r\n"
                            "if \"%QOR_SRW_FPS_LIMIT%\"==\"\" set \"QOR_SRW_FPS_LIMIT=60\"\r\n"
                            "start \"\" \"%~dp0qor_x64.exe\"\r\n");

    // The executable: bound .tls section renamed, and it runs on the deployed runtime.
    const std::vector<std::string> sections =
        pe_section_names(read_file_bytes(f.out + L"\\qor_x64.exe"));
    // Both checks are needed: the new name has to be present and the old one must not remain
    // beside it.
    EXPECT_NE(std::find(sections.begin(), sections.end(), ".qortls"), sections.end());
    EXPECT_EQ(std::find(sections.begin(), sections.end(), ".tls"), sections.end());
    ChildOptions game_options;
    // The program runs with the output folder as its working folder, and the event file read below
    // lies under that same folder.
    game_options.working_directory = f.out;
    const ChildResult game = run_child(quoted(f.out + L"\\qor_x64.exe"), game_options);
    ASSERT_TRUE(game.started);
    EXPECT_FALSE(game.timed_out);
    EXPECT_EQ(game.exit_code, 0u) << game.output;

    // Its telemetry: the session from start to its exit with code 0.
    std::vector<std::string> events;
    // Every line must be a JSON document of its own. Category and event are joined as
    // "lifecycle/session-start" to compare the run as one list.
    for (const std::string& line : split_lines(
             read_file_bytes(f.out + L"\\runtime-data\\crash-reports\\latest_events.jsonl"))) {
        EXPECT_TRUE(is_valid_json(line)) << line;
        std::string category, event;
        json_member(line, "category", &category);
        json_member(line, "event", &event);
        events.push_back(category + "/" + event);
        if (event == "session-exit") {
            std::string detail;
            json_member(line, "detail", &detail);
            // The detail member is compared as raw JSON text, so the exit code and the spacing
            // both have to match.
            EXPECT_EQ(detail, "{\"exit_code\":0}");
        }
    }
    // Compares the sequence as a whole: a missing, extra or reordered event fails.
    EXPECT_EQ(events,
              (std::vector<std::string>{
                  "lifecycle/session-start", "lifecycle/portable-runtime", "display/config-loaded",
                  "display/renderer-requested", "display/ui-preset-patches",
                  // display_mode = auto: the override's patches
                  "display/ui-camera-z-patch", "display/dynamic-heap-patch",
                  "display/res-menu-hooks", "camera/hooks-installed", "lifecycle/session-exit"}));
}

// Each case gets a fresh fixture, changes it or the environment, runs the build and expects exit
// code 1. The output must be the first lines_before lines of the full log followed by one error.
// Independently of the error, the installation must be unchanged.
TEST(HeadlessBuild, FailuresEndWithOneErrorLine) {
    const std::vector<std::string> log = full_build_log();
    const std::string pattern = "0123456789";
    // Repeats the unit past the wanted size and then cuts by bytes, so the result can end inside a
    // multi-byte character.
    auto repeated = [](const std::string& unit, size_t bytes) {
        std::string s;
        while (s.size() < bytes) s += unit;
        return s.substr(0, bytes);
    };
    struct Case {
        const char* name;
        // Runs after the fixture is copied and before anything is snapshotted, so its own changes
        // belong to the starting state.
        std::function<void(Fixture&, Environment&)> setup;
        size_t lines_before;  // of the full build log
        // Called after the run, which lets a case read files that the run produced.
        std::function<std::string(const Fixture&)> error;
        // True when _build_temp must remain after the failure; false when the build must refuse
        // before creating any folder.
        bool temp_kept = true;
    };
    const std::string locked_tail =
        " is currently running or locked. Close the game before recompiling.";
    std::vector<Case> cases = {
        {"game executable missing",
         [](Fixture& f, Environment&) { DeleteFileW((f.game + L"\\VORANTH KELDRIX.exe").c_str()); },
         0,
         [](const Fixture&) {
             return std::string("[ERROR] Could not find VORANTH*.exe inside selected folder.");
         }},
        {"translator exits 3 with 1000 bytes: 600 shown",
         [](Fixture&, Environment& e) {
             // The value reads as exit code, then number of output bytes, here 3 and 1000; an
             // optional third part replaces the repeated digits. Of the 1000 bytes only the first
             // 600 reach the log.
             e.push_back({L"STANDIN_SRW_FAIL", L"3:1000"});
         },
         2,
         [&](const Fixture&) {
             return "[ERROR] srw-x64.exe failed (exit 3): " + repeated(pattern, 600);
         }},
        {"translator exit -1 is unsigned; a character cut at 600 bytes becomes U+FFFD",
         [](Fixture&, Environment& e) {
             e.push_back({L"STANDIN_SRW_FAIL", L"4294967295:700:a\u20ac\u20ac"});
         },
         2,
         [&](const Fixture&) {
             // The unit is 1 + 3 + 3 = 7 bytes. 85 units fill 595 bytes and the next 'a' and first
             // euro sign end at 599, so byte 600 is the lone first byte of another euro sign and
             // turns into U+FFFD.
             return "[ERROR] srw-x64.exe failed (exit 4294967295): " +
                    repeated("a\u20ac\u20ac", 599) + "\xEF\xBF\xBD";
         }},
        {"translator writes no assembly: step 2 fails",
         [](Fixture&, Environment& e) {
             // The translator itself succeeds here, so its OK line is still logged and the failure
             // shows up one step later, after four lines.
             e.push_back({L"STANDIN_SRW_SKIP", L"qor-srw-x64.asm"});
         },
         4,
         [](const Fixture&) {
             return std::string("[ERROR] Failed to compact assembly segments.");
         }},
        {"NASM output cut at 800 bytes",
         [](Fixture&, Environment& e) {
             e.push_back({L"STANDIN_NASM_FAIL", L"1:5000"});
         },
         6,
         [&](const Fixture&) { return "[ERROR] NASM failed (exit 1): " + repeated(pattern, 800); }},
        {"lld-link output in full after CR LF",
         [](Fixture&, Environment& e) {
             // Unlike the two tools before it, the linker has its output passed on uncut: all 5000
             // bytes follow, after a line break instead of a space.
             e.push_back({L"STANDIN_LLD_FAIL", L"1:5000"});
         },
         10,
         [&](const Fixture&) {
             return "[ERROR] Portable lld-link failed (exit 1):\r\n" + repeated(pattern, 5000);
         }},
        {"real lld-link failure: undefined symbol, output in full",
         [](Fixture& f, Environment& e) {
             e.push_back({L"STANDIN_SRW_UNRESOLVED", L"1"});
             // Saves what the linker printed, so the expected text is taken from this very run and
             // does not depend on the linker's wording; only the symbol name is checked
             // separately.
             e.push_back({L"STANDIN_CAPTURE_DIR", f.root});
         },
         10,
         [](const Fixture& f) {
             std::string captured = read_file_bytes(f.root + L"\\lld-link.out");
             EXPECT_NE(captured.find("qor_standin_unresolved_symbol"), std::string::npos)
                 << captured;
             return "[ERROR] Portable lld-link failed (exit 1):\r\n" + captured;
         }},
        {"settings file locked by another program",
         [](Fixture& f, Environment&) {
             CreateDirectoryW(f.out.c_str(), nullptr);
             // Only creates the file. The loop below locks it, choosing by the words "locked by
             // another program" and "settings" in the case name, so renaming the case changes what
             // is tested. The short content is checked again after the run.
             write_bytes(f.out + L"\\qor_x64_paths.ini", "mine = 1\n");
         },
         12,
         [](const Fixture&) {
             return std::string("[ERROR] Failed to write qor_x64_paths.ini to output folder.");
         }},
        {"launcher locked by another program",
         [](Fixture& f, Environment&) {
             CreateDirectoryW(f.out.c_str(), nullptr);
             write_bytes(f.out + L"\\launch_qor_x64.bat", "old");
         },
         12,
         [](const Fixture&) {
             return std::string("[ERROR] Failed to write launch_qor_x64.bat to output folder.");
         }},
    };
    // Folders refused before any step: nothing is created anywhere, the game's tree included.
    const std::string same_folder =
        "[ERROR] The output folder is the game folder itself, and the build would overwrite the "
        "game's own "
        "files. Choose an output folder outside the game folder (such as C:\\QOR-x64): a subfolder "
        "of the "
        "game folder builds, but the whole game folder is write-protected, so a game built there "
        "cannot "
        "write into its own folder beyond its saves.";
    const std::string relative_game =
        "[ERROR] The game folder needs a full path (such as C:\\Games\\VORANTH KELDRIX), not a "
        "relative one.";
    const std::string relative_out =
        "[ERROR] The output folder needs a full path (such as C:\\QOR-x64), not a relative one.";
    // The returned lambda copies the line, because it is called long after the parameter is gone.
    auto refusal = [](const std::string& line) { return [line](const Fixture&) { return line; }; };
    auto upper = [](std::wstring path) {
        for (wchar_t& c : path) c = static_cast<wchar_t>(towupper(c));
        return path;
    };
    // All of these are refused with no log line at all, not even the source binary's name. The two
    // drive cases cut the full path: substr(2) drops the "C:" and leaves a path rooted on the
    // current drive, while the first two characters plus "out" give "C:out", which is relative to
    // that drive's current folder.
    const std::vector<Case> refusals = {
        {"output folder is the game folder", [](Fixture& f, Environment&) { f.out = f.game; }, 0,
         refusal(same_folder), false},
        {"output folder is the game folder in other case, with slashes and a trailing one",
         [&](Fixture& f, Environment&) {
             // Differs from the game path in case, in every separator and in length, so comparing
             // the strings alone would not find them equal.
             f.out = upper(f.game) + L"/";
             for (wchar_t& c : f.out) c = c == L'\\' ? L'/' : c;
         },
         0, refusal(same_folder), false},
        {"output folder is the game folder's short name",
         [](Fixture& f, Environment&) {
             // A folder name with blanks and more than eight characters cannot be its own 8.3
             // name, so a distinct short form can exist for it.
             const std::wstring long_name = f.root + L"\\Voranth Keldrix Installation";
             ASSERT_TRUE(MoveFileW(f.game.c_str(), long_name.c_str()));
             f.game = long_name;
             f.out = short_form(long_name);
             // Stops the setup where the volume offers no short names, since the case would only
             // repeat the first one. A fatal assertion leaves just this lambda; the loop goes on
             // and the test is marked as failed.
             ASSERT_NE(f.out, long_name);
         },
         0, refusal(same_folder), false},
        {"output folder is a link to the game folder",
         [](Fixture& f, Environment&) {
             f.out = f.root + L"\\link to game";
             // The link has a name and parent of its own, so the two folders can be recognised as
             // one only by resolving it.
             ASSERT_TRUE(make_folder_link(f.game, f.out));
         },
         0, refusal(same_folder), false},
        {"relative game and output folders",
         [](Fixture& f, Environment&) {
             // With this working folder both names do lead to the fixture's folders, so the
             // refusal comes from the relative form and not from a missing folder. The game folder
             // is reported although both are relative.
             f.cwd = f.root;
             f.game = L"game";
             f.out = L"out";
         },
         0, refusal(relative_game), false},
        {"parent-relative game and output folders",
         [](Fixture& f, Environment&) {
             // From the package folder, "..\game" leads back to the game copy next to it.
             f.cwd = f.package;
             f.game = L"..\\game";
             f.out = L"..\\out";
         },
         0, refusal(relative_game), false},
        {"full game folder, relative output folder",
         [](Fixture& f, Environment&) {
             // With the game folder given in full, the check gets as far as the output folder.
             f.cwd = f.root;
             f.out = L"out";
         },
         0, refusal(relative_out), false},
        {"output folder rooted on the current drive only",
         [](Fixture& f, Environment&) { f.out = f.out.substr(2); }, 0, refusal(relative_out),
         false},
        {"output folder relative to a drive's current folder",
         [](Fixture& f, Environment&) { f.out = f.out.substr(0, 2) + L"out"; }, 0,
         refusal(relative_out), false},
        {"'%' in the output folder and in every temporary folder",
         [](Fixture& f, Environment& e) {
             // TMP and TEMP both point to an existing folder with '%' in its name, so no temporary
             // folder is left to link in. It is created here, before the listing of the root is
             // taken, and so does not count as made by the build.
             f.out = f.root + L"\\pct 100%\\out";
             const std::wstring temp = f.root + L"\\temp 50%";
             CreateDirectoryW(temp.c_str(), nullptr);
             e.push_back({L"TMP", temp});
             e.push_back({L"TEMP", temp});
         },
         0,
         refusal(
             "[ERROR] The output folder contains '%', which the linker cannot write to, and no "
             "temporary "
             "folder without '%' is available to link in. Choose an output folder without '%'."),
         false},
    };
    // Joined to the same table, so refused builds also go through the checks on output, exit code
    // and installation.
    cases.insert(cases.end(), refusals.begin(), refusals.end());
    // Removes one required package file at a time. These cases keep the default temp_kept, so the
    // work folder is expected even though nothing was logged.
    for (const wchar_t* file :
         {L"bin\\lld\\lld-link.exe", L"lib\\qor_x64_runtime.dll", L"lib\\qor_x64_runtime.lib",
          L"lib\\host_stub.obj", L"lib\\qor_x64.res"}) {
        cases.push_back(
            {"package file missing",
             [file](Fixture& f, Environment&) { DeleteFileW((f.package + L"\\" + file).c_str()); },
             0,
             [](const Fixture&) {
                 return std::string(
                     "[ERROR] Portable linker or clean-room runtime files missing. Extract the "
                     "entire ZIP archive first.");
             }});
    }

    const std::wstring base = scratch_dir();
    int n = 0;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter gives each case a folder of its own, so what one case leaves behind cannot
        // affect the next.
        Fixture f = make_fixture(base + L"\\" + std::to_wstring(n++));
        Environment env;
        c.setup(f, env);
        HANDLE held = nullptr;
        const std::string name = c.name;
        if (name.find("locked by another program") != std::string::npos) {
            // Locked only after setup has written the file, since the lock opens an existing one.
            held = open_unshared(f.out + (name.find("settings") != std::string::npos
                                              ? L"\\qor_x64_paths.ini"
                                              : L"\\launch_qor_x64.bat"));
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        // The game's installation: whatever the case, the build leaves it as it was.
        const std::wstring installation = f.cwd.empty() ? f.game : f.root + L"\\game";
        const auto game_before = snapshot_tree(installation);
        // Lists only the names directly under the root, sorted so that two listings compare equal.
        // The entries "." and ".." appear in both and cancel out.
        auto top_level = [&] {
            std::vector<std::wstring> names;
            WIN32_FIND_DATAW e;
            HANDLE find = FindFirstFileW((f.root + L"\\*").c_str(), &e);
            if (find == INVALID_HANDLE_VALUE) return names;
            do names.push_back(e.cFileName);
            while (FindNextFileW(find, &e));
            FindClose(find);
            std::sort(names.begin(), names.end());
            return names;
        };
        const std::vector<std::wstring> root_before = top_level();
        const ChildResult run = run_headless(f.package, f.game, f.out, L"", env, f.cwd);
        // Released before the first fatal check, which could leave the test early, and before the
        // settings file is read below, which the lock would prevent.
        if (held) CloseHandle(held);
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.exit_code, 1u);
        // With lines_before at 10, for example, the log runs through the "[5/6]" line and the
        // error comes next, without that step's OK line.
        EXPECT_EQ(run.output, joined_lines(log, c.lines_before) + c.error(f) + "\n");
        EXPECT_TRUE(snapshot_tree(installation) == game_before) << "the game's folder changed";
        if (c.temp_kept) {
            EXPECT_TRUE(is_dir(f.out + L"\\_build_temp"));
        } else {
            // Compares the root's listing before and after, which catches a folder created under
            // any name, not just the requested output folder.
            EXPECT_TRUE(top_level() == root_before) << "a refused build created its output folder";
        }
        if (name.find("settings") != std::string::npos) {
            // A write that fails must leave the user's settings as they were.
            EXPECT_EQ(read_file_bytes(f.out + L"\\qor_x64_paths.ini"), "mine = 1\n");
        }
    }
}

TEST(HeadlessBuild, RunningGameStopsTheLinkAndKeepsTheOldFiles) {
    const std::wstring base = scratch_dir();
    const std::wstring probe = fe_dir() + L"output_probe.exe";
    // An output folder with '%' links elsewhere first; the check still guards the final files.
    for (int n = 0; n < 4; ++n) {
        // The low bit picks the file in use and the upper half the folder name: 0 and 1 use the
        // plain folder with executable and library, 2 and 3 repeat both with '%'.
        const int dll = n % 2;
        SCOPED_TRACE(dll ? "runtime library loaded" : "executable running");
        SCOPED_TRACE(n < 2 ? "plain output folder" : "output folder with '%'");
        Fixture f = make_fixture(base + L"\\" + std::to_wstring(n), L"package", L"game",
                                 n < 2 ? L"out" : L"out 100%");
        CreateDirectoryW(f.out.c_str(), nullptr);
        const std::wstring exe = f.out + L"\\qor_x64.exe";
        const std::wstring runtime = f.out + L"\\qor_x64_runtime.dll";
        // The probe is copied under the game's file name, so running it keeps exactly the file in
        // use that the build has to replace.
        CopyFileW(probe.c_str(), exe.c_str(), FALSE);
        CopyFileW((f.package + L"\\lib\\qor_x64_runtime.dll").c_str(), runtime.c_str(), FALSE);
        const std::string old_exe = read_file_bytes(exe);
        // The running "game" is the probe started as out\qor_x64.exe, or a process that loaded
        // out\qor_x64_runtime.dll.
        RunningProbe running(dll ? probe : exe, dll ? L"--load " + quoted(runtime) : L"",
                             f.root + L"\\ready");
        ASSERT_TRUE(running.ok());
        const ChildResult run = run_headless(f.package, f.game, f.out);
        EXPECT_EQ(run.exit_code, 1u);
        // The first ten lines end with the announcement of step 5: translation, assembly and
        // binding have succeeded, and the build stops without reporting a linked executable.
        EXPECT_EQ(run.output,
                  joined_lines(full_build_log(), 10) + "[ERROR] " +
                      (dll ? "qor_x64_runtime.dll" : "qor_x64.exe") +
                      " is currently running or locked. Close the game before recompiling.\n");
        // The executable must be byte for byte the earlier one, also in the passes where only the
        // library is in use.
        EXPECT_EQ(read_file_bytes(exe), old_exe);
    }
}

TEST(HeadlessBuild, RebuildsOverAFailedBuildAndAReadyObject) {
    const std::wstring base = scratch_dir();
    Fixture f = make_fixture(base);
    // A failed link keeps _build_temp with the compacted object...
    ChildResult failed =
        run_headless(f.package, f.game, f.out, L"", {{L"STANDIN_LLD_FAIL", L"1:10"}});
    // Fatal, as the rest of the test relies on what this failed build leaves behind.
    ASSERT_EQ(failed.exit_code, 1u);
    // NASM's output, from before symbols are bound in step 4, which is why it can later stand in
    // for steps 1 to 3.
    const std::wstring object = f.out + L"\\_build_temp\\srw-stage\\compact\\qor-srw-x64.obj";
    ASSERT_TRUE(exists(object));
    // Copied out now because the successful rebuild below deletes _build_temp.
    CopyFileW(object.c_str(), (base + L"\\ready.obj").c_str(), FALSE);

    // ...over which a full rebuild overwrites every staged and compacted file.
    write_bytes(f.out + L"\\qor_x64_paths.ini", "# mine\nvsync = 1\n");
    ChildResult rebuilt = run_headless(f.package, f.game, f.out);
    EXPECT_EQ(rebuilt.exit_code, 0u) << rebuilt.output;
    EXPECT_EQ(rebuilt.output, joined_lines(full_build_log(), 13));
    // 7 bytes of "# mine", 10 of "vsync = 1" and 8 of "game_dir" make 25, counting the line feeds.
    // The user's lines come first and keep LF, and the new key follows directly.
    EXPECT_EQ(read_file_bytes(f.out + L"\\qor_x64_paths.ini").substr(0, 25),
              "# mine\nvsync = 1\ngame_dir");

    // A second build over the deployed one, then a ready object in place of steps 1-3.
    EXPECT_EQ(run_headless(f.package, f.game, f.out).exit_code, 0u);
    const std::wstring out2 = base + L"\\out2";
    // Uses a new output folder, so nothing deployed by the earlier builds can make this one pass.
    ChildResult ready = run_headless(f.package, f.game, out2, base + L"\\ready.obj");
    EXPECT_EQ(ready.exit_code, 0u) << ready.output;
    const std::vector<std::string> log = full_build_log();
    // The first line stays, one line replaces the six of steps 1 to 3, and the log continues at
    // index 7 with "[4/6]": 13 - 7 = 6 lines.
    EXPECT_EQ(ready.output, log[0] + "\n[1-3/6] Using local COFF object for link verification.\n" +
                                joined_lines({log.begin() + 7, log.end()}, 6));
    EXPECT_FALSE(exists(out2 + L"\\_build_temp"));
    ChildOptions in_out2;
    in_out2.working_directory = out2;
    // Running the result shows that an executable linked from the ready object works without the
    // other steps.
    EXPECT_EQ(run_child(quoted(out2 + L"\\qor_x64.exe"), in_out2).exit_code, 0u);
}

TEST(HeadlessBuild, UnsafeAndOddInputs) {
    const std::wstring base = scratch_dir();
    Fixture f = make_fixture(base);

    // A line break in the game folder would add lines to the settings file and the launcher.
    ChildResult broken = run_headless(f.package, f.game + L"\nfps_limit=0", f.out);
    EXPECT_EQ(broken.exit_code, 1u);
    EXPECT_EQ(broken.output,
              "[ERROR] The game folder path contains control characters (line breaks or tabs).\n");
    // The path is rejected before any folder is made.
    EXPECT_FALSE(exists(f.out));

    // A game executable found by the fallback scan under a non-ASCII name, and translator output
    // in UTF-8: standard output carries the same UTF-8 bytes.
    MoveFileW((f.game + L"\\VORANTH KELDRIX.exe").c_str(),
              (f.game + L"\\voranth keldrix \u00c9dition.EXE").c_str());
    // The text is 2 + 2 + 1 = 5 bytes long. Eight bytes hold it once, then its first letter, then
    // the first byte of the second letter, which becomes U+FFFD.
    ChildResult odd =
        run_headless(f.package, f.game, f.out, L"", {{L"STANDIN_SRW_FAIL", L"2:8:\u00e7\u00e3o"}});
    EXPECT_EQ(odd.exit_code, 1u);
    // The name is reported with the capitals it has on disk. The literal is split after \x89
    // because the following 'd' would be taken as another hex digit.
    EXPECT_EQ(odd.output,
              "[INFO] Source binary: voranth keldrix \xC3\x89"
              "dition.EXE\n" +
                  full_build_log()[1] +
                  "\n[ERROR] srw-x64.exe failed (exit 2): \xC3\xA7\xC3\xA3o\xC3\xA7\xEF\xBF\xBD\n");
}

// The linker cannot write below a folder whose name holds '%': the build links in a folder of its
// own and moves the executable into place, with the real linker behind the stand-in.
TEST(HeadlessBuild, OutputFolderWithPercentIsLinkedElsewhereAndMovedIntoPlace) {
    const std::wstring base = scratch_dir();
    // The output name has two levels and make_fixture creates neither, so both are made below, the
    // outer one first.
    Fixture f = make_fixture(base, L"package", L"game", L"pct 100%\\out dir");
    const std::wstring tool_log = base + L"\\tools.log";
    CreateDirectoryW((f.root + L"\\pct 100%").c_str(), nullptr);
    CreateDirectoryW(f.out.c_str(), nullptr);
    // Known content in place of an earlier executable, so the comparison at the end can tell
    // whether it was replaced.
    write_bytes(f.out + L"\\qor_x64.exe", "old build");

    const ChildResult run =
        run_headless(f.package, f.game, f.out, L"", {{L"STANDIN_LOG", tool_log}});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 0u) << run.output;
    EXPECT_EQ(run.output, joined_lines(full_build_log(), 13));

    const std::vector<ToolCall> calls = read_tool_log(tool_log);
    ASSERT_EQ(calls.size(), 3u);
    const std::string& link = calls[2].command_line;
    const size_t at = link.find("/OUT:\"");
    ASSERT_NE(at, std::string::npos) << link;
    // 6 is the length of /OUT:" and the path runs up to the next quote.
    const std::string linked = link.substr(at + 6, link.find('"', at + 6) - at - 6);
    EXPECT_EQ(linked.find('%'), std::string::npos) << linked;
    // The file name with its backslash is 12 characters, so this asks whether the path ends in it.
    EXPECT_EQ(linked.rfind("\\qor_x64.exe"), linked.size() - 12) << linked;
    // rfind with position 0 matches only at the start, so a result of 0 would mean the path begins
    // with the output folder.
    EXPECT_NE(linked.rfind(u8(f.out), 0), 0u)
        << "linked straight into the output folder: " << linked;
    // The build's own link folder is gone, and nothing else was left in the output folder.
    EXPECT_FALSE(exists(w(linked.substr(0, linked.size() - 12))));
    EXPECT_FALSE(exists(f.out + L"\\_build_temp"));

    // The moved executable is the new build and runs on the deployed runtime.
    EXPECT_NE(read_file_bytes(f.out + L"\\qor_x64.exe"), "old build");
    ChildOptions in_out;
    in_out.working_directory = f.out;
    const ChildResult game = run_child(quoted(f.out + L"\\qor_x64.exe"), in_out);
    ASSERT_TRUE(game.started);
    EXPECT_EQ(game.exit_code, 0u) << game.output;
}

// A separate subfolder of the installation stays a valid output folder; nothing of the
// installation outside it is created or changed.
TEST(HeadlessBuild, SubfolderOfTheGameFolderIsAValidOutputFolder) {
    const std::wstring base = scratch_dir();
    Fixture f = make_fixture(base);
    // Not created here, so the build has to make it inside the installation.
    f.out = f.game + L"\\QOR-x64";
    // Taken before the run, and so without any entry for the output folder.
    const auto before = snapshot_tree(f.game);

    const ChildResult run = run_headless(f.package, f.game, f.out);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 0u) << run.output;
    EXPECT_EQ(run.output, joined_lines(full_build_log(), 13));
    EXPECT_TRUE(exists(f.out + L"\\qor_x64.exe"));

    auto after = snapshot_tree(f.game);
    for (auto it = after.begin(); it != after.end();) {
        // Keys start with a backslash, so this prefix covers the output folder's own entry and
        // everything below it. erase() returns the next entry, which keeps the loop valid while it
        // removes.
        it = it->first.rfind(L"\\QOR-x64", 0) == 0 ? after.erase(it) : std::next(it);
    }
    EXPECT_TRUE(after == before) << "the build changed the installation outside its output folder";
}
