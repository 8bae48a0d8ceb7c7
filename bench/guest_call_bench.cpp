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
// The noinline attribute and the empty asm statement keep the call from being inlined or optimised
// away, so the measured loops pay for a real call.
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

// Keeps the low 32 bits only, so it suits addresses below 4 GiB: the low-memory stack and the loop
// functions handed to the gate.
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
        QorSRWGuestRegisters regs{};
        regs.ecx = kIterations;
        regs.eflags = kQorSRWGuestInitialFlags;
        qor_srw_guest_call_gate(&regs, low(reinterpret_cast<void*>(loop)), frame, fs);
    };

    struct Row {
        const char* name;
        void (*guest)();
        void (*native)(uint32_t (*)(), uint32_t);
        double limit;  // 0: no target
    };
    const Row rows[] = {
        {"guest call through a thunk, 0 arguments", bench_guest_loop_0, bench_native_loop_0, 2.0},
        {"guest call through a thunk, 4 arguments", bench_guest_loop_4, bench_native_loop_4, 2.0},
        {"guest call through a thunk, 15 arguments", bench_guest_loop_15, bench_native_loop_15, 0},
    };
    for (const Row& row : rows) {
        const QorBenchSides t = qor_bench_alternate(
            kIterations, [&] { guest_loop(row.guest); },
            [&] { row.native(bench_empty_body, kIterations); }, kRounds);
        if (row.limit > 0) {
            qor_bench_row_at_most(row.name, t.ours, t.peer, "ns", row.limit);
        } else {
            qor_bench_row(row.name, t.ours, t.peer, "ns", "(no target beyond 4 arguments)", "info");
        }
    }

    constexpr uint32_t kGates = kIterations / 10;
    const QorBenchSides gate = qor_bench_alternate(
        kGates,
        [&] {
            QorSRWGuestRegisters regs{};
            for (uint32_t i = 0; i < kGates; ++i) {
                regs.eflags = kQorSRWGuestInitialFlags;
                qor_srw_guest_call_gate(&regs, low(reinterpret_cast<void*>(&bench_guest_return)),
                                        frame, fs);
            }
        },
        [&] { bench_native_loop_0(bench_empty_body, kGates); }, kRounds);
    qor_bench_row("call-gate round trip vs a native call", gate.ours, gate.peer, "ns",
                  "(for information)", "info");

    qor_srw_lowmem_free_if_set(&teb);
    qor_srw_lowmem_free(stack);
    return 0;
}
