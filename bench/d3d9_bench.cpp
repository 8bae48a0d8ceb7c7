// The Direct3D 9 bridge's speed: Present pacing against a Sleep-only limiter over real
// Presents, and SetRenderState through the guest thunk and handler against the direct native
// call on the same device, with one device and with two. The sides alternate in rounds; each
// figure is the median of its rounds.
//   qor_bench_d3d9 [presents per run (default 2000)]
#include <windows.h>
#include <d3d9.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_clock.h"
#include "core/api_bodies.h"
#include "core/com_vtables.h"
#include "core/guest_abi.h"
#include "core/guest_memory.h"
#include "core/guest_teb.h"
#include "core/handle_table.h"
#include "core/low_memory.h"
#include "d3d9/device/device_bridge.h"
#include "d3d9/device/device_internal.h"
#include "d3d9/device/present_pacing.h"
#include "d3d9/direct3d9.h"

// Creates its devices and drives their calls through the bridge's guest-facing functions, then
// times each path against a plain native counterpart. Setup order matters: main first gets the
// low-memory scratch block and guest stack, builds the guest TEB and raises the timer resolution,
// because the later steps take addresses or handles from these. The SetRenderState measurement
// runs before and after a second device exists, always on the first device. The pacing part then
// switches the bridge's global FPS limit on and off between rounds, so the two limiters never act
// together. A stub device repeats the pacing runs with the cost of rendering removed.
extern "C" void bench_guest_render_state_loop();

namespace {

// Keeps only the low 32 bits, so the result is a usable guest address only for memory or code
// below 4 GiB.
uint32_t low(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

int64_t qpc() {
    LARGE_INTEGER v;
    QueryPerformanceCounter(&v);
    return v.QuadPart;
}

// The calling thread's CPU time: the limiter runs on the thread that presents, and the process
// also holds the software renderer's threads.
double cpu_seconds() {
    FILETIME c, e, k, u;
    GetThreadTimes(GetCurrentThread(), &c, &e, &k, &u);
    // FILETIME counts units of 100 ns, so the joined 64-bit value divided by 1e7 is seconds:
    // 156250 becomes 0.015625 s.
    auto s = [](FILETIME t) {
        return (static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 1e7;
    };
    return s(k) + s(u);
}

LRESULT CALLBACK proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

// `root` and `handle` are 32-bit values for guest-style calls, while `native` is the real pointer
// used for direct calls. Pacing needs only `handle`, so main leaves the rest empty for the stub
// device.
struct Device {
    HWND window = nullptr;
    uint32_t root = 0, handle = 0;
    IDirect3DDevice9* native = nullptr;
};

// `scratch` must lie below 4 GiB and hold at least 17 words, since its address is passed on as a
// guest pointer. On a second call RegisterClassW fails because the class already exists; its
// result is ignored and the window uses the first registration.
Device make_device(void* scratch) {
    Device d;
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QorD3D9Bench";
    RegisterClassW(&wc);
    d.window = CreateWindowExW(0, L"QorD3D9Bench", L"bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                               320, 240, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    const uint32_t guest_window = qor_srw_handle_register(
        qor_srw_handle_table(), reinterpret_cast<uint64_t>(d.window), kQorHandleWindow);
    d.root = qor_srw_body_Direct3DCreate9(32);
    auto* words = static_cast<uint32_t*>(scratch);
    // These 14 words are the present parameters in their 32-bit layout. A native 64-bit structure
    // would not fit, because its window handle takes 8 bytes; here the registered guest handle
    // fills one word.
    const uint32_t params[14] = {320, 240, 22, 1, 0, 0, 1, guest_window, 1, 0, 0, 0, 0, 0x80000000};
    std::memcpy(words, params, sizeof params);
    // Word 16 starts at byte 64, past the 56 bytes of parameters, and receives the device handle.
    // It is cleared first so that no stale value is read if the call writes nothing.
    words[16] = 0;
    qor_srw_com_IDirect3D9_CreateDevice(d.root, 0, D3DDEVTYPE_HAL, guest_window,
                                        D3DCREATE_SOFTWARE_VERTEXPROCESSING, low(words),
                                        low(words + 16));
    d.handle = words[16];
    d.native = qor_srw_com_IDirect3DDevice9_native(d.handle);
    return d;
}

// Times are gaps between successive Presents, and the CPU share is relative to one core. median_of
// fills this type by position, so the order of the fields must match its initializer.
struct PacingFigures {
    double p1_ms, p99_ms, worst_dev_ms, mean_dev_ms, cpu_percent;
};

// Needs at least six stamps, because the percentiles index into a list that must not be empty;
// pacing supplies 50 or more.
PacingFigures figures(const std::vector<int64_t>& stamps, double interval_ms, double cpu,
                      double wall) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    std::vector<double> gaps;
    // Starting at 5 drops the first four gaps, which keeps the start of a round out of the
    // statistics: 500 stamps give 495 gaps.
    for (size_t i = 5; i < stamps.size(); ++i)
        gaps.push_back((stamps[i] - stamps[i - 1]) * 1000.0 / f.QuadPart);
    std::sort(gaps.begin(), gaps.end());
    PacingFigures r{};
    // With 495 sorted gaps the indices are 4 and 490. With 45 gaps they are 0 and 44, which are
    // simply the smallest and the largest.
    r.p1_ms = gaps[gaps.size() / 100];
    r.p99_ms = gaps[gaps.size() * 99 / 100];
    double sum = 0;
    for (double g : gaps) sum += std::abs(g - interval_ms);
    r.mean_dev_ms = sum / gaps.size();
    // Takes the larger deviation of the two percentiles, so in a long round the few most extreme
    // gaps do not decide it.
    r.worst_dev_ms = std::max(std::abs(r.p1_ms - interval_ms), std::abs(r.p99_ms - interval_ms));
    r.cpu_percent = wall > 0 ? 100.0 * cpu / wall : 0;
    return r;
}

// Takes the median of each field separately, so the result can combine values from different
// rounds and need not match any single run.
PacingFigures median_of(const std::vector<PacingFigures>& runs) {
    auto m = [&](double PacingFigures::*field) {
        std::vector<double> v;
        for (const PacingFigures& r : runs) v.push_back(r.*field);
        return qor_bench_median(v);
    };
    return {m(&PacingFigures::p1_ms), m(&PacingFigures::p99_ms), m(&PacingFigures::worst_dev_ms),
            m(&PacingFigures::mean_dev_ms), m(&PacingFigures::cpu_percent)};
}

void pacing(const Device& d, int presents, double fps, const char* kind) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    // A 60 FPS limit is judged against 60.1 FPS, which is 16.639 ms instead of 16.667 ms; 144 FPS
    // gives 6.944 ms. The Sleep limiter and the deviation figures share this target.
    const double interval_ms = 1000.0 / (fps == 60 ? 60.1 : fps);
    const int64_t interval = static_cast<int64_t>(f.QuadPart * interval_ms / 1000.0);
    constexpr int kRounds = 4;
    // The default 2000 Presents give 500 per round. A small, zero or unparsable argument still
    // gives 50, enough for figures().
    const int per_round = std::max(50, presents / kRounds);
    std::vector<PacingFigures> paced_runs, slept_runs;
    for (int round = 0; round < kRounds; ++round) {
        // The runtime's pacing.
        qor_srw_d3d9_set_fps_limit(fps);
        std::vector<int64_t> stamps;
        double cpu0 = cpu_seconds();
        int64_t t0 = qpc();
        for (int i = 0; i < per_round; ++i) {
            qor_srw_com_IDirect3DDevice9_Present(d.handle, 0, 0, 0, 0);
            stamps.push_back(qpc());
        }
        // Both time differences are arguments, so they are taken before figures() starts sorting
        // and its work is not charged to the round.
        paced_runs.push_back(figures(stamps, interval_ms, cpu_seconds() - cpu0,
                                     (qpc() - t0) / static_cast<double>(f.QuadPart)));
        // A limiter that only sleeps whole milliseconds to the same deadlines.
        qor_srw_d3d9_set_fps_limit(0);
        stamps.clear();
        int64_t deadline = qpc() + interval;
        cpu0 = cpu_seconds();
        t0 = qpc();
        for (int i = 0; i < per_round; ++i) {
            const int64_t now = qpc();
            // The division drops the fraction of a millisecond: at a 10 MHz counter, 166389 ticks
            // become Sleep(16). A deadline already passed skips the sleep.
            if (deadline > now) Sleep(static_cast<DWORD>((deadline - now) * 1000 / f.QuadPart));
            // Advancing from the old deadline keeps small errors from adding up. After a delay
            // longer than one interval the deadline restarts at the current time, so there is no
            // burst of Presents to catch up.
            deadline = std::max(deadline + interval, qpc());
            qor_srw_com_IDirect3DDevice9_Present(d.handle, 0, 0, 0, 0);
            stamps.push_back(qpc());
        }
        slept_runs.push_back(figures(stamps, interval_ms, cpu_seconds() - cpu0,
                                     (qpc() - t0) / static_cast<double>(f.QuadPart)));
    }
    const PacingFigures paced = median_of(paced_runs), slept = median_of(slept_runs);
    std::printf("pacing %.0f FPS (%s), %d x %d Presents, interval %.3f ms\n", fps, kind, kRounds,
                per_round, interval_ms);
    std::printf(
        "  runtime pacing : p1 %.3f ms  p99 %.3f ms  worst |dev| %.3f ms  mean |dev| %.3f ms  cpu "
        "%.1f %%\n",
        paced.p1_ms, paced.p99_ms, paced.worst_dev_ms, paced.mean_dev_ms, paced.cpu_percent);
    std::printf(
        "  Sleep only     : p1 %.3f ms  p99 %.3f ms  worst |dev| %.3f ms  mean |dev| %.3f ms  cpu "
        "%.1f %%\n",
        slept.p1_ms, slept.p99_ms, slept.worst_dev_ms, slept.mean_dev_ms, slept.cpu_percent);
    char what[96];
    std::snprintf(what, sizeof what, "pacing %.0f FPS (%s): worst |deviation| vs Sleep only", fps,
                  kind);
    // The verdict is an absolute bound on the runtime's own figure; the Sleep figure is printed
    // only for comparison.
    qor_bench_row(what, paced.worst_dev_ms, slept.worst_dev_ms, "ms", "at most 0.25 ms",
                  qor_bench_met(paced.worst_dev_ms <= 0.25));
    std::snprintf(what, sizeof what, "pacing %.0f FPS (%s): mean |deviation| vs Sleep only", fps,
                  kind);
    qor_bench_row_at_most(what, paced.mean_dev_ms, slept.mean_dev_ms, "ms", 0.5);
    if (fps == 60) {
        std::snprintf(what, sizeof what,
                      "pacing 60 FPS (%s): the presenting thread's CPU vs Sleep only", kind);
        qor_bench_row(what, paced.cpu_percent, slept.cpu_percent, "%", "under 10 % of a core",
                      qor_bench_met(paced.cpu_percent < 10));
    }
}

// The guest loop gets its inputs in registers: the count in ecx and the device handle in esi. The
// return value is always 0 and carries no timing; the caller's harness measures the time.
double guest_run(uint32_t device, uint32_t stack, uint32_t fs, uint32_t count) {
    QorSRWGuestRegisters regs{};
    regs.ecx = count;
    regs.esi = device;
    regs.eflags = kQorSRWGuestInitialFlags;
    qor_srw_guest_call_gate(&regs, low(reinterpret_cast<void*>(&bench_guest_render_state_loop)),
                            stack, fs);
    return 0;
}

QorBenchSides render_states(const Device& d, uint32_t stack, uint32_t fs, uint32_t count) {
    return qor_bench_alternate(
        count, [&] { guest_run(d.handle, stack, fs, count); },
        [&] {
            // The low bit of the countdown flips the value on each call, 0 first and 1 last for an
            // even count. No call repeats the state before it, even across rounds, so none is a
            // redundant set.
            for (uint32_t i = count; i != 0; --i) d.native->SetRenderState(D3DRS_ZENABLE, i & 1);
        });
}

// A native device whose Present returns at once: the limiter's own accuracy and cost, without
// the software renderer's frame.
HRESULT STDMETHODCALLTYPE quick_ok(void*) { return S_OK; }
// Has the memory shape of a COM object: a first word pointing to a table of 119 methods, as many
// as IDirect3DDevice9 has. Every slot leads to the same function, which works because the x64
// caller cleans up the arguments; output parameters stay unwritten. The object points into itself,
// so a copy would still use the original's table.
struct QuickDevice {
    void* slots[119];
    struct {
        void** vtable;
    } self;
    QuickDevice() {
        for (void*& slot : slots) slot = reinterpret_cast<void*>(&quick_ok);
        self.vtable = slots;
    }
    IDirect3DDevice9* device() { return reinterpret_cast<IDirect3DDevice9*>(&self); }
};

}  // namespace

int main(int argc, char** argv) {
    const int presents = argc > 1 ? std::atoi(argv[1]) : 2000;
    void* scratch = qor_srw_lowmem_alloc(0x10000, PAGE_READWRITE, false, 0);
    void* stack = qor_srw_lowmem_alloc(0x10000, PAGE_READWRITE, false, 0);
    QorSRWGuestTebHolder teb;
    if (scratch == nullptr || stack == nullptr) return 1;
    qor_srw_teb_create(&teb, low(stack), low(stack) + 0x10000, nullptr, 0, 0);
    const uint32_t frame = qor_srw_callback_frame_for_block(reinterpret_cast<uintptr_t>(stack));
    const uint32_t fs = qor_srw_teb_guest_address(&teb);
    // Sleep would otherwise round to the coarser default timer tick, and the Sleep-only side would
    // look worse than a whole-millisecond limiter is.
    timeBeginPeriod(1);

    Device one = make_device(scratch);
    if (one.native == nullptr) {
        std::printf("no device\n");
        return 1;
    }
    constexpr uint32_t kCalls = 100000;
    const QorBenchSides one_device = render_states(one, frame, fs, kCalls);
    qor_bench_row_at_most("SetRenderState through the thunk, one device", one_device.ours,
                          one_device.peer, "ns", 1.5);
    // The second device only has to exist while the first is measured again. Its parameters go
    // 0x1000 bytes further into scratch, clear of the first device's block.
    Device two = make_device(static_cast<char*>(scratch) + 0x1000);
    const QorBenchSides two_devices = render_states(one, frame, fs, kCalls);
    qor_bench_row_at_most("SetRenderState through the thunk, two devices", two_devices.ours,
                          two_devices.peer, "ns", 2.5);
    qor_srw_com_IDirect3DDevice9_Release(two.handle);

    std::printf("-- real Presents (the software renderer's frame included)\n");
    pacing(one, presents, 60, "real Presents");
    pacing(one, presents, 144, "real Presents");
    // Static storage keeps the stub alive until the process ends, so the wrapper's pointer to it
    // stays valid.
    static QuickDevice quick;
    Device bare;
    bare.handle = qor_srw_com_IDirect3DDevice9_wrap(quick.device());
    std::printf("-- a Present that returns at once (the limiter alone)\n");
    pacing(bare, presents, 60, "the limiter alone");
    pacing(bare, presents, 144, "the limiter alone");
    timeEndPeriod(1);
    return 0;
}
