// Start-up of translated programs on the runtime: exit codes read in full from a Windows-side
// runner, and the message box a user sees when the runtime lies above 4 GiB.
#include <gtest/gtest.h>
#include <windows.h>

#include "child_process.h"

namespace {

// exit_code is the full 32-bit value, since one of the codes does not fit the 8 bits that many
// shells keep.
struct StartupCase {
    const wchar_t* program;
    DWORD exit_code;
    const char* why;
};

// Each program has one start-up condition, named in why, and should end by itself within 30
// seconds. A timeout is checked separately, so a hang is not mistaken for a wrong code.
TEST(Startup, ExitCodesOfFixturePrograms) {
    const StartupCase cases[] = {
        {L"entry_returns.exe", 0, "the guest entry point returns"},
        {L"entry_bad_stack.exe", 0, "the entry's return is not checked"},
        {L"no_entry.exe", 205, "slot 0 is zero"},
        {L"wndproc_slot_missing.exe", 0xC00000BB, "window-procedure slot 3 is zero"},
        {L"null_record.exe", 205, "no start-up record"},
        {L"other_base.exe", 201, "the executable is not at 0x400000"},
    };
    for (const StartupCase& c : cases) {
        ChildOptions options;
        options.timeout_ms = 30000;
        ChildResult result = run_child(quoted(test_bin_dir() + c.program), options);
        // Stops the test here, because without a started child the exit code below means nothing.
        ASSERT_TRUE(result.started) << c.why;
        EXPECT_FALSE(result.timed_out) << c.why;
        EXPECT_EQ(result.exit_code, c.exit_code) << c.why << ": " << std::hex << result.exit_code;
    }
}

// Uses the fixture from the highbase folder. The child waits in its message box, so the test has
// to press OK before there is an exit code to read.
TEST(Startup, RuntimeAboveFourGiBShowsItsMessageAndExits207) {
    std::wstring shown;
    bool pressed = false;
    ChildOptions options;
    options.timeout_ms = 30000;
    options.while_running = [&](const PROCESS_INFORMATION& child) {
        HWND box = find_process_window(child.dwProcessId, L"QOR x64 Alpha");
        if (box == nullptr) return true;
        // Read before the press, which closes the box. Until the press succeeds, the callback
        // returns true and is called again.
        shown = message_box_text(box);
        pressed = press_button(box, IDOK);
        return !pressed;
    };
    ChildResult result =
        run_child(quoted(test_bin_dir() + L"highbase\\entry_returns.exe"), options);
    ASSERT_TRUE(result.started);
    EXPECT_TRUE(pressed) << "no message box titled \"QOR x64 Alpha\" appeared";
    EXPECT_EQ(shown,
              L"qor_x64_runtime.dll was relocated above 4 GiB by Windows.\n"
              L"Please disable Force ASLR for qor_x64.exe in Windows Exploit Protection.");
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 207u);
}

}  // namespace
