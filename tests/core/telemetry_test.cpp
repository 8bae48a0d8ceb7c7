// Session telemetry as the runtime writes it: files, lines, exits and traps, seen from outside
// the process that wrote them.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "json_check.h"
#include "temp_dir.h"

namespace {

// Relative to the test's folder and without a closing backslash, so it can also name a plain file,
// as the test with the uncreatable folder does.
const std::wstring kCrash = L"runtime-data\\crash-reports";

struct Line {
    std::string text, category, event, code, detail;
};

// Every line of a telemetry file, each checked to be one whole JSON object.
std::vector<Line> read_lines(const std::string& bytes) {
    std::vector<Line> lines;
    EXPECT_TRUE(bytes.empty() || bytes.back() == '\n') << "a file ends with a whole line";
    for (const std::string& text : split_lines(bytes)) {
        std::string error;
        EXPECT_TRUE(is_valid_json(text, &error)) << text << ": " << error;
        // A member the line lacks is expected to leave its field empty; a line without detail
        // therefore has an empty detail here.
        Line line{text, "", "", "", ""};
        json_member(text, "category", &line.category);
        json_member(text, "event", &line.event);
        json_member(text, "code", &line.code);
        json_member(text, "detail", &line.detail);
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::wstring> session_files(const TempDir& dir) {
    std::vector<std::wstring> names = dir.list(kCrash, L"session_*.jsonl");
    std::sort(names.begin(), names.end());
    return names;
}

// A folder holding a fixture program, the runtime and the game data beside them.
void stage_program(const TempDir& dir, const wchar_t* program) {
    ASSERT_TRUE(dir.copy_in(program));
    ASSERT_TRUE(dir.copy_in(L"qor_x64_runtime.dll"));
    dir.make_dir(L"GameData");
}

ChildResult run_in(const TempDir& dir, const std::wstring& program,
                   const std::wstring& args = L"") {
    ChildOptions options;
    options.working_directory = dir.path();
    options.timeout_ms = 30000;
    // Folder and program name are joined with nothing between them, so path() has to end with a
    // backslash.
    return run_child(quoted(dir.path() + program) + (args.empty() ? L"" : L" " + args), options);
}

std::vector<std::string> events(const std::vector<Line>& lines) {
    std::vector<std::string> out;
    for (const Line& line : lines) out.push_back(line.category + "/" + line.event);
    return out;
}

// Two runs in one folder show what is kept per process and what is replaced: each run has its own
// session file, while latest_events.jsonl is compared with the second run's file alone.
TEST(Telemetry, GuestThatReturnsLogsItsSession) {
    TempDir dir(L"session");
    stage_program(dir, L"entry_returns.exe");
    ChildResult first = run_in(dir, L"entry_returns.exe");
    ChildResult second = run_in(dir, L"entry_returns.exe");
    ASSERT_EQ(first.exit_code, 0u);
    ASSERT_EQ(second.exit_code, 0u);

    std::vector<std::wstring> sessions = session_files(dir);
    ASSERT_EQ(sessions.size(), 2u) << "one file per process, even within one second";
    for (const std::wstring& name : sessions) {
        // The fixed positions follow from a name such as session_20260304_050607_pid4242.jsonl: 8
        // characters of prefix, then 15 of date and time, so _pid begins at 23.
        EXPECT_EQ(name.substr(0, 8), L"session_");
        EXPECT_EQ(name.substr(23, 4), L"_pid");
        EXPECT_EQ(name.substr(name.size() - 6), L".jsonl");
        std::vector<Line> lines = read_lines(dir.read(kCrash + L"\\" + name));
        // The list is exact and ordered, so a new start-up event in the runtime needs an entry
        // here. ASSERT also guards the fixed indexes 1 and 6 used below.
        ASSERT_EQ(events(lines),
                  (std::vector<std::string>{"lifecycle/session-start", "lifecycle/portable-runtime",
                                            "display/config-loaded", "display/renderer-requested",
                                            "display/ui-preset-patches", "camera/hooks-installed",
                                            "lifecycle/session-exit"}));
        EXPECT_EQ(lines[1].detail, "{\"profile\":819,\"diagnostics_schema\":1}");
        EXPECT_EQ(lines[6].code, "0x00000000");
        EXPECT_EQ(lines[6].detail, "{\"exit_code\":0}");
        std::string exe;
        ASSERT_TRUE(json_member(lines[0].detail, "exe", &exe));
        EXPECT_NE(exe.find("entry_returns.exe"), std::string::npos);
        std::string ready;
        ASSERT_TRUE(json_member(lines[0].detail, "dumper_ready", &ready));
        for (const char* key : {"screen_w", "screen_h", "system_dpi"}) {
            std::string value;
            EXPECT_TRUE(json_member(lines[0].detail, key, &value)) << key;
        }
    }
    // latest_events.jsonl holds the second session only.
    const std::wstring second_name_end = L"_pid" + std::to_wstring(second.pid) + L".jsonl";
    std::wstring second_file;
    for (const std::wstring& name : sessions) {
        if (name.size() > second_name_end.size() &&
            name.substr(name.size() - second_name_end.size()) == second_name_end) {
            second_file = name;
        }
    }
    ASSERT_FALSE(second_file.empty());
    EXPECT_EQ(dir.read(kCrash + L"\\latest_events.jsonl"), dir.read(kCrash + L"\\" + second_file));
    EXPECT_EQ(dir.list(L"", L"Bug-Reports").size(), 1u) << "telemetry start-up makes Bug-Reports";
}

// A plain file stands where the crash-reports folder belongs, so the folder cannot be created. The
// program must still end with 0, and the file must keep its contents.
TEST(Telemetry, UncreatableFolderLeavesTelemetryOffAndTheGameRuns) {
    TempDir dir(L"no-telemetry");
    stage_program(dir, L"entry_returns.exe");
    ASSERT_TRUE(dir.make_dir(L"runtime-data"));
    ASSERT_TRUE(dir.write(kCrash, "not a folder"));
    ChildResult result = run_in(dir, L"entry_returns.exe");
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(dir.read(kCrash), "not a folder");
}

// Both programs end with 205 before the runtime makes any folder, so the absence of runtime-data
// itself is checked, not just of the session files.
TEST(Telemetry, ExitsBeforeTelemetryWriteNothing) {
    TempDir dir(L"early-exit");
    ASSERT_TRUE(dir.copy_in(L"null_record.exe"));
    ASSERT_TRUE(dir.copy_in(L"no_entry.exe"));
    ASSERT_TRUE(dir.copy_in(L"qor_x64_runtime.dll"));
    EXPECT_EQ(run_in(dir, L"null_record.exe").exit_code, 205u);
    EXPECT_EQ(run_in(dir, L"no_entry.exe").exit_code, 205u);
    EXPECT_TRUE(dir.list(L"", L"runtime-data").empty());
}

TEST(Telemetry, MissingSymbolFromGuestCodeWritesOneLineAndExits200) {
    TempDir dir(L"missing");
    stage_program(dir, L"entry_missing_trap.exe");
    ChildResult result = run_in(dir, L"entry_missing_trap.exe");
    EXPECT_EQ(result.exit_code, 200u);
    std::vector<Line> lines = read_lines(dir.read(kCrash + L"\\latest_events.jsonl"));
    ASSERT_EQ(events(lines),
              (std::vector<std::string>{"lifecycle/session-start", "lifecycle/portable-runtime",
                                        "display/config-loaded", "display/renderer-requested",
                                        "display/ui-preset-patches", "camera/hooks-installed",
                                        "crash/unimplemented-runtime-symbol"}))
        << "no session-exit line after a trap";
    // Index 6 is the place session-exit has in a normal run. The code 0x000000c8 is 200, the same
    // number as the process's exit code.
    const Line& crash = lines[6];
    EXPECT_EQ(crash.code, "0x000000c8");
    std::string symbol, guest_return, guest_stack;
    ASSERT_TRUE(json_member(crash.detail, "symbol", &symbol));
    ASSERT_TRUE(json_member(crash.detail, "guest_return", &guest_return));
    ASSERT_TRUE(json_member(crash.detail, "guest_stack", &guest_stack));
    EXPECT_EQ(symbol, "FatalAppExitA");
    // Ten characters are 0x and eight hex digits. stoul with base 16 accepts that prefix.
    ASSERT_EQ(guest_return.size(), 10u);
    const unsigned long ret = std::stoul(guest_return, nullptr, 16);
    EXPECT_GE(ret, 0x401000u) << "inside the executable";
    EXPECT_LT(ret, 0x500000u);
    ASSERT_EQ(guest_stack.size(), 10u);
    // The entry's ESP is 4 KiB below the top of a 64 KiB-aligned 1 MiB stack; three words pushed.
    EXPECT_EQ(std::stoul(guest_stack, nullptr, 16) & 0xFFFF, 0xF000u - 12);
}

// A null detail skips only the exact comparison of the detail. The number of lines, the event and
// the code are checked for each case.
struct TrapCase {
    const wchar_t* mode;
    DWORD exit_code;
    const char* event;
    const char* detail;  // exact, or nullptr when no line is expected
};

TEST(Telemetry, TrapsAndCallbacks) {
    const TrapCase cases[] = {
        {L"two-traps", 200, "crash/unimplemented-runtime-symbol", nullptr},
        {L"index-42", 200, "crash/unimplemented-runtime-symbol",
         "{\"symbol\":\"invalid-diagnostic-index\",\"guest_return\":\"0x11111111\","
         "\"guest_stack\":\"0x22222222\"}"},
        {L"fatal-with-callback", 200, "crash/unimplemented-runtime-method",
         "{\"symbol\":\"IDirect3DDevice9::CreateTexture(shared-handle)\",\"guest_return\":"
         "\"0x00401234\",\"guest_stack\":\"0x1000fef8\"}"},
        {L"fatal-null-text", 200, "crash/unimplemented-runtime-method",
         "{\"symbol\":\"unknown\",\"guest_return\":\"0x00000000\",\"guest_stack\":\"0x00000000\"}"},
    };
    for (const TrapCase& c : cases) {
        TempDir dir(L"trap");
        ASSERT_TRUE(dir.copy_in(L"telemetry_child.exe"));
        ChildResult result = run_in(dir, L"telemetry_child.exe", c.mode);
        EXPECT_EQ(result.exit_code, c.exit_code) << std::hex << result.exit_code;
        std::vector<Line> lines = read_lines(dir.read(kCrash + L"\\latest_events.jsonl"));
        // For two-traps this is the main check: both threads enter a trap, yet one report may
        // follow session-start. The same count shows that no session-exit line is written after a
        // trap.
        ASSERT_EQ(lines.size(), 2u) << "session-start and exactly one report";
        EXPECT_EQ(lines[1].category + "/" + lines[1].event, c.event);
        EXPECT_EQ(lines[1].code, "0x000000c8");
        if (c.detail != nullptr) {
            EXPECT_EQ(lines[1].detail, c.detail);
        }
        if (std::wstring(c.mode) == L"two-traps") {
            std::string symbol;
            json_member(lines[1].detail, "symbol", &symbol);
            // Which thread gets to report first is up to the scheduler, so either symbol is right.
            EXPECT_TRUE(symbol == "FatalAppExitA" || symbol == "GetCursorPos") << symbol;
        }
    }
}

TEST(Telemetry, FatalTrapWithoutCallbackRaisesTheNonContinuableException) {
    TempDir dir(L"fatal");
    ASSERT_TRUE(dir.copy_in(L"telemetry_child.exe"));
    ChildResult result = run_in(dir, L"telemetry_child.exe", L"fatal-no-callback");
    // 213 is the exit that follows the raise: seeing it means nothing was raised.
    EXPECT_EQ(result.exit_code, 0xC00000BBu) << std::hex << result.exit_code;
}

TEST(Telemetry, WritersKeepLinesWholeAndTheCallersLastError) {
    TempDir dir(L"writers");
    ASSERT_TRUE(dir.copy_in(L"telemetry_child.exe"));
    ASSERT_EQ(run_in(dir, L"telemetry_child.exe", L"lines").exit_code, 0u)
        << "the emitter changed the caller's last error";
    std::vector<Line> lines = read_lines(dir.read(kCrash + L"\\latest_events.jsonl"));
    // In the expected name the quote and the backslash are plain again, as json_member hands them
    // back, while the line feed and the two bytes above ASCII remain as escape text. An exact
    // match therefore checks the writer's escapes through that reader.
    ASSERT_EQ(events(lines),
              (std::vector<std::string>{"lifecycle/session-start", "test/plain",
                                        "t\"e\\s\\nt/caf\\u00c3\\u00a9", "test/empty-detail",
                                        "lifecycle/session-exit"}))
        << "one session-exit line although it was asked for twice";
    EXPECT_EQ(lines[4].detail, "{\"exit_code\":7}");
    EXPECT_TRUE(lines[3].text.ends_with(",\"code\":\"0x00000003\"}")) << lines[3].text;

    TempDir many(L"many");
    ASSERT_TRUE(many.copy_in(L"telemetry_child.exe"));
    ASSERT_EQ(run_in(many, L"telemetry_child.exe", L"writers").exit_code, 0u);
    std::vector<Line> written = read_lines(many.read(kCrash + L"\\latest_events.jsonl"));
    // One session-start and 4 threads with 500 lines each make 2001. This child never asks for a
    // session exit, so no closing line is counted.
    ASSERT_EQ(written.size(), 1u + 4 * 500);
    // The loop starts at 1 to leave out session-start. With the total already fixed at 2001, 2000
    // different details mean that none was lost and none written twice.
    std::set<std::string> seen;
    for (size_t i = 1; i < written.size(); ++i) seen.insert(written[i].detail);
    EXPECT_EQ(seen.size(), 4u * 500) << "every line once";
    // Both files get the same lines in the same order even with four threads writing at once.
    EXPECT_EQ(many.read(kCrash + L"\\latest_events.jsonl"),
              many.read(kCrash + L"\\" + session_files(many).front()));
}

TEST(Telemetry, CrashPathWritesWhileAnotherThreadHoldsTheLock) {
    TempDir dir(L"locked");
    ASSERT_TRUE(dir.copy_in(L"telemetry_child.exe"));
    ChildResult result = run_in(dir, L"telemetry_child.exe", L"crash-while-locked");
    // A crash path that waited for the lock would never finish, so run_in's limit of 30 seconds
    // turns that hang into a failure here.
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0u);
    std::vector<Line> lines = read_lines(dir.read(kCrash + L"\\latest_events.jsonl"));
    // session-start was written before the lock was taken, and the second line is the one written
    // while the other thread held it.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].event, "while-locked");
}

}  // namespace
