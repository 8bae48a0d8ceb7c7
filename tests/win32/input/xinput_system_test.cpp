// The XInput bridge over the system's own library, which sees no pad here.
#include <gtest/gtest.h>
#include <windows.h>

#include "child_process.h"

namespace {

TEST(XInputSystemLibrary, NoPadGivesDeviceNotConnectedFromAllThree) {
    ChildOptions options;
    options.timeout_ms = 30000;
    const ChildResult r =
        run_child(quoted(test_bin_dir() + L"xinput_child.exe") + L" builtin", options);
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.output, "1167 1167 1167 pops=1\n");
}

}  // namespace
