// The camera steps of the start-up on the real runtime: fixture games whose record holds the
// data-delta anchor and four camera functions, with and without a delta to find.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "json_check.h"
#include "temp_dir.h"

namespace {

// Starts small fixture games as child processes and judges the camera start-up by the event log
// they leave behind. Each run gets its own directory with the game, the runtime DLL and, where
// wanted, a settings file, so the log holds that run alone. Once the child has ended, events()
// turns the log into Line records, and the tests filter these by category and event. The game's
// exit code is checked first, because it says whether the game saw its functions hooked or
// untouched as expected.
struct Line {
    std::string category, event, code, detail;
};

// Reads the log in file order. A line that is not valid JSON is reported as a failure, but the
// reading goes on, so the later lines are still checked.
std::vector<Line> events(const TempDir& dir) {
    std::vector<Line> out;
    for (const std::string& text :
         split_lines(dir.read(L"runtime-data\\crash-reports\\latest_events.jsonl"))) {
        EXPECT_TRUE(is_valid_json(text)) << text;
        Line line;
        json_member(text, "category", &line.category);
        json_member(text, "event", &line.event);
        json_member(text, "code", &line.code);
        json_member(text, "detail", &line.detail);
        out.push_back(line);
    }
    return out;
}

struct Game {
    const wchar_t* exe;
    const char* ini;             // nullptr: no settings file
    const wchar_t* sensitivity;  // QOR_SRW_MOUSE_SENSITIVITY, nullptr: unset
    // The number of installed hooks as eight hex digits: 4 gives 0x00000004.
    const char* code;
    const char* detail;
};

TEST(CameraStartupGames, HooksInstalledLine) {
    // The first two runs show the defaults, where 119 is the key code of F8, and that without a
    // delta no hook goes in at all. The third mixes both sources: the environment's 2.5 beats the
    // file's 0.5, while free_camera, set only in the file, comes from there.
    const Game games[] = {
        {L"camera_game.exe", nullptr, nullptr, "0x00000004",
         "{\"ok\":true,\"installed\":4,\"total\":4,\"delta_ok\":true,\"raw_input\":true,"
         "\"free_camera\":true,\"sensitivity\":1.000,\"toggle_vk\":119}"},
        {L"camera_game_no_delta.exe", nullptr, nullptr, "0x00000000",
         "{\"ok\":false,\"installed\":0,\"total\":4,\"delta_ok\":false,\"raw_input\":true,"
         "\"free_camera\":true,\"sensitivity\":1.000,\"toggle_vk\":119}"},
        {L"camera_game.exe", "free_camera = 0\r\nmouse_sensitivity = 0.5\r\n", L"2.5", "0x00000004",
         "{\"ok\":true,\"installed\":4,\"total\":4,\"delta_ok\":true,\"raw_input\":true,"
         "\"free_camera\":false,\"sensitivity\":2.500,\"toggle_vk\":119}"},
    };
    for (const Game& g : games) {
        TempDir dir(L"camera-game");
        ASSERT_TRUE(dir.copy_in(g.exe));
        ASSERT_TRUE(dir.copy_in(L"qor_x64_runtime.dll"));
        dir.make_dir(L"GameData");
        if (g.ini != nullptr) {
            ASSERT_TRUE(dir.write(L"qor_x64_paths.ini", g.ini));
        }
        ChildOptions options;
        options.working_directory = dir.path();
        options.timeout_ms = 30000;
        if (g.sensitivity != nullptr) {
            options.environment.push_back({L"QOR_SRW_MOUSE_SENSITIVITY", g.sensitivity});
        }
        ChildResult result = run_child(quoted(dir.path() + g.exe), options);
        // Also required of the game without a delta: it must start and end normally with no hooks
        // installed.
        ASSERT_EQ(result.exit_code, 0u) << "the entry saw the hooks it expected: " << result.output;

        // Counted because the comparisons in the loop run only for lines that exist; a log without
        // the line would otherwise pass.
        int lines = 0;
        for (const Line& l : events(dir)) {
            if (l.category != "camera" || l.event != "hooks-installed") continue;
            ++lines;
            EXPECT_EQ(l.code, g.code);
            EXPECT_EQ(l.detail, g.detail);
        }
        EXPECT_EQ(lines, 1);
    }
}

// The sandbox GPU mode holds only on a desktop of the sandbox's prefix, so both games start
// there through the d3d9 tests' child; the only difference is the mode's switch. The sandboxed
// game expects its camera functions untouched although its anchor has a store pair, and the
// settings step (display and camera settings) does not run.
TEST(CameraStartupGames, NoHooksInTheSandboxGpuMode) {
    struct Run {
        const char* name;
        const wchar_t* exe;
        const wchar_t* sandbox;  // QOR_SRW_SANDBOX_GPU_MODE
        // Expected for the hooks line and for the display settings line alike, since the sandbox
        // mode skips both steps.
        int hooks_lines;
    };
    const Run runs[] = {
        {"sandbox desktop, mode off", L"camera_game.exe", L"", 1},
        {"sandbox desktop, mode on", L"camera_game_sandbox.exe", L"1", 0},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.name);
        TempDir dir(L"camera-sandbox");
        ASSERT_TRUE(dir.copy_in(r.exe));
        ASSERT_TRUE(dir.copy_in(L"qor_x64_runtime.dll"));
        dir.make_dir(L"GameData");
        ASSERT_TRUE(dir.write(L"qor_x64_paths.ini", "free_camera = 0\r\n"));
        ChildOptions options;
        options.working_directory = dir.path();
        options.timeout_ms = 60000;
        options.environment = {{L"QOR_SRW_SANDBOX_GPU_MODE", r.sandbox},
                               {L"QOR_SRW_SANDBOX_D3D9_DLL", test_bin_dir() + L"fixture_d3d9.dll"},
                               {L"QOR_SRW_MOUSE_SENSITIVITY", L""}};
        // The launcher is the direct child here and starts the game itself, so two results need
        // checking: the launcher's own exit code, and the game's, which the launcher prints as
        // child:exit.
        const ChildResult result = run_child(quoted(test_bin_dir() + L"d3d9_sandbox_child.exe") +
                                                 L" launch " + quoted(dir.path() + r.exe),
                                             options);
        ASSERT_EQ(result.exit_code, 0u) << result.output;
        ASSERT_NE(result.output.find("child:exit:0"), std::string::npos)
            << "the game saw the camera functions it expected: " << result.output;

        int hooks = 0, settings = 0, starts = 0;
        for (const Line& l : events(dir)) {
            if (l.category == "camera" && l.event == "hooks-installed") {
                ++hooks;
                // Free camera is on by default, so false shows that the settings file was read
                // before the hooks were reported.
                EXPECT_NE(l.detail.find("\"free_camera\":false"), std::string::npos) << l.detail;
            }
            if (l.category == "display" && l.event == "config-loaded") ++settings;
            if (l.event == "ui-preset-patches") ++starts;
        }
        // Gives the zero counts their meaning: with the mode on, the start-up patches did run and
        // only the camera and settings steps were left out.
        EXPECT_EQ(starts, 1) << "the start-up patches ran";
        EXPECT_EQ(hooks, r.hooks_lines);
        EXPECT_EQ(settings, r.hooks_lines);
    }
}

}  // namespace
