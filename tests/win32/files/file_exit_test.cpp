// File completions that break the guest's contract end the process; so does a program that
// hands the runtime no completion routine. The open trace of a whole program.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "child_process.h"

namespace {

// Starts child programs and judges them by exit code and captured output. The first test runs
// command lines that must each end with one exact status, within the default time limit. The
// second runs a single program twice, differing just in one environment variable, and counts the
// trace lines in its output.
TEST(FileExits, BrokenCompletionContractsEndTheProcess) {
    struct Case {
        const wchar_t* command;
        DWORD exit_code;
    };
    const Case cases[] = {
        {L"files_child.exe unregistered", 0xC00000BB},
        {L"files_child.exe bad-pop", 0xC000000D},
        {L"files_child.exe register-high", 0xC00000BB},
        {L"entry_no_io_completion.exe", 0xC00000BB},
    };
    for (const Case& c : cases) {
        ChildOptions options;
        const ChildResult result = run_child(test_bin_dir() + c.command, options);
        ASSERT_TRUE(result.started);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, c.exit_code)
            << std::hex << result.exit_code << " "
            << std::string(c.command, c.command + wcslen(c.command));
    }
}

TEST(FileStartup, VerboseTraceGivesOneLinePerOpen) {
    for (bool verbose : {false, true}) {
        ChildOptions options;
        options.environment.push_back({L"QOR_SRW_VERBOSE_TRACE", verbose ? L"1" : L""});
        options.working_directory = test_bin_dir();
        const ChildResult result =
            run_child(quoted(test_bin_dir() + L"entry_file_open.exe"), options);
        ASSERT_TRUE(result.started);
        EXPECT_EQ(result.exit_code, 0u) << std::hex << result.exit_code;
        // The numbers are decimal: 2147483648 is GENERIC_READ (0x80000000) and 3 is OPEN_EXISTING.
        // The whole line with its newline is matched, so a changed field order fails too.
        const std::string line =
            "{\"diagnostic_only\":true,\"event\":\"source-file-open\",\"access\":2147483648,"
            "\"creation\":3,\"opened\":true,\"error\":0,\"path\":\"entry_file_open.exe\"}\n";
        size_t count = 0;
        // Searching again from at + 1 steps past the match just found; from at itself the loop
        // would find the same one for ever.
        for (size_t at = result.output.find("source-file-open"); at != std::string::npos;
             at = result.output.find("source-file-open", at + 1))
            ++count;
        EXPECT_EQ(count, verbose ? 1u : 0u) << result.output;
        if (verbose) {
            EXPECT_NE(result.output.find(line), std::string::npos) << result.output;
        }
    }
}

}  // namespace
