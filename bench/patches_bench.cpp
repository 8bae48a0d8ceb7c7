// Hooked calls against unhooked ones: the trampoline's own cost, and a busy UI frame of panel
// builds recomputed for 2560x1440. The display override is active here (a double below).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>

#include "bench_table.h"
#include "core/guest_abi.h"
#include "core/guest_teb.h"
#include "core/low_memory.h"
#include "d3d9/display_settings.h"
#include "patches/code_patcher.h"
#include "patches/menu_hooks.h"

extern "C" {
extern uint32_t bench_quad_template[50];
void bench_changed_hooked();
void bench_changed_plain();
void bench_quad_hooked();
void bench_quad_plain();
void bench_guest_loop();
}

// The override as a game at 2560x1440 sees it.
bool qor_srw_display_override_active() noexcept { return true; }
// The mode pointer is optional and may be null, but the width and height are written without a
// check.
bool qor_srw_display_get_target_size(uint32_t* w, uint32_t* h, int32_t* mode) noexcept {
    *w = 2560;
    *h = 1440;
    if (mode != nullptr) *mode = 0;
    return true;
}
uint32_t qor_srw_display_target_size(HWND, uint32_t* w, uint32_t* h) noexcept {
    *w = 2560;
    *h = 1440;
    return 2560;
}
bool qor_srw_display_get_previous_target_size(uint32_t*, uint32_t*) noexcept { return false; }
void qor_srw_display_set_requested_size(uint32_t, uint32_t) noexcept {}

namespace {

// Converts counter ticks to microseconds. The frequency is fixed while the system runs, so it is
// queried once, on the first call. The tick count becomes a double before the multiplication,
// which avoids integer overflow. At 10 MHz, 25 ticks give 2.5 us.
double now_us() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

// Owns what a guest call needs: a 64 KiB low-memory stack and a TEB that describes it. The stack
// member is declared first and has its initialiser, so it is already allocated when the
// constructor body takes its address.
struct Guest {
    void* stack = qor_srw_lowmem_alloc(0x10000, PAGE_READWRITE, false, 0);
    QorSRWGuestTebHolder teb;
    Guest() {
        const auto base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stack));
        qor_srw_teb_create(&teb, base, base + 0x10000, nullptr, 0, 0);
    }
    // Microseconds for one bench_guest_loop run.
    double loop(void (*fn)(), uint32_t count, uint32_t self, uint32_t arg) {
        // The call holds only a pointer to this array, which therefore has to live until the
        // invoke returns. The order is function, count, object, argument.
        const uint32_t args[4] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(fn)), count,
                                  self, arg};
        QorSRWGuestCall call;
        call.code = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&bench_guest_loop));
        call.frame = qor_srw_callback_frame_for_block(reinterpret_cast<uintptr_t>(stack));
        call.fs_base = qor_srw_teb_guest_address(&teb);
        call.args = args;
        call.arg_count = 4;
        // The clock covers a single invoke for the whole loop, so the cost of entering guest code
        // is spread over all the calls in it.
        const double start = now_us();
        qor_srw_guest_invoke(call);
        return now_us() - start;
    }
};

// The sides in alternating rounds, each a closure returning its own time: the medians.
std::vector<double> alternate(int rounds, std::initializer_list<std::function<double()>> sides) {
    std::vector<std::vector<double>> times(sides.size());
    for (int round = 0; round < rounds; ++round) {
        size_t i = 0;
        for (const auto& side : sides) times[i++].push_back(side());
    }
    std::vector<double> medians;
    for (const auto& t : times) medians.push_back(qor_bench_median(t));
    return medians;
}

// Shared by both installs below; the shorter one passes a length of 14 and so needs only the first
// 14 bytes.
const uint8_t kFull[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace

int main() {
    Guest guest;
    if (guest.stack == nullptr) return 1;
    const uint8_t changed[14] = {0x31, 0xC0, 0x67, 0x8D, 0x91, 0x50, 0x02,
                                 0x00, 0x00, 0x67, 0x45, 0x8D, 0x5B, 0xFC};
    const uint8_t quad[16] = {0x67, 0x45, 0x8D, 0x5B, 0xFC, 0x67, 0x41, 0x89,
                              0x2B, 0x44, 0x89, 0xDD, 0x41, 0x83, 0xE3, 0xF0};
    if (!qor_srw_patch_install_inline_hook(
            reinterpret_cast<void*>(&bench_changed_hooked), changed, kFull, 14,
            reinterpret_cast<void*>(&qor_srw_guest_trampoline_h_009a9650),
            &qor_srw_hook_stub_slots[4]) ||
        !qor_srw_patch_install_inline_hook(
            reinterpret_cast<void*>(&bench_quad_hooked), quad, kFull, 16,
            reinterpret_cast<void*>(&qor_srw_guest_trampoline_h_00ce6d00),
            &qor_srw_hook_stub_slots[3])) {
        std::puts("hook installation failed");
        return 1;
    }

    // 1. A hooked call with a trivial body against the plain call plus one native body call.
    constexpr uint32_t kCalls = 200000;
    const std::vector<double> calls =
        alternate(7, {[&] { return guest.loop(&bench_changed_hooked, kCalls, 0, 0); },
                      [&] { return guest.loop(&bench_changed_plain, kCalls, 0, 0); },
                      [&] {
                          const double start = now_us();
                          volatile uint32_t sink = 0;
                          for (uint32_t i = 0; i < kCalls; ++i)
                              sink = sink + qor_srw_menu_on_dirty_check(i & 1);
                          return now_us() - start;
                      }});
    const double hooked = calls[0], plain = calls[1], native = calls[2];
    const double peer = plain + native;
    std::printf("hooked call (changed test, real trampoline): %.1f ns per call\n",
                hooked * 1000.0 / kCalls);
    std::printf("unhooked call + direct body call:            %.1f ns per call (%.1f + %.1f)\n",
                peer * 1000.0 / kCalls, plain * 1000.0 / kCalls, native * 1000.0 / kCalls);
    qor_bench_row_at_most("hooked call vs unhooked call + direct body call",
                          hooked * 1000.0 / kCalls, peer * 1000.0 / kCalls, "ns", 1.5);

    // 2. A busy UI frame: 200 panel builds at 2560x1440, through the hook and without it.
    void* objects = qor_srw_lowmem_alloc(0x1000, PAGE_READWRITE, false, 0);
    auto* src = static_cast<uint8_t*>(objects);
    std::memset(src, 0, 0x1000);
    const float limits[4] = {16, 8, 16, 8};
    std::memcpy(src + 12, limits, sizeof limits);
    const float fields[8] = {400, 100, 10, 20, 200, 50, 0.5f, 0.25f};
    std::memcpy(&bench_quad_template[4], fields, sizeof fields);
    const auto source = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(src));
    const uint32_t quad_address = source + 0x400;
    constexpr uint32_t kBuilds = 200;
    const std::vector<double> frame = alternate(
        50, {[&] { return guest.loop(&bench_quad_hooked, kBuilds, source, quad_address); },
             [&] { return guest.loop(&bench_quad_plain, kBuilds, source, quad_address); }});
    const double frame_hooked = frame[0], frame_plain = frame[1];
    const double extra = frame_hooked - frame_plain;
    std::printf("UI frame of %u panel builds: hooked %.1f us, unhooked %.1f us, extra %.1f us\n",
                kBuilds, frame_hooked, frame_plain, extra);
    qor_bench_row("UI frame of 200 panel builds, hooked vs unhooked", frame_hooked, frame_plain,
                  "us", "extra at most 333 us (2 % of a 60 FPS frame)",
                  qor_bench_met(extra <= 333.0));

    MEMORY_BASIC_INFORMATION info;
    const double vq = alternate(5, {[&] {
                                    const double start = now_us();
                                    for (int i = 0; i < 10000; ++i)
                                        VirtualQuery(src + (i & 0xFF), &info, sizeof info);
                                    return (now_us() - start) / 10000;
                                }})[0];
    std::printf("one VirtualQuery: %.2f us (the hook makes 2 per build)\n", vq);
    return 0;
}
