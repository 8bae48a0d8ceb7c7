// The real program's headless build of the fixture game with the stand-in tools: the log on
// standard output, the tools' command lines, the output folder, and the built executable run on
// the deployed runtime.

#include <gtest/gtest.h>

#include <functional>

#include "format/launcher_text.h"
#include "format/paths_ini_text.h"
#include "frontend_test_util.h"
#include "json_check.h"

using namespace fe_test;

namespace {

std::wstring short_form(const std::wstring& path) {
    wchar_t buffer[260];
    DWORD n = GetShortPathNameW(path.c_str(), buffer, 260);
    return n >= 1 && n <= 259 ? std::wstring(buffer, n) : path;
}

struct Fixture {
    std::wstring root, package, game, out;
};

// A private copy of the package and the game, so that a case may change them.
Fixture make_fixture(const std::wstring& root, const std::wstring& package_name = L"package",
                     const std::wstring& game_name = L"game", const std::wstring& out_name = L"out") {
    Fixture f{root, root + L"\\" + package_name, root + L"\\" + game_name, root + L"\\" + out_name};
    CreateDirectoryW(root.c_str(), nullptr);
    copy_tree(fixture_package(), f.package);
    copy_tree(fixture_game(), f.game);
    return f;
}

// Holds a file the way a running game does, until destroyed.
class RunningProbe {
public:
    RunningProbe(const std::wstring& exe, const std::wstring& extra, const std::wstring& ready) {
        std::wstring cmd = quoted(exe) + L" " + extra + L" --ready " + quoted(ready) + L" --sleep 100000";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        ok_ = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                             nullptr, &si, &info_);
        for (int i = 0; ok_ && i < 500 && !exists(ready); ++i) Sleep(20);
        ok_ = ok_ && exists(ready);
    }
    ~RunningProbe() {
        if (info_.hProcess) {
            TerminateProcess(info_.hProcess, 0);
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

HANDLE open_unshared(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

TEST(HeadlessBuild, BuildsDeploysAndRunsTheFixtureGame) {
    // Kept after the run for inspection: tests\bin\frontend\e2e.
    const std::wstring root = fe_dir() + L"e2e";
    remove_tree(root);
    CreateDirectoryW(root.c_str(), nullptr);
    const Fixture f = make_fixture(root, L"pacote ü", L"Jogos Ação 100% & co", L"saída Ω");
    const std::wstring tool_log = root + L"\\tools.log";

    const ChildResult run = run_headless(f.package, f.game, f.out, L"", {{L"STANDIN_LOG", tool_log}});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 0u) << run.output;
    EXPECT_EQ(run.output, joined_lines(full_build_log(), 13));

    // The three tools, their command lines and their working folders.
    const std::string app = u8(f.package);
    const std::string out = u8(f.out);
    const std::vector<ToolCall> calls = read_tool_log(tool_log);
    ASSERT_EQ(calls.size(), 3u) << read_file_bytes(tool_log);
    EXPECT_EQ(calls[0].tool, "srw-x64");
    EXPECT_EQ(calls[0].folder, out + "\\_build_temp\\srw-stage");
    EXPECT_EQ(calls[0].command_line, "\"" + app + "\\bin\\srw\\srw-x64.exe\" source.exe qor-srw-x64.asm");
    EXPECT_EQ(calls[1].tool, "nasm");
    EXPECT_EQ(calls[1].folder, out + "\\_build_temp\\srw-stage\\compact");
    EXPECT_EQ(calls[1].command_line,
              "\"" + app + "\\bin\\nasm\\nasm.exe\" -O1 -f win64 -I ./ -I \"" +
                  u8(short_form(f.package + L"\\bin\\srw\\x64-support")) +
                  "/\" qor-srw-x64.asm -o qor-srw-x64.obj");
    EXPECT_EQ(calls[2].tool, "lld-link");
    EXPECT_EQ(calls[2].folder, out + "\\_build_temp");
    EXPECT_EQ(calls[2].command_line,
              "\"" + app + "\\bin\\lld\\lld-link.exe\" /NOLOGO /MACHINE:X64 /SUBSYSTEM:WINDOWS "
              "/ENTRY:qor_x64_exe_entry /BASE:0x400000 /FIXED /DYNAMICBASE:NO /HIGHENTROPYVA:NO "
              "/LARGEADDRESSAWARE /OUT:\"" + out + "\\qor_x64.exe\" \"" + out +
              "\\_build_temp\\qor-srw-x64-bound.obj\" \"" + app + "\\lib\\host_stub.obj\" \"" + app +
              "\\lib\\qor_x64.res\" \"" + app + "\\lib\\qor_x64_runtime.lib\"");

    // The output folder.
    EXPECT_FALSE(exists(f.out + L"\\_build_temp"));
    EXPECT_EQ(read_file_bytes(f.out + L"\\qor_x64_runtime.dll"),
              read_file_bytes(f.package + L"\\lib\\qor_x64_runtime.dll"));
    EXPECT_EQ(read_file_bytes(f.out + L"\\shader.dat"), read_file_bytes(f.game + L"\\GameData\\shader.dat"));
    EXPECT_EQ(read_file_bytes(f.out + L"\\shader2.dat"), read_file_bytes(f.game + L"\\shader2.dat"));
    EXPECT_EQ(read_file_bytes(f.out + L"\\qor_x64_paths.ini"),
              qor::frontend::new_paths_ini_text(u8(f.game), "60"));
    const std::string launcher = read_file_bytes(f.out + L"\\launch_qor_x64.bat");
    EXPECT_EQ(launcher, "@echo off\r\nchcp 65001 >nul\r\nset \"QOR_SRW_GAME_DIRECTORY=" + u8(root) +
                            "\\Jogos Ação 100%% & co\"\r\n"
                            "if \"%QOR_SRW_FPS_LIMIT%\"==\"\" set \"QOR_SRW_FPS_LIMIT=60\"\r\n"
                            "start \"\" \"%~dp0qor_x64.exe\"\r\n");

    // The executable: bound .tls section renamed, and it runs on the deployed runtime.
    const std::vector<std::string> sections = pe_section_names(read_file_bytes(f.out + L"\\qor_x64.exe"));
    EXPECT_NE(std::find(sections.begin(), sections.end(), ".qortls"), sections.end());
    EXPECT_EQ(std::find(sections.begin(), sections.end(), ".tls"), sections.end());
    ChildOptions game_options;
    game_options.working_directory = f.out;
    const ChildResult game = run_child(quoted(f.out + L"\\qor_x64.exe"), game_options);
    ASSERT_TRUE(game.started);
    EXPECT_FALSE(game.timed_out);
    EXPECT_EQ(game.exit_code, 0u) << game.output;

    // Its telemetry: the session from start to its exit with code 0.
    std::vector<std::string> events;
    for (const std::string& line :
         split_lines(read_file_bytes(f.out + L"\\runtime-data\\crash-reports\\latest_events.jsonl"))) {
        EXPECT_TRUE(is_valid_json(line)) << line;
        std::string category, event;
        json_member(line, "category", &category);
        json_member(line, "event", &event);
        events.push_back(category + "/" + event);
        if (event == "session-exit") {
            std::string detail;
            json_member(line, "detail", &detail);
            EXPECT_EQ(detail, "{\"exit_code\":0}");
        }
    }
    EXPECT_EQ(events, (std::vector<std::string>{"lifecycle/session-start", "lifecycle/portable-runtime",
                                                "display/ui-preset-patches",
                                                "lifecycle/session-exit"}));
}

TEST(HeadlessBuild, FailuresEndWithOneErrorLine) {
    const std::vector<std::string> log = full_build_log();
    const std::string pattern = "0123456789";
    auto repeated = [](const std::string& unit, size_t bytes) {
        std::string s;
        while (s.size() < bytes) s += unit;
        return s.substr(0, bytes);
    };
    struct Case {
        const char* name;
        std::function<void(Fixture&, Environment&)> setup;
        size_t lines_before;  // of the full build log
        std::function<std::string(const Fixture&)> error;
        bool temp_kept = true;
    };
    const std::string locked_tail = " is currently running or locked. Close the game before recompiling.";
    std::vector<Case> cases = {
        {"game executable missing",
         [](Fixture& f, Environment&) { DeleteFileW((f.game + L"\\VORANTH KELDRIX.exe").c_str()); }, 0,
         [](const Fixture&) { return std::string("[ERROR] Could not find VORANTH*.exe inside selected folder."); }},
        {"translator exits 3 with 1000 bytes: 600 shown",
         [](Fixture&, Environment& e) { e.push_back({L"STANDIN_SRW_FAIL", L"3:1000"}); }, 2,
         [&](const Fixture&) { return "[ERROR] srw-x64.exe failed (exit 3): " + repeated(pattern, 600); }},
        {"translator exit -1 is unsigned; a character cut at 600 bytes becomes U+FFFD",
         [](Fixture&, Environment& e) { e.push_back({L"STANDIN_SRW_FAIL", L"4294967295:700:a\u20ac\u20ac"}); }, 2,
         [&](const Fixture&) {
             return "[ERROR] srw-x64.exe failed (exit 4294967295): " + repeated("a\u20ac\u20ac", 599) +
                    "\xEF\xBF\xBD";
         }},
        {"translator writes no assembly: step 2 fails",
         [](Fixture&, Environment& e) { e.push_back({L"STANDIN_SRW_SKIP", L"qor-srw-x64.asm"}); }, 4,
         [](const Fixture&) { return std::string("[ERROR] Failed to compact assembly segments."); }},
        {"NASM output cut at 800 bytes",
         [](Fixture&, Environment& e) { e.push_back({L"STANDIN_NASM_FAIL", L"1:5000"}); }, 6,
         [&](const Fixture&) { return "[ERROR] NASM failed (exit 1): " + repeated(pattern, 800); }},
        {"lld-link output in full after CR LF",
         [](Fixture&, Environment& e) { e.push_back({L"STANDIN_LLD_FAIL", L"1:5000"}); }, 10,
         [&](const Fixture&) { return "[ERROR] Portable lld-link failed (exit 1):\r\n" + repeated(pattern, 5000); }},
        {"real lld-link failure: undefined symbol, output in full",
         [](Fixture& f, Environment& e) {
             e.push_back({L"STANDIN_SRW_UNRESOLVED", L"1"});
             e.push_back({L"STANDIN_CAPTURE_DIR", f.root});
         },
         10,
         [](const Fixture& f) {
             std::string captured = read_file_bytes(f.root + L"\\lld-link.out");
             EXPECT_NE(captured.find("qor_standin_unresolved_symbol"), std::string::npos) << captured;
             return "[ERROR] Portable lld-link failed (exit 1):\r\n" + captured;
         }},
        {"settings file locked by another program",
         [](Fixture& f, Environment&) {
             CreateDirectoryW(f.out.c_str(), nullptr);
             write_bytes(f.out + L"\\qor_x64_paths.ini", "mine = 1\n");
         },
         12, [](const Fixture&) { return std::string("[ERROR] Failed to write qor_x64_paths.ini to output folder."); }},
        {"launcher locked by another program",
         [](Fixture& f, Environment&) {
             CreateDirectoryW(f.out.c_str(), nullptr);
             write_bytes(f.out + L"\\launch_qor_x64.bat", "old");
         },
         12, [](const Fixture&) { return std::string("[ERROR] Failed to write launch_qor_x64.bat to output folder."); }},
    };
    for (const wchar_t* file : {L"bin\\lld\\lld-link.exe", L"lib\\qor_x64_runtime.dll", L"lib\\qor_x64_runtime.lib",
                                L"lib\\host_stub.obj", L"lib\\qor_x64.res"}) {
        cases.push_back({"package file missing",
                         [file](Fixture& f, Environment&) { DeleteFileW((f.package + L"\\" + file).c_str()); }, 0,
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
        Fixture f = make_fixture(base + L"\\" + std::to_wstring(n++));
        Environment env;
        c.setup(f, env);
        HANDLE held = nullptr;
        const std::string name = c.name;
        if (name.find("locked by another program") != std::string::npos) {
            held = open_unshared(f.out + (name.find("settings") != std::string::npos ? L"\\qor_x64_paths.ini"
                                                                                     : L"\\launch_qor_x64.bat"));
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        const ChildResult run = run_headless(f.package, f.game, f.out, L"", env);
        if (held) CloseHandle(held);
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.exit_code, 1u);
        EXPECT_EQ(run.output, joined_lines(log, c.lines_before) + c.error(f) + "\n");
        EXPECT_TRUE(is_dir(f.out + L"\\_build_temp"));
        if (name.find("settings") != std::string::npos) {
            EXPECT_EQ(read_file_bytes(f.out + L"\\qor_x64_paths.ini"), "mine = 1\n");
        }
    }
}

TEST(HeadlessBuild, RunningGameStopsTheLinkAndKeepsTheOldFiles) {
    const std::wstring base = scratch_dir();
    const std::wstring probe = fe_dir() + L"output_probe.exe";
    for (int dll = 0; dll < 2; ++dll) {
        SCOPED_TRACE(dll ? "runtime library loaded" : "executable running");
        Fixture f = make_fixture(base + L"\\" + std::to_wstring(dll));
        CreateDirectoryW(f.out.c_str(), nullptr);
        const std::wstring exe = f.out + L"\\qor_x64.exe";
        const std::wstring runtime = f.out + L"\\qor_x64_runtime.dll";
        CopyFileW(probe.c_str(), exe.c_str(), FALSE);
        CopyFileW((f.package + L"\\lib\\qor_x64_runtime.dll").c_str(), runtime.c_str(), FALSE);
        const std::string old_exe = read_file_bytes(exe);
        // The running "game" is the probe started as out\qor_x64.exe, or a process that loaded
        // out\qor_x64_runtime.dll.
        RunningProbe running(dll ? probe : exe, dll ? L"--load " + quoted(runtime) : L"", f.root + L"\\ready");
        ASSERT_TRUE(running.ok());
        const ChildResult run = run_headless(f.package, f.game, f.out);
        EXPECT_EQ(run.exit_code, 1u);
        EXPECT_EQ(run.output, joined_lines(full_build_log(), 10) + "[ERROR] " +
                                  (dll ? "qor_x64_runtime.dll" : "qor_x64.exe") +
                                  " is currently running or locked. Close the game before recompiling.\n");
        EXPECT_EQ(read_file_bytes(exe), old_exe);
    }
}

TEST(HeadlessBuild, RebuildsOverAFailedBuildAndAReadyObject) {
    const std::wstring base = scratch_dir();
    Fixture f = make_fixture(base);
    // A failed link keeps _build_temp with the compacted object...
    ChildResult failed = run_headless(f.package, f.game, f.out, L"", {{L"STANDIN_LLD_FAIL", L"1:10"}});
    ASSERT_EQ(failed.exit_code, 1u);
    const std::wstring object = f.out + L"\\_build_temp\\srw-stage\\compact\\qor-srw-x64.obj";
    ASSERT_TRUE(exists(object));
    CopyFileW(object.c_str(), (base + L"\\ready.obj").c_str(), FALSE);

    // ...over which a full rebuild overwrites every staged and compacted file.
    write_bytes(f.out + L"\\qor_x64_paths.ini", "# mine\nvsync = 1\n");
    ChildResult rebuilt = run_headless(f.package, f.game, f.out);
    EXPECT_EQ(rebuilt.exit_code, 0u) << rebuilt.output;
    EXPECT_EQ(rebuilt.output, joined_lines(full_build_log(), 13));
    EXPECT_EQ(read_file_bytes(f.out + L"\\qor_x64_paths.ini").substr(0, 25), "# mine\nvsync = 1\ngame_dir");

    // A second build over the deployed one, then a ready object in place of steps 1-3.
    EXPECT_EQ(run_headless(f.package, f.game, f.out).exit_code, 0u);
    const std::wstring out2 = base + L"\\out2";
    ChildResult ready = run_headless(f.package, f.game, out2, base + L"\\ready.obj");
    EXPECT_EQ(ready.exit_code, 0u) << ready.output;
    const std::vector<std::string> log = full_build_log();
    EXPECT_EQ(ready.output, log[0] + "\n[1-3/6] Using local COFF object for link verification.\n" +
                                joined_lines({log.begin() + 7, log.end()}, 6));
    EXPECT_FALSE(exists(out2 + L"\\_build_temp"));
    ChildOptions in_out2;
    in_out2.working_directory = out2;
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
    EXPECT_FALSE(exists(f.out));

    // A game executable found by the fallback scan under a non-ASCII name, and translator output
    // in UTF-8: standard output carries the same UTF-8 bytes.
    MoveFileW((f.game + L"\\VORANTH KELDRIX.exe").c_str(), (f.game + L"\\voranth keldrix \u00c9dition.EXE").c_str());
    ChildResult odd = run_headless(f.package, f.game, f.out, L"",
                                   {{L"STANDIN_SRW_FAIL", L"2:8:\u00e7\u00e3o"}});
    EXPECT_EQ(odd.exit_code, 1u);
    EXPECT_EQ(odd.output, "[INFO] Source binary: voranth keldrix \xC3\x89" "dition.EXE\n" + full_build_log()[1] +
                              "\n[ERROR] srw-x64.exe failed (exit 2): \xC3\xA7\xC3\xA3o\xC3\xA7\xEF\xBF\xBD\n");
}
