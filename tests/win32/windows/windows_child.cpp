// Window scenarios that end their process, run as children of the window tests. Each prints
// "reached" where the process should already have ended.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "core/api_bodies.h"
#include "core/crash_report.h"
#include "core/guest_abi.h"
#include "core/handle_table.h"
#include "core/telemetry.h"
#include "win32/windows/gdi_paint.h"
#include "win32/windows/message_pump.h"
#include "win32/windows/window_procs.h"
#include "window_test_support.h"

namespace {

// Flushes at once, since text left in the buffer would be lost if the process ended abruptly.
void say(const char* text) {
    std::fputs(text, stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

// msg_buffer is a guest address, so it must lie in low memory. Only eax is returned; the call's
// status is not looked at.
uint32_t run_guest_loop(uint32_t msg_buffer) {
    GuestEnvironment& env = guest_world();
    const uint32_t args[1] = {msg_buffer};
    QorSRWGuestCall call;
    call.code = guest_address_of(&guest_message_loop);
    call.frame = env.frame();
    call.fs_base = env.fs_base();
    call.args = args;
    call.arg_count = 1;
    return qor_srw_guest_invoke(call).regs.eax;
}

// The result has only bit 32 set, so cutting it to 32 bits would give 0. Other messages take the
// default path, which lets window creation succeed.
LRESULT CALLBACK wide_result_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_APP + 3) return static_cast<LRESULT>(0x100000000ll);
    return DefWindowProcA(window, message, wparam, lparam);
}

// Does nothing; only its address, inside this executable, matters.
void CALLBACK exe_timer_proc(HWND, UINT, UINT_PTR, DWORD) {}

void drain_guest_loop() {
    // The dots are filler: low_string serves here as the allocator of a buffer larger than the 28
    // bytes of a 32-bit MSG.
    uint32_t msg = low_string("................................");
    std::printf("dispatched=%u\n", run_guest_loop(msg));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const char* mode = argv[1];
    // "quiet" leaves out telemetry and so the crash reporter's minidumps, which take seconds.
    if (argc < 3 || std::strcmp(argv[2], "quiet") != 0) {
        qor_srw_telemetry_init();
        AddVectoredExceptionHandler(1, &qor_srw_crash_vectored_handler);
    }
    reset_guest_fixtures();
    guest_world();

    if (std::strcmp(mode, "wrong-pop") == 0) {
        register_guest_class("QorBadPop", &guest_wndproc_bad_pop);
        create_test_window("QorBadPop");
        say("reached");
        return 0;
    }
    if (std::strcmp(mode, "unregistered-procedure") == 0) {
        register_guest_class("QorChildA", &guest_wndproc_a);
        TestWindow w = create_test_window("QorChildA");
        qor_srw_body_SetWindowLongA(w.guest, static_cast<uint32_t>(GWLP_WNDPROC), 0x00401000);
        say("reached");
        return 0;
    }
    if (std::strcmp(mode, "other-thread") == 0) {
        register_guest_class("QorChildA", &guest_wndproc_a);
        std::thread other([] { create_test_window("QorChildA"); });
        other.join();
        say("reached");
        return 0;
    }
    if (std::strcmp(mode, "canary") == 0) {
        register_guest_class("QorCanary", &guest_wndproc_canary);
        create_test_window("QorCanary");
        say("reached");
        return 0;
    }
    if (std::strcmp(mode, "null-minmax") == 0) {
        register_guest_class("QorChildA", &guest_wndproc_a);
        TestWindow w = create_test_window("QorChildA");
        SendMessageA(w.native, WM_GETMINMAXINFO, 0, 0);
        say("reached");
        return 0;
    }
    if (std::strcmp(mode, "callwndproc-unknown") == 0) {
        register_guest_class("QorChildA", &guest_wndproc_a);
        TestWindow w = create_test_window("QorChildA");
        qor_srw_body_CallWindowProcW(0x00401234, w.guest, WM_APP + 1, 0, 0);
        say("reached");
        return 0;
    }
    if (std::strcmp(mode, "null-msg") == 0) {
        qor_srw_body_PeekMessageA(0, 0, 0, 0, PM_REMOVE);
        say("reached");
        return 0;
    }
    if (std::strcmp(mode, "thread-wparam") == 0) {
        PostThreadMessageA(GetCurrentThreadId(), 0x501, static_cast<WPARAM>(0x100000000ull), 0);
        drain_guest_loop();
        say("reached");
        return 0;
    }
    if (std::strcmp(mode, "evicted") == 0) {
        // One more MSG buffer than the ring holds: the oldest buffer's record is the one given up.
        register_guest_class("QorChildA", &guest_wndproc_a);
        TestWindow w = create_test_window("QorChildA");
        MSG flush;
        while (PeekMessageA(&flush, nullptr, 0, 0, PM_REMOVE)) {}
        constexpr uint32_t kBuffers = 65;
        const uint32_t buffers = low_string(std::string(kBuffers * 32, '.').c_str());
        for (uint32_t i = 0; i < kBuffers; ++i) PostMessageA(w.native, WM_APP + 1, i, 0);
        for (uint32_t i = 0; i < kBuffers; ++i) {
            if (qor_srw_body_PeekMessageA(buffers + 32 * i, w.guest, 0, 0, PM_REMOVE) == 0)
                return 2;
        }
        uint32_t kept = 0;
        for (uint32_t i = 1; i < kBuffers; ++i) {
            const uint32_t before = guest_log_count;
            qor_srw_body_DispatchMessageA(buffers + 32 * i);
            const GuestLogEntry* e = last_logged(WM_APP + 1);
            if (guest_log_count == before + 1 && e != nullptr && e->wparam == i) ++kept;
        }
        // Written unconverted, as the runtime writes its line after it.
        const std::string line = "kept=" + std::to_string(kept) + "\n";
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()),
                  &written, nullptr);
        qor_srw_body_DispatchMessageA(buffers);
        say("reached");
        return 0;
    }
    if (std::strcmp(mode, "pen") == 0) {
        HPEN pen = CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
        const uint32_t guest =
            qor_srw_win_wrap_handle(reinterpret_cast<uint64_t>(pen), kQorHandleGdi);
        qor_srw_body_GetObjectA(guest, 16, low_string("................"));
        say("reached");
        return 0;
    }
    if (std::strcmp(mode, "thread-message") == 0) {
        PostThreadMessageA(GetCurrentThreadId(), 0x500, 0, static_cast<LPARAM>(0x100000000ll));
        drain_guest_loop();
        say("reached");
        return 0;
    }
    if (std::strcmp(mode, "modified-message") == 0) {
        register_guest_class("QorChildA", &guest_wndproc_a);
        TestWindow w = create_test_window("QorChildA");
        MSG flush;
        while (PeekMessageA(&flush, nullptr, 0, 0, PM_REMOVE)) {}
        PostMessageA(w.native, WM_APP + 1, 0, 0);
        guest_loop_tamper = 1;
        drain_guest_loop();
        say("reached");
        return 0;
    }
    if (std::strcmp(mode, "wide-result") == 0) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = &wide_result_proc;
        wc.lpszClassName = "QorWideResult";
        RegisterClassA(&wc);
        HWND w = CreateWindowExA(0, "QorWideResult", "", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                 nullptr, nullptr, nullptr, nullptr);
        MSG flush;
        while (PeekMessageA(&flush, nullptr, 0, 0, PM_REMOVE)) {}
        PostMessageA(w, WM_APP + 3, 0, 0);
        drain_guest_loop();
        say("reached");
        return 0;
    }
    if (std::strcmp(mode, "timer-exe") == 0 || std::strcmp(mode, "timer-system") == 0) {
        register_guest_class("QorChildA", &guest_wndproc_a);
        TestWindow w = create_test_window("QorChildA");
        MSG flush;
        while (PeekMessageA(&flush, nullptr, 0, 0, PM_REMOVE)) {}
        // Posted by hand: a timer set with a procedure carries a handle under Wine.
        const LPARAM callback = mode[6] == 'e'
                                    ? reinterpret_cast<LPARAM>(&exe_timer_proc)
                                    : reinterpret_cast<LPARAM>(GetProcAddress(
                                          GetModuleHandleW(L"user32.dll"), "DefWindowProcW"));
        PostMessageA(w.native, WM_TIMER, 1, callback);
        PostMessageA(w.native, WM_TIMER, 1, callback);
        drain_guest_loop();
        return 0;
    }
    return 1;
}
