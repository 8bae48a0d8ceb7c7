// Requests the OLE bridge cannot serve faithfully end the process.
#include <gtest/gtest.h>
#include <windows.h>

#include "child_process.h"

namespace {

TEST(OleExits, UnsupportedRequestsAreFatal) {
    for (const wchar_t* mode : {L"unsupported-iid", L"stat-default"}) {
        const ChildResult result =
            run_child(quoted(test_bin_dir() + L"ole_child.exe") + L" " + mode);
        ASSERT_TRUE(result.started);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, 0xC00000BBu) << std::hex << result.exit_code;
    }
}

}  // namespace
