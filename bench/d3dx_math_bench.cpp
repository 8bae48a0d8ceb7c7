// D3DXMatrixMultiply and D3DXVec3TransformCoord called by guest code through their entry
// thunks, against direct native calls of the system's D3DX with the same pointers.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "bench_clock.h"
#include "core/guest_abi.h"
#include "core/guest_teb.h"
#include "core/low_memory.h"

extern "C" {
// Times two three-pointer math functions by running a guest loop through the call gate and a
// native loop over the same global operands. main prepares a low stack and a guest TEB, then for
// each function fills the shared argument block, makes one untimed guest call and alternates the
// two sides. The exit code tells which step failed: 1 for guest memory, 2 for loading the library,
// 3 for a missing export.
void bench_guest_matrix_multiply();
void bench_guest_vec3_transform_coord();
}

namespace {

constexpr uint32_t kIterations = 5'000'000;
constexpr int kRounds = 5;

uint32_t low(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// In the low-based executable's data, so below 4 GiB.
float g_m1[16] = {2, 0.5f, 0, 0, -1, 3, 0.25f, 0, 0, 1, 4, 0, 5, -6, 7, 1};
float g_m2[16] = {0.5f, 1, 2, 0, 0, 1.5f, -1, 0, 3, 0, 1, 0.125f, 1, 2, 3, 1};
float g_v[4] = {1.5f, -2.25f, 3, 1};
float g_out[16];
// Holds the 32-bit addresses of the output, the second operand and the matrix, in call order. main
// refills it for each row, and the guest loop receives its address in edx.
uint32_t g_args[3];

}  // namespace

int main() {
    void* stack = qor_srw_lowmem_alloc(0x10000, PAGE_READWRITE, false, 0);
    QorSRWGuestTebHolder teb;
    if (stack == nullptr) return 1;
    qor_srw_teb_create(&teb, low(stack), low(stack) + 0x10000, nullptr, 0, 0);
    if (teb.block == nullptr) return 1;
    const uint32_t frame = qor_srw_callback_frame_for_block(reinterpret_cast<uintptr_t>(stack));
    const uint32_t fs = qor_srw_teb_guest_address(&teb);
    HMODULE d3dx = LoadLibraryW(L"d3dx9_43.dll");
    if (d3dx == nullptr) return 2;
    using PPP = void* (*)(void*, const void*, const void*);

    struct Row {
        const char* name;
        void (*guest)();
        // Only this operand differs between the rows, a matrix for the first and a vector for the
        // second; both use g_m2 as the last argument.
        const void* second;
    } rows[] = {
        {"D3DXMatrixMultiply", bench_guest_matrix_multiply, g_m1},
        {"D3DXVec3TransformCoord", bench_guest_vec3_transform_coord, g_v},
    };
    for (const Row& row : rows) {
        // One function type serves both exports, since each takes three pointers and returns one.
        const auto direct =
            reinterpret_cast<PPP>(reinterpret_cast<void*>(GetProcAddress(d3dx, row.name)));
        if (direct == nullptr) return 3;
        g_args[0] = low(g_out);
        g_args[1] = low(row.second);
        g_args[2] = low(g_m2);
        auto guest_run = [&](uint32_t count) {
            QorSRWGuestRegisters regs{};
            regs.ecx = count;
            regs.edx = low(g_args);
            regs.eflags = kQorSRWGuestInitialFlags;
            qor_srw_guest_call_gate(&regs, low(reinterpret_cast<void*>(row.guest)), frame, fs);
        };
        guest_run(1);  // resolves the provider and the export
        const QorBenchSides t = qor_bench_alternate(
            kIterations, [&] { guest_run(kIterations); },
            [&] {
                for (uint32_t i = 0; i < kIterations; ++i) {
                    direct(g_out, row.second, g_m2);
                    asm volatile("" ::: "memory");
                }
            },
            kRounds);
        char what[64];
        std::snprintf(what, sizeof what, "%s through the thunk", row.name);
        qor_bench_row_at_most(what, t.ours, t.peer, "ns", 1.5);
    }
    return 0;
}
