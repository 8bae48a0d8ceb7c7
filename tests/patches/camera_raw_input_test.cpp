// Real raw input: SendInput motion arrives as WM_INPUT on a window registered for the mouse and
// reaches the camera's accumulators. The system may accelerate the motion, so only its sign is
// checked. Raw input goes to the foreground window, so this runs apart from other window tests.
#include <gtest/gtest.h>
#include <windows.h>

#include "patches/camera_input.h"

namespace {

struct RawWindow {
    HWND hwnd = nullptr;
    static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
        if (msg == WM_INPUT) qor_srw_mouse_on_raw_input(reinterpret_cast<HRAWINPUT>(l));
        return DefWindowProcW(h, msg, w, l);
    }
    RawWindow() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"QorCameraRawInputTest";
        RegisterClassW(&wc);
        hwnd = CreateWindowExW(0, wc.lpszClassName, L"raw input", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                               100, 100, 400, 300, nullptr, nullptr, wc.hInstance, nullptr);
    }
    ~RawWindow() {
        if (hwnd) DestroyWindow(hwnd);
    }
    // Pumps messages until motion is pending or the time is up.
    bool pump_until_motion(DWORD ms) {
        const ULONGLONG end = GetTickCount64() + ms;
        for (;;) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            if (qor_srw_mouse_delta_pending()) return true;
            if (GetTickCount64() >= end) return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        }
    }
    // Motion sent while this window is in front; tried again when another window had the front.
    bool move(LONG dx, LONG dy) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            SetForegroundWindow(hwnd);
            INPUT in{};
            in.type = INPUT_MOUSE;
            in.mi.dx = dx;
            in.mi.dy = dy;
            in.mi.dwFlags = MOUSEEVENTF_MOVE;
            SendInput(1, &in, sizeof in);
            if (pump_until_motion(1000)) {
                pump_until_motion(50);  // the rest of an accelerated move
                return true;
            }
        }
        return false;
    }
};

uint32_t counter(QorSRWMouseCounter c) { return qor_srw_mouse_diag_snapshot().counters[c]; }

TEST(CameraRawInput, RegisteredWindowReceivesMotion) {
    qor_srw_mouse_reset_state();
    EXPECT_FALSE(qor_srw_mouse_register_raw_input(nullptr));
    RawWindow w;
    ASSERT_NE(w.hwnd, nullptr);
    ASSERT_TRUE(qor_srw_mouse_register_raw_input(w.hwnd));
    const struct { LONG dx, dy; } moves[] = {{10, -10}, {-10, 10}};
    for (const auto& m : moves) {
        qor_srw_mouse_clear_delta();
        ASSERT_TRUE(w.move(m.dx, m.dy)) << m.dx;
        int32_t dx = 0, dy = 0;
        qor_srw_mouse_take_delta(&dx, &dy);
        EXPECT_TRUE(m.dx > 0 ? dx > 0 : dx < 0) << dx;
        EXPECT_TRUE(m.dy > 0 ? dy > 0 : dy < 0) << dy;
    }
    EXPECT_GE(counter(kQorMouseWmInputMotion), 2u);

    // A handle that is no raw input changes nothing.
    const uint32_t before = counter(kQorMouseWmInput);
    qor_srw_mouse_on_raw_input(reinterpret_cast<HRAWINPUT>(static_cast<uintptr_t>(0xDEAD0000)));
    qor_srw_mouse_on_raw_input(nullptr);
    EXPECT_EQ(counter(kQorMouseWmInput), before);
    EXPECT_FALSE(qor_srw_mouse_delta_pending());
}

}  // namespace
