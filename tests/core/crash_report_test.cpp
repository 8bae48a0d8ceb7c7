// The crash reporter seen from outside: telemetry lines and minidumps of child processes that
// fault, throw, print debug strings or end themselves.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "json_check.h"
#include "minidump_check.h"
#include "temp_dir.h"

namespace {

// Relative to the run's temporary directory and without a trailing backslash; callers add one
// before a file name.
const std::wstring kCrash = L"runtime-data\\crash-reports";

// What one child left behind. The lines keep the order of the file, while the dumps are sorted by
// name so that an index means the same in each run. tid stays 0 when the child printed none.
struct ChildRun {
    ChildResult result;
    std::vector<std::string> lines;  // latest_events.jsonl, each checked to be JSON
    std::vector<std::wstring> dumps;
    unsigned long tid = 0;
};

// Runs the child from a copy in the given directory, so the telemetry and dumps collected come
// from that directory alone. The default limit of 240 s is longer than the 120 s the child may
// spend waiting for its dump writer.
ChildRun run_mode(const TempDir& dir, const wchar_t* mode, DWORD timeout_ms = 240000) {
    ChildRun run;
    // EXPECT rather than ASSERT, because the fatal macros return without a value and can't be used
    // in a function that returns a ChildRun.
    EXPECT_TRUE(dir.copy_in(L"crash_child.exe"));
    ChildOptions options;
    options.working_directory = dir.path();
    options.timeout_ms = timeout_ms;
    run.result = run_child(quoted(dir.path() + L"crash_child.exe") + L" " + mode, options);
    for (const std::string& line : split_lines(dir.read(kCrash + L"\\latest_events.jsonl"))) {
        std::string error;
        EXPECT_TRUE(is_valid_json(line, &error)) << line << ": " << error;
        // A line that fails the JSON check is still kept, so counts of lines stay true to the
        // file.
        run.lines.push_back(line);
    }
    run.dumps = dir.list(kCrash, L"*.dmp");
    std::sort(run.dumps.begin(), run.dumps.end());
    // Searches from the end: the fatal mode prints a tid from start and then another from the
    // faulting thread, and the dump names the latter. The 4 skips "tid=", and stoul stops at the
    // first character that is no digit.
    const size_t at = run.result.output.rfind("tid=");
    if (at != std::string::npos) run.tid = std::stoul(run.result.output.substr(at + 4));
    return run;
}

// Keeps the order of the file, so element 0 is the earliest event of that name. Lines without an
// event member are passed over.
std::vector<std::string> with_event(const ChildRun& run, const std::string& event) {
    std::vector<std::string> out;
    for (const std::string& line : run.lines) {
        std::string value;
        if (json_member(line, "event", &value) && value == event) out.push_back(line);
    }
    return out;
}

// The detail comes back as the text of a JSON object, which callers hand to member to read single
// fields.
std::string detail_of(const std::string& line) {
    std::string detail;
    json_member(line, "detail", &detail);
    return detail;
}

// Doesn't report a member that can't be read; the caller's comparison with an expected value has
// to catch that.
std::string member(const std::string& object, const char* name) {
    std::string value;
    json_member(object, name, &value);
    return value;
}

// The reporter waits 10 s for a dump. Where writing one takes longer (as it can under Wine),
// the line honestly says it timed out and the writer finishes the file afterwards.
void expect_written_or_late(const std::string& detail) {
    const std::string ok = member(detail, "ok");
    if (ok == "true") {
        EXPECT_EQ(member(detail, "last_error"), "0");
    } else {
        // 1460 is ERROR_TIMEOUT. A failed dump with another error still fails the test, so only
        // lateness is excused.
        EXPECT_EQ(member(detail, "last_error"), "1460") << detail;
    }
}

TEST(CrashReport, FirstChanceFaultsGiveLinesAndOneDump) {
    // Here the dump must be finished within the reporter's wait. A loaded machine can make
    // Wine's writer slower than that once; a writer that never finishes in time fails all runs.
    std::unique_ptr<TempDir> dir_of_run;
    ChildRun run;
    for (int attempt = 0; attempt < 3; ++attempt) {
        dir_of_run = std::make_unique<TempDir>(L"first-chance-" + std::to_wstring(attempt));
        run = run_mode(*dir_of_run, L"first-chance");
        const auto written = with_event(run, "minidump-written");
        if (written.size() != 1 || member(detail_of(written[0]), "ok") == "true") break;
        std::printf("attempt %d: the dump was not finished in time: %s\n", attempt,
                    detail_of(written[0]).c_str());
    }
    const TempDir& dir = *dir_of_run;
    ASSERT_EQ(run.result.exit_code, 0u) << run.result.output;
    const auto caught = with_event(run, "exception-caught");
    ASSERT_EQ(caught.size(), 2u);
    for (const std::string& line : caught) {
        EXPECT_EQ(member(line, "code"), "0xc0000005");
        const std::string detail = detail_of(line);
        EXPECT_EQ(member(detail, "fatal"), "false");
        EXPECT_NE(member(detail, "module_offset").find("crash_child.exe+0x"), std::string::npos)
            << detail;
        EXPECT_NE(member(detail, "native_frames"), "[]");
        EXPECT_NE(member(detail, "rsp_qwords"), "[]");
        EXPECT_EQ(member(detail, "param1"), "0x0") << "the faulting address";
    }
    ASSERT_EQ(with_event(run, "minidump-written").size(), 1u)
        << "one first-chance dump per process";
    ASSERT_EQ(run.dumps.size(), 1u);
    EXPECT_NE(run.dumps[0].find(L"_fc_0.dmp"), std::wstring::npos);
    const std::string dump_line = detail_of(with_event(run, "minidump-written")[0]);
    EXPECT_EQ(member(dump_line, "ok"), "true") << dump_line;
    EXPECT_EQ(member(dump_line, "last_error"), "0");
    EXPECT_EQ(member(dump_line, "fatal"), "false");
    const std::string file = dir.read(kCrash + L"\\" + run.dumps[0]);
    MinidumpException dump = read_minidump_exception(file);
    EXPECT_TRUE(dump.valid);
    EXPECT_TRUE(dump.has_exception);
    EXPECT_EQ(dump.code, 0xC0000005u);
    EXPECT_EQ(dump.thread_id, run.tid);
    EXPECT_EQ(member(dump_line, "bytes"), std::to_string(file.size())) << "the file is finished";
}

// No vectored handler is installed in this mode, so the single exception line comes from the
// top-level filter and is marked fatal. The system then ends the process with the exception code
// as its exit code.
TEST(CrashReport, UnhandledFaultGivesAFatalDump) {
    TempDir dir(L"fatal");
    ChildRun run = run_mode(dir, L"fatal");
    EXPECT_EQ(run.result.exit_code, 0xC0000005u);
    const auto caught = with_event(run, "exception-caught");
    ASSERT_EQ(caught.size(), 1u);
    EXPECT_EQ(member(detail_of(caught[0]), "fatal"), "true");
    const auto written = with_event(run, "minidump-written");
    ASSERT_EQ(written.size(), 1u);
    // Either outcome is accepted, because the child waits for the writer before it lets the
    // process end. The dump can therefore be read below even when its line says it timed out.
    expect_written_or_late(detail_of(written[0]));
    EXPECT_EQ(member(detail_of(written[0]), "fatal"), "true");
    ASSERT_EQ(run.dumps.size(), 1u);
    EXPECT_NE(run.dumps[0].find(L"_fatal_0.dmp"), std::wstring::npos);
    MinidumpException dump = read_minidump_exception(dir.read(kCrash + L"\\" + run.dumps[0]));
    EXPECT_TRUE(dump.valid && dump.has_exception);
    EXPECT_EQ(dump.code, 0xC0000005u);
    EXPECT_EQ(dump.thread_id, run.tid);
}

TEST(CrashReport, LanguageExceptionsAndDebugStringsAreNoCrashes) {
    TempDir language(L"language");
    ChildRun run = run_mode(language, L"language");
    EXPECT_EQ(run.result.exit_code, 0u);
    EXPECT_TRUE(with_event(run, "exception-caught").empty());

    TempDir debug(L"debug");
    ChildRun printed = run_mode(debug, L"debug-string");
    EXPECT_EQ(printed.result.exit_code, 0u);
    EXPECT_NE(
        printed.result.output.find(
            "{\"diagnostic_only\":true,\"event\":\"native-debug-notification\",\"wide\":false,"
            "\"message\":\"ten chars!\"}\n"),
        std::string::npos)
        << printed.result.output;
    EXPECT_NE(printed.result.output.find(
                  "\"wide\":true,\"message\":\"wide \\\"q\\\" \xc3\xa9\\u0001\"}\n"),
              std::string::npos)
        << printed.result.output;
    EXPECT_TRUE(with_event(printed, "exception-caught").empty())
        << "not even a debug-string code that is no notification";
}

TEST(CrashReport, StackOverflowReportHasNoNativeFrames) {
    TempDir dir(L"overflow");
    ChildRun run = run_mode(dir, L"stack-overflow");
    EXPECT_EQ(run.result.exit_code, 0u);
    const auto caught = with_event(run, "exception-caught");
    ASSERT_FALSE(caught.empty());
    EXPECT_EQ(member(caught[0], "code"), "0xc00000fd");
    // The opposite of the first-chance case, where the frame list must not be empty: for this code
    // the report leaves the frames out.
    EXPECT_EQ(member(detail_of(caught[0]), "native_frames"), "[]");
}

TEST(CrashReport, ReportsThatEndOrGoOn) {
    struct Case {
        const wchar_t* mode;
        DWORD exit_code;
        const char* event;
        const char* code;
        const char* detail;
        size_t dumps;
    };
    const Case cases[] = {
        {L"critical-failure", 0, "critical-failure", "0x00000005",
         "{\"operation\":\"EnterCriticalSection\",\"address\":\"0x00001234\",\"last_error\":5,"
         "\"registered_states\":2}",
         0},
        {L"guest-exit", 0, "guest-exit-process", "0x00000003", "{\"exit_code\":3}", 1},
        {L"terminate", 3, "std-terminate", "0xc0000409", "{\"source\":\"std::terminate\"}", 1},
        {L"signal", 3, "fatal-signal", "0xc0000409", "{\"signal\":22}", 1},
    };
    for (const Case& c : cases) {
        TempDir dir(L"report");
        ChildRun run = run_mode(dir, c.mode);
        SCOPED_TRACE(std::string(c.event));
        EXPECT_EQ(run.result.exit_code, c.exit_code) << std::hex << run.result.exit_code;
        const auto lines = with_event(run, c.event);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(member(lines[0], "category"), "crash");
        EXPECT_EQ(member(lines[0], "code"), c.code);
        EXPECT_EQ(detail_of(lines[0]), c.detail);
        EXPECT_EQ(run.dumps.size(), c.dumps);
        EXPECT_EQ(with_event(run, "minidump-written").size(), c.dumps);
        if (c.dumps == 1) {
            MinidumpException dump =
                read_minidump_exception(dir.read(kCrash + L"\\" + run.dumps[0]));
            EXPECT_TRUE(dump.valid);
            EXPECT_NE(run.dumps[0].find(L"_fatal_0.dmp"), std::wstring::npos);
        }
    }
}

// The child checks the results of both requests itself and condenses them into exit code 0. This
// side checks what ended up on disk.
TEST(CrashReport, TimedOutDumpKeepsItsRequestUntilTheWriterIsDone) {
    TempDir dir(L"slow-dump");
    ChildRun run = run_mode(dir, L"slow-dump");
    EXPECT_EQ(run.result.exit_code, 0u) << run.result.output;
    ASSERT_EQ(run.dumps.size(), 2u);
    std::vector<std::string> contents;
    for (const std::wstring& name : run.dumps) contents.push_back(dir.read(kCrash + L"\\" + name));
    // Sorted by content, since the order of the file names need not follow the order of the
    // requests.
    std::sort(contents.begin(), contents.end());
    // Had the late first writer used the second request's path, one of the two texts would be
    // missing or doubled.
    EXPECT_EQ(contents, (std::vector<std::string>{"fake-dump-1", "fake-dump-2"}))
        << "each dump went to its own file";
}

}  // namespace
