// DirectInput uses that cannot be translated end the process through the fatal trap: exit 200
// and one crash line naming the method and the reason.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "child_process.h"
#include "json_check.h"
#include "temp_dir.h"

namespace {

// Runs the child once per mode, because a successful refusal ends the process. All runs share one
// folder, and the log is read after each run, before the next child starts.
TEST(DirectInputExits, UntranslatableUsesAreFatal) {
    struct Case {
        const wchar_t* mode;
        const char* symbol;
        // Set for the traps whose guest addresses are real and differ between runs; the other
        // cases must report both addresses as zero.
        bool slot_trap = false;
    };
    const Case cases[] = {
        {L"create-aggregation", "DirectInput8Create(aggregation)"},
        {L"create-interface-layout", "DirectInput8Create(interface-layout)"},
        {L"failed-output", "IDirectInput8A::CreateDevice(failed-output)"},
        {L"success-without-interface", "IDirectInput8A::CreateDevice(success-without-interface)"},
        {L"query-interface-layout", "IDirectInput8A::QueryInterface(interface-layout)"},
        {L"device-aggregation", "IDirectInput8A::CreateDevice(aggregation)"},
        {L"enum-pop-one", "IDirectInput8A::EnumDevices(callback-ABI)"},
        {L"enum-clobber-ebx", "IDirectInput8A::EnumDevices(callback-ABI)"},
        {L"objects-pop-one", "IDirectInputDevice8A::EnumObjects(callback-ABI)"},
        {L"set-property", "IDirectInputDevice8A::SetProperty(property-layout)"},
        {L"object-count", "IDirectInputDevice8A::SetDataFormat(object-count)"},
        {L"object-range", "IDirectInputDevice8A::SetDataFormat(object-range)"},
        {L"guid-range", "IDirectInputDevice8A::SetDataFormat(guid-range)"},
        // Slots the bridge does not translate name themselves, with the guest's return address
        // and stack pointer.
        {L"run-control-panel", "IDirectInput8A::RunControlPanel", true},
        {L"get-device-data", "IDirectInputDevice8A::GetDeviceData", true},
    };
    TempDir dir(L"dinput");
    ASSERT_TRUE(dir.copy_in(L"dinput_child.exe"));
    for (const Case& c : cases) {
        ChildOptions options;
        options.working_directory = dir.path();
        // Thirty seconds bound a child that hangs instead of trapping.
        options.timeout_ms = 30000;
        const ChildResult r =
            run_child(quoted(dir.path() + L"dinput_child.exe") + L" " + c.mode, options);
        // Without a started process the exit code and log below would say nothing about this case.
        ASSERT_TRUE(r.started);
        EXPECT_FALSE(r.timed_out) << c.symbol;
        // An exit code of 1 means the call returned to the child; 2 to 5 mean that it never got as
        // far as the call.
        EXPECT_EQ(r.exit_code, 200u) << c.symbol << " " << r.output;
        const std::vector<std::string> lines =
            split_lines(dir.read(L"runtime-data\\crash-reports\\latest_events.jsonl"));
        // An assertion, because lines[1] is read next. Exactly two lines also shows that entries
        // of the previous cases are not carried over.
        ASSERT_EQ(lines.size(), 2u) << c.symbol << ": the session start and one crash line";
        std::string category, event, code, detail;
        json_member(lines[1], "category", &category);
        json_member(lines[1], "event", &event);
        json_member(lines[1], "code", &code);
        json_member(lines[1], "detail", &detail);
        EXPECT_EQ(category + "/" + event, "crash/unimplemented-runtime-method") << c.symbol;
        // 0xc8 is 200, the exit code in hexadecimal.
        EXPECT_EQ(code, "0x000000c8");
        std::string symbol, guest_return, guest_stack;
        // The detail member is a string that itself holds JSON, so it is parsed a second time.
        json_member(detail, "symbol", &symbol);
        json_member(detail, "guest_return", &guest_return);
        json_member(detail, "guest_stack", &guest_stack);
        EXPECT_EQ(symbol, c.symbol);
        if (c.slot_trap) {
            // Only known to be nonzero, so the addresses are not compared with fixed text.
            EXPECT_NE(guest_return, "0x00000000") << c.symbol;
            EXPECT_NE(guest_stack, "0x00000000") << c.symbol;
        } else {
            // Comparing the whole text also fixes the order of the members and rules out extra
            // ones.
            EXPECT_EQ(detail,
                      std::string("{\"symbol\":\"") + c.symbol +
                          "\",\"guest_return\":\"0x00000000\",\"guest_stack\":\"0x00000000\"}");
        }
    }
}

}  // namespace
