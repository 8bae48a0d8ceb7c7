// The guest's heap and global-memory calls, as their bodies answer them.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/api_bodies.h"
#include "core/guest_abi.h"
#include "core/guest_heap_api.h"
#include "core/handle_table.h"
#include "core/low_heap.h"
#include "guest_memory.h"

// Declared without parameters because they are never called from C++. Only their addresses go to
// qor_srw_guest_invoke, which passes the arguments the guest's way.
extern "C" void qor_srw_win_HeapAlloc();
extern "C" void qor_srw_win_HeapFree();

namespace {

// Widens without a sign: 0x80000000 stays 0x80000000 and does not become an address with its upper
// half set.
void* host(uint32_t guest) { return reinterpret_cast<void*>(static_cast<uintptr_t>(guest)); }

// Repeated calls must give the same value, as a guest may compare or keep it. The failed destroy
// leaves the heap usable for the rest of the process.
TEST(GuestHeapApi, ProcessHeapIsOneAndCannotBeDestroyed) {
    const uint32_t heap = qor_srw_body_GetProcessHeap();
    ASSERT_NE(heap, 0u);
    EXPECT_EQ(qor_srw_body_GetProcessHeap(), heap);
    // Guest handles start at 0x70000000. This one is a handle, not the address of the heap.
    EXPECT_GE(heap, 0x70000000u);
    SetLastError(0);
    EXPECT_EQ(qor_srw_body_HeapDestroy(heap), static_cast<uint32_t>(FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Two kinds of refusal are kept apart: a flag that is known but not offered gives
// ERROR_NOT_SUPPORTED, and one that has no place in the call gives ERROR_INVALID_PARAMETER.
TEST(GuestHeapApi, FlagsAndErrors) {
    const uint32_t heap = qor_srw_body_GetProcessHeap();
    struct Case {
        uint32_t flags;
        DWORD error;
    };
    for (const Case c :
         {Case{HEAP_GENERATE_EXCEPTIONS, ERROR_NOT_SUPPORTED}, Case{0x2, ERROR_INVALID_PARAMETER},
          Case{HEAP_REALLOC_IN_PLACE_ONLY, ERROR_INVALID_PARAMETER}}) {
        // Cleared before each call, so that an error left by an earlier one cannot satisfy the
        // check.
        SetLastError(0);
        EXPECT_EQ(qor_srw_body_HeapAlloc(heap, c.flags, 16), 0u) << c.flags;
        EXPECT_EQ(GetLastError(), c.error) << c.flags;
    }
    SetLastError(0);
    EXPECT_EQ(qor_srw_body_HeapCreate(HEAP_GENERATE_EXCEPTIONS, 0, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    SetLastError(0);
    // A number that was never given out as a heap handle.
    EXPECT_EQ(qor_srw_body_HeapAlloc(0x7123, 0, 16), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    // The flags are checked even when the block is 0, although freeing 0 with valid flags
    // succeeds.
    EXPECT_EQ(qor_srw_body_HeapFree(heap, 0x8, 0), static_cast<uint32_t>(FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Follows one heap from creation to destruction. Each block address fits in the guest's 32 bits,
// and host() turns it back into a pointer for looking at the bytes.
TEST(GuestHeapApi, BlocksLiveBelowFourGiB) {
    const uint32_t heap = qor_srw_body_HeapCreate(HEAP_NO_SERIALIZE, 0, 0);
    ASSERT_NE(heap, 0u);
    const uint32_t block = qor_srw_body_HeapAlloc(heap, HEAP_ZERO_MEMORY, 100);
    ASSERT_NE(block, 0u);
    // Index 99 is the last of the 100 bytes, so the zeroing reaches the end of the block.
    EXPECT_EQ(static_cast<unsigned char*>(host(block))[99], 0);
    EXPECT_EQ(qor_srw_body_HeapSize(heap, 0, block), 100u);
    // The size call reports failure as all bits set, in 32 bits for the guest, since 0 could be a
    // real size.
    EXPECT_EQ(qor_srw_body_HeapSize(heap, 0, block + 4), 0xFFFFFFFFu) << "not a block start";
    // The block may move, so from here on only grown is used and the old address counts as gone.
    const uint32_t grown = qor_srw_body_HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, 200);
    ASSERT_NE(grown, 0u);
    EXPECT_EQ(qor_srw_body_HeapSize(heap, 0, grown), 200u);
    EXPECT_EQ(qor_srw_body_HeapFree(heap, 0, grown), static_cast<uint32_t>(TRUE));
    EXPECT_EQ(qor_srw_body_HeapFree(heap, 0, 0), static_cast<uint32_t>(TRUE)) << "freeing nothing";
    EXPECT_EQ(qor_srw_body_HeapDestroy(heap), static_cast<uint32_t>(TRUE));
    SetLastError(0);
    // The handle has lost its meaning, so the allocation and a second destroy both fail.
    EXPECT_EQ(qor_srw_body_HeapAlloc(heap, 0, 8), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(qor_srw_body_HeapDestroy(heap), static_cast<uint32_t>(FALSE));
}

TEST(GuestHeapApi, HeapStaysAliveForACallThatHoldsIt) {
    // A call in progress holds its heap as the bodies do, while the heap is destroyed.
    const uint32_t heap = qor_srw_body_HeapCreate(0, 0, 0);
    ASSERT_NE(heap, 0u);
    const uint32_t block = qor_srw_body_HeapAlloc(heap, 0, 64);
    ASSERT_NE(block, 0u);
    // The shared pointer keeps the heap alive by itself. Destroying it through the guest's call
    // removes the handle at once, but the memory stays until the last holder lets go.
    std::shared_ptr<QorSRWLowHeap> held = qor_srw_heap_from_guest_handle(heap);
    ASSERT_TRUE(held);
    EXPECT_EQ(qor_srw_body_HeapDestroy(heap), static_cast<uint32_t>(TRUE));

    // Calls that start now find no heap.
    SetLastError(0);
    EXPECT_EQ(qor_srw_body_HeapAlloc(heap, 0, 8), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(qor_srw_heap_from_guest_handle(heap));

    // The holder still has the heap and its memory.
    std::memset(host(block), 0xAB, 64);
    // The block came from the guest's call and is measured here through the host's function: both
    // work on the same heap.
    EXPECT_EQ(qor_srw_heap_size(held.get(), host(block)), 64u);
    void* more = qor_srw_heap_alloc(held.get(), 32, true);
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(more)[31], 0);
    EXPECT_TRUE(qor_srw_heap_free(held.get(), more));
    EXPECT_TRUE(qor_srw_heap_free(held.get(), host(block)));
    // Gives up the test's hold. The block addresses must not be touched after this.
    held.reset();
}

// One thread allocates and frees without pause while another destroys the heap. Each call must
// either work completely or fail with ERROR_INVALID_HANDLE, and no other error is accepted.
TEST(GuestHeapApi, CallsRacingADestroySucceedOrFindNoHeap) {
    const uint32_t heap = qor_srw_body_HeapCreate(0, 0, 0);
    ASSERT_NE(heap, 0u);
    std::atomic<int> done_before{0};
    std::atomic<bool> saw_no_heap{false};
    std::atomic<int> failures{0};
    // Limits both loops to 20 seconds, so that a heap that never fails or never works cannot hang
    // the test.
    const ULONGLONG deadline = GetTickCount64() + 20000;
    std::thread user([&] {
        while (GetTickCount64() < deadline) {
            // Only calls: the memory of a destroyed heap is gone once a call has returned.
            const uint32_t block = qor_srw_body_HeapAlloc(heap, 0, 64);
            // The destroy can fall between the two calls. The allocation then worked and the free
            // fails, which is as valid as a failed allocation.
            const bool done = block != 0 ? qor_srw_body_HeapFree(heap, 0, block) != FALSE : false;
            if (done) {
                ++done_before;
                continue;
            }
            // The last error belongs to this thread and is read before any other call, so it still
            // describes the call that failed.
            if (GetLastError() == ERROR_INVALID_HANDLE) {
                saw_no_heap = true;
            } else {
                ++failures;
            }
            return;
        }
    });
    // The destroy comes while the user is calling: after its first calls have gone through.
    while (done_before.load() < 100 && GetTickCount64() < deadline) SwitchToThread();
    // At this point at least 100 rounds have gone through unless the time ran out, and the user
    // thread is still calling.
    EXPECT_EQ(qor_srw_body_HeapDestroy(heap), static_cast<uint32_t>(TRUE));
    // The counters are judged only after the thread has ended.
    user.join();
    EXPECT_GE(done_before.load(), 100) << "calls before the destroy";
    EXPECT_TRUE(saw_no_heap.load()) << "a call after the destroy";
    EXPECT_EQ(failures.load(), 0);
}

TEST(GuestHeapApi, Information) {
    const uint32_t heap = qor_srw_body_GetProcessHeap();
    GuestEnvironment env;  // low memory for the guest's output cells
    // The output cells must have 32-bit addresses, which ordinary locals of a 64-bit test need not
    // have. They lie 0x40 bytes below the top of the guest's stack.
    uint32_t* cells = guest_ptr(env.stack_top() - 0x40);
    cells[0] = 0xFFFF;
    cells[1] = 0;
    // Class 0 returns one 32-bit value, so a buffer of 4 bytes is just enough.
    EXPECT_EQ(qor_srw_body_HeapQueryInformation(heap, 0, guest_address_of(&cells[0]), 4,
                                                guest_address_of(&cells[1])),
              static_cast<uint32_t>(TRUE));
    EXPECT_EQ(cells[1], 4u) << "the returned length as 32 bits";
    SetLastError(0);
    EXPECT_EQ(qor_srw_body_HeapQueryInformation(heap, 1, 0, 0, 0), static_cast<uint32_t>(FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    // Handle 0 stands for the whole process and is accepted. The same request for a single heap is
    // refused below.
    EXPECT_EQ(qor_srw_body_HeapSetInformation(0, HeapEnableTerminationOnCorruption, 0, 0),
              static_cast<uint32_t>(TRUE));
    SetLastError(0);
    EXPECT_EQ(qor_srw_body_HeapSetInformation(heap, HeapEnableTerminationOnCorruption, 0, 0),
              static_cast<uint32_t>(FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST(GuestHeapApi, GlobalMemory) {
    // A fixed block is a plain address that the guest can use at once, even when it asked for 0
    // bytes.
    const uint32_t fixed = qor_srw_body_GlobalAlloc(GMEM_FIXED, 0);
    ASSERT_NE(fixed, 0u);
    *static_cast<unsigned char*>(host(fixed)) = 7;
    EXPECT_EQ(qor_srw_body_GlobalSize(fixed), 1u) << "size 0 gives a usable byte";
    const uint32_t zeroed = qor_srw_body_GlobalAlloc(GMEM_ZEROINIT, 64);
    EXPECT_EQ(static_cast<unsigned char*>(host(zeroed))[63], 0);

    // A moveable block is named by a handle instead, and the query below finds the native memory
    // behind it.
    const uint32_t moveable = qor_srw_body_GlobalAlloc(GMEM_MOVEABLE, 100);
    ASSERT_NE(moveable, 0u);
    EXPECT_GE(moveable, 0x70000000u) << "a handle, not a pointer";
    EXPECT_LE(moveable, 0x7FFFFFFFu);
    bool is_moveable = false;
    uint64_t native = 0, size = 0;
    ASSERT_TRUE(qor_srw_heap_global_query(moveable, &is_moveable, &native, &size));
    EXPECT_TRUE(is_moveable);
    // The system may round the size up, so only the lower limit is checked.
    EXPECT_GE(size, 100u);
    EXPECT_GE(qor_srw_body_GlobalSize(moveable), 100u);
    EXPECT_EQ(qor_srw_body_GlobalFree(moveable), 0u);
    EXPECT_FALSE(qor_srw_heap_global_query(moveable, &is_moveable, &native, &size))
        << "the handle no longer resolves";

    ASSERT_TRUE(qor_srw_heap_global_query(fixed, &is_moveable, &native, &size));
    EXPECT_FALSE(is_moveable);
    // For a fixed block the guest's value and the native address are the same number.
    EXPECT_EQ(native, fixed);
    EXPECT_EQ(qor_srw_body_GlobalFree(fixed), 0u);

    SetLastError(0);
    // GlobalFree gives 0 on success and its own argument on failure, so the returned address is
    // the sign of the error.
    EXPECT_EQ(qor_srw_body_GlobalFree(fixed + 16), fixed + 16) << "not an arena block";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_EQ(qor_srw_body_GlobalAlloc(0x4, 8), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Freeing 0 is no error, whereas asking for the size of 0 is one.
    EXPECT_EQ(qor_srw_body_GlobalFree(0), 0u);
    SetLastError(0);
    EXPECT_EQ(qor_srw_body_GlobalSize(0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The other tests call the bodies directly. This one enters as guest code does, through the 32-bit
// entry, with its arguments in guest words and the result in eax.
TEST(GuestHeapApi, ThroughTheEntryThunks) {
    GuestEnvironment env;
    const uint32_t heap = qor_srw_body_GetProcessHeap();
    uint32_t args[3] = {heap, HEAP_ZERO_MEMORY, 48};
    QorSRWGuestCall call;
    call.code = guest_address_of(&qor_srw_win_HeapAlloc);
    call.frame = env.frame();
    call.fs_base = env.fs_base();
    call.args = args;
    call.arg_count = 3;
    QorSRWGuestCallResult alloc = qor_srw_guest_invoke(call);
    EXPECT_EQ(alloc.status, QorSRWGuestCallStatus::ok) << "the thunk pops three words";
    ASSERT_NE(alloc.regs.eax, 0u);
    EXPECT_EQ(qor_srw_body_HeapSize(heap, 0, alloc.regs.eax), 48u);
    // call keeps a pointer to args, so new values here are enough for the second call. The heap in
    // args[0] and the count of 3 stay the same.
    args[1] = 0;
    args[2] = alloc.regs.eax;
    call.code = guest_address_of(&qor_srw_win_HeapFree);
    QorSRWGuestCallResult freed = qor_srw_guest_invoke(call);
    EXPECT_EQ(freed.status, QorSRWGuestCallStatus::ok);
    EXPECT_EQ(freed.regs.eax, static_cast<uint32_t>(TRUE));
}

TEST(GuestStartupInfo, ConversionForTheGuest) {
    // An inherited-handle block of three handles, as language run-times pass it.
    unsigned char block[4 + 9 * 3] = {};
    // The block holds a 4-byte count, one flag byte for each handle, and then the handles. With
    // 8-byte handles that is 4 + 3 + 24 = 31 bytes, the same as 4 + 9 * 3.
    const uint32_t count = 3;
    std::memcpy(block, &count, 4);
    block[4] = 0x01;
    block[5] = 0x41;
    block[6] = 0x81;
    // A handle of -1, an empty one, and one that needs more than 32 bits: three values that are
    // translated in different ways.
    const HANDLE handles[3] = {reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)), nullptr,
                               reinterpret_cast<HANDLE>(0x1234567890ull)};
    // The handles start at offset 4 + 3 = 7, which is not aligned, so they are copied as bytes.
    std::memcpy(block + 7, handles, sizeof handles);

    STARTUPINFOW native{};
    native.cb = sizeof native;
    wchar_t title[] = L"Titel \u00e9";
    native.lpTitle = title;
    native.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    native.wShowWindow = SW_SHOWMAXIMIZED;
    native.cbReserved2 = sizeof block;
    native.lpReserved2 = block;
    native.hStdInput = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));
    native.hStdOutput = reinterpret_cast<HANDLE>(0x4444);
    native.hStdError = nullptr;

    // Receives the converted title and handle block, so it must live as long as guest's addresses
    // are read.
    QorSRWLowHeap heap(0, 0, false);
    QorSRWGuestStartupInfo guest{};
    ASSERT_TRUE(qor_srw_convert_startup_info(native, &heap, &guest));
    // The guest's record is smaller than the native one, because its pointers and handles take 4
    // bytes each.
    EXPECT_EQ(guest.cb, 68u);
    EXPECT_EQ(guest.wShowWindow, SW_SHOWMAXIMIZED);
    EXPECT_EQ(guest.cbReserved2, 19u) << "4 + 5 x 3";
    ASSERT_NE(guest.lpReserved2, 0u);
    const auto* copy = static_cast<const unsigned char*>(host(guest.lpReserved2));
    EXPECT_EQ(std::memcmp(copy, block, 7), 0) << "count and flags";
    uint32_t translated[3];
    // The guest's handles also begin at offset 7, but three of them now take 12 bytes.
    std::memcpy(translated, copy + 7, 12);
    EXPECT_EQ(translated[0], 0xFFFFFFFFu);
    EXPECT_EQ(translated[1], 0u);
    // The value does not fit, so the guest gets a table handle. The lookup below must return the
    // full number.
    EXPECT_GE(translated[2], 0x70000000u);
    uint64_t back = 0;
    EXPECT_TRUE(
        qor_srw_handle_lookup(qor_srw_handle_table(), translated[2], kQorHandleKernel, &back));
    EXPECT_EQ(back, 0x1234567890ull);
    EXPECT_EQ(guest.hStdInput, 0xFFFFFFFEu);
    // 0x4444 would fit in 32 bits and still becomes a table handle, so kernel handles are not
    // passed on by size alone.
    EXPECT_GE(guest.hStdOutput, 0x70000000u);
    EXPECT_EQ(guest.hStdError, 0u);
    EXPECT_EQ(std::wcscmp(static_cast<const wchar_t*>(host(guest.lpTitle)), title), 0);
    EXPECT_EQ(guest.lpDesktop, 0u);

    // Replaces the earlier flags. hStdInput now carries a hot key and must be passed on as the
    // plain number 0x251.
    native.dwFlags = STARTF_USEHOTKEY;
    native.hStdInput = reinterpret_cast<HANDLE>(0x0251);  // a hot key, not a handle
    ASSERT_TRUE(qor_srw_convert_startup_info(native, &heap, &guest));
    EXPECT_EQ(guest.hStdInput, 0x251u);

    struct Bad {
        WORD size;
        BYTE* pointer;
        uint32_t count;
    };
    // In order: no size but a pointer, 3 bytes that cannot even hold the count, a count of 4 that
    // needs 4 + 9 * 4 = 40 bytes where 31 are given, and a size without a pointer. Each one must
    // fail as a whole.
    for (const Bad b : {Bad{0, block, 3}, Bad{3, block, 0}, Bad{sizeof block, block, 4},
                        Bad{sizeof block, nullptr, 3}}) {
        // Overwrites the count at the start of block, which the size is then checked against.
        std::memcpy(block, &b.count, 4);
        native.cbReserved2 = b.size;
        native.lpReserved2 = b.pointer;
        EXPECT_FALSE(qor_srw_convert_startup_info(native, &heap, &guest))
            << b.size << " " << b.count;
    }
}

TEST(GuestStartupInfo, RealRecordIsCopiedWhole) {
    GuestEnvironment env;
    auto* out = reinterpret_cast<unsigned char*>(guest_ptr(env.stack_top() - 0x100));
    // Fills 80 bytes with a marker, 12 more than the guest's record has, so a write beyond the end
    // would show at byte 68.
    std::memset(out, 0xCC, 80);
    qor_srw_body_GetStartupInfoW(guest_address_of(out));
    uint32_t cb = 0;
    std::memcpy(&cb, out, 4);
    EXPECT_EQ(cb, 68u);
    EXPECT_EQ(out[68], 0xCC) << "exactly 68 bytes";
}

}  // namespace
