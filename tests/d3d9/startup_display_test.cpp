// The start-up's display step as a fixture program sees it: the settings file and the
// environment, then the config-loaded and renderer-requested lines and the FPS choice.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "json_check.h"
#include "temp_dir.h"

namespace {

// What one child run leaves behind. events keeps the log's order as "category/event", while config
// and renderer hold the raw detail text and stay empty when the log has no such event.
struct StartupLines {
    DWORD exit_code = 0xFFFFFFFF;
    std::vector<std::string> events;
    std::string config, renderer;
};

// Runs the program in a fresh folder, so that the settings file and the log belong to this run
// alone. The checks are EXPECT because gtest's ASSERT needs a function that returns void; a failed
// copy is recorded and the run still goes on.
StartupLines run_fixture(const std::string& ini,
                         const std::vector<std::pair<std::wstring, std::wstring>>& env,
                         const std::wstring& program = L"entry_returns.exe") {
    TempDir dir(L"d3d9_startup");
    StartupLines out;
    EXPECT_TRUE(dir.copy_in(program));
    EXPECT_TRUE(dir.copy_in(L"qor_x64_runtime.dll"));
    dir.make_dir(L"GameData");
    // An empty text means no file at all rather than an empty one, which the ini_found:false case
    // depends on.
    if (!ini.empty()) {
        EXPECT_TRUE(dir.write(L"qor_x64_paths.ini", ini));
    }
    ChildOptions options;
    options.working_directory = dir.path();
    options.timeout_ms = 30000;
    options.environment = env;
    // Variables the caller did not name are passed as empty, so that values set on the test
    // machine cannot change the result. An empty value counts as not given: the case with
    // everything from the file still gets 144 and borderless.
    for (const wchar_t* name : {L"QOR_SRW_FPS_LIMIT", L"QOR_SRW_DISPLAY_MODE",
                                L"QOR_SRW_RESOLUTION", L"QOR_SRW_SANDBOX_GPU_MODE"}) {
        bool given = false;
        // The left side is a std::wstring, so this compares the text, not the pointers, and it is
        // case-sensitive.
        for (const auto& e : env) given = given || e.first == name;
        if (!given) options.environment.push_back({name, L""});
    }
    out.exit_code = run_child(quoted(dir.path() + program), options).exit_code;
    for (const std::string& line :
         split_lines(dir.read(L"runtime-data\\crash-reports\\latest_events.jsonl"))) {
        // Fresh strings for each line, so that a line without one of the members cannot show the
        // value of the line before.
        std::string category, event, detail;
        json_member(line, "category", &category);
        json_member(line, "event", &event);
        json_member(line, "detail", &detail);
        out.events.push_back(category + "/" + event);
        // Should an event occur twice, the last detail wins here, while events keeps both entries.
        if (event == "config-loaded") out.config = detail;
        if (event == "renderer-requested") out.renderer = detail;
    }
    return out;
}

// The detail texts are compared whole, so member order, spacing and the three decimals of
// fps_limit are part of what is checked.
TEST(StartupDisplay, ConfigLinesFromTheSettingsFileAndTheEnvironment) {
    // Used both with and without the environment's values, so the differences between those two
    // expected lines come from the variables alone.
    const std::string full =
        "renderer=dx12\ndisplay_mode=borderless\nresolution=2560x1440\nvsync=on\nultrawide=1\n"
        "fps_limit=144\n";
    struct Case {
        const char* name;
        std::string ini;
        std::vector<std::pair<std::wstring, std::wstring>> env;
        // The exact JSON expected. vsync is 1 for on, 0 for off and -1 when the file does not name
        // it; a width and height of 0 go with no resolution or with "native".
        std::string config, renderer;
    };
    // For the FPS limit, "  90.5fps" gives 90.500, so leading blanks and trailing letters are
    // tolerated. "-5" and "nan" count as no value: the file's number is used next, then 60. "0" is
    // accepted and beats the file's 144. The 32-character value would read as 70, so the expected
    // 50.000 proves that it was passed over for the file.
    const Case cases[] = {
        {"no settings file",
         "",
         {},
         "{\"ini_found\":false,\"display_mode\":\"vanilla\",\"width\":0,\"height\":0,\"vsync\":-1,"
         "\"ultrawide\":false,\"fps_limit\":60.000,\"override_active\":false}",
         "{\"renderer\":\"dx9\"}"},
        {"everything from the file",
         full,
         {},
         "{\"ini_found\":true,\"display_mode\":\"borderless\",\"width\":2560,\"height\":1440,"
         "\"vsync\":1,\"ultrawide\":true,\"fps_limit\":144.000,\"override_active\":true}",
         "{\"renderer\":\"dx12\"}"},
        {"the environment wins",
         full,
         {{L"QOR_SRW_FPS_LIMIT", L"  90.5fps"},
          {L"QOR_SRW_DISPLAY_MODE", L"vanilla"},
          {L"QOR_SRW_RESOLUTION", L"native"}},
         "{\"ini_found\":true,\"display_mode\":\"vanilla\",\"width\":0,\"height\":0,\"vsync\":1,"
         "\"ultrawide\":true,\"fps_limit\":90.500,\"override_active\":false}",
         "{\"renderer\":\"dx12\"}"},
        {"a negative limit falls back to the file",
         "fps_limit=30\n",
         {{L"QOR_SRW_FPS_LIMIT", L"-5"}},
         "{\"ini_found\":true,\"display_mode\":\"vanilla\",\"width\":0,\"height\":0,\"vsync\":-1,"
         "\"ultrawide\":false,\"fps_limit\":30.000,\"override_active\":false}",
         "{\"renderer\":\"dx9\"}"},
        {"no number, no file value: 60",
         "vsync=off\n",
         {{L"QOR_SRW_FPS_LIMIT", L"nan"}},
         "{\"ini_found\":true,\"display_mode\":\"vanilla\",\"width\":0,\"height\":0,\"vsync\":0,"
         "\"ultrawide\":false,\"fps_limit\":60.000,\"override_active\":false}",
         "{\"renderer\":\"dx9\"}"},
        {"zero is a limit of its own (off)",
         "fps_limit=144\n",
         {{L"QOR_SRW_FPS_LIMIT", L"0"}},
         "{\"ini_found\":true,\"display_mode\":\"vanilla\",\"width\":0,\"height\":0,\"vsync\":-1,"
         "\"ultrawide\":false,\"fps_limit\":0.000,\"override_active\":false}",
         "{\"renderer\":\"dx9\"}"},
        {"a 32-character value is not read",
         "fps_limit=50\n",
         {{L"QOR_SRW_FPS_LIMIT", L"00000000000000000000000000000070"}},
         "{\"ini_found\":true,\"display_mode\":\"vanilla\",\"width\":0,\"height\":0,\"vsync\":-1,"
         "\"ultrawide\":false,\"fps_limit\":50.000,\"override_active\":false}",
         "{\"renderer\":\"dx9\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StartupLines lines = run_fixture(c.ini, c.env);
        EXPECT_EQ(lines.exit_code, 0u);
        // Fatal, because events[2] and events[3] are indexed next. A failure here ends the whole
        // test, so the remaining cases do not run.
        ASSERT_GE(lines.events.size(), 4u);
        // Positions are fixed: a new event logged ahead of these two shifts both and fails the
        // test.
        EXPECT_EQ(lines.events[2], "display/config-loaded");
        EXPECT_EQ(lines.events[3], "display/renderer-requested");
        EXPECT_EQ(lines.config, c.config);
        EXPECT_EQ(lines.renderer, c.renderer);
    }
}

// The start-up hands the display settings' screen size to the kernel bridge: the program
// returns only when GetSystemMetrics tells it 2560 x 1440, which the screen here is not.
TEST(StartupDisplay, TheGuestsScreenSizeIsTheConfiguredTarget) {
    // Only the width is compared, so a 2560 x 1600 screen is skipped too.
    if (GetSystemMetrics(SM_CXSCREEN) == 2560)
        GTEST_SKIP() << "a screen of the target's width shows nothing";
    const StartupLines lines =
        run_fixture("display_mode=borderless\nresolution=2560x1440\n", {}, L"screen_size_2560.exe");
    EXPECT_EQ(lines.exit_code, 0u);
    // Checked apart from the exit code, so a failure tells whether the settings were not taken or
    // the size did not reach the program.
    EXPECT_NE(lines.config.find("\"override_active\":true"), std::string::npos) << lines.config;
}

}  // namespace

namespace {

// The quotes belong to the search text, so only the complete JSON string matches, not a longer
// name that contains it.
std::vector<std::string> create_device_lines(const std::string& output) {
    std::vector<std::string> lines;
    for (std::string line : split_lines(output)) {
        // Output with CRLF line ends can leave a carriage return behind. It is removed from this
        // copy so that callers get the bare JSON text.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find("\"source-d3d9-create-device\"") != std::string::npos) lines.push_back(line);
    }
    return lines;
}

TEST(StartupDisplay, TheVerboseSwitchReachesTheDeviceBridge) {
    TempDir dir(L"d3d9_verbose");
    ASSERT_TRUE(dir.copy_in(L"d3d9_create_device.exe"));
    ASSERT_TRUE(dir.copy_in(L"qor_x64_runtime.dll"));
    dir.make_dir(L"GameData");
    for (const wchar_t* value : {L"1", L"0", L""}) {
        SCOPED_TRACE(testing::Message() << "QOR_SRW_VERBOSE_TRACE=" << value);
        ChildOptions options;
        options.working_directory = dir.path();
        // The sandbox mode is emptied explicitly, so that a value inherited from the test machine
        // cannot change which path the program takes.
        options.environment = {{L"QOR_SRW_VERBOSE_TRACE", value},
                               {L"QOR_SRW_SANDBOX_GPU_MODE", L""}};
        const ChildResult r = run_child(quoted(dir.path() + L"d3d9_create_device.exe"), options);
        EXPECT_EQ(r.exit_code, 0u);
        const std::vector<std::string> lines = create_device_lines(r.output);
        // Only "1" switches the line on; "0" and the empty value must both give none. The
        // std::wstring makes this a comparison of text instead of pointers.
        if (std::wstring(value) == L"1") {
            ASSERT_EQ(lines.size(), 1u) << r.output;
            EXPECT_TRUE(is_valid_json(lines[0])) << lines[0];
            std::string hresult, device, width;
            json_member(lines[0], "hresult", &hresult);
            json_member(lines[0], "source_device", &device);
            json_member(lines[0], "width", &width);
            EXPECT_EQ(width, "64");
            // A handle exactly when the creation succeeded (without a window, platforms differ).
            EXPECT_EQ(hresult == "0x00000000", device != "0x00000000") << lines[0];
        } else {
            EXPECT_TRUE(lines.empty()) << r.output;
        }
    }
}

// The settings file is present and its values are ones other tests see honoured, so the absence of
// both display events cannot be put down to a missing file.
TEST(StartupDisplay, TheSandboxModeReadsNoSettings) {
    TempDir dir(L"d3d9_sandbox_startup");
    ASSERT_TRUE(dir.copy_in(L"d3d9_create_device.exe"));
    ASSERT_TRUE(dir.copy_in(L"qor_x64_runtime.dll"));
    dir.make_dir(L"GameData");
    ASSERT_TRUE(dir.write(L"qor_x64_paths.ini", "display_mode=borderless\nfps_limit=30\n"));
    ChildOptions options;
    options.working_directory = dir.path();
    // This limit covers the launcher together with the program it starts.
    options.timeout_ms = 60000;
    // The fixture library is named by its path in the test binaries' folder, as it is not copied
    // beside the program.
    options.environment = {{L"QOR_SRW_SANDBOX_GPU_MODE", L"1"},
                           {L"QOR_SRW_SANDBOX_D3D9_DLL", test_bin_dir() + L"fixture_d3d9.dll"},
                           {L"QOR_SRW_VERBOSE_TRACE", L"1"}};
    const ChildResult r =
        run_child(quoted(test_bin_dir() + L"d3d9_sandbox_child.exe") + L" launch " +
                      quoted(dir.path() + L"d3d9_create_device.exe"),
                  options);
    // The program's result is taken from the text in the output; the launcher's own exit code is
    // not checked.
    EXPECT_NE(r.output.find("child:exit:0"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"sandbox-d3d9-loaded\""), std::string::npos)
        << "the sandbox library served";
    // Shows that the run got as far as creating a device, so the missing display events are not
    // due to an early end.
    EXPECT_EQ(create_device_lines(r.output).size(), 1u);
    std::vector<std::string> events;
    for (const std::string& line :
         split_lines(dir.read(L"runtime-data\\crash-reports\\latest_events.jsonl"))) {
        std::string category, event;
        json_member(line, "category", &category);
        json_member(line, "event", &event);
        events.push_back(category + "/" + event);
    }
    // Without this, a missing or empty log would pass the loop below with no check made.
    ASSERT_FALSE(events.empty());
    for (const std::string& e : events) {
        EXPECT_NE(e, "display/config-loaded");
        EXPECT_NE(e, "display/renderer-requested");
    }
}

}  // namespace
