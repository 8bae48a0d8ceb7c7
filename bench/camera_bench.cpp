// What the camera patches cost the game: one frame of play (the four hooked functions, gate
// open, mouse moving) against the same four unhooked, beside one VirtualQuery; and the WM_INPUT
// path per raw mouse report against a bare GetRawInputData of the same report.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench_clock.h"
#include "camera_image.h"
#include "core/guest_abi.h"
#include "core/guest_teb.h"
#include "core/low_memory.h"
#include "patches/camera_hooks.h"
#include "patches/camera_input.h"

extern "C" {
// Called by address through guest_call_camera. The hooks are later installed at these same
// addresses, so the calling code is identical for both measurements.
void camera_fn_00db9880();
void camera_fn_00dd0e40();
void camera_fn_00dcee20();
void camera_fn_00da0e40();
void guest_call_camera();
}

namespace {

constexpr int kRounds = 5;

template <typename Fn>
double best_ns_per_call(uint32_t iterations, Fn run) {
    // Larger than any real timing, so the first round always replaces it. Keeping the minimum
    // drops rounds that other work on the machine slowed down.
    double best = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        const double start = qor_bench_now_ns();
        for (uint32_t i = 0; i < iterations; ++i) run();
        best = std::min(best, (qor_bench_now_ns() - start) / iterations);
    }
    return best;
}

uint32_t low(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Times the same play_frame before and after the hooks go in, then sets the difference beside the
// cost of one VirtualQuery.
void frame_benchmark() {
    camera_test::CameraImage image;
    if (!image.ok()) {
        std::printf("frame: the camera image could not be placed\n");
        return;
    }
    image.all_pass();
    void* stack = qor_srw_lowmem_alloc(0x10000, PAGE_READWRITE, false, 0);
    const uint32_t frame = qor_srw_callback_frame_for_block(reinterpret_cast<uint64_t>(stack));
    QorSRWGuestTebHolder teb;
    qor_srw_teb_create(&teb, low(stack), low(stack) + 0x10000, nullptr, 0, 0);

    void (*const functions[4])() = {&camera_fn_00db9880, &camera_fn_00dd0e40, &camera_fn_00dcee20,
                                    &camera_fn_00da0e40};
    const auto play_frame = [&] {
        // Gives every frame fresh mouse movement. The unhooked run does this too, so its cost
        // cancels out in the difference.
        qor_srw_mouse_add_dinput_delta(3, 1);
        for (int i = 0; i < 4; ++i) {
            // The first and last function take the camera in the second argument word, the middle
            // two in the third; the unused word is 0.
            const bool ecx_camera = i == 0 || i == 3;
            const uint32_t args[3] = {low(reinterpret_cast<const void*>(functions[i])),
                                      ecx_camera ? image.camera : 0, ecx_camera ? 0 : image.camera};
            QorSRWGuestCall call;
            call.code = low(reinterpret_cast<const void*>(&guest_call_camera));
            call.frame = frame;
            call.fs_base = qor_srw_teb_guest_address(&teb);
            call.args = args;
            call.arg_count = 3;
            qor_srw_guest_invoke(call);
        }
    };
    constexpr uint32_t kFrames = 20000;
    const double bare = best_ns_per_call(kFrames, play_frame);
    std::vector<uint64_t> targets;
    for (auto* f : functions) targets.push_back(reinterpret_cast<uint64_t>(f));
    uint32_t installed = 0;
    // Must stay after the unhooked measurement, since everything that calls these functions from
    // here on goes through the hooks.
    qor_srw_camera_install_hooks(targets.data(), camera_test::kDelta, &installed);
    const double hooked = best_ns_per_call(kFrames, play_frame);
    // Printed with the timings to show whether mouse-look really ran during the hooked frames.
    const uint32_t applied = qor_srw_mouse_diag_snapshot().counters[kQorMouseLookApplied];

    MEMORY_BASIC_INFORMATION info;
    const double query = best_ns_per_call(200000, [&] {
        VirtualQuery(reinterpret_cast<void*>(static_cast<uintptr_t>(image.camera)), &info,
                     sizeof info);
    });
    const double added = hooked - bare;
    // The hooks cannot be taken out again, so this pair runs unhooked, then hooked.
    std::printf("frame of play: unhooked %.2f us, hooked %.2f us (%u hooks, %u mouse-look runs)\n",
                bare / 1000, hooked / 1000, installed, applied);
    // The verdict rests on the added time, not on the printed ratio: a 60 FPS frame lasts
    // 16,666,667 ns, and 1 % of it is 166,667 ns.
    qor_bench_row("frame of play, camera hooks vs unhooked (one block each)", hooked / 1000,
                  bare / 1000, "us", "added at most 1 % of a 60 FPS frame",
                  qor_bench_met(added <= 166667));
    std::printf("VirtualQuery: %.3f us each; added time / VirtualQuery = %.1f\n", query / 1000,
                added / query);
    qor_srw_lowmem_free_if_set(&teb);
    qor_srw_lowmem_free(stack);
}

// Carries the result from the window procedure back to mouse_benchmark, whose message loop waits
// for done.
struct RawBench {
    double bare = 0, path = 0;
    bool done = false;
};
RawBench g_raw;

LRESULT CALLBACK raw_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    // The measurement runs inside the message because the raw input handle is only good while its
    // WM_INPUT is being handled. The first suitable report is reused for all rounds, and done
    // makes later ones pass straight through.
    if (msg == WM_INPUT && !g_raw.done) {
        const auto input = reinterpret_cast<HRAWINPUT>(l);
        // RAWINPUT holds handle-sized fields, hence the 8-byte alignment.
        alignas(8) unsigned char buffer[128];
        UINT size = sizeof buffer;
        // A 64-bit mouse report is a 24-byte header plus a 24-byte RAWMOUSE, 48 bytes in all.
        if (GetRawInputData(input, RID_INPUT, buffer, &size, sizeof(RAWINPUTHEADER)) >= 48) {
            constexpr uint32_t kReports = 100000;
            const QorBenchSides t = qor_bench_alternate(
                kReports,
                [&] {
                    for (uint32_t i = 0; i < kReports; ++i) qor_srw_mouse_on_raw_input(input);
                },
                [&] {
                    for (uint32_t i = 0; i < kReports; ++i) {
                        // The size is both input and output, so it is set again before each call.
                        UINT s = sizeof buffer;
                        GetRawInputData(input, RID_INPUT, buffer, &s, sizeof(RAWINPUTHEADER));
                    }
                },
                5);
            g_raw.path = t.ours;
            g_raw.bare = t.peer;
            g_raw.done = true;
        }
    }
    // WM_INPUT also has to reach DefWindowProcW, which does the system's cleanup for the report.
    return DefWindowProcW(hwnd, msg, w, l);
}

void mouse_benchmark() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &raw_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QorCameraBench";
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                                0, 300, 200, nullptr, nullptr, wc.hInstance, nullptr);
    qor_srw_mouse_reset_state();
    if (hwnd == nullptr || !qor_srw_mouse_register_raw_input(hwnd)) {
        std::printf("WM_INPUT: no window or no raw input here\n");
        return;
    }
    // Unless a window registers as an input sink, raw input reaches it only while it is in the
    // foreground.
    SetForegroundWindow(hwnd);
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dx = 5;
    in.mi.dwFlags = MOUSEEVENTF_MOVE;
    // Injects one movement of 5 units, so the benchmark does not depend on someone moving the
    // mouse.
    SendInput(1, &in, sizeof in);
    const ULONGLONG end = GetTickCount64() + 5000;
    while (!g_raw.done && GetTickCount64() < end) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        // Sleeps until input arrives or 20 ms pass, so the five-second deadline is checked even
        // when no message comes.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    DestroyWindow(hwnd);
    if (!g_raw.done) {
        std::printf("WM_INPUT: no report arrived\n");
        return;
    }
    qor_bench_row_at_most("WM_INPUT report through the runtime vs bare GetRawInputData", g_raw.path,
                          g_raw.bare, "ns", 1.5);
}

}  // namespace

// Returns 0 whatever happened: missed targets and skipped parts show only in the printed text.
int main() {
    frame_benchmark();
    mouse_benchmark();
    return 0;
}
