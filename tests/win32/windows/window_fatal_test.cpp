// Guest-ABI breaks in windows and the message loop end the process, seen from a Windows-side
// runner: the full exit code, the failure line on standard output and the telemetry line.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <string>

#include "child_process.h"
#include "temp_dir.h"

namespace {

// The path is relative to the child's working directory, which is the temporary directory of the
// run.
const std::wstring kCrash = L"runtime-data\\crash-reports";

// Runs the child from its own temporary directory, so the reports it writes land there. The
// executable path is quoted, but the mode is not: a mode such as "pen quiet" reaches the child as
// two arguments.
ChildResult run_mode(const TempDir& dir, const wchar_t* mode) {
    ChildOptions options;
    options.working_directory = dir.path();
    // Bounds a child that hangs instead of ending. The tests then see timed_out rather than
    // waiting forever.
    options.timeout_ms = 60000;
    return run_child(quoted(dir.path() + L"windows_child.exe") + L" " + mode, options);
}

// One way to break the guest ABI and what must be visible from outside. The exit code is compared
// as a full DWORD, because 0xC00000BB does not fit in a byte.
struct FatalCase {
    const wchar_t* mode;
    DWORD exit_code;
    const char* failure_line;  // null: none expected
    const char* telemetry;     // a fragment of the session's latest_events line, or null
};

TEST(WindowFatal, BrokenInvariantsEndTheProcess) {
    // The rows end in one of two ways: with the status 0xC00000BB and no failure line, or with
    // exit code 200 and a failure line. The failure line gives the message in decimal where
    // telemetry uses hex, so 1280 is 0x0500. Likewise 275 is WM_TIMER and 32771 is WM_APP + 3. The
    // rows run with the word quiet have no telemetry to check.
    const FatalCase cases[] = {
        // Raised inside WM_NCCREATE, which Windows delivers through a user-mode callback: the
        // crash handling still reports it as fatal and the process ends.
        {L"wrong-pop", 0xC00000BB, nullptr,
         "\"event\":\"exception-caught\",\"code\":\"0xc00000bb\",\"detail\":{\"fatal\":true"},
        {L"unregistered-procedure quiet", 0xC00000BB, nullptr, nullptr},
        {L"other-thread quiet", 0xC00000BB, nullptr, nullptr},
        {L"pen quiet", 0xC00000BB, nullptr, nullptr},
        {L"canary quiet", 0xC00000BB, nullptr, nullptr},
        {L"null-minmax quiet", 0xC00000BB, nullptr, nullptr},
        {L"callwndproc-unknown quiet", 0xC00000BB, nullptr, nullptr},
        {L"null-msg quiet", 200,
         "{\"failure\":\"unimplemented-message-projection\",\"reason\":\"NULL-output-not-enabled\","
         "\"message\":0}\n",
         nullptr},
        {L"thread-wparam quiet", 200,
         "{\"failure\":\"unimplemented-message-projection\",\"reason\":\"native-wparam-too-wide\","
         "\"message\":1281}\n",
         nullptr},
        // The 64 newer buffers still dispatch; the oldest one's record was given up.
        {L"evicted quiet", 200,
         "kept=64\n{\"failure\":\"unimplemented-message-projection\","
         "\"reason\":\"untracked-or-modified-message\",\"message\":0}\n",
         nullptr},
        {L"thread-message", 200,
         "{\"failure\":\"unimplemented-message-projection\",\"reason\":\"native-lparam-too-wide\","
         "\"message\":1280}\n",
         "\"code\":\"0x00000500\",\"detail\":{\"reason\":\"native-lparam-too-wide\",\"message\":"
         "\"0x0500\","
         "\"hwnd\":\"0x0\",\"wparam\":\"0x0\",\"lparam\":\"0x100000000\"}"},
        {L"modified-message", 200,
         "{\"failure\":\"unimplemented-message-projection\",\"reason\":\"untracked-or-modified-"
         "message\","
         "\"message\":0}\n",
         "\"event\":\"unimplemented-message-projection\""},
        {L"wide-result", 200,
         "{\"failure\":\"unimplemented-message-projection\",\"reason\":\"native-message-result-too-"
         "wide\","
         "\"message\":32771}\n",
         "\"event\":\"unimplemented-message-projection\""},
        {L"timer-exe", 200,
         "{\"event\":\"timer-callback-code-domain\",\"native_amd64_system_module\":false}\n"
         "{\"failure\":\"unimplemented-message-projection\",\"reason\":\"timer-callback-ABI-not-"
         "enabled\","
         "\"message\":275}\n",
         "\"event\":\"unimplemented-message-projection\""},
    };
    for (const FatalCase& c : cases) {
        // A fresh directory for each case keeps the telemetry of an earlier child from satisfying
        // the search for this one.
        TempDir dir(L"winfatal");
        ASSERT_TRUE(dir.copy_in(L"windows_child.exe"));
        const ChildResult result = run_mode(dir, c.mode);
        // Narrows the mode character by character, which is enough for these plain ASCII names.
        // The result is used only in failure messages.
        const std::string what(c.mode, c.mode + wcslen(c.mode));
        ASSERT_TRUE(result.started) << what;
        EXPECT_FALSE(result.timed_out) << what;
        EXPECT_EQ(result.exit_code, c.exit_code)
            << what << ": 0x" << std::hex << result.exit_code << "\n"
            << result.output;
        // Finding this word in the output fails the case even when the exit code is the expected
        // one.
        EXPECT_EQ(result.output.find("reached"), std::string::npos) << what;
        // A null field skips its check; it does not assert that the output is empty.
        if (c.failure_line != nullptr) {
            EXPECT_NE(result.output.find(c.failure_line), std::string::npos) << what << ":\n"
                                                                             << result.output;
        }
        if (c.telemetry != nullptr) {
            // The file is read after run_child has returned the exit code, so the child is no
            // longer writing to it.
            const std::string events = dir.read(kCrash + L"\\latest_events.jsonl");
            EXPECT_NE(events.find("\"category\":\"crash\""), std::string::npos) << what;
            EXPECT_NE(events.find(c.telemetry), std::string::npos) << what << ":\n" << events;
        }
    }
}

TEST(WindowFatal, SystemTimerCallbackIsReportedOnceAndDispatched) {
    TempDir dir(L"wintimer");
    ASSERT_TRUE(dir.copy_in(L"windows_child.exe"));
    const ChildResult result = run_mode(dir, L"timer-system");
    EXPECT_EQ(result.exit_code, 0u) << result.output;
    // The timer-exe case above expects the same event with false and ends the process. Here the
    // callback lies in a system module, so the value is true and the child exits with 0.
    const std::string domain =
        "{\"event\":\"timer-callback-code-domain\",\"native_amd64_system_module\":true}\n";
    const size_t first = result.output.find(domain);
    ASSERT_NE(first, std::string::npos) << result.output;
    // The search resumes one character past the first hit, so a second copy of the line would be
    // found.
    EXPECT_EQ(result.output.find(domain, first + 1), std::string::npos) << "reported once";
    // The module's path, in whatever case the system spells it.
    std::string lower = result.output;
    // The cast to unsigned char matters because tolower has undefined behaviour for negative
    // values, which a plain char can hold.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The backslashes are doubled in the output itself because the path is printed as a JSON
    // string.
    EXPECT_NE(lower.find("\\\\system32\\\\user32.dll\"}"), std::string::npos) << result.output;
    // Two dispatches with a single report above show that the report is not repeated for each
    // timer message.
    EXPECT_NE(result.output.find("dispatched=2"), std::string::npos) << result.output;
}

}  // namespace
