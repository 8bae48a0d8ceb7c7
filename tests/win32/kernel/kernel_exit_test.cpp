// Kernel bridge paths that end the process, seen from outside: full exit codes, the telemetry
// lines and dumps they leave.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "json_check.h"
#include "temp_dir.h"

namespace {

struct ChildRun {
    ChildResult result;
    std::vector<std::string> lines;
    size_t dumps = 0;
};

// Each run has its own folder as working directory, so the events and dumps collected below come
// from this child alone. Everything is copied into the result before the folder object goes out of
// scope. The checks are EXPECT because ASSERT cannot be used in a function that returns a value;
// callers have to look at result.started themselves.
ChildRun run_mode(const wchar_t* mode) {
    TempDir dir(L"kernel-child");
    ChildRun run;
    EXPECT_TRUE(dir.copy_in(L"kernel_child.exe"));
    ChildOptions options;
    options.working_directory = dir.path();
    options.timeout_ms = 120000;
    // Starting the child is not what is tested: a start refused by a busy system is retried.
    for (int attempt = 0; attempt < 3; ++attempt) {
        run.result = run_child(quoted(dir.path() + L"kernel_child.exe") + L" " + mode, options);
        // Only a failed start is repeated. A child that ran is kept whatever its exit code, so a
        // failing scenario is not run again until it passes.
        if (run.result.started) break;
        Sleep(500);
    }
    for (const std::string& line :
         split_lines(dir.read(L"runtime-data\\crash-reports\\latest_events.jsonl"))) {
        EXPECT_TRUE(is_valid_json(line)) << line;
        run.lines.push_back(line);
    }
    run.dumps = dir.list(L"runtime-data\\crash-reports", L"*.dmp").size();
    return run;
}

std::string member(const std::string& line, const char* name) {
    std::string value;
    json_member(line, name, &value);
    return value;
}

// Returns the first line with this event name, or null. The pointer goes into run.lines, so the
// ChildRun must be a living local of the caller, not a temporary.
const std::string* find_event(const ChildRun& run, const std::string& event) {
    for (const std::string& line : run.lines) {
        if (member(line, "event") == event) return &line;
    }
    return nullptr;
}

// The status alone separates the outcomes: a bridged call that came back would make the child exit
// with 2, and a mistyped mode with 1, and neither is in the table.
TEST(KernelExits, BrokenInvariantsEndTheProcessWithTheirStatus) {
    struct Case {
        const wchar_t* mode;
        DWORD exit_code;
    };
    const Case cases[] = {
        {L"locale-bad-pop", 0xC000000D},         {L"locale-unregistered", 0xC00000BB},
        {L"thread-name-type", 0xC00000BB},       {L"thread-name-unterminated", 0xC00000BB},
        {L"thread-name-unreadable", 0xC00000BB}, {L"console-handler", 0xC00000BB},
    };
    for (const Case& c : cases) {
        const ChildRun run = run_mode(c.mode);
        ASSERT_TRUE(run.result.started);
        EXPECT_FALSE(run.result.timed_out);
        EXPECT_EQ(run.result.exit_code, c.exit_code)
            << std::hex << run.result.exit_code << " "
            << std::string(c.mode, c.mode + wcslen(c.mode));
    }
}

TEST(KernelExits, UnknownCriticalSectionIsReportedThenFatal) {
    const ChildRun run = run_mode(L"cs-unknown");
    EXPECT_EQ(run.result.exit_code, 0xC0000017u) << std::hex << run.result.exit_code;
    const std::string* line = find_event(run, "critical-failure");
    // Stops the test here, because the line is dereferenced below; the message shows how many
    // lines were read.
    ASSERT_NE(line, nullptr) << run.lines.size();
    EXPECT_EQ(member(*line, "category"), "crash");
    std::string detail;
    json_member(*line, "detail", &detail);
    // The detail is searched for fragments instead of compared whole, so other members and their
    // order do not matter here.
    EXPECT_NE(detail.find("\"operation\":\"EnterCriticalSection\""), std::string::npos) << detail;
    EXPECT_NE(detail.find("\"last_error\":87"), std::string::npos) << detail;
}

TEST(KernelExits, ThreadNamingRaiseLeavesNoCrashLine) {
    const ChildRun run = run_mode(L"thread-name-ok");
    EXPECT_EQ(run.result.exit_code, 0u) << std::hex << run.result.exit_code;
    // This mode installs the vectored crash handler, which sees the raise before anything else
    // does. The raise has to get past it without a line of category crash.
    for (const std::string& line : run.lines) EXPECT_NE(member(line, "category"), "crash") << line;
}

TEST(KernelExits, ExitAndSelfTerminationAreReported) {
    struct Case {
        const wchar_t* mode;
        DWORD exit_code;
        const char* category;
        const char* event;
        const char* detail;
        bool dump;
    };
    // Exit code 0 counts as a normal end, with category lifecycle and no dump; 3 and 5 count as
    // crashes and leave one. The detail is compared as whole text, so the order and spacing of its
    // members matter.
    const Case cases[] = {
        {L"exit-0", 0, "lifecycle", "guest-exit-process", "{\"exit_code\":0}", false},
        {L"exit-3", 3, "crash", "guest-exit-process", "{\"exit_code\":3}", true},
        {L"terminate-self", 5, "crash", "guest-terminate-self", "{\"exit_code\":5,\"self\":true}",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        const ChildRun run = run_mode(c.mode);
        EXPECT_EQ(run.result.exit_code, c.exit_code);
        const std::string* line = find_event(run, c.event);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(member(*line, "category"), c.category);
        std::string detail;
        json_member(*line, "detail", &detail);
        EXPECT_EQ(detail, c.detail);
        EXPECT_EQ(run.dumps > 0, c.dump);
        EXPECT_EQ(find_event(run, "session-exit"), nullptr) << "the guest's own exit path";
    }
}

}  // namespace

namespace {

TEST(KernelStartup, LocaleSlotsAreRegisteredBeforeTheGuestRuns) {
    struct Case {
        const wchar_t* program;
        DWORD exit_code;
        const char* why;
    };
    // Only the exit code is examined for these programs, so the reason is printed with each
    // mismatch.
    const Case cases[] = {
        {L"entry_locales.exe", 0, "each of the three slots enumerates"},
        {L"entry_no_locale_1.exe", 0xC00000BB, "slot 6 is 0"},
    };
    for (const Case& c : cases) {
        ChildOptions options;
        options.timeout_ms = 60000;
        const ChildResult result = run_child(quoted(test_bin_dir() + c.program), options);
        ASSERT_TRUE(result.started) << c.why;
        EXPECT_EQ(result.exit_code, c.exit_code) << c.why << ": " << std::hex << result.exit_code;
    }
}

}  // namespace
