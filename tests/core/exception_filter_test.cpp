// The guest exception-filter bridge: what the guest's filter sees, and what ends the process.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "core/api_bodies.h"
#include "core/exception_filter.h"
#include "core/handle_table.h"
#include "guest_memory.h"

extern "C" {
// Its address is all this file uses. guest_address_of turns it into the 32-bit value that the
// bridge takes as the guest's filter.
void guest_filter_continue();
extern uint32_t qor_test_filter_calls;
extern uint32_t qor_test_filter_pointers;
extern uint32_t qor_test_filter_record;
// Two leading dwords, the record address and the context address, then room for two records of 20
// dwords. Record n starts at index 2 + 20 * n, so the second one begins at 22. A longer chain
// still shows its length in qor_test_filter_chain.
extern uint32_t qor_test_filter_seen[2 + 2 * 20];
extern uint32_t qor_test_filter_chain;
}

namespace {

int g_callbacks = 0;
DWORD g_callback_error = 0;
// The bridge reports why it skipped the guest filter through the last error, so the callback must
// read it before any system call could change it. The increment before it makes no such call.
void record_callback(EXCEPTION_POINTERS*) {
    ++g_callbacks;
    g_callback_error = GetLastError();
}

// The filter, the callback and the counters are globals shared by the whole test process. SetUp
// therefore installs the first two again and zeroes the counters for each test.
struct FilterBridge : ::testing::Test {
    GuestEnvironment env;
    void SetUp() override {
        ASSERT_TRUE(env.ok());
        qor_srw_guest_set_top_filter(guest_address_of(&guest_filter_continue), env.fs_base());
        qor_srw_guest_set_crash_callback(&record_callback);
        qor_srw_body_SetUnhandledExceptionFilter(guest_address_of(&guest_filter_continue));
        // Cleared after the installation calls, so that the counts cover the test body alone.
        g_callbacks = 0;
        g_callback_error = 0;
        qor_test_filter_calls = 0;
        qor_test_filter_chain = 0;
        std::memset(qor_test_filter_seen, 0, sizeof qor_test_filter_seen);
    }
    // Zero takes the guest's filter out again, so it does not stay registered for later tests of
    // the process.
    void TearDown() override { qor_srw_body_SetUnhandledExceptionFilter(0); }
};

// No exception is raised here. The records are built by hand and the top-level filter is called as
// a plain function, which lets the test go on and compare what the guest's filter copied.
TEST_F(FilterBridge, GuestFilterSeesGuestRecords) {
    EXCEPTION_RECORD inner{};
    inner.ExceptionCode = 0xC0000005;
    inner.ExceptionAddress = reinterpret_cast<void*>(0x401234);
    EXCEPTION_RECORD outer{};
    outer.ExceptionCode = 0xE0000001;
    outer.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    outer.ExceptionRecord = &inner;
    // The low 32 bits are 0x12345678, the value a plain truncation would give and which is ruled
    // out below.
    outer.ExceptionAddress = reinterpret_cast<void*>(0x7FF812345678ull);  // inside a system DLL
    outer.NumberParameters = 2;
    outer.ExceptionInformation[0] = 7;
    // Needs 33 bits. Cut to 32 it would read 0x23456789.
    outer.ExceptionInformation[1] = 0x123456789ull;
    CONTEXT context{};
    EXCEPTION_POINTERS pointers{&outer, &context};

    SetLastError(0);
    EXPECT_EQ(qor_srw_guest_top_level_filter(&pointers), EXCEPTION_CONTINUE_SEARCH);
    EXPECT_EQ(qor_test_filter_calls, 1u);
    EXPECT_EQ(g_callbacks, 1) << "the crash callback runs after the guest filter";

    // The guest's block is freed again, but the filter copied what it read: 32-bit records
    // of 20 dwords (code, flags, next record, address, parameter count, parameters).
    const uint32_t record = qor_test_filter_record;
    // Both blocks lie in one allocation, so their distance is 0x200 - 0x100 = 0x100, wherever the
    // allocation itself is placed.
    EXPECT_EQ(qor_test_filter_pointers + 0x100, record) << "pointers at +0x100, records at +0x200";
    const uint32_t* seen = qor_test_filter_seen;
    EXPECT_EQ(seen[0], record);
    EXPECT_EQ(seen[1], 0u) << "no guest context";
    EXPECT_EQ(qor_test_filter_chain, 2u);

    const uint32_t* first = seen + 2;
    EXPECT_EQ(first[0], 0xE0000001u);
    EXPECT_EQ(first[1], static_cast<uint32_t>(EXCEPTION_NONCONTINUABLE));
    // A record of 20 dwords takes 80 bytes: five header dwords and 15 parameter slots. The link
    // must be the guest address of the copy, not the host address of inner.
    EXPECT_EQ(first[2], record + 80) << "the inner record follows the outer one";
    EXPECT_EQ(first[4], 2u);
    EXPECT_EQ(first[5], 7u);
    // Values above 4 GiB reach the guest as wide-value handles.
    uint64_t native = 0;
    EXPECT_NE(first[3], 0u);
    EXPECT_NE(first[3], 0x12345678u) << "the address is not truncated";
    // The lookup names the kind of handle it expects. It must give back the full 64-bit value that
    // the 32-bit field could not hold.
    EXPECT_TRUE(
        qor_srw_handle_lookup(qor_srw_handle_table(), first[3], kQorHandleWideValue, &native));
    EXPECT_EQ(native, 0x7FF812345678ull);
    EXPECT_NE(first[6], 0x23456789u) << "the parameter is not truncated";
    native = 0;
    EXPECT_TRUE(
        qor_srw_handle_lookup(qor_srw_handle_table(), first[6], kQorHandleWideValue, &native));
    EXPECT_EQ(native, 0x123456789ull);

    const uint32_t* second = seen + 2 + 20;
    EXPECT_EQ(second[0], 0xC0000005u);
    EXPECT_EQ(second[1], 0u);
    EXPECT_EQ(second[2], 0u) << "the chain ends here";
    // This address fits in 32 bits and so arrives unchanged, without a handle.
    EXPECT_EQ(second[3], 0x401234u);
    EXPECT_EQ(second[4], 0u);
}

// The limits are 16 records in a chain and 15 parameters in a record. One step beyond either keeps
// the guest's filter from running, while the crash callback still runs and finds the reason in the
// last error.
TEST_F(FilterBridge, RecordsThatCannotBeCopiedSkipTheGuestFilter) {
    struct Case {
        size_t chain;
        DWORD parameters;
        DWORD error;
    };
    // The first case breaks the chain limit with no parameters, the second the parameter limit
    // with a single record, so each error belongs to one cause.
    for (const Case c : {Case{17, 0, ERROR_NOT_SUPPORTED}, Case{1, 16, ERROR_INVALID_DATA}}) {
        std::vector<EXCEPTION_RECORD> records(c.chain);
        for (size_t i = 0; i < c.chain; ++i) {
            records[i].ExceptionCode = 0xC0000005;
            // The last record ends the chain with null. With a chain of 1 that is records[0]
            // itself.
            records[i].ExceptionRecord = i + 1 < c.chain ? &records[i + 1] : nullptr;
        }
        records[0].NumberParameters = c.parameters;
        CONTEXT context{};
        EXCEPTION_POINTERS pointers{records.data(), &context};
        // SetUp runs once for the test, not once per case, so the counters are cleared here.
        g_callbacks = 0;
        qor_test_filter_calls = 0;
        EXPECT_EQ(qor_srw_guest_top_level_filter(&pointers), EXCEPTION_CONTINUE_SEARCH);
        EXPECT_EQ(qor_test_filter_calls, 0u);
        EXPECT_EQ(g_callbacks, 1);
        EXPECT_EQ(g_callback_error, c.error);
    }
    EXCEPTION_RECORD sixteen[16] = {};
    for (int i = 0; i < 16; ++i) {
        sixteen[i].ExceptionCode = 0xE0000100u + i;
        sixteen[i].ExceptionRecord = i < 15 ? &sixteen[i + 1] : nullptr;
    }
    // The last record is also the fullest: 5 + 15 dwords use up its 20, right at the end of the
    // largest chain.
    sixteen[15].NumberParameters = 15;
    CONTEXT context{};
    EXCEPTION_POINTERS pointers{sixteen, &context};
    qor_test_filter_calls = 0;
    g_callbacks = 0;
    EXPECT_EQ(qor_srw_guest_top_level_filter(&pointers), EXCEPTION_CONTINUE_SEARCH);
    EXPECT_EQ(qor_test_filter_calls, 1u) << "a chain of 16 with 15 parameters still fits";
    EXPECT_EQ(g_callbacks, 1);
    EXPECT_EQ(qor_test_filter_chain, 16u);
    EXPECT_EQ(qor_test_filter_seen[2], 0xE0000100u);
    EXPECT_EQ(qor_test_filter_seen[2 + 20], 0xE0000101u);
    // Index 2 + 2 is the link of the first record, and seen[0] is that record's own address.
    EXPECT_EQ(qor_test_filter_seen[2 + 2], qor_test_filter_seen[0] + 80);
}

struct ChildCase {
    const wchar_t* mode;
    DWORD exit_code;
    int guest_runs;  // -1: not checked
    int callbacks;
};

// These cases can end the process they run in, so each mode runs in a child and is judged by its
// exit code and its output.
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
        ChildResult result =
            run_child(quoted(test_bin_dir() + L"crash_child.exe") + L" " + c.mode, options);
        // Attached before the checks, so that a failing one shows what the child printed.
        SCOPED_TRACE(std::string(result.output));
        EXPECT_EQ(result.exit_code, c.exit_code) << std::hex << result.exit_code;
        int callbacks = 0;
        size_t at = 0;
        while ((at = result.output.find("callback ", at)) != std::string::npos) {
            ++callbacks;
            // Steps past the start of this match, otherwise find would return the same position
            // for ever.
            ++at;
        }
        EXPECT_EQ(callbacks, c.callbacks);
        // The count is looked for only when the mode has one to check and the child printed a
        // callback line.
        if (c.guest_runs >= 0 && callbacks > 0) {
            EXPECT_NE(result.output.find("guest_filter_calls=" + std::to_string(c.guest_runs)),
                      std::string::npos);
        }
    }
}

}  // namespace
