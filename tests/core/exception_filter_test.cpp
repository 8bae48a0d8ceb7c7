// The guest exception-filter bridge: what the guest's filter sees, and what ends the process.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "exception_filter.h"
#include "guest_memory.h"
#include "handle_table.h"

extern "C" {
void guest_filter_continue();
extern uint32_t qor_test_filter_calls;
extern uint32_t qor_test_filter_pointers;
extern uint32_t qor_test_filter_record;
}

namespace {

int g_callbacks = 0;
DWORD g_callback_error = 0;
void record_callback(EXCEPTION_POINTERS*) {
    ++g_callbacks;
    g_callback_error = GetLastError();
}

struct FilterBridge : ::testing::Test {
    GuestEnvironment env;
    void SetUp() override {
        ASSERT_TRUE(env.ok());
        qor_srw_guest_set_top_filter(guest_address_of(&guest_filter_continue), env.fs_base());
        qor_srw_guest_set_crash_callback(&record_callback);
        qor_srw_win_SetUnhandledExceptionFilter_impl(guest_address_of(&guest_filter_continue));
        g_callbacks = 0;
        g_callback_error = 0;
        qor_test_filter_calls = 0;
    }
    void TearDown() override { qor_srw_win_SetUnhandledExceptionFilter_impl(0); }
};

TEST_F(FilterBridge, GuestFilterSeesGuestRecords) {
    EXCEPTION_RECORD inner{};
    inner.ExceptionCode = 0xC0000005;
    inner.ExceptionAddress = reinterpret_cast<void*>(0x401234);
    EXCEPTION_RECORD outer{};
    outer.ExceptionCode = 0xE0000001;
    outer.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    outer.ExceptionRecord = &inner;
    outer.ExceptionAddress = reinterpret_cast<void*>(0x7FF812345678ull);  // inside a system DLL
    outer.NumberParameters = 2;
    outer.ExceptionInformation[0] = 7;
    outer.ExceptionInformation[1] = 0x123456789ull;
    CONTEXT context{};
    EXCEPTION_POINTERS pointers{&outer, &context};

    SetLastError(0);
    EXPECT_EQ(qor_srw_guest_top_level_filter(&pointers), EXCEPTION_CONTINUE_SEARCH);
    EXPECT_EQ(qor_test_filter_calls, 1u);
    EXPECT_EQ(g_callbacks, 1) << "the crash callback runs after the guest filter";

    // The guest's block is freed again, but the filter noted what it was given.
    const uint32_t record = qor_test_filter_record;
    EXPECT_EQ(qor_test_filter_pointers + 0x100, record) << "pointers at +0x100, records at +0x200";
    (void)record;
}

TEST_F(FilterBridge, RecordsThatCannotBeCopiedSkipTheGuestFilter) {
    struct Case {
        size_t chain;
        DWORD parameters;
        DWORD error;
    };
    for (const Case c : {Case{17, 0, ERROR_NOT_SUPPORTED}, Case{1, 16, ERROR_INVALID_DATA}}) {
        std::vector<EXCEPTION_RECORD> records(c.chain);
        for (size_t i = 0; i < c.chain; ++i) {
            records[i].ExceptionCode = 0xC0000005;
            records[i].ExceptionRecord = i + 1 < c.chain ? &records[i + 1] : nullptr;
        }
        records[0].NumberParameters = c.parameters;
        CONTEXT context{};
        EXCEPTION_POINTERS pointers{records.data(), &context};
        g_callbacks = 0;
        qor_test_filter_calls = 0;
        EXPECT_EQ(qor_srw_guest_top_level_filter(&pointers), EXCEPTION_CONTINUE_SEARCH);
        EXPECT_EQ(qor_test_filter_calls, 0u);
        EXPECT_EQ(g_callbacks, 1);
        EXPECT_EQ(g_callback_error, c.error);
    }
    EXCEPTION_RECORD sixteen[16] = {};
    for (int i = 0; i < 15; ++i) sixteen[i].ExceptionRecord = &sixteen[i + 1];
    CONTEXT context{};
    EXCEPTION_POINTERS pointers{sixteen, &context};
    qor_test_filter_calls = 0;
    qor_srw_guest_top_level_filter(&pointers);
    EXPECT_EQ(qor_test_filter_calls, 1u) << "a chain of 16 still fits";
}

struct ChildCase {
    const wchar_t* mode;
    DWORD exit_code;
    int guest_runs;  // -1: not checked
    int callbacks;
};

TEST(FilterBridgeProcess, SettingFiltersAndBrokenGuestFilters) {
    const ChildCase cases[] = {
        {L"filter-set-restore", 0, -1, 0},
        {L"filter-arbitrary", 0xC00000BB, -1, 0},
        {L"filter-continue", 0xE0000001, 1, 1},
        // The broken filter's own exception comes back once: the guest does not run again and
        // the crash callback still runs, once.
        {L"filter-execute", 0xC00000BB, 1, 1},
        {L"filter-no-pop", 0xC00000BB, 1, 1},
    };
    for (const ChildCase& c : cases) {
        ChildOptions options;
        options.timeout_ms = 30000;
        ChildResult result = run_child(quoted(test_bin_dir() + L"crash_child.exe") + L" " + c.mode, options);
        SCOPED_TRACE(std::string(result.output));
        EXPECT_EQ(result.exit_code, c.exit_code) << std::hex << result.exit_code;
        int callbacks = 0;
        size_t at = 0;
        while ((at = result.output.find("callback ", at)) != std::string::npos) {
            ++callbacks;
            ++at;
        }
        EXPECT_EQ(callbacks, c.callbacks);
        if (c.guest_runs >= 0 && callbacks > 0) {
            EXPECT_NE(result.output.find("guest_filter_calls=" + std::to_string(c.guest_runs)),
                      std::string::npos);
        }
    }
}

}  // namespace
