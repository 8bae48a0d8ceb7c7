// The guest's own message loop through the runtime's entry thunks: tokens for wide values, the
// spilled value reaching the guest procedure, the MSG ring, and the native-code tests.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <thread>

#include "core/api_bodies.h"
#include "core/guest_abi.h"
#include "core/handle_table.h"
#include "win32/windows/message_pump.h"
#include "win32/windows/window_procs.h"
#include "window_test_support.h"

namespace {

constexpr UINT kPosted = WM_APP + 1;

// This is the 32-bit layout of MSG: seven four-byte fields, 28 bytes in all, where the native
// 64-bit MSG has eight-byte handle, wParam and lParam fields. The tests lay it over low memory
// that the runtime fills, so the order and width of the fields must not change.
struct GuestMsg {
    uint32_t hwnd, message, wparam, lparam, time;
    int32_t x, y;
};

// Passes the buffer's address as the single argument and hands back the guest's eax. A status
// other than ok is recorded as a non-fatal failure, so the caller still receives a value to
// compare.
uint32_t run_guest_loop(uint32_t msg_buffer) {
    GuestEnvironment& env = guest_world();
    const uint32_t args[1] = {msg_buffer};
    QorSRWGuestCall call;
    call.code = guest_address_of(&guest_message_loop);
    call.frame = env.frame();
    call.fs_base = env.fs_base();
    call.args = args;
    call.arg_count = 1;
    const QorSRWGuestCallResult result = qor_srw_guest_invoke(call);
    EXPECT_EQ(result.status, QorSRWGuestCallStatus::ok);
    return result.regs.eax;
}

void drain_native_queue() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {}
}

class MessagePump : public ::testing::Test {
protected:
    static void SetUpTestSuite() { register_guest_class("QorPumpA", &guest_wndproc_a); }
    void SetUp() override {
        reset_guest_fixtures();
        window_ = create_test_window("QorPumpA");
        ASSERT_NE(window_.native, nullptr);
        drain_native_queue();
        msg_ = reinterpret_cast<GuestMsg*>(
            static_cast<uintptr_t>(low_string(std::string(64, '.').c_str())));
    }
    void TearDown() override { DestroyWindow(window_.native); }
    uint32_t msg_address() const { return guest_address_of(msg_); }
    TestWindow window_;
    GuestMsg* msg_ = nullptr;
};

}  // namespace

TEST_F(MessagePump, WideLParamBecomesATokenAndReachesTheProcedureSpilled) {
    // The value needs 33 bits, so cutting it to 32 would give 0x23456789 and lose the top bit.
    // That makes it the kind of lParam the guest's MSG can't hold directly.
    const uint64_t wide = 0x123456789ull;
    PostMessageA(window_.native, kPosted, 9, static_cast<LPARAM>(wide));
    guest_return_value = 77;
    EXPECT_EQ(run_guest_loop(msg_address()), 1u);
    EXPECT_EQ(msg_->message, kPosted);
    EXPECT_EQ(msg_->hwnd, window_.guest);
    EXPECT_EQ(msg_->wparam, 9u);
    // Only the upper half is compared. The lower half counts up within a thread, so it depends on
    // how many wide values earlier tests on this thread have used.
    EXPECT_EQ(msg_->lparam & 0xFFFF0000u, 0x7F540000u) << std::hex << msg_->lparam;
    const GuestLogEntry* e = last_logged(kPosted);
    ASSERT_NE(e, nullptr);
    uint64_t spilled = 0;
    // The logged lParam is an address here, not the value, so the eight bytes are fetched from the
    // low memory it points to.
    std::memcpy(&spilled, reinterpret_cast<const void*>(static_cast<uintptr_t>(e->lparam)), 8);
    EXPECT_EQ(spilled, wide) << "the guest procedure gets the spilled 64-bit value";
    EXPECT_EQ(guest_loop_result, 77u);
}

TEST(MessagePumpTokens, FirstTokenOfAThreadAndOnePerWideValue) {
    // A fresh thread: its first token is 0x7F540001; a message with both values wide takes two.
    uint32_t tokens[4] = {};
    std::thread t([&] {
        guest_world();
        HWND w =
            CreateWindowExA(0, "STATIC", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        auto* msg = reinterpret_cast<GuestMsg*>(
            static_cast<uintptr_t>(low_string(std::string(64, '.').c_str())));
        drain_native_queue();
        PostMessageA(w, WM_USER, static_cast<WPARAM>(0x100000000ull),
                     static_cast<LPARAM>(0x200000000ll));
        PostMessageA(w, WM_USER, 1, static_cast<LPARAM>(0x300000000ll));
        for (int i = 0; i < 2; ++i) {
            if (qor_srw_body_PeekMessageA(guest_address_of(msg), 0, 0, 0, PM_REMOVE) == 0) break;
            tokens[2 * i] = msg->wparam;
            tokens[2 * i + 1] = msg->lparam;
        }
        DestroyWindow(w);
    });
    t.join();
    EXPECT_EQ(tokens[0], 0x7F540001u);
    EXPECT_EQ(tokens[1], 0x7F540002u);
    EXPECT_EQ(tokens[2], 1u);
    EXPECT_EQ(tokens[3], 0x7F540003u);
}

TEST_F(MessagePump, TwoBuffersUsedAlternatelyStayMatched) {
    GuestMsg* other = reinterpret_cast<GuestMsg*>(
        static_cast<uintptr_t>(low_string(std::string(64, '.').c_str())));
    PostMessageA(window_.native, kPosted, 1, 0);
    PostMessageA(window_.native, kPosted, 2, 0);
    ASSERT_EQ(qor_srw_body_PeekMessageA(msg_address(), 0, 0, 0, PM_REMOVE), 1u);
    ASSERT_EQ(qor_srw_body_PeekMessageA(guest_address_of(other), 0, 0, 0, PM_REMOVE), 1u);
    qor_srw_body_DispatchMessageA(msg_address());
    EXPECT_EQ(last_logged(kPosted)->wparam, 1u);
    qor_srw_body_DispatchMessageA(guest_address_of(other));
    EXPECT_EQ(last_logged(kPosted)->wparam, 2u);
}

TEST_F(MessagePump, EmptyQueueLeavesTheMessageUntouchedAndThreadFilterWorks) {
    // The fill pattern makes any write by the failing peek visible.
    std::memset(msg_, 0xAB, sizeof *msg_);
    EXPECT_EQ(qor_srw_body_PeekMessageA(msg_address(), 0, 0, 0, PM_REMOVE), 0u);
    EXPECT_EQ(msg_->message, 0xABABABABu);
    PostMessageA(window_.native, kPosted, 5, 0);
    PostThreadMessageA(GetCurrentThreadId(), WM_USER + 7, 6, 0);
    // A window handle of -1 asks PeekMessage for thread messages only. The window message with
    // wParam 5 was posted first, yet the one with no window must come back.
    ASSERT_EQ(qor_srw_body_PeekMessageA(msg_address(), 0xFFFFFFFF, 0, 0, PM_REMOVE), 1u);
    EXPECT_EQ(msg_->message, static_cast<uint32_t>(WM_USER + 7));
    EXPECT_EQ(msg_->hwnd, 0u);
    // A return of 0 also means an empty queue, so only the last error separates an unknown handle
    // from that. It's cleared first so that an older value can't satisfy the check.
    SetLastError(0);
    EXPECT_EQ(qor_srw_body_PeekMessageA(msg_address(), 0x4321, 0, 0, PM_REMOVE), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    drain_native_queue();
}

TEST(NativeCode, SystemModulesOnlyAndExecutablePagesOnly) {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    const auto defproc = reinterpret_cast<uint64_t>(GetProcAddress(user32, "DefWindowProcW"));
    EXPECT_TRUE(qor_srw_win_is_native_system_code(defproc));
    EXPECT_FALSE(qor_srw_win_is_native_system_code(0));
    EXPECT_FALSE(qor_srw_win_is_native_system_code(reinterpret_cast<uint64_t>(&drain_native_queue)))
        << "the executable's own code";
    // Data pages of a system module: readable, not executable.
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(user32);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(
        reinterpret_cast<const uint8_t*>(user32) + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    bool checked = false;
    for (int i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        if ((section->Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0) continue;
        const uint64_t address = reinterpret_cast<uint64_t>(user32) + section->VirtualAddress;
        MEMORY_BASIC_INFORMATION info{};
        VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof info);
        if ((info.Protect & 0xF0) != 0) continue;
        EXPECT_FALSE(qor_srw_win_is_native_system_code(address)) << "section " << i;
        checked = true;
        // A guarded page counts by its execute bits too.
        DWORD old = 0;
        ASSERT_TRUE(
            VirtualProtect(reinterpret_cast<void*>(address), 1, PAGE_READONLY | PAGE_GUARD, &old));
        MEMORY_BASIC_INFORMATION after{};
        VirtualQuery(reinterpret_cast<void*>(address), &after, sizeof after);
        EXPECT_GT(after.Protect, 0x0Fu) << "a value the old rule took for an execute protection";
        EXPECT_FALSE(qor_srw_win_is_native_system_code(address)) << "guarded data page";
        VirtualProtect(reinterpret_cast<void*>(address), 1, old, &old);
        break;
    }
    EXPECT_TRUE(checked);
}

TEST_F(MessagePump, NativeSafeFollowsTheWindowsCharacterSet) {
    // An ANSI standard control: its procedure is read with the matching call, so it counts as
    // system code and its private messages may carry wide values.
    HWND edit = CreateWindowExA(0, "EDIT", "", 0, 0, 0, 50, 20, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(edit, nullptr);
    ASSERT_FALSE(IsWindowUnicode(edit));
    MSG m{};
    m.hwnd = edit;
    m.message = WM_USER + 5;
    EXPECT_TRUE(qor_srw_win_message_is_native_safe(m));
    m.hwnd = nullptr;
    EXPECT_FALSE(qor_srw_win_message_is_native_safe(m)) << "a thread message in the private range";
    // The number lies in the range 0xC000 to 0xFFFF, which Windows gives to registered messages.
    // It's accepted even though the window is still null, unlike the private message just before.
    m.message = 0xC123;
    EXPECT_TRUE(qor_srw_win_message_is_native_safe(m));
    m.hwnd = window_.native;
    m.message = WM_USER + 5;
    EXPECT_TRUE(qor_srw_win_message_is_native_safe(m)) << "a guest window";
    DestroyWindow(edit);
}

namespace {

constexpr UINT kSystemRange = 0x03F0;  // below WM_USER: a native-safe message

LRESULT CALLBACK wide_answer(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kSystemRange) return wparam == 1 ? static_cast<LRESULT>(0x100000009ll) : -4;
    return DefWindowProcA(window, message, wparam, lparam);
}

}  // namespace

TEST_F(MessagePump, WideResultsOfNativeSafeMessagesAreAnnouncedAndCut) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &wide_answer;
    wc.lpszClassName = "QorPumpWide";
    RegisterClassA(&wc);
    HWND native = CreateWindowExA(0, "QorPumpWide", "", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                  nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(native, nullptr);
    drain_native_queue();
    const struct {
        WPARAM wparam;
        uint32_t result;
        bool announced;
    } cases[] = {{1, 9, true}, {2, 0xFFFFFFFCu, false}};
    for (const auto& c : cases) {
        start_recording_events();
        PostMessageA(native, kSystemRange, c.wparam, 0);
        ASSERT_EQ(qor_srw_body_PeekMessageA(msg_address(), 0, 0, 0, PM_REMOVE), 1u);
        ASSERT_EQ(msg_->message, kSystemRange);
        EXPECT_EQ(qor_srw_body_DispatchMessageA(msg_address()), c.result) << c.wparam;
        const auto events = recorded_events("dispatch-lresult-truncated");
        if (c.announced) {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].category, "window");
            EXPECT_EQ(events[0].code, kSystemRange);
            EXPECT_EQ(events[0].detail, "{\"msg\":\"0x03f0\",\"lresult\":\"0x100000009\"}");
        } else {
            EXPECT_TRUE(events.empty()) << c.wparam;
        }
    }
    DestroyWindow(native);
}
