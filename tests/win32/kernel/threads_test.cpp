// Guest threads: their stacks and thread blocks, suspension, exit codes and handle calls.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <map>
#include <thread>

#include "core/low_memory.h"
#include "kernel_test_support.h"
#include "win32/guest_threads.h"
#include "win32/kernel/thread_bridge.h"

extern "C" {
// Starts guest threads through the bridge's CreateThread thunk and checks what the guest can see
// of them: stack bounds, ids, exit codes, last errors and the memory given back afterwards. The
// external kt_ routines serve as start routines, passed as 32-bit guest addresses, and report
// through arena cells or their exit code. Threads that were created finish in wait_and_exit_code,
// which closes the handle, so nothing may use the handle after it. The last two tests work on
// native threads instead: they build guest environments directly and change the main block address
// and the TLS template, which have to be put back before the tests end.
void kt_stack_probe();
void kt_return_param();
void kt_pops_none();
void kt_exit_thread();
}

namespace {

// Consumes the thread handle: it waits up to 60 seconds, reads the exit code into guest memory and
// closes the handle. The cell starts as 0xDEAD, so a call that reports success without writing
// shows up as a wrong code. The checks are EXPECT because ASSERT cannot be used in a function that
// returns a value.
uint32_t wait_and_exit_code(uint32_t thread) {
    EXPECT_EQ(guest().call(qor_srw_win_WaitForSingleObject, {thread, 60000}), WAIT_OBJECT_0);
    GuestArena a(0x1000);
    auto* code = a.take<uint32_t>(4);
    *code = 0xDEAD;
    // The code has to be read between the wait and the close: before the wait the thread may still
    // be running, and after the close the handle is gone.
    EXPECT_EQ(guest().call(qor_srw_win_GetExitCodeThread, {thread, g32(code)}), 1u);
    guest().call(qor_srw_win_CloseHandle, {thread});
    return *code;
}

TEST(GuestThreads, StackSizesAsTheGuestAndTheBridgesNeedThem) {
    struct Case {
        uint32_t requested;
        uint32_t flags;
        uint32_t guest_stack;
        uint64_t native_reserve_at_least;
    };
    const Case cases[] = {
        {0x10000, 0, 0x100000, 0},
        {0x400000, 0, 0x400000, 0},
        {0x100001, 0, 0x110000, 0},  // rounded up so that ESP stays aligned
        {0x10000, STACK_SIZE_PARAM_IS_A_RESERVATION, 0x100000, 0x100000},
    };
    for (const Case& c : cases) {
        GuestArena a(0x1000);
        auto* out = a.take<uint32_t>(64);
        std::memset(out, 0, 64);
        auto* id = a.take<uint32_t>(4);
        const uint32_t thread = guest().call(
            qor_srw_win_CreateThread,
            {0, c.requested, guest_address_of(&kt_stack_probe), g32(out), c.flags, g32(id)});
        ASSERT_NE(thread, 0u) << std::hex << c.requested;
        EXPECT_TRUE(guest().pops_ok());
        EXPECT_EQ(wait_and_exit_code(thread), 0x77u);
        SCOPED_TRACE(c.requested);
        EXPECT_EQ(out[0] - out[1], c.guest_stack) << "FS:[4] - FS:[8]";
        EXPECT_EQ(out[2], out[0] - 0x100) << "ESP at the start routine";
        EXPECT_EQ(out[2] % 4, 0u);
        EXPECT_EQ(out[3], *id) << "the thread id in the block and in lpThreadId";
        EXPECT_EQ(out[9], out[8]) << "the runtime's idea of the thread's block";
        uint64_t low = 0, high = 0;
        std::memcpy(&low, out + 4, 8);
        std::memcpy(&high, out + 6, 8);
        EXPECT_GE(high - low, c.native_reserve_at_least);
    }
}

TEST(GuestThreads, StackSizeArithmetic) {
    EXPECT_EQ(qor_srw_win_guest_stack_size(0), 0x100000u);
    EXPECT_EQ(qor_srw_win_guest_stack_size(0x100001), 0x110000u);
    EXPECT_EQ(qor_srw_win_guest_stack_size(0x123456), 0x130000u);
    EXPECT_EQ(qor_srw_win_guest_stack_size(0xFFFFFFFF), 0x100000000ull) << "no wrap to 0";
    EXPECT_EQ(qor_srw_win_native_stack_size(0x10000, STACK_SIZE_PARAM_IS_A_RESERVATION), 0x100000u);
    EXPECT_EQ(qor_srw_win_native_stack_size(0x200000, STACK_SIZE_PARAM_IS_A_RESERVATION),
              0x200000u);
    EXPECT_EQ(qor_srw_win_native_stack_size(0x10000, 0), 0x10000u) << "a commit size is kept";
}

TEST(GuestThreads, SuspendedThreadStartsOnResume) {
    const uint32_t thread =
        guest().call(qor_srw_win_CreateThread,
                     {0, 0, guest_address_of(&kt_return_param), 0x1234, CREATE_SUSPENDED, 0});
    ASSERT_NE(thread, 0u);
    EXPECT_EQ(guest().call(qor_srw_win_WaitForSingleObject, {thread, 100}),
              static_cast<uint32_t>(WAIT_TIMEOUT));
    EXPECT_EQ(guest().call(qor_srw_win_ResumeThread, {thread}), 1u);
    EXPECT_EQ(wait_and_exit_code(thread), 0x1234u);
}

// A start routine that breaks the calling convention must cost no more than its own thread. The
// thread ends with status 0xC000000D, and the test process lives on to read it.
TEST(GuestThreads, BrokenStartRoutineEndsItsThreadOnly) {
    const uint32_t thread =
        guest().call(qor_srw_win_CreateThread, {0, 0, guest_address_of(&kt_pops_none), 0, 0, 0});
    ASSERT_NE(thread, 0u);
    EXPECT_EQ(wait_and_exit_code(thread), 0xC000000Du);
}

TEST(GuestThreads, StackAndBlockAreFreedWhenTheThreadEnds) {
    for (void (*routine)() : {&kt_return_param, &kt_exit_thread}) {
        const std::map<uint64_t, QorSRWLowMemory::Block> before = qor_srw_low_memory().blocks();
        const uint32_t thread =
            guest().call(qor_srw_win_CreateThread, {0, 0, guest_address_of(routine), 0x55, 0, 0});
        ASSERT_NE(thread, 0u);
        EXPECT_EQ(wait_and_exit_code(thread), 0x55u);
        const auto after = qor_srw_low_memory().blocks();
        EXPECT_EQ(after.size(), before.size());
        for (const auto& [base, block] : after)
            EXPECT_EQ(before.count(base), 1u) << std::hex << base;
    }
}

TEST(GuestThreads, RefusedCreations) {
    GuestArena a(0x1000);
    auto* sa = a.take<uint32_t>(12);
    sa[0] = 24;
    sa[1] = 0;
    sa[2] = 0;
    struct Case {
        uint32_t attributes, size, start, flags;
        DWORD error;
    };
    const uint32_t start = guest_address_of(&kt_return_param);
    const Case cases[] = {
        {0, 0, 0, 0, ERROR_INVALID_PARAMETER},
        {0, 0, start, 0x8, ERROR_INVALID_PARAMETER},
        {0, 0, start, 0x800000, ERROR_INVALID_PARAMETER},
        {g32(sa), 0, start, 0, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(
            guest().call(qor_srw_win_CreateThread, {c.attributes, c.size, c.start, 0, c.flags, 0}),
            0u);
        EXPECT_EQ(GetLastError(), c.error) << std::hex << c.flags;
    }
    const size_t blocks = qor_srw_low_memory().blocks().size();
    SetLastError(0);
    EXPECT_EQ(guest().call(qor_srw_win_CreateThread, {0, 0xFFFFFFFF, start, 0, 0, 0}), 0u);
    EXPECT_NE(GetLastError(), 0u) << "the allocator's error";
    EXPECT_EQ(qor_srw_low_memory().blocks().size(), blocks) << "nothing leaked";
}

TEST(GuestThreads, HandleCallsTranslateOrRefuse) {
    SetLastError(0);
    for (uint32_t bad : {0u, 0x7FFFFFF0u, 0xFFFFFFFFu}) {
        EXPECT_EQ(guest().call(qor_srw_win_GetThreadPriority, {bad}), 0x7FFFFFFFu)
            << std::hex << bad;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(guest().call(qor_srw_win_ResumeThread, {bad}), 0xFFFFFFFFu);
        EXPECT_EQ(guest().call(qor_srw_win_SetThreadIdealProcessor, {bad, 0}), 0xFFFFFFFFu);
        EXPECT_EQ(guest().call(qor_srw_win_SetThreadPriority, {bad, 0}), 0u);
        EXPECT_EQ(guest().call(qor_srw_win_SetThreadAffinityMask, {bad, 1}), 0u);
    }
    EXPECT_EQ(guest().call(qor_srw_win_GetThreadPriority, {0xFFFFFFFE}),
              static_cast<uint32_t>(GetThreadPriority(GetCurrentThread())));

    const uint32_t thread =
        guest().call(qor_srw_win_CreateThread,
                     {0, 0, guest_address_of(&kt_return_param), 3, CREATE_SUSPENDED, 0});
    ASSERT_NE(thread, 0u);
    EXPECT_EQ(guest().call(qor_srw_win_SetThreadPriority,
                           {thread, static_cast<uint32_t>(THREAD_PRIORITY_BELOW_NORMAL)}),
              1u);
    EXPECT_EQ(guest().call(qor_srw_win_GetThreadPriority, {thread}),
              static_cast<uint32_t>(THREAD_PRIORITY_BELOW_NORMAL));
    EXPECT_EQ(guest().call(qor_srw_win_ResumeThread, {thread}), 1u);
    EXPECT_EQ(wait_and_exit_code(thread), 3u);

    GuestArena a(0x1000);
    auto* masks = a.take<uint32_t>(8);
    masks[0] = masks[1] = 0;
    EXPECT_EQ(
        guest().call(qor_srw_win_GetProcessAffinityMask, {0xFFFFFFFF, g32(masks), g32(masks + 1)}),
        1u);
    DWORD_PTR process = 0, system = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
    EXPECT_EQ(masks[0], static_cast<uint32_t>(process));
    EXPECT_EQ(masks[1], static_cast<uint32_t>(system));
    SetLastError(0);
    EXPECT_EQ(guest().call(qor_srw_win_GetProcessAffinityMask, {0xFFFFFFFF, 0, g32(masks + 1)}),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
    EXPECT_EQ(guest().call(qor_srw_win_Sleep, {1}), 0u);
}

TEST(GuestThreads, ThreadNamingRaiseReturnsToTheGuest) {
    GuestArena a(0x1000);
    char* name = a.text("guest worker");
    auto* info = a.take<uint32_t>(16);
    // This is the record of the well-known thread naming exception: its type, the name, the thread
    // id, where 0xFFFFFFFF means the calling thread, and flags. It fills the four cells that the
    // raise announces.
    info[0] = 0x1000;
    info[1] = g32(name);
    info[2] = 0xFFFFFFFF;
    info[3] = 0;
    SetLastError(4321);
    EXPECT_EQ(guest().call(qor_srw_win_RaiseException, {0x406D1388, 0, 4, g32(info)}), 0u);
    EXPECT_TRUE(guest().pops_ok());
    // The raise must be invisible to the guest: it returns normally and the last error set
    // beforehand survives.
    EXPECT_EQ(GetLastError(), 4321u);
    EXPECT_FALSE(qor_srw_win_in_thread_name_raise()) << "the flag is restored";
}

TEST(GuestThreads, CurrentBlockOfANativeThreadInAGuestEnvironment) {
    const uint32_t main_teb = 0x12340000;
    qor_srw_guest_set_main_teb(main_teb);
    uint32_t seen_inside = 0, own = 0, seen_after = 0;
    // The values are collected inside the thread and checked after join, so the failing checks
    // stop the test itself and not just the lambda.
    std::thread native([&] {
        LowBlock stack;
        QorSRWGuestTebHolder env = qor_srw_guest_env_for_stack(stack.address(), stack.top());
        own = qor_srw_teb_guest_address(&env);
        seen_inside = qor_srw_guest_current_teb();
        qor_srw_guest_env_release(&env);
        // Releasing the environment takes this thread's block away, and the lookup falls back to
        // the main block address.
        seen_after = qor_srw_guest_current_teb();
    });
    native.join();
    ASSERT_NE(own, 0u);
    EXPECT_EQ(seen_inside, own);
    EXPECT_EQ(seen_after, main_teb);
    EXPECT_EQ(qor_srw_guest_current_teb(), main_teb) << "the main thread";
    // The address is made up for this test, so it must not stay behind for later lookups.
    qor_srw_guest_set_main_teb(0);
}

}  // namespace

namespace {

// The template's value is the zero-filled length after its bytes: too long a value leaves no
// room in the block, and the environment is refused rather than built short.
TEST(GuestThreads, TemplateValueReachesNewBlocks) {
    const unsigned char bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    LowBlock stack;
    std::thread native([&] {
        qor_srw_guest_set_tls_template(bytes, sizeof bytes, 0xF800 - sizeof bytes);
        QorSRWGuestTebHolder fits = qor_srw_guest_env_for_stack(stack.address(), stack.top());
        EXPECT_NE(fits.block, nullptr);
        if (fits.block != nullptr) {
            EXPECT_EQ(std::memcmp(reinterpret_cast<unsigned char*>(fits.block) + 0x800, bytes, 12),
                      0);
        }
        qor_srw_guest_env_release(&fits);
        qor_srw_guest_set_tls_template(bytes, sizeof bytes, 0xF800 - sizeof bytes + 1);
        SetLastError(0);
        QorSRWGuestTebHolder refused = qor_srw_guest_env_for_stack(stack.address(), stack.top());
        EXPECT_EQ(refused.block, nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        qor_srw_guest_set_tls_template(nullptr, 0, 0);
    });
    native.join();
}

}  // namespace
