// Events, semaphores, security attributes, CloseHandle and the waits on guest handles.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>

#include <cstring>

#include "core/handle_table.h"
#include "kernel_test_support.h"
#include "win32/kernel/kernel_handles.h"

namespace {

// Gives the native handle behind a guest handle, or null when the lookup refuses it. The guest
// table keeps ownership, so tests inspect the result but do not close it.
HANDLE native_of(uint32_t guest_handle) {
    HANDLE h = nullptr;
    return qor_srw_win_kernel_handle_lookup(guest_handle, &h) ? h : nullptr;
}

constexpr DWORD kDaclMask = SYNCHRONIZE | EVENT_MODIFY_STATE | READ_CONTROL;

// An ACL allowing kDaclMask to Everyone, copied into guest memory.
PACL guest_dacl(GuestArena& a) {
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
    // ACCESS_ALLOWED_ACE already contains the first 4 bytes of the SID, so the size is 4 more than
    // needed. For Everyone, with a 12-byte SID, it is 8 + 12 + 12 = 32 where 28 would do.
    const DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(everyone);
    auto* acl = a.take<ACL>(size);
    InitializeAcl(acl, size, ACL_REVISION);
    AddAccessAllowedAce(acl, ACL_REVISION, kDaclMask, everyone);
    // The ACE holds its own copy of the SID, so the allocated one can go before the ACL is used.
    FreeSid(everyone);
    return acl;
}

// The DACL of a kernel object as the system reads it back: ACE count and the first mask.
std::pair<DWORD, DWORD> dacl_of(HANDLE object) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        &dacl, nullptr, &sd) != ERROR_SUCCESS ||
        dacl == nullptr) {
        // An ACE count no real ACL can have, so a failed query or an absent DACL cannot match an
        // expected pair.
        return {0xFFFFFFFF, 0};
    }
    ACCESS_ALLOWED_ACE* ace = nullptr;
    DWORD mask = 0;
    if (GetAce(dacl, 0, reinterpret_cast<void**>(&ace))) mask = ace->Mask;
    // dacl and ace point into the block owned by sd. Count and mask must be read before LocalFree
    // releases it.
    const DWORD count = dacl->AceCount;
    LocalFree(sd);
    return {count, mask};
}

// The guest's 32-bit layout: three 4-byte fields, 12 bytes in all, with the descriptor as a guest
// address. The native structure is 24 bytes in a 64-bit process, which is why the table below
// tries both lengths.
struct GuestSa {
    uint32_t length, descriptor;
    int32_t inherit;
};

TEST(KernelObjects, SecurityAttributesAreConvertedForTheNativeCreate) {
    GuestArena a;
    PACL acl = guest_dacl(a);
    // Absolute guest descriptor: Revision, Sbz1, Control, Owner, Group, Sacl, Dacl.
    auto* absolute = a.take<uint8_t>(20);
    std::memset(absolute, 0, 20);
    absolute[0] = SECURITY_DESCRIPTOR_REVISION;
    const uint16_t control = SE_DACL_PRESENT;
    std::memcpy(absolute + 2, &control, 2);
    const uint32_t dacl_address = g32(acl);
    std::memcpy(absolute + 16, &dacl_address, 4);
    // The same descriptor in self-relative form, made by the system into guest memory.
    SECURITY_DESCRIPTOR native_sd;
    InitializeSecurityDescriptor(&native_sd, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&native_sd, TRUE, acl, FALSE);
    // Capacity on input; the system overwrites it with the size it used.
    DWORD relative_size = 512;
    auto* relative = a.take<uint8_t>(relative_size);
    ASSERT_TRUE(MakeSelfRelativeSD(&native_sd, relative, &relative_size));

    struct Case {
        const char* what;
        bool pass_sa;
        GuestSa sa;
        DWORD error;  // 0: created
        bool inherit;
        bool has_dacl;
    };
    // Length 12 is the one accepted; 24 and 0 must fail before anything is created. The two
    // descriptor rows describe the same DACL, once through an address and once through an offset,
    // and have to give the same result on the native object.
    const Case cases[] = {
        {"no attributes", false, {}, 0, false, false},
        {"nLength 12, inherited", true, {12, 0, 1}, 0, true, false},
        {"nLength 12, not inherited", true, {12, 0, 0}, 0, false, false},
        {"nLength 24", true, {24, 0, 1}, ERROR_INVALID_PARAMETER, false, false},
        {"nLength 0", true, {0, 0, 0}, ERROR_INVALID_PARAMETER, false, false},
        {"absolute descriptor", true, {12, g32(absolute), 0}, 0, false, true},
        {"self-relative descriptor", true, {12, g32(relative), 1}, 0, true, true},
    };
    for (const Case& c : cases) {
        auto* sa = a.take<GuestSa>(sizeof(GuestSa));
        *sa = c.sa;
        // Both creators take four arguments with the attributes first, so one call serves both.
        // For the event the middle two are manual reset and initial state, 1 and 0; for the
        // semaphore they are initial and maximum count, 0 and 2, as a maximum of 0 would be
        // refused for a reason unrelated to the attributes.
        for (GuestThunk create : {qor_srw_win_CreateEventA, qor_srw_win_CreateSemaphoreA}) {
            SetLastError(0);
            const bool is_event = create == qor_srw_win_CreateEventA;
            const uint32_t h = guest().call(
                create, {c.pass_sa ? g32(sa) : 0u, is_event ? 1u : 0u, is_event ? 0u : 2u, 0});
            EXPECT_TRUE(guest().pops_ok());
            if (c.error != 0) {
                EXPECT_EQ(h, 0u) << c.what;
                EXPECT_EQ(GetLastError(), c.error) << c.what;
                // A refused create leaves no handle to inspect or close.
                continue;
            }
            ASSERT_NE(h, 0u) << c.what << " error " << GetLastError();
            HANDLE native = native_of(h);
            ASSERT_NE(native, nullptr) << c.what;
            DWORD flags = 0;
            ASSERT_TRUE(GetHandleInformation(native, &flags));
            EXPECT_EQ((flags & HANDLE_FLAG_INHERIT) != 0, c.inherit) << c.what;
            if (c.has_dacl) {
                // One ACE with the exact mask shows that the guest's DACL reached the object,
                // rather than a default one.
                EXPECT_EQ(dacl_of(native), std::make_pair(DWORD{1}, kDaclMask)) << c.what;
            }
            EXPECT_EQ(guest().call(qor_srw_win_CloseHandle, {h}), 1u);
        }
    }
}

TEST(KernelObjects, EventsSemaphoresAndTheirErrors) {
    GuestArena a;
    wchar_t* name = a.wtext(L"qor-kernel-test-event");
    const uint32_t first = guest().call(qor_srw_win_CreateEventW, {0, 1, 0, g32(name)});
    ASSERT_NE(first, 0u);
    char* narrow = a.text("qor-kernel-test-event");
    SetLastError(0);
    // Created through the W form and again through the A form, the name must lead to the same
    // object. The second call still succeeds, with its own guest handle, and reports the existing
    // object only through the last error, which registering the handle must not overwrite.
    const uint32_t second = guest().call(qor_srw_win_CreateEventA, {0, 1, 0, g32(narrow)});
    ASSERT_NE(second, 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "kept past registration";
    EXPECT_NE(first, second);

    EXPECT_EQ(guest().call(qor_srw_win_WaitForSingleObject, {second, 0}),
              static_cast<uint32_t>(WAIT_TIMEOUT));
    EXPECT_EQ(guest().call(qor_srw_win_SetEvent, {first}), 1u);
    // The event is set through one handle and seen through the other. It is manual reset, so this
    // wait does not consume the signal, and ResetEvent is needed before the next wait can time
    // out.
    EXPECT_EQ(guest().call(qor_srw_win_WaitForSingleObject, {second, 0}), WAIT_OBJECT_0)
        << "one object";
    EXPECT_EQ(guest().call(qor_srw_win_ResetEvent, {second}), 1u);
    EXPECT_EQ(guest().call(qor_srw_win_WaitForSingleObject, {first, 0}),
              static_cast<uint32_t>(WAIT_TIMEOUT));

    // Starts at 1 with a maximum of 2. The first release reports the previous count 1 and raises
    // it to 2; the second would make it 3, so it fails. The 99 written beforehand shows that the
    // previous count really was stored.
    const uint32_t semaphore = guest().call(qor_srw_win_CreateSemaphoreA, {0, 1, 2, 0});
    ASSERT_NE(semaphore, 0u);
    auto* previous = a.take<uint32_t>(4);
    *previous = 99;
    EXPECT_EQ(guest().call(qor_srw_win_ReleaseSemaphore, {semaphore, 1, g32(previous)}), 1u);
    EXPECT_EQ(*previous, 1u);
    SetLastError(0);
    EXPECT_EQ(guest().call(qor_srw_win_ReleaseSemaphore, {semaphore, 1, 0}), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));

    // Null, a value no test registered, and a pseudo handle: none of them names an event.
    for (uint32_t bad : {0u, 0x7FFFFFF0u, 0xFFFFFFFFu}) {
        for (GuestThunk op : {qor_srw_win_SetEvent, qor_srw_win_ResetEvent}) {
            SetLastError(0);
            EXPECT_EQ(guest().call(op, {bad}), 0u) << std::hex << bad;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        }
    }
    for (uint32_t h : {first, second, semaphore}) guest().call(qor_srw_win_CloseHandle, {h});
}

TEST(KernelObjects, CloseHandleClosesKernelHandlesOnlyAndOnce) {
    const uint32_t event = guest().call(qor_srw_win_CreateEventA, {0, 0, 0, 0});
    ASSERT_NE(event, 0u);
    // Taken before the close, since the guest handle cannot be looked up afterwards.
    HANDLE native = native_of(event);
    EXPECT_EQ(guest().call(qor_srw_win_CloseHandle, {event}), 1u);
    DWORD flags = 0;
    EXPECT_FALSE(GetHandleInformation(native, &flags)) << "the native handle is closed";
    SetLastError(0);
    EXPECT_EQ(guest().call(qor_srw_win_CloseHandle, {event}), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // A handle of another kind keeps its native object.
    HANDLE other = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // The table entry is live and has a real native handle behind it, but its kind is not a kernel
    // object. CloseHandle has to judge by kind, not merely by finding the entry.
    const uint32_t module_kind = qor_srw_handle_register(
        qor_srw_handle_table(), reinterpret_cast<uint64_t>(other), kQorHandleFind);
    for (uint32_t bad : {module_kind, 0u, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x7FFFFFFEu}) {
        SetLastError(0);
        EXPECT_EQ(guest().call(qor_srw_win_CloseHandle, {bad}), 0u) << std::hex << bad;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << std::hex << bad;
    }
    EXPECT_TRUE(GetHandleInformation(other, &flags)) << "nothing native closed by mistake";
    // The entry goes first, so the table does not hold a handle that is already closed.
    qor_srw_handle_remove(qor_srw_handle_table(), module_kind, kQorHandleFind);
    CloseHandle(other);
}

TEST(KernelObjects, WaitsTranslatePseudoHandlesAndRefuseOthers) {
    GuestArena a;
    const uint32_t event = guest().call(qor_srw_win_CreateEventA, {0, 1, 1, 0});
    ASSERT_NE(event, 0u);
    auto* handles = a.take<uint32_t>(8);
    // The current-thread pseudo handle. A running thread is not signalled, while the event was
    // created signalled, so a wait for any of the two returns WAIT_OBJECT_0 + 1 = 1. That also
    // shows the order of the array is kept.
    handles[0] = 0xFFFFFFFE;
    handles[1] = event;
    EXPECT_EQ(guest().call(qor_srw_win_WaitForMultipleObjectsEx, {2, g32(handles), 0, 1000, 0}),
              1u);
    EXPECT_TRUE(guest().pops_ok());
    EXPECT_EQ(guest().call(qor_srw_win_WaitForSingleObject, {0xFFFFFFFF, 0}),
              static_cast<uint32_t>(WAIT_TIMEOUT))
        << "the running process";

    // One bad entry fails the whole wait, even though the first entry is valid.
    handles[1] = 0x7FFFFFF0;
    SetLastError(0);
    EXPECT_EQ(guest().call(qor_srw_win_WaitForMultipleObjectsEx, {2, g32(handles), 0, 0, 0}),
              WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_EQ(guest().call(qor_srw_win_WaitForSingleObject, {0x7FFFFFF0, 0}), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // 1 and 64 are the ends of the permitted count range, so the null array is what must be
    // reported here.
    for (uint32_t count : {1u, 64u}) {
        SetLastError(0);
        EXPECT_EQ(guest().call(qor_srw_win_WaitForMultipleObjectsEx, {count, 0, 0, 0, 0}),
                  WAIT_FAILED);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS)) << count;
    }
    SetLastError(0);
    const uint32_t bridged =
        guest().call(qor_srw_win_WaitForMultipleObjectsEx, {65, g32(handles), 0, 0, 0});
    const DWORD bridged_error = GetLastError();
    SetLastError(0);
    const DWORD native = WaitForMultipleObjectsEx(65, nullptr, FALSE, 0, FALSE);
    EXPECT_EQ(bridged, native);
    EXPECT_EQ(bridged_error, GetLastError());
    guest().call(qor_srw_win_CloseHandle, {event});
}

TEST(KernelObjects, OpenThreadRegistersOrKeepsTheNativeError) {
    const uint32_t self =
        guest().call(qor_srw_win_OpenThread, {SYNCHRONIZE, 0, GetCurrentThreadId()});
    ASSERT_NE(self, 0u);
    // The thread is waiting on itself and still running, so a timeout proves the handle is usable
    // for waits.
    EXPECT_EQ(guest().call(qor_srw_win_WaitForSingleObject, {self, 0}),
              static_cast<uint32_t>(WAIT_TIMEOUT));
    guest().call(qor_srw_win_CloseHandle, {self});
    SetLastError(0);
    EXPECT_EQ(guest().call(qor_srw_win_OpenThread, {SYNCHRONIZE, 0, 0xFFFFFFF0}), 0u);
    // Saved at once, because the native call below sets the last error again.
    const DWORD bridged_error = GetLastError();
    EXPECT_EQ(OpenThread(SYNCHRONIZE, FALSE, 0xFFFFFFF0), nullptr);
    EXPECT_EQ(bridged_error, GetLastError());
}

}  // namespace
