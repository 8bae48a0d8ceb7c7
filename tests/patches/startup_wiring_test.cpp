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

TEST(StartupPatches, FixtureGameStartsPatchedWithoutTheOverride) {
    for (const wchar_t* engine_log : {L"", L"1"}) {
        TempDir dir(L"patched-game");
        ASSERT_TRUE(dir.copy_in(L"patched_game.exe"));
        ASSERT_TRUE(dir.copy_in(L"qor_x64_runtime.dll"));
        dir.make_dir(L"GameData");
        ChildOptions options;
        options.working_directory = dir.path();
        options.timeout_ms = 30000;
        options.environment.push_back({L"QOR_SRW_TRACE_ENGINE_LOG", engine_log});
        ChildResult result = run_child(quoted(dir.path() + L"patched_game.exe"), options);
        ASSERT_EQ(result.exit_code, 0u) << "the entry saw its code patched: " << result.output;

        std::vector<Line> lines = session(dir);
        std::vector<std::string> names;
        const Line* presets = nullptr;
        for (const Line& l : lines) {
            names.push_back(l.category + "/" + l.event);
            if (l.event == "ui-preset-patches") presets = &l;
        }
        ASSERT_NE(presets, nullptr);
        EXPECT_EQ(presets->category, "display");
        EXPECT_EQ(field(presets->detail, "applied"), "2");
        EXPECT_EQ(field(presets->detail, "f_00a49a70"), "true");
        EXPECT_EQ(field(presets->detail, "f_009c5330"), "false");
        EXPECT_EQ(field(presets->detail, "f_009943e0"), "true");
        for (const char* absent : {"display/res-menu-hooks", "display/ui-camera-z-patch",
                                   "display/dynamic-heap-patch"}) {
            EXPECT_EQ(std::count(names.begin(), names.end(), absent), 0) << absent;
        }
    }
}

}  // namespace
