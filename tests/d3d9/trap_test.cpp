// Slots and uses the bridge cannot translate end the process with 200 and their own text.
#include <gtest/gtest.h>
#include <windows.h>

#include "child_process.h"

namespace {

// A trap ends its process, so each scenario runs in a child of its own.
TEST(D3D9Traps, EndWith200AndTheirExactSymbol) {
    struct Case {
        const wchar_t* scenario;
        const char* symbol;
    };
    const Case cases[] = {
        {L"register-software-device", "IDirect3D9::RegisterSoftwareDevice"},
        {L"device-trap", "IDirect3DDevice9::SetTransform"},
        {L"invalid-slot", "IDirect3DDevice9::invalid-slot"},
        {L"adapter-group", "IDirect3D9::CreateDevice(adapter-group)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        ChildOptions options;
        // A child that hangs instead of trapping is reported as timed out.
        options.timeout_ms = 30000;
        const ChildResult r =
            run_child(quoted(test_bin_dir() + L"d3d9_trap_child.exe") + L" " + c.scenario, options);
        ASSERT_TRUE(r.started);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 200u);
        // The whole output is compared, so the child may print nothing besides the one line, such
        // as "trap:IDirect3DDevice9::SetTransform".
        EXPECT_EQ(r.output, std::string("trap:") + c.symbol + "\n");
    }
}

}  // namespace
