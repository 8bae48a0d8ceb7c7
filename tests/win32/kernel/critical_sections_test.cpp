// Guest critical sections: the mirrored 24 bytes, the registry and mutual exclusion.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "core/handle_table.h"
#include "kernel_test_support.h"
#include "win32/kernel/critical_sections.h"
#include "win32/kernel/kernel_handles.h"

// Guest code that each thread of the adding test starts in. Its argument is the address of a
// section with a counter directly behind it, and each run is expected to add 2000.
extern "C" void kt_cs_adder();

namespace {

// The 32-bit layout of CRITICAL_SECTION: pointers, handles and the spin count take 4 bytes each,
// where the 64-bit native structure uses 8. The guest reads these bytes directly, so the order and
// the size of 24 are fixed.
struct GuestSection {
    uint32_t debug_info;
    int32_t lock_count;
    int32_t recursion_count;
    uint32_t owning_thread;
    uint32_t lock_semaphore;
    uint32_t spin_count;
};
static_assert(sizeof(GuestSection) == 24);

TEST(CriticalSections, MirrorFollowsEnterAndLeaveAsTheNativeSectionDoes) {
    GuestArena a;
    auto* cs = a.take<GuestSection>(24);
    std::memset(cs, 0xCC, 24);
    CRITICAL_SECTION native;
    InitializeCriticalSection(&native);
    guest().call(qor_srw_win_InitializeCriticalSection, {g32(cs)});
    EXPECT_TRUE(guest().pops_ok());
    EXPECT_EQ(cs->lock_count, native.LockCount);
    EXPECT_EQ(cs->recursion_count, 0);
    EXPECT_EQ(cs->owning_thread, 0u);

    struct Step {
        GuestThunk op;
        void (*native_op)(CRITICAL_SECTION*);
        int32_t recursion;
        bool owned;
    };
    const Step steps[] = {
        {qor_srw_win_EnterCriticalSection, EnterCriticalSection, 1, true},
        {qor_srw_win_EnterCriticalSection, EnterCriticalSection, 2, true},
        {qor_srw_win_LeaveCriticalSection, LeaveCriticalSection, 1, true},
        {qor_srw_win_LeaveCriticalSection, LeaveCriticalSection, 0, false},
    };
    int i = 0;
    for (const Step& s : steps) {
        guest().call(s.op, {g32(cs)});
        s.native_op(&native);
        EXPECT_EQ(cs->recursion_count, s.recursion) << "step " << i;
        EXPECT_EQ(cs->owning_thread, s.owned ? GetCurrentThreadId() : 0u) << "step " << i;
        EXPECT_EQ(cs->lock_count, native.LockCount) << "step " << i;
        ++i;
    }
    // The debug block the guest sees describes its own section.
    if (native.DebugInfo != nullptr &&
        native.DebugInfo != reinterpret_cast<PRTL_CRITICAL_SECTION_DEBUG>(-1)) {
        ASSERT_NE(cs->debug_info, 0u);
        const auto* image = guest_ptr(cs->debug_info);
        EXPECT_EQ(image[1], g32(cs));
        EXPECT_EQ(image[2], cs->debug_info + 8);
        EXPECT_EQ(image[3], cs->debug_info + 8);
    }
    DeleteCriticalSection(&native);
    guest().call(qor_srw_win_DeleteCriticalSection, {g32(cs)});
}

TEST(CriticalSections, SpinCountsInitialisationAgainAndDeletion) {
    GuestArena a;
    auto* cs = a.take<GuestSection>(24);
    // Counts are compared with this starting value, so sections left registered elsewhere in the
    // process do not matter.
    const uint64_t live = qor_srw_win_cs_live_count();
    EXPECT_EQ(guest().call(qor_srw_win_InitializeCriticalSectionAndSpinCount, {g32(cs), 4000}), 1u);
    CRITICAL_SECTION native;
    InitializeCriticalSectionAndSpinCount(&native, 4000);
    // The system may adjust the requested count, for example to 0 on a single processor, so the
    // native result is the measure and not 4000.
    EXPECT_EQ(cs->spin_count, static_cast<uint32_t>(native.SpinCount));
    // The call returns the previous count, so both sides must still hold what the initialisation
    // above gave them.
    EXPECT_EQ(guest().call(qor_srw_win_SetCriticalSectionSpinCount, {g32(cs), 100}),
              SetCriticalSectionSpinCount(&native, 100));
    EXPECT_EQ(cs->spin_count, static_cast<uint32_t>(native.SpinCount));
    DeleteCriticalSection(&native);
    EXPECT_EQ(qor_srw_win_cs_live_count(), live + 1);

    guest().call(qor_srw_win_InitializeCriticalSection, {g32(cs)});
    EXPECT_EQ(qor_srw_win_cs_live_count(), live + 1) << "the same structure again: one entry";
    guest().call(qor_srw_win_EnterCriticalSection, {g32(cs)});
    EXPECT_EQ(cs->recursion_count, 1) << "the new section is the one used";
    guest().call(qor_srw_win_LeaveCriticalSection, {g32(cs)});

    guest().call(qor_srw_win_DeleteCriticalSection, {g32(cs)});
    EXPECT_EQ(qor_srw_win_cs_live_count(), live);
    // Deletion clears all 24 guest bytes and drops the registry entry, so the address is no longer
    // found.
    const unsigned char zero[24] = {};
    EXPECT_EQ(std::memcmp(cs, zero, 24), 0);
    EXPECT_FALSE(qor_srw_win_cs_find(g32(cs)));

    // Cleared first so that the error read below must come from the refused call. A null address
    // returns 0 and registers nothing.
    SetLastError(0);
    EXPECT_EQ(guest().call(qor_srw_win_InitializeCriticalSectionAndSpinCount, {0, 4000}), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(qor_srw_win_cs_live_count(), live);
}

TEST(CriticalSections, FourGuestThreadsAddUnderOneSection) {
    GuestArena a;
    auto* block = a.take<uint32_t>(32);  // the section, then the counter
    std::memset(block, 0, 32);
    guest().call(qor_srw_win_InitializeCriticalSection, {g32(block)});
    uint32_t threads[4];
    for (uint32_t& t : threads) {
        t = guest().call(qor_srw_win_CreateThread,
                         {0, 0, guest_address_of(&kt_cs_adder), g32(block), 0, 0});
        ASSERT_NE(t, 0u);
    }
    for (uint32_t t : threads) {
        EXPECT_EQ(guest().call(qor_srw_win_WaitForSingleObject, {t, 60000}), WAIT_OBJECT_0);
        guest().call(qor_srw_win_CloseHandle, {t});
    }
    EXPECT_EQ(block[6], 4u * 2000u);
    EXPECT_EQ(reinterpret_cast<GuestSection*>(block)->recursion_count, 0);
    guest().call(qor_srw_win_DeleteCriticalSection, {g32(block)});
}

// Sections are found by their exact address: one that starts inside another live section's
// first four bytes replaces it, and one four bytes on is a section of its own.
TEST(CriticalSections, NearbyAddressesAreFoundOnlyAsTheirOwnSection) {
    struct Case {
        uint32_t offset;
        bool first_survives;
    };
    const Case cases[] = {{1, false}, {2, false}, {4, true}, {8, true}};
    for (const Case& c : cases) {
        GuestArena a;
        auto* block = a.take<unsigned char>(64);
        const uint32_t first = (g32(block) + 3) & ~3u;
        const uint32_t second = first + c.offset;
        const uint64_t live = qor_srw_win_cs_live_count();
        guest().call(qor_srw_win_InitializeCriticalSection, {first});
        guest().call(qor_srw_win_InitializeCriticalSection, {second});
        EXPECT_EQ(static_cast<bool>(qor_srw_win_cs_find(first)), c.first_survives) << c.offset;
        EXPECT_TRUE(qor_srw_win_cs_find(second)) << c.offset;
        EXPECT_EQ(qor_srw_win_cs_live_count(), live + (c.first_survives ? 2 : 1)) << c.offset;
        guest().call(qor_srw_win_EnterCriticalSection, {second});
        EXPECT_EQ(reinterpret_cast<GuestSection*>(guest_ptr(second))->recursion_count, 1)
            << c.offset;
        guest().call(qor_srw_win_LeaveCriticalSection, {second});
        guest().call(qor_srw_win_DeleteCriticalSection, {second});
        if (c.first_survives) guest().call(qor_srw_win_DeleteCriticalSection, {first});
        EXPECT_EQ(qor_srw_win_cs_live_count(), live) << c.offset;
        // A deleted state is kept for the next section: the old address must not find it.
        guest().call(qor_srw_win_InitializeCriticalSection, {first + 16});
        EXPECT_FALSE(qor_srw_win_cs_find(second)) << c.offset;
        EXPECT_FALSE(qor_srw_win_cs_find(first)) << c.offset;
        guest().call(qor_srw_win_DeleteCriticalSection, {first + 16});
    }
}

// Wine never publishes a LockSemaphore or a DebugInfo of -1; the mirror is shown them on a
// native image made up here.
TEST(CriticalSections, MirrorOfSyntheticNativeImages) {
    GuestArena a;
    auto* cs = a.take<GuestSection>(24);
    // Two distinct real handles, so the lookups below can tell which one a guest handle stands
    // for.
    HANDLE first = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE second = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    {
        QorSRWCriticalSectionState state;  // never initialised: nothing native to delete
        state.guest = g32(cs);
        state.native.DebugInfo = reinterpret_cast<PRTL_CRITICAL_SECTION_DEBUG>(-1);
        state.native.LockCount = -2;
        state.native.RecursionCount = 3;
        // Wider than 32 bits on purpose: the mirror keeps the low half, 0x00056780. The spin count
        // 0x100000010 likewise becomes 0x10.
        state.native.OwningThread = reinterpret_cast<HANDLE>(0x1234000056780ull);
        state.native.LockSemaphore = first;
        state.native.SpinCount = 0x100000010ull;
        ASSERT_TRUE(qor_srw_win_cs_mirror(state));
        EXPECT_EQ(cs->debug_info, 0xFFFFFFFFu);
        EXPECT_EQ(cs->lock_count, -2);
        EXPECT_EQ(cs->recursion_count, 3);
        EXPECT_EQ(cs->owning_thread, 0x00056780u);
        EXPECT_EQ(cs->spin_count, 0x10u);
        // The guest gets a handle of its own for the semaphore, and looking it up must lead back
        // to the native one.
        const uint32_t first_guest = cs->lock_semaphore;
        HANDLE seen = nullptr;
        ASSERT_TRUE(qor_srw_win_kernel_handle_lookup(first_guest, &seen));
        EXPECT_EQ(seen, first);

        ASSERT_TRUE(qor_srw_win_cs_mirror(state));
        EXPECT_EQ(cs->lock_semaphore, first_guest) << "unchanged semaphore, same handle";

        // A different semaphore must replace the guest handle and release the old one, or each
        // change would leave an entry behind in the handle table.
        state.native.LockSemaphore = second;
        ASSERT_TRUE(qor_srw_win_cs_mirror(state));
        const uint32_t second_guest = cs->lock_semaphore;
        ASSERT_TRUE(qor_srw_win_kernel_handle_lookup(second_guest, &seen));
        EXPECT_EQ(seen, second);
        EXPECT_FALSE(qor_srw_win_kernel_handle_lookup(first_guest, &seen)) << "the old one is gone";

        // A native debug block: 8-byte pointers, the counters from offset 32.
        alignas(8) unsigned char debug[48] = {};
        const uint16_t type = 0, index = 0x1111;
        std::memcpy(debug, &type, 2);
        std::memcpy(debug + 2, &index, 2);
        // These land in words 4 to 7 of the guest image, which starts them at offset 16 because
        // its pointers are half as wide.
        const uint32_t counters[4] = {7, 8, 0x40, 0x22220033};
        std::memcpy(debug + 32, counters, 16);
        state.native.DebugInfo = reinterpret_cast<PRTL_CRITICAL_SECTION_DEBUG>(debug);
        // With no semaphore the mirror shows 0 and gives up the guest handle it had made.
        state.native.LockSemaphore = nullptr;
        ASSERT_TRUE(qor_srw_win_cs_mirror(state));
        EXPECT_EQ(cs->lock_semaphore, 0u);
        EXPECT_FALSE(qor_srw_win_kernel_handle_lookup(second_guest, &seen));
        ASSERT_NE(cs->debug_info, 0u);
        ASSERT_NE(cs->debug_info, 0xFFFFFFFFu);
        const uint32_t* image = guest_ptr(cs->debug_info);
        // Type and index share one word: 0 in the low half and 0x1111 in the high half.
        EXPECT_EQ(image[0], 0x11110000u);
        EXPECT_EQ(image[1], g32(cs));
        EXPECT_EQ(image[2], cs->debug_info + 8);
        EXPECT_EQ(image[3], cs->debug_info + 8);
        EXPECT_EQ(image[4], 7u);
        EXPECT_EQ(image[5], 8u);
        EXPECT_EQ(image[6], 0x40u);
        EXPECT_EQ(image[7], 0x22220033u);
        const uint32_t image_address = cs->debug_info;
        const uint32_t more = 9;
        // Changes the first counter from 7 to 9 in the native block. The guest may have kept the
        // image's address, so a refresh has to write in place.
        std::memcpy(debug + 32, &more, 4);
        ASSERT_TRUE(qor_srw_win_cs_mirror(state));
        EXPECT_EQ(cs->debug_info, image_address) << "allocated once, then refreshed";
        EXPECT_EQ(guest_ptr(image_address)[4], 9u);

        state.native.DebugInfo = nullptr;
        ASSERT_TRUE(qor_srw_win_cs_mirror(state));
        EXPECT_EQ(cs->debug_info, 0u);
    }
    // The test owns both events and closes them after the state that refers to them has gone out
    // of scope.
    CloseHandle(first);
    CloseHandle(second);
}

}  // namespace
