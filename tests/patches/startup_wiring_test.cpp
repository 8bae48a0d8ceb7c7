// The start-up's patch steps on the real runtime: a fixture game whose record slots hold
// functions with the patterns starts, checks its own code and calls one of its functions.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_process.h"
#include "json_check.h"
#include "temp_dir.h"

namespace {

struct Line {
    std::string category, event, detail;
};

std::vector<Line> session(const TempDir& dir) {
    std::vector<Line> out;
    for (const std::string& text :
         split_lines(dir.read(L"runtime-data\\crash-reports\\latest_events.jsonl"))) {
        EXPECT_TRUE(is_valid_json(text)) << text;
        Line line;
        json_member(text, "category", &line.category);
        json_member(text, "event", &line.event);
        json_member(text, "detail", &line.detail);
        out.push_back(line);
    }
    return out;
}

std::string field(const std::string& detail, const char* name) {
    std::string value;
    EXPECT_TRUE(json_member(detail, name, &value)) << detail << " lacks " << name;
    return value;
}

// Each game checks its own bytes against what it expects of the start-up (ud2 on a mismatch):
// without the override only the image checks and UI presets; with it also the camera Z load,
// the heap sizes and three menu hooks, whose init body then runs behind the game's function.
struct Start {
    const char* name;
    const wchar_t* exe;
    const char* ini;              // settings file, nullptr: none
    const wchar_t* display_mode;  // QOR_SRW_DISPLAY_MODE, empty: unset
    const wchar_t* engine_log;    // QOR_SRW_TRACE_ENGINE_LOG
    bool override_active;
};

TEST(StartupPatches, FixtureGameStartsPatched) {
    const Start starts[] = {
        {"vanilla", L"patched_game.exe", nullptr, L"", L"", false},
        {"vanilla, engine log traced", L"patched_game.exe", nullptr, L"", L"1", false},
        {"borderless from the environment", L"patched_game_override.exe", nullptr, L"borderless",
         L"", true},
        {"windowed from the settings file", L"patched_game_override.exe", "display_mode=windowed\n",
         L"", L"", true},
    };
    for (const Start& s : starts) {
        SCOPED_TRACE(s.name);
        TempDir dir(L"patched-game");
        ASSERT_TRUE(dir.copy_in(s.exe));
        ASSERT_TRUE(dir.copy_in(L"qor_x64_runtime.dll"));
        dir.make_dir(L"GameData");
        if (s.ini != nullptr) {
            ASSERT_TRUE(dir.write(L"qor_x64_paths.ini", s.ini));
        }
        ChildOptions options;
        options.working_directory = dir.path();
        options.timeout_ms = 30000;
        options.environment.push_back({L"QOR_SRW_TRACE_ENGINE_LOG", s.engine_log});
        options.environment.push_back({L"QOR_SRW_DISPLAY_MODE", s.display_mode});
        ChildResult result = run_child(quoted(dir.path() + s.exe), options);
        ASSERT_EQ(result.exit_code, 0u) << "the entry saw its code patched: " << result.output;

        std::vector<std::string> names;
        std::vector<Line> lines = session(dir);
        const Line* presets = nullptr;
        const Line* menu = nullptr;
        const Line* camera_z = nullptr;
        const Line* heap = nullptr;
        for (const Line& l : lines) {
            names.push_back(l.category + "/" + l.event);
            if (l.event == "ui-preset-patches") presets = &l;
            if (l.event == "res-menu-hooks") menu = &l;
            if (l.event == "ui-camera-z-patch") camera_z = &l;
            if (l.event == "dynamic-heap-patch") heap = &l;
        }
        ASSERT_NE(presets, nullptr);
        EXPECT_EQ(presets->category, "display");
        EXPECT_EQ(field(presets->detail, "applied"), "2");
        EXPECT_EQ(field(presets->detail, "f_00a49a70"), "true");
        EXPECT_EQ(field(presets->detail, "f_009c5330"), "false");
        EXPECT_EQ(field(presets->detail, "f_009943e0"), "true");
        if (!s.override_active) {
            for (const char* absent : {"display/res-menu-hooks", "display/ui-camera-z-patch",
                                       "display/dynamic-heap-patch", "display/menu-res-init"}) {
                EXPECT_EQ(std::count(names.begin(), names.end(), absent), 0) << absent;
            }
            continue;
        }
        for (const char* once : {"display/res-menu-hooks", "display/ui-camera-z-patch",
                                 "display/dynamic-heap-patch", "display/menu-res-init"}) {
            EXPECT_EQ(std::count(names.begin(), names.end(), once), 1) << once;
        }
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->category, "display");
        EXPECT_EQ(field(menu->detail, "ok"), "true");
        EXPECT_EQ(field(menu->detail, "h_00996e70"), "true");
        EXPECT_EQ(field(menu->detail, "h_00996fd0"), "true");
        EXPECT_EQ(field(menu->detail, "h_009975b0"), "true");
        EXPECT_EQ(field(menu->detail, "h_00ce6d00"), "false");  // no quad builder in this game
        EXPECT_EQ(field(menu->detail, "h_009a9650"), "false");
        EXPECT_EQ(field(menu->detail, "h_00dd5650"), "false");
        EXPECT_EQ(field(menu->detail, "data_delta_ok"), "false");
        // One load of the five the patch expects.
        ASSERT_NE(camera_z, nullptr);
        EXPECT_EQ(field(camera_z->detail, "patched_loads"), "1");
        EXPECT_EQ(field(camera_z->detail, "ok"), "false");
        ASSERT_NE(heap, nullptr);
        EXPECT_EQ(field(heap->detail, "ok"), "true");
        // The menu hooks go in after the other start-up patches.
        const auto at = [&](const char* name) {
            return std::find(names.begin(), names.end(), name) - names.begin();
        };
        EXPECT_LT(at("display/dynamic-heap-patch"), at("display/res-menu-hooks"));
        EXPECT_LT(at("display/res-menu-hooks"), at("display/menu-res-init"));
    }
}

}  // namespace
