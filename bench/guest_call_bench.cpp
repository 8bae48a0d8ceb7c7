// Cost of a guest call into the runtime through an entry thunk, and of a call-gate round trip,
// against a native indirect call of the same empty body.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "bench_clock.h"
#include "core/guest_abi.h"
#include "core/guest_teb.h"
#include "core/low_memory.h"

extern "C" {
__attribute__((noinline)) uint32_t bench_empty_body() {
    asm volatile("");
    return 0;
}
void bench_guest_loop_0();
void bench_guest_loop_4();
void bench_guest_loop_15();
void bench_native_loop_0(uint32_t (*fn)(), uint32_t count);
void bench_native_loop_4(uint32_t (*fn)(), uint32_t count);
void bench_native_loop_15(uint32_t (*fn)(), uint32_t count);
void bench_guest_return();
}

namespace {

constexpr uint32_t kIterations = 20'000'000;
constexpr int kRounds = 5;

template <typename Fn>
double best_ns_per_call(Fn run) {
    double best = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        double start = qor_bench_now_ns();
        run();
        best = std::min(best, (qor_bench_now_ns() - start) / kIterations);
    }
    return best;
}

uint32_t low(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

int main() {
    void* stack = qor_srw_lowmem_alloc(0x10000, PAGE_READWRITE, false, 0);
    QorSRWGuestTebHolder teb;
    if (stack == nullptr) return 1;
    qor_srw_teb_create(&teb, low(stack), low(stack) + 0x10000, nullptr, 0, 0);
    if (teb.block == nullptr) return 1;
    const uint32_t frame = qor_srw_callback_frame_for_block(reinterpret_cast<uintptr_t>(stack));
    const uint32_t fs = qor_srw_teb_guest_address(&teb);

    auto guest_loop = [&](void (*loop)()) {
        return best_ns_per_call([&] {
            QorSRWGuestRegisters regs{};
            regs.ecx = kIterations;
            regs.eflags = kQorSRWGuestInitialFlags;
            qor_srw_guest_call_gate(&regs, low(reinterpret_cast<void*>(loop)), frame, fs);
        });
    };

    struct Row {
        const char* name;
        void (*guest)();
        void (*native)(uint32_t (*)(), uint32_t);
    };
    const Row rows[] = {
        {"0 arguments", bench_guest_loop_0, bench_native_loop_0},
        {"4 arguments", bench_guest_loop_4, bench_native_loop_4},
        {"15 arguments", bench_guest_loop_15, bench_native_loop_15},
    };
    std::printf("%-28s %12s %12s %8s\n", "guest call through a thunk", "guest ns", "native ns",
                "ratio");
    bool within_target = true;
    for (const Row& row : rows) {
        double native = best_ns_per_call([&] { row.native(bench_empty_body, kIterations); });
        double guest = guest_loop(row.guest);
        double ratio = guest / native;
        std::printf("%-28s %12.2f %12.2f %8.2f\n", row.name, guest, native, ratio);
        if (row.native != bench_native_loop_15 && ratio > 2.0) within_target = false;
    }

    double native = best_ns_per_call([&] { bench_native_loop_0(bench_empty_body, kIterations); });
    double gate = best_ns_per_call([&] {
        QorSRWGuestRegisters regs{};
        for (uint32_t i = 0; i < kIterations; ++i) {
            regs.eflags = kQorSRWGuestInitialFlags;
            qor_srw_guest_call_gate(&regs, low(reinterpret_cast<void*>(&bench_guest_return)),
                                    frame, fs);
        }
    });
    std::printf("%-28s %12.2f %12.2f %8.2f\n", "call-gate round trip", gate, native,
                gate / native);
    std::printf("target (thunk calls with up to 4 arguments at most 2x native): %s\n",
                within_target ? "met" : "missed");

    qor_srw_lowmem_free_if_set(&teb);
    qor_srw_lowmem_free(stack);
    return 0;
}
