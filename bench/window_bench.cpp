// The guest's message loop and wvsprintfA against their native peers, each pair in one run:
// an empty-queue PeekMessageA, a posted message through Peek, Translate and Dispatch, a burst
// of WM_MOUSEMOVE sent to a window, and formatting.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_clock.h"
#include "bench_guest_stack.h"
#include "core/api_bodies.h"
#include "core/guest_abi.h"
#include "core/guest_teb.h"
#include "core/low_memory.h"
#include "win32/windows/gdi_paint.h"
#include "win32/windows/window_procs.h"

extern "C" {
// Only the addresses of these are used here. They are declared without parameters because their
// arguments travel in the guest call's list, not through a C++ call.
void bench_guest_peek_n();
void bench_guest_pump_n();
void bench_guest_wndproc();
}

namespace {

// Also sets the burst's sample count: 5 rounds of 1,000 messages give 5,000 timings.
constexpr int kRounds = 5;

// Returns the fastest round's time per operation. `run` must do all `iterations` operations
// itself: a round of 2,000,000 ns for 20,000 peeks gives 100 ns.
template <typename Fn>
double best_ns(uint32_t iterations, Fn run) {
    double best = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        const double start = qor_bench_now_ns();
        run();
        best = std::min(best, (qor_bench_now_ns() - start) / iterations);
    }
    return best;
}

// Keeps only the low 32 bits, so the pointer must lie below 4 GiB; a higher one would silently
// become a different address.
uint32_t address_of(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// What a guest call needs besides its code and arguments. main fills it in order, as the TEB,
// `frame` and `fs` all derive from earlier steps.
struct Guest {
    void* stack = nullptr;
    QorSRWGuestTebHolder teb;
    uint32_t frame = 0;
    uint32_t fs = 0;
};

// Makes one guest call with two 32-bit arguments. `call.args` points at a local array, so it is
// valid only until this function returns, and `arg_count` must match its length.
void run_guest(Guest& g, void (*code)(), uint32_t a, uint32_t b) {
    const uint32_t args[2] = {a, b};
    QorSRWGuestCall call;
    call.code = address_of(reinterpret_cast<const void*>(code));
    call.frame = g.frame;
    call.fs_base = g.fs;
    call.args = args;
    call.arg_count = 2;
    qor_srw_guest_invoke(call);
}

// Read by bench_post_native at each post, so it must be set before each pump is timed.
HWND g_post_target = nullptr;

// Answers the benchmark's two messages at once, so the native timings measure delivery rather than
// DefWindowProcA.
LRESULT CALLBACK native_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m >= WM_APP || m == WM_MOUSEMOVE) return 0;
    return DefWindowProcA(w, m, wp, lp);
}

// The style lacks WS_VISIBLE, so the window stays hidden and gets no painting or real mouse input
// that would disturb the timings.
HWND make_window(const char* class_name) {
    return CreateWindowExA(0, class_name, "", WS_OVERLAPPEDWINDOW, 0, 0, 200, 200, nullptr, nullptr,
                           nullptr, nullptr);
}

void drain() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {}
}

// Takes the vector by value so sorting leaves the caller's order alone. The index rounds down:
// 5,000 samples at 0.99 give 4949. The vector must not be empty, as size() - 1 would wrap.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * (v.size() - 1))];
}

// Committed regions below 4 GiB: a block taken from low memory shows up here.
size_t low_committed_regions() {
    size_t n = 0;
    // Skips the lowest 64 KiB, which Windows keeps out of use to catch null pointers.
    uint64_t address = 0x10000;
    MEMORY_BASIC_INFORMATION info{};
    while (address < 0x100000000ull &&
           VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof info) == sizeof info) {
        if (info.State == MEM_COMMIT) ++n;
        // Steps to the end of the region just reported, so each is counted once whatever its size.
        address = reinterpret_cast<uint64_t>(info.BaseAddress) + info.RegionSize;
    }
    return n;
}

void ratio_line(const char* what, double guest, double native, double target) {
    qor_bench_row_at_most(what, guest, native, "ns", target);
}

}  // namespace

// C linkage outside the unnamed namespace gives this a plain external name, callable from other
// object files as well as from the native pump below.
extern "C" uint32_t bench_post_native() {
    PostMessageA(g_post_target, WM_APP, 1, 2);
    return 0;
}

int main() {
    qor_srw_lowmem_init();
    Guest g;
    g.stack = qor_srw_lowmem_alloc(0x10000, PAGE_READWRITE, false, 0);
    const uint32_t stack = address_of(g.stack);
    qor_srw_teb_create(&g.teb, stack, stack + 0x10000, nullptr, 0, 0);
    g.frame = qor_srw_callback_frame_for_block(stack);
    g.fs = qor_srw_teb_guest_address(&g.teb);
    qor_srw_win_register_guest_wndproc(
        address_of(reinterpret_cast<const void*>(&bench_guest_wndproc)), g.fs);
    auto* low = static_cast<uint8_t*>(qor_srw_lowmem_alloc(0x10000, PAGE_READWRITE, false, 0));
    const uint32_t msg = address_of(low);

    WNDCLASSA wc{};
    wc.lpfnWndProc = &native_proc;
    wc.lpszClassName = "QorBenchNative";
    RegisterClassA(&wc);
    HWND native_window = make_window("QorBenchNative");
    HWND guest_window = make_window("QorBenchNative");
    const uint32_t guest_handle =
        qor_srw_win_wrap_handle(reinterpret_cast<uint64_t>(guest_window), 3);
    qor_srw_body_SetWindowLongA(guest_handle, static_cast<uint32_t>(GWLP_WNDPROC),
                                address_of(reinterpret_cast<const void*>(&bench_guest_wndproc)));
    drain();

    // 1. Empty queue.
    constexpr uint32_t kPeeks = 20'000;
    const QorBenchSides peek = qor_bench_alternate(
        kPeeks, [&] { run_guest(g, &bench_guest_peek_n, msg, kPeeks); },
        [&] {
            MSG m;
            for (uint32_t i = 0; i < kPeeks; ++i) PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE);
        });
    ratio_line("empty-queue PeekMessageA", peek.ours, peek.peer, 1.2);

    // 2. A posted message through Peek, Translate and Dispatch.
    constexpr uint32_t kPumps = 10'000;
    const QorBenchSides pump = qor_bench_alternate(
        kPumps,
        [&] {
            g_post_target = guest_window;
            run_guest(g, &bench_guest_pump_n, msg, kPumps);
        },
        [&] {
            g_post_target = native_window;
            MSG m;
            for (uint32_t i = 0; i < kPumps; ++i) {
                bench_post_native();
                PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE);
                TranslateMessage(&m);
                DispatchMessageA(&m);
            }
        });
    ratio_line("posted message, Peek+Translate+Dispatch", pump.ours, pump.peer, 1.5);

    // 3. A burst of 1,000 WM_MOUSEMOVE sent to the window: per-message latency, timed over
    // batches of 20 messages (the clock steps by 100 ns and costs about 70 ns a read), the
    // bursts of the two windows alternating.
    constexpr int kBurst = 1000, kBatch = 20;
    std::vector<double> guest_burst, native_burst;
    auto burst = [&](HWND w, std::vector<double>& each) {
        for (int i = 0; i < kBurst; i += kBatch) {
            const double start = qor_bench_now_ns();
            for (int j = i; j < i + kBatch; ++j)
                SendMessageA(w, WM_MOUSEMOVE, 0, MAKELPARAM(j & 0x3FF, j >> 4));
            each.push_back((qor_bench_now_ns() - start) / kBatch);
        }
    };
    SendMessageA(guest_window, WM_MOUSEMOVE, 0, 0);  // the thread's blocks are cached from here
    const size_t regions_before = low_committed_regions();
    for (int round = 0; round < kRounds; ++round) {
        burst(guest_window, guest_burst);
        burst(native_window, native_burst);
    }
    const size_t regions_after = low_committed_regions();
    ratio_line("WM_MOUSEMOVE burst, p50", percentile(guest_burst, 0.5),
               percentile(native_burst, 0.5), 1.5);
    ratio_line("WM_MOUSEMOVE burst, p99", percentile(guest_burst, 0.99),
               percentile(native_burst, 0.99), 1.5);
    qor_bench_row("WM_MOUSEMOVE burst: committed low regions after vs before",
                  static_cast<double>(regions_after), static_cast<double>(regions_before), "",
                  "no allocation", qor_bench_met(regions_before == regions_after));

    // 4. wvsprintfA on the guest's stack list against wsprintfA on the same formats.
    constexpr uint32_t kFormats = 200'000;
    char* out = reinterpret_cast<char*>(low + 0x1000);
    const uint32_t fmt = address_of(low + 0x2000);
    const uint32_t args = address_of(low + 0x3000);
    std::strcpy(reinterpret_cast<char*>(low + 0x2000), "frame %d of %u: %s at %08x (%c)");
    std::strcpy(reinterpret_cast<char*>(low + 0x4000), "texture");
    const uint32_t values[5] = {42, 1000, address_of(low + 0x4000), 0xBEEF, 'k'};
    std::memcpy(low + 0x3000, values, sizeof values);
    // Through the entry thunk, one gate entry per call (a few nanoseconds of the figure).
    QorBenchGuestStack caller;
    char native_out[1024];
    const QorBenchSides format = qor_bench_alternate(
        kFormats / 10,
        [&] {
            for (uint32_t i = 0; i < kFormats / 10; ++i)
                caller.call(qor_srw_win_wvsprintfA, {address_of(out), fmt, args});
        },
        [&] {
            for (uint32_t i = 0; i < kFormats / 10; ++i) {
                wsprintfA(native_out, "frame %d of %u: %s at %08x (%c)", 42, 1000u,
                          reinterpret_cast<const char*>(low + 0x4000), 0xBEEFu, 'k');
            }
        });
    ratio_line("wvsprintfA through its thunk vs wsprintfA", format.ours, format.peer, 2.0);
    if (std::strcmp(out, native_out) != 0)
        std::printf("formats differ: \"%s\" vs \"%s\"\n", out, native_out);
    return 0;
}
