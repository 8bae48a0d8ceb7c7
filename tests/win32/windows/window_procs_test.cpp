// Guest window procedures on the real user32: what a guest procedure receives, what Windows gets
// back, the guest's DefWindowProcA and window-procedure exports, and the class registration.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <dbt.h>
#include <string>

#include "core/api_bodies.h"
#include "core/handle_table.h"
#include "core/low_memory.h"
#include "win32/windows/message_pump.h"
#include "win32/windows/window_lifetime.h"
#include "win32/windows/window_procs.h"
#include "window_test_support.h"

extern "C" {
// These are entry points for guest code, declared without their real parameters. They are not
// called directly from C++: their addresses go to call_export, which takes the guest's arguments
// as a list.
void qor_srw_win_GetWindowLongW();
void qor_srw_win_SetWindowLongA();
}

namespace {

// A private message, 0x8001, that carries no structure. It shows how bare parameters and results
// cross the boundary.
constexpr UINT kPlain = WM_APP + 1;
constexpr UINT kNest = WM_APP + 9;

// Fixture with one live guest window per test, whose class uses guest_wndproc_a. The guest
// procedure is steered through global settings, which are reset before and after each test.
class WindowProcs : public ::testing::Test {
protected:
    // Done once for the suite, because registering the same class name again fails.
    static void SetUpTestSuite() { register_guest_class("QorProcsA", &guest_wndproc_a); }
    void SetUp() override {
        // The reset comes before the window is created, since creation already sends messages to
        // the guest procedure and would run under the previous test's settings.
        reset_guest_fixtures();
        window_ = create_test_window("QorProcsA");
        ASSERT_NE(window_.native, nullptr);
        ASSERT_NE(window_.guest, 0u);
    }
    void TearDown() override {
        // Some tests let the window be destroyed by its own WM_CLOSE handling, so it may be gone
        // by now.
        if (IsWindow(window_.native)) DestroyWindow(window_.native);
        reset_guest_fixtures();
    }
    TestWindow window_;
};

// A guest address is used directly as a native address in the low 4 GiB. Copying the bytes avoids
// assuming that the address is aligned for a 64-bit read.
uint64_t read64(uint32_t address) {
    uint64_t value = 0;
    std::memcpy(&value, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), 8);
    return value;
}

}  // namespace

// A parameter that fits in 32 bits is handed to the guest as it is. A wider one is stored in full
// in the message's data block, and the guest gets the address of that slot instead.
TEST_F(WindowProcs, ParametersReachTheGuestAsValuesOrSpillAddresses) {
    struct Case {
        uint64_t wparam;
        int64_t lparam;
        bool wparam_spilled;
        bool lparam_spilled;
        uint32_t guest_lparam;  // when not spilled
    };
    // wParam must survive zero extension, so 0xFFFFFFFF still fits and 0x100000000 does not.
    // lParam must survive sign extension, so -0x80000000 is the lowest value that fits and
    // -0x80000001 is spilled.
    const Case cases[] = {
        {5, 7, false, false, 7},
        {0xFFFFFFFF, -1, false, false, 0xFFFFFFFF},
        {0x100000000ull, 0, true, false, 0},
        {0, static_cast<int64_t>(0x100000000ll), false, true, 0},
        {0, -0x80000000ll, false, false, 0x80000000},
        {0, -0x80000001ll, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.wparam << " " << c.lparam);
        SendMessageA(window_.native, kPlain, c.wparam, c.lparam);
        const GuestLogEntry* e = last_logged(kPlain);
        ASSERT_NE(e, nullptr);
        // The log numbers the procedures: 1 for guest_wndproc_a and 2 for guest_wndproc_b.
        EXPECT_EQ(e->proc, 1u);
        EXPECT_EQ(e->hwnd, window_.guest);
        if (c.wparam_spilled) {
            // The low 16 bits give the position within the data block: 0x20 for a spilled wParam,
            // 0x28 for a spilled lParam and 0x80 for a copied structure. The tests below rely on
            // the same three offsets.
            EXPECT_EQ(e->wparam & 0xFFFF, 0x20u);
            EXPECT_EQ(read64(e->wparam), c.wparam);
        } else {
            EXPECT_EQ(e->wparam, static_cast<uint32_t>(c.wparam));
        }
        if (c.lparam_spilled) {
            EXPECT_EQ(e->lparam & 0xFFFF, 0x28u);
            EXPECT_EQ(read64(e->lparam), static_cast<uint64_t>(c.lparam));
        } else {
            EXPECT_EQ(e->lparam, c.guest_lparam);
        }
    }
}

// The guest returns 32 bits, and Windows gets them widened as a signed number: 0xFFFFFFFF becomes
// -1 and 0x80000000 becomes -0x80000000, while 0x7FFFFFFF stays positive.
TEST_F(WindowProcs, GuestResultIsSignExtended) {
    const struct {
        uint32_t guest;
        LRESULT native;
    } cases[] = {{0xFFFFFFFF, -1}, {0x7FFFFFFF, 0x7FFFFFFF}, {0x80000000, -0x80000000ll}, {3, 3}};
    for (const auto& c : cases) {
        guest_return_value = c.guest;
        EXPECT_EQ(SendMessageA(window_.native, kPlain, 0, 0), c.native) << std::hex << c.guest;
    }
}

TEST_F(WindowProcs, RawInputNeverReachesTheGuest) {
    const uint32_t before = logged_count(WM_INPUT);
    SendMessageA(window_.native, WM_INPUT, 0, 0);
    // The plain message is the control. It shows that the window does reach the guest's log, so
    // the unchanged WM_INPUT count means something.
    SendMessageA(window_.native, kPlain, 0, 0);
    EXPECT_EQ(logged_count(WM_INPUT), before);
    EXPECT_NE(last_logged(kPlain), nullptr);
}

TEST_F(WindowProcs, MinMaxInfoChangesComeBackToWindows) {
    MINMAXINFO info{};
    info.ptMaxTrackSize = {100, 200};
    // These three settings make the guest procedure store a value into the structure it is given
    // for this message. The offset is counted from the guest's own pointer.
    guest_write_message = WM_GETMINMAXINFO;
    // The native offset can be used because MINMAXINFO consists of 32-bit fields, so its layout is
    // the same for both sides.
    guest_write_offset = offsetof(MINMAXINFO, ptMaxTrackSize);
    guest_write_value = 4321;
    SendMessageA(window_.native, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    const GuestLogEntry* e = last_logged(WM_GETMINMAXINFO);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->lparam & 0xFFFF, 0x80u) << "the guest reads a copy in its data block";
    EXPECT_EQ(info.ptMaxTrackSize.x, 4321);
    // The guest changed x alone. That y is still 200 shows that the native contents were copied in
    // before the guest ran and not lost on the way back.
    EXPECT_EQ(info.ptMaxTrackSize.y, 200);
}

// The guest can pass on only 32-bit parameters. When it forwards the message it was given
// unchanged, the bridge uses the original native values. When it altered them, the 32-bit values
// are used and the fallback is announced.
TEST_F(WindowProcs, DefWindowProcGetsTheNativeValuesOnlyForTheMessageItReceived) {
    // A title above 4 GiB can only reach DefWindowProcA through the native lParam.
    char* high = static_cast<char*>(
        VirtualAlloc(nullptr, 0x1000, MEM_COMMIT | MEM_RESERVE | MEM_TOP_DOWN, PAGE_READWRITE));
    ASSERT_NE(high, nullptr);
    // The first half proves nothing unless the text really lies above 4 GiB, so the address is
    // checked before it is used.
    ASSERT_GT(reinterpret_cast<uintptr_t>(high), 0xFFFFFFFFull);
    std::strcpy(high, "title from above");
    start_recording_events();
    guest_defproc_message = WM_SETTEXT;
    EXPECT_TRUE(SendMessageA(window_.native, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(high)));
    char title[64] = {};
    GetWindowTextA(window_.native, title, sizeof title);
    EXPECT_STREQ(title, "title from above");
    EXPECT_TRUE(recorded_events("defproc-fallback").empty());

    guest_defproc_message = kPlain;
    // The guest now adds 1 to lParam before forwarding, so the 7 sent below appears as 8 in the
    // event.
    guest_defproc_delta = 1;
    SendMessageA(window_.native, kPlain, 2, 7);
    const auto fallback = recorded_events("defproc-fallback");
    ASSERT_EQ(fallback.size(), 1u);
    EXPECT_EQ(fallback[0].category, "window");
    EXPECT_EQ(fallback[0].code, kPlain);
    EXPECT_EQ(fallback[0].detail,
              "{\"msg\":\"0x8001\",\"wparam\":\"0x00000002\",\"lparam\":\"0x00000008\"}");
    VirtualFree(high, 0, MEM_RELEASE);
}

TEST_F(WindowProcs, GuestDefWindowProcRefusesUnknownWindows) {
    // The null handle and a made-up one have to fail alike, with a result of 0 and the same error.
    for (uint32_t bad : {0u, 0x12345u}) {
        SetLastError(0);
        EXPECT_EQ(qor_srw_body_DefWindowProcA(bad, WM_NULL, 0, 0), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    }
}

// The guest must see its own procedure address when it asks for the window procedure, not the
// native one that Windows calls. Setting a new one returns the previous guest address, and the log
// shows which procedure then runs.
TEST_F(WindowProcs, WindowProcedureRoundTripsOnAGuestWindow) {
    const uint32_t a = guest_address_of(&guest_wndproc_a);
    const uint32_t b = guest_address_of(&guest_wndproc_b);
    const auto wndproc = static_cast<uint32_t>(GWLP_WNDPROC);
    // Through the entry thunks, as the game calls them.
    EXPECT_EQ(call_export(&qor_srw_win_GetWindowLongW, {window_.guest, wndproc}), a);
    EXPECT_EQ(call_export(&qor_srw_win_SetWindowLongA, {window_.guest, wndproc, b}), a);
    EXPECT_EQ(call_export(&qor_srw_win_GetWindowLongW, {window_.guest, wndproc}), b);
    SendMessageA(window_.native, kPlain, 0, 0);
    EXPECT_EQ(last_logged(kPlain)->proc, 2u);
    // The W export body acts on the same window as the A thunk did, so it returns b as the
    // previous procedure.
    EXPECT_EQ(qor_srw_body_SetWindowLongW(window_.guest, static_cast<uint32_t>(GWLP_WNDPROC), a),
              b);
    SendMessageA(window_.native, kPlain, 0, 0);
    EXPECT_EQ(last_logged(kPlain)->proc, 1u);

    // The window data starts as 0, so the first set returns 0 and the next read gives back the
    // stored value.
    EXPECT_EQ(
        qor_srw_body_SetWindowLongA(window_.guest, static_cast<uint32_t>(GWLP_USERDATA), 0x1234),
        0u);
    EXPECT_EQ(qor_srw_body_GetWindowLongW(window_.guest, static_cast<uint32_t>(GWLP_USERDATA)),
              0x1234u);
    // These are the indexes for the instance handle and the parent window. The bridge refuses both
    // with ERROR_NOT_SUPPORTED.
    for (int index : {-6, -8}) {
        SetLastError(0);
        EXPECT_EQ(qor_srw_body_GetWindowLongW(window_.guest, static_cast<uint32_t>(index)), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    }
    SetLastError(0);
    EXPECT_EQ(qor_srw_body_GetWindowLongW(0x4242, static_cast<uint32_t>(GWLP_WNDPROC)), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

// A control whose procedure is native code has no guest address to return. The guest gets a handle
// for it, can install its own procedure, and can put the old one back by passing that handle.
TEST_F(WindowProcs, NativeControlCanBeSubclassedAndRestored) {
    HWND edit = CreateWindowExA(0, "EDIT", "", WS_CHILD, 0, 0, 50, 20, window_.native, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(edit, nullptr);
    // Keeps the real pointer for the comparison at the end. It is read with the same A function
    // both times, since Windows may give different values through A and W.
    const LONG_PTR native_proc = GetWindowLongPtrA(edit, GWLP_WNDPROC);
    const uint32_t guest_edit =
        qor_srw_win_wrap_handle(reinterpret_cast<uint64_t>(edit), kQorHandleWindow);
    const uint32_t handle =
        call_export(&qor_srw_win_GetWindowLongW, {guest_edit, static_cast<uint32_t>(GWLP_WNDPROC)});
    uint64_t looked_up = 0;
    ASSERT_TRUE(
        qor_srw_handle_lookup(qor_srw_handle_table(), handle, kQorHandleNativeWndProc, &looked_up))
        << "a native procedure reaches the guest as a handle";

    const uint32_t a = guest_address_of(&guest_wndproc_a);
    // The return value must be the handle obtained before, so the guest can save either one for
    // the later restore.
    EXPECT_EQ(call_export(&qor_srw_win_SetWindowLongA,
                          {guest_edit, static_cast<uint32_t>(GWLP_WNDPROC), a}),
              handle);
    SendMessageA(edit, kPlain, 11, 0);
    ASSERT_NE(last_logged(kPlain), nullptr);
    // The guest knows the control by the handle it was wrapped under, and the message must arrive
    // with that same handle.
    EXPECT_EQ(last_logged(kPlain)->hwnd, guest_edit);
    EXPECT_EQ(last_logged(kPlain)->wparam, 11u);

    // The handle is turned back into the native procedure. The previous procedure it returns is
    // the guest's address again.
    EXPECT_EQ(call_export(&qor_srw_win_SetWindowLongA,
                          {guest_edit, static_cast<uint32_t>(GWLP_WNDPROC), handle}),
              a);
    EXPECT_EQ(GetWindowLongPtrA(edit, GWLP_WNDPROC), native_proc);
    const uint32_t count = guest_log_count;
    SendMessageA(edit, kPlain, 12, 0);
    EXPECT_EQ(guest_log_count, count) << "the native procedure runs again";
    DestroyWindow(edit);
}

// Each message being handled needs its own data block. Two blocks are kept and reused, enough for
// an outer message and one nested inside it. Deeper levels get a block of their own that is
// released when the level ends.
TEST_F(WindowProcs, OneNestedMessageAllocatesNothingAndDeeperOnesGiveTheirBlocksBack) {
    guest_nest_message = kNest;
    g_nest_data_blocks.clear();
    // One nesting level means two messages are active at once, so two block addresses are
    // recorded.
    SendMessageA(window_.native, kNest, nest_wparam(1), 0);
    ASSERT_EQ(g_nest_data_blocks.size(), 2u);
    // This copy is what the later runs are compared with, since the recording is cleared before
    // each of them.
    const std::vector<uint32_t> cached = g_nest_data_blocks;
    EXPECT_NE(cached[0], cached[1]);

    g_nest_data_blocks.clear();
    SendMessageA(window_.native, kNest, nest_wparam(1), 0);
    EXPECT_EQ(g_nest_data_blocks, cached) << "one nesting level runs on the cached blocks";

    g_nest_data_blocks.clear();
    // Three nesting levels give four active messages: entries 0 and 1 must be the kept blocks, and
    // entries 2 and 3 new ones.
    SendMessageA(window_.native, kNest, nest_wparam(3), 0);
    ASSERT_EQ(g_nest_data_blocks.size(), 4u);
    EXPECT_EQ(g_nest_data_blocks[0], cached[0]);
    EXPECT_EQ(g_nest_data_blocks[1], cached[1]);
    for (int level : {2, 3}) {
        const uint32_t fresh = g_nest_data_blocks[level];
        EXPECT_NE(fresh, cached[0]);
        EXPECT_NE(fresh, cached[1]);
        // The whole 64 KiB block has to end below 4 GiB, or the guest could not address all of it.
        EXPECT_LT(static_cast<uint64_t>(fresh) + 0x10000, 0x100000000ull);
        MEMORY_BASIC_INFORMATION info{};
        // The query runs after the send has returned. Any state other than committed shows that
        // the block is no longer in use.
        ASSERT_NE(VirtualQuery(reinterpret_cast<void*>(static_cast<uintptr_t>(fresh)), &info,
                               sizeof info),
                  0u);
        EXPECT_NE(info.State, static_cast<DWORD>(MEM_COMMIT))
            << "level " << level << " gave its block back";
    }
    // Both deep levels were active at the same time, so sharing one block would have overwritten
    // the outer level's data.
    EXPECT_NE(g_nest_data_blocks[2], g_nest_data_blocks[3]);
}

// The structure is built as the guest's 32-bit WNDCLASSEXA: twelve 32-bit fields, 48 bytes. The 80
// in the first case is the size of the 64-bit layout, which the bridge must refuse.
TEST(WindowClasses, RegisterClassExAErrors) {
    guest_world();
    auto* wc = static_cast<uint32_t*>(qor_srw_lowmem_alloc(0x10000, PAGE_READWRITE, false, 0));
    ASSERT_NE(wc, nullptr);
    const uint32_t name = low_string("QorErrorsClass");
    struct Case {
        const char* what;
        uint32_t size;
        uint32_t proc;
        uint32_t icon;
        uint32_t brush;
        uint32_t instance;
        DWORD error;  // 0: success
    };
    const uint32_t good = guest_address_of(&guest_wndproc_a);
    // The order of the last two rows matters. The system colour brush row is the first to succeed
    // and leaves the class registered, which the row after it needs in order to fail. The brush
    // value there is a small colour number, not a handle, and must not be looked up as one.
    const Case cases[] = {
        {"cbSize 80", 80, good, 0, 0, 0, ERROR_INVALID_PARAMETER},
        {"cbSize 0", 0, good, 0, 0, 0, ERROR_INVALID_PARAMETER},
        {"unregistered procedure", 48, good + 1, 0, 0, 0, ERROR_NOT_SUPPORTED},
        {"unknown icon", 48, good, 0x70ABCDEF, 0, 0, ERROR_INVALID_HANDLE},
        {"unknown brush", 48, good, 0, 0x70ABCDEF, 0, ERROR_INVALID_HANDLE},
        {"unknown module", 48, good, 0, 0, 0x1234, ERROR_INVALID_HANDLE},
        {"system colour brush", 48, good, 0, COLOR_WINDOW + 1, 0, 0},
        {"registered twice", 48, good, 0, 0, 0, ERROR_CLASS_ALREADY_EXISTS},
    };
    for (const Case& c : cases) {
        std::memset(wc, 0, 48);
        // Fields by index: 0 is the size, 2 the procedure, 5 the instance, 6 the icon, 8 the
        // background brush and 10 the class name. The rest stay zero.
        wc[0] = c.size;
        wc[2] = c.proc;
        wc[5] = c.instance;
        wc[6] = c.icon;
        wc[8] = c.brush;
        wc[10] = name;
        // A value that none of the cases expects, so a failure that sets no error is noticed.
        SetLastError(0xDEAD);
        const uint32_t atom = qor_srw_body_RegisterClassExA(guest_address_of(wc));
        if (c.error == 0) {
            EXPECT_NE(atom, 0u) << c.what;
        } else {
            EXPECT_EQ(atom, 0u) << c.what;
            EXPECT_EQ(GetLastError(), c.error) << c.what;
        }
    }
    SetLastError(0);
    // A null structure pointer fails with ERROR_NOACCESS instead of being read.
    EXPECT_EQ(qor_srw_body_RegisterClassExA(0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
    // Removes the class that the successful row left behind.
    EXPECT_EQ(qor_srw_body_UnregisterClassA(name, 0), 1u);
}

TEST(WindowClasses, ClassWithoutModuleIsFoundUnderTheExecutable) {
    reset_guest_fixtures();
    // The executable's base address serves as the guest's module value, so it has to fit in 32
    // bits.
    const uint32_t exe =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)));
    const struct {
        const char* name;
        uint32_t guest_instance;
    } cases[] = {{"QorNoModule", 0}, {"QorExeModule", exe}};
    // Each class is registered with one module value and unregistered with the other: 0 first and
    // then the executable, and the reverse in the second row. Both must therefore name the same
    // owner.
    for (const auto& c : cases) {
        ASSERT_NE(register_guest_class(c.name, &guest_wndproc_b, c.guest_instance), 0u) << c.name;
        TestWindow w = create_test_window(c.name);
        ASSERT_NE(w.native, nullptr) << c.name;
        EXPECT_TRUE(qor_srw_win_is_guest_window(w.native)) << c.name;
        SendMessageA(w.native, kPlain, 3, 4);
        ASSERT_NE(last_logged(kPlain), nullptr);
        EXPECT_EQ(last_logged(kPlain)->proc, 2u) << c.name;
        DestroyWindow(w.native);
        // Unregistering with either module value reaches the same class.
        EXPECT_EQ(qor_srw_body_UnregisterClassA(low_string(c.name), c.guest_instance ? 0 : exe), 1u)
            << c.name;
        // Creating a window is the check that the class was really removed, beyond the success
        // reported by the unregister call.
        TestWindow stray = create_test_window(c.name);
        EXPECT_EQ(stray.native, nullptr) << c.name << " is gone";
    }
}

namespace {

// Puts a text at the top of the address space, out of reach of a 32-bit pointer. One page is
// reserved, so the text and its terminator must fit in 4096 bytes. The caller frees it with
// VirtualFree; the result is null when the allocation fails.
char* high_text(const char* text) {
    char* high = static_cast<char*>(
        VirtualAlloc(nullptr, 0x1000, MEM_COMMIT | MEM_RESERVE | MEM_TOP_DOWN, PAGE_READWRITE));
    if (high != nullptr) std::strcpy(high, text);
    return high;
}

const uint8_t* guest_bytes(uint32_t address) {
    return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
}

// The offset is in bytes, matching the field offsets of the 32-bit structures.
uint32_t u32_at(uint32_t address, uint32_t offset) {
    uint32_t v = 0;
    std::memcpy(&v, guest_bytes(address) + offset, 4);
    return v;
}

}  // namespace

// The native CREATESTRUCT holds 64-bit pointers, so the guest gets a rebuilt one with 32-bit
// fields. The two strings lie above 4 GiB here and have to be made readable for the guest as well.
TEST_F(WindowProcs, CreationParametersReachTheGuestAsA32BitImage) {
    char* high_class = high_text("QorProcsA");
    char* high_title = high_text("made natively");
    ASSERT_GT(reinterpret_cast<uintptr_t>(high_title), 0xFFFFFFFFull);
    // This must be set before the window is created, because WM_CREATE arrives while
    // CreateWindowExA is still running.
    guest_nest_message = WM_CREATE;
    HWND child = CreateWindowExA(WS_EX_TOOLWINDOW, high_class, high_title, WS_CHILD, 3, 4, 50, 60,
                                 window_.native, reinterpret_cast<HMENU>(0x55), nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    const GuestLogEntry* e = last_logged(WM_CREATE);
    ASSERT_NE(e, nullptr);
    const uint32_t cs = e->lparam;
    EXPECT_EQ(cs & 0xFFFF, 0x80u);
    EXPECT_EQ(u32_at(cs, 8), 0x55u) << "a child's menu is its identifier";
    EXPECT_EQ(u32_at(cs, 12), window_.guest) << "hwndParent as a guest handle";
    // The structure stores the geometry in the reverse of the argument order: the call's 3, 4, 50,
    // 60 is read back as 60, 50, 4, 3 from offset 16 on.
    const int32_t expected_geometry[] = {60, 50, 4, 3};  // cy, cx, y, x
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(static_cast<int32_t>(u32_at(cs, 16 + 4 * i)), expected_geometry[i]);
    // One bit is compared instead of the whole word, because Windows may add style bits of its
    // own.
    EXPECT_EQ(u32_at(cs, 32) & WS_CHILD, static_cast<uint32_t>(WS_CHILD));
    // The texts were captured while the guest procedure ran, so they show what the guest could
    // read at that moment.
    EXPECT_EQ(g_create_strings[0], "made natively");
    EXPECT_EQ(g_create_strings[1], "QorProcsA");
    EXPECT_EQ(u32_at(cs, 44) & WS_EX_TOOLWINDOW, static_cast<uint32_t>(WS_EX_TOOLWINDOW));
    char title[32] = {};
    GetWindowTextA(child, title, sizeof title);
    EXPECT_STREQ(title, "made natively") << "DefWindowProcA(WM_NCCREATE) still sets the title";
    DestroyWindow(child);
    VirtualFree(high_class, 0, MEM_RELEASE);
    VirtualFree(high_title, 0, MEM_RELEASE);
}

// Two directions are covered: a field the guest writes must change what Windows does, and a result
// that DefWindowProcA computes on the guest's behalf must arrive unchanged.
TEST_F(WindowProcs, PositionChangesAndClientAreaComeBackFromTheGuest) {
    // The guest moves the window while it is being placed.
    guest_write_message = WM_WINDOWPOSCHANGING;
    guest_write_offset = 8;  // WINDOWPOS.x in the 32-bit image
    guest_write_value = 77;
    // The call asks for 20,30. The guest overwrites x while the position is still open to change,
    // so the window ends up at 77,30.
    SetWindowPos(window_.native, nullptr, 20, 30, 320, 240, SWP_NOZORDER | SWP_NOACTIVATE);
    RECT rect{};
    GetWindowRect(window_.native, &rect);
    EXPECT_EQ(rect.left, 77);
    EXPECT_EQ(rect.top, 30);
    const GuestLogEntry* changed = last_logged(WM_WINDOWPOSCHANGED);
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(u32_at(changed->lparam, 0), window_.guest) << "WINDOWPOS.hwnd as a guest handle";
    // The message sent after the move already carries the guest's x, so its image is built from
    // the final position.
    EXPECT_EQ(u32_at(changed->lparam, 8), 77u);

    // The client area that DefWindowProcA computes for the guest is the one Windows keeps.
    reset_guest_fixtures();
    // The peer is a window whose procedure is DefWindowProcA itself, without any guest in between.
    // Its client area is the reference for the guest window.
    HWND peer = CreateWindowExA(0, "STATIC", "", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr,
                                nullptr, nullptr, nullptr);
    SetWindowLongPtrA(peer, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DefWindowProcA));
    // SWP_FRAMECHANGED makes Windows send WM_NCCALCSIZE even if the size does not change.
    for (HWND w : {window_.native, peer}) {
        SetWindowPos(w, nullptr, 0, 0, 400, 300, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }
    const GuestLogEntry* calc = last_logged(WM_NCCALCSIZE);
    ASSERT_NE(calc, nullptr);
    EXPECT_EQ(calc->lparam & 0xFFFF, 0x80u) << "NCCALCSIZE_PARAMS as a 32-bit image";
    RECT guest_client{}, peer_client{};
    GetClientRect(window_.native, &guest_client);
    GetClientRect(peer, &peer_client);
    EXPECT_EQ(guest_client.right, peer_client.right);
    EXPECT_EQ(guest_client.bottom, peer_client.bottom);
    // Two client areas could also agree because neither was computed. One smaller than the window
    // shows that the frame was really taken off.
    EXPECT_LT(guest_client.bottom, 300) << "the frame takes its share";
    DestroyWindow(peer);
}

TEST_F(WindowProcs, WindowDestroyedByDefaultHandlingIsForgotten) {
    // Changing the procedure first means the window is destroyed while it runs on a replaced
    // procedure.
    EXPECT_EQ(qor_srw_body_SetWindowLongA(window_.guest, static_cast<uint32_t>(GWLP_WNDPROC),
                                          guest_address_of(&guest_wndproc_b)),
              guest_address_of(&guest_wndproc_a));
    // WM_CLOSE goes on to DefWindowProcA, which destroys the window.
    SendMessageA(window_.native, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window_.native));
    HWND gone = nullptr;
    EXPECT_FALSE(qor_srw_win_native_window(window_.guest, &gone)) << "its guest handle is removed";
    EXPECT_FALSE(qor_srw_win_is_guest_window(window_.native)) << "its subclass record is erased";
}

TEST(WindowLifetime, UnknownHandlesGiveEachExportsError) {
    const uint32_t bad = 0x7ABCDE1;
    // A readable 32-byte buffer, large enough for a RECT or a POINT, so the window handle is the
    // one thing wrong in these calls.
    const uint32_t rect = low_string(std::string(32, '.').c_str());
    // The lambdas capture nothing and so convert to plain function pointers, which gives exports
    // with different parameters one common signature. The expected error depends on the export:
    // some report ERROR_INVALID_HANDLE, others ERROR_INVALID_WINDOW_HANDLE.
    const struct {
        const char* what;
        uint32_t (*call)(uint32_t bad, uint32_t rect);
        DWORD error;
    } cases[] = {
        {"DestroyWindow", [](uint32_t b, uint32_t) { return qor_srw_body_DestroyWindow(b); },
         ERROR_INVALID_HANDLE},
        {"ShowWindow", [](uint32_t b, uint32_t) { return qor_srw_body_ShowWindow(b, SW_SHOW); },
         ERROR_INVALID_HANDLE},
        {"SetFocus", [](uint32_t b, uint32_t) { return qor_srw_body_SetFocus(b); },
         ERROR_INVALID_HANDLE},
        {"SetWindowPos",
         [](uint32_t b, uint32_t) { return qor_srw_body_SetWindowPos(b, 0, 0, 0, 1, 1, 0); },
         ERROR_INVALID_WINDOW_HANDLE},
        {"GetWindowRect", [](uint32_t b, uint32_t r) { return qor_srw_body_GetWindowRect(b, r); },
         ERROR_INVALID_WINDOW_HANDLE},
        {"IsIconic", [](uint32_t b, uint32_t) { return qor_srw_body_IsIconic(b); },
         ERROR_INVALID_WINDOW_HANDLE},
        {"CreateWindowExA parent",
         [](uint32_t b, uint32_t) {
             return qor_srw_body_CreateWindowExA(0, low_string("STATIC"), 0, WS_CHILD, 0, 0, 1, 1,
                                                 b, 0, 0, 0);
         },
         ERROR_INVALID_HANDLE},
        {"CreateWindowExA menu",
         [](uint32_t b, uint32_t) {
             // The style is 0, so this is not a child window and the menu argument is taken as a
             // handle. For a child it would be a plain identifier, as in the creation test above.
             return qor_srw_body_CreateWindowExA(0, low_string("STATIC"), 0, 0, 0, 0, 1, 1, 0, b, 0,
                                                 0);
         },
         ERROR_INVALID_HANDLE},
        {"ClientToScreen", [](uint32_t b, uint32_t r) { return qor_srw_body_ClientToScreen(b, r); },
         ERROR_INVALID_WINDOW_HANDLE},
        {"UpdateWindow", [](uint32_t b, uint32_t) { return qor_srw_body_UpdateWindow(b); },
         ERROR_INVALID_WINDOW_HANDLE},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(c.call(bad, rect), 0u) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
}

// The block is copied for device arrival and removal when its stated size is from 12 bytes, the
// size of the common header, up to a limit below 4097. Otherwise lParam is treated as a bare
// number.
TEST_F(WindowProcs, DeviceChangeBlocksAreCopiedOnlyWithinTheirSizeRule) {
    alignas(8) uint8_t block[64] = {};
    const struct {
        WPARAM event;
        uint32_t size;
        bool copied;
    } cases[] = {{DBT_DEVICEARRIVAL, 12, true},
                 {DBT_DEVICEREMOVECOMPLETE, 40, true},
                 {DBT_DEVICEARRIVAL, 11, false},
                 {DBT_DEVICEARRIVAL, 4097, false},
                 {DBT_DEVNODES_CHANGED, 12, false}};
    for (const auto& c : cases) {
        // The size is the first field of the header. The 4097 claim is larger than the array
        // behind it, so the block must be refused on the stated size alone.
        std::memcpy(block, &c.size, 4);
        // The marker sits at byte 8, inside even the smallest accepted block of 12 bytes.
        block[8] = 0x5A;
        SendMessageA(window_.native, WM_DEVICECHANGE, c.event, reinterpret_cast<LPARAM>(block));
        const GuestLogEntry* e = last_logged(WM_DEVICECHANGE);
        ASSERT_NE(e, nullptr);
        // When nothing is copied, the guest gets the address under the rule for plain parameters:
        // as it is if it fits in 32 bits, otherwise through the lParam slot at 0x28.
        const auto native = reinterpret_cast<uint64_t>(block);
        if (c.copied) {
            EXPECT_EQ(e->lparam & 0xFFFF, 0x80u) << c.size;
            EXPECT_EQ(guest_bytes(e->lparam)[8], 0x5A) << c.size;
        } else if (native <= 0xFFFFFFFFull) {
            EXPECT_EQ(e->lparam, static_cast<uint32_t>(native)) << c.size;
        } else {
            EXPECT_EQ(e->lparam & 0xFFFF, 0x28u) << c.size;
        }
    }
}

// Activation changes are announced and also passed on to the guest. The second half covers a
// result that is a handle: an icon answered by DefWindowProcA has to be given to the guest as a
// guest handle.
TEST_F(WindowProcs, ActivationIsAnnouncedAndIconsComeBackAsGuestHandles) {
    start_recording_events();
    SendMessageA(window_.native, WM_ACTIVATEAPP, 1, 0);
    SendMessageA(window_.native, WM_ACTIVATEAPP, 0, 0);
    const auto events = recorded_events("activate-app");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].detail, "{\"active\":true}");
    EXPECT_EQ(events[0].code, 1u);
    EXPECT_EQ(events[1].detail, "{\"active\":false}");
    EXPECT_EQ(logged_count(WM_ACTIVATEAPP) >= 2, true) << "the guest still sees it";

    HICON first = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    HICON second = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_WARNING));
    // This first call gives the window an icon, so the next one has a previous icon to return.
    SendMessageA(window_.native, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(first));
    // WM_SETICON returns the icon it replaces. The value has passed through the guest procedure,
    // so it is a 32-bit guest handle, and the lookup below must lead back to the first icon.
    const auto previous = static_cast<uint32_t>(
        SendMessageA(window_.native, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(second)));
    uint64_t native = 0;
    ASSERT_TRUE(qor_srw_handle_lookup(qor_srw_handle_table(), previous, kQorHandleIcon, &native));
    EXPECT_EQ(native, reinterpret_cast<uint64_t>(first));
}

namespace {

constexpr UINT kWideAnswer = WM_APP + 5;
constexpr UINT kNegativeAnswer = WM_APP + 6;

// The parameters last seen by native_answers, kept so that a test can check how 32-bit values were
// widened.
WPARAM g_native_wparam = 0;
LPARAM g_native_lparam = 0;

// A native window procedure reached through a handle. It is not installed on a window in these
// tests, so it runs just when CallWindowProcW is asked to call it.
LRESULT CALLBACK native_answers(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    g_native_wparam = wparam;
    g_native_lparam = lparam;
    // More than 32 bits wide: cut to its low half this is 0x23456789.
    if (message == kWideAnswer) return static_cast<LRESULT>(0x123456789ll);
    if (message == kNegativeAnswer) return -5;
    if (message == WM_GETICON)
        return reinterpret_cast<LRESULT>(
            LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION)));
    return DefWindowProcW(window, message, wparam, lparam);
}

// A parent whose answer to a child's wheel, which DefWindowProc hands up, is chosen by wParam.
LRESULT CALLBACK wheel_parent(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The first answer does not fit in 32 bits and leaves 7 when cut. The second is negative but
    // fits, and reads as 0xFFFFFFFD on the guest side.
    if (message == WM_MOUSEWHEEL) return wparam == 1 ? static_cast<LRESULT>(0x100000007ll) : -3;
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

// The procedure argument is either a guest address, which is run directly, or a handle for a
// native procedure, whose parameters are widened and whose result is narrowed to 32 bits.
TEST_F(WindowProcs, CallWindowProcRunsGuestProceduresAndNativeHandles) {
    guest_return_value = 0x1234;
    // The window's own procedure is guest_wndproc_a. Passing guest_wndproc_b shows that the
    // argument decides what runs, not the window.
    EXPECT_EQ(qor_srw_body_CallWindowProcW(guest_address_of(&guest_wndproc_b), window_.guest,
                                           kPlain, 3, 0xFFFFFFFE),
              0x1234u);
    const GuestLogEntry* e = last_logged(kPlain);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->proc, 2u) << "the guest procedure runs directly";
    EXPECT_EQ(e->hwnd, window_.guest);
    EXPECT_EQ(e->wparam, 3u);
    EXPECT_EQ(e->lparam, 0xFFFFFFFEu);

    const uint32_t handle = qor_srw_win_wrap_handle(reinterpret_cast<uint64_t>(&native_answers),
                                                    kQorHandleNativeWndProc);
    ASSERT_NE(handle, 0u);
    struct Case {
        UINT message;
        uint32_t result;
        bool truncated;
    };
    // A result is reported as truncated only if sign extension cannot restore it. That is so for
    // 0x123456789; -5 becomes 0xFFFFFFFB and loses nothing.
    const Case cases[] = {
        {kWideAnswer, 0x23456789u, true},
        {kNegativeAnswer, 0xFFFFFFFBu, false},
        {kPlain, 0, false},
    };
    for (const Case& c : cases) {
        start_recording_events();
        EXPECT_EQ(
            qor_srw_body_CallWindowProcW(handle, window_.guest, c.message, 0xFFFFFFFF, 0xFFFFFFFE),
            c.result)
            << std::hex << c.message;
        EXPECT_EQ(g_native_wparam, 0xFFFFFFFFull) << "wParam zero-extended";
        EXPECT_EQ(g_native_lparam, -2) << "lParam sign-extended";
        const auto truncated = recorded_events("callwndproc-lresult-truncated");
        if (c.truncated) {
            ASSERT_EQ(truncated.size(), 1u);
            EXPECT_EQ(truncated[0].category, "window");
            EXPECT_EQ(truncated[0].code, c.message);
            EXPECT_EQ(truncated[0].detail, "{\"msg\":\"0x8005\",\"lresult\":\"0x123456789\"}");
        } else {
            EXPECT_TRUE(truncated.empty()) << std::hex << c.message;
        }
    }
    // An icon comes back as a guest handle of the icon.
    const uint32_t icon =
        qor_srw_body_CallWindowProcW(handle, window_.guest, WM_GETICON, ICON_BIG, 0);
    uint64_t native_icon = 0;
    // The lookup asks for the icon kind, so a handle registered as anything else would fail here.
    ASSERT_TRUE(qor_srw_handle_lookup(qor_srw_handle_table(), icon, kQorHandleIcon, &native_icon));
    EXPECT_EQ(native_icon, reinterpret_cast<uint64_t>(
                               LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION))));

    SetLastError(0);
    // The procedure handle is valid in this call and the window is not, so the refusal comes from
    // the window lookup.
    EXPECT_EQ(qor_srw_body_CallWindowProcW(handle, 0x4243, kPlain, 0, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

// DefWindowProc passes a wheel message from a child to its parent and returns the parent's answer.
// That gives the test a way to make the default handling return a value of its choice.
TEST_F(WindowProcs, DefWindowProcResultsBeyond32BitsAreAnnounced) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &wheel_parent;
    wc.lpszClassName = L"QorWheelParent";
    RegisterClassW(&wc);
    HWND parent = CreateWindowExW(0, L"QorWheelParent", L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                  nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    // The STATIC child is needed just for its place below the parent. The wheel message goes to
    // the default handling for it and not to its own procedure.
    HWND child =
        CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 10, 10, parent, nullptr, nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    const uint32_t guest_child =
        qor_srw_win_wrap_handle(reinterpret_cast<uint64_t>(child), kQorHandleWindow);
    const struct {
        uint32_t wparam;
        uint32_t result;
        bool truncated;
    } cases[] = {{1, 7, true}, {2, 0xFFFFFFFDu, false}};
    for (const auto& c : cases) {
        start_recording_events();
        // The wParam of 1 or 2 travels up to the parent and selects its answer, so the same call
        // yields a cut result in one row and an intact negative one in the other.
        EXPECT_EQ(qor_srw_body_DefWindowProcA(guest_child, WM_MOUSEWHEEL, c.wparam, 0), c.result)
            << c.wparam;
        const auto truncated = recorded_events("defproc-lresult-truncated");
        if (c.truncated) {
            ASSERT_EQ(truncated.size(), 1u);
            EXPECT_EQ(truncated[0].category, "window");
            EXPECT_EQ(truncated[0].code, static_cast<uint32_t>(WM_MOUSEWHEEL));
            EXPECT_EQ(truncated[0].detail, "{\"msg\":\"0x020a\",\"lresult\":\"0x100000007\"}");
        } else {
            EXPECT_TRUE(truncated.empty()) << c.wparam;
        }
    }
    // Destroying the parent takes the child with it.
    DestroyWindow(parent);
}
