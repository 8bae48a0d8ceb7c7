// XInputGetState called by guest code through its entry thunk, against direct calls of the
// system's xinput1_3.dll with the same user and buffer.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "bench_clock.h"
#include "guest_abi.h"
#include "guest_teb.h"
#include "low_memory.h"

extern "C" void bench_guest_xinput_get_state();

namespace {

constexpr uint32_t kIterations = 1'000'000;
constexpr int kRounds = 5;

template <typename Fn>
double best_ns_per_call(Fn run) {
    double best = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        const double start = qor_bench_now_ns();
        run();
        best = std::min(best, (qor_bench_now_ns() - start) / kIterations);
    }
    return best;
}

uint32_t low(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

unsigned char g_state[16];  // in the low-based executable's data

}  // namespace

int main() {
    void* stack = qor_srw_lowmem_alloc(0x10000, PAGE_READWRITE, false, 0);
    QorSRWGuestTebHolder teb;
    if (stack == nullptr) return 1;
    qor_srw_teb_create(&teb, low(stack), low(stack) + 0x10000, nullptr, 0, 0);
    if (teb.block == nullptr) return 1;
    const uint32_t frame = qor_srw_callback_frame_for_block(reinterpret_cast<uintptr_t>(stack));
    const uint32_t fs = qor_srw_teb_guest_address(&teb);
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    HMODULE xinput = LoadLibraryW((std::wstring(system) + L"\\xinput1_3.dll").c_str());
    if (xinput == nullptr) return 2;
    using GetState = DWORD(WINAPI*)(DWORD, void*);
    const auto direct = reinterpret_cast<GetState>(reinterpret_cast<void*>(GetProcAddress(xinput, "XInputGetState")));
    if (direct == nullptr) return 3;

    auto guest_run = [&](uint32_t count) {
        QorSRWGuestRegisters regs{};
        regs.ecx = count;
        regs.edx = low(g_state);
        regs.eflags = kQorSRWGuestInitialFlags;
        qor_srw_guest_call_gate(&regs, low(reinterpret_cast<void*>(bench_guest_xinput_get_state)), frame, fs);
    };
    guest_run(1);  // loads the provider and resolves the export
    const double thunk = best_ns_per_call([&] { guest_run(kIterations); });
    const double native = best_ns_per_call([&] {
        for (uint32_t i = 0; i < kIterations; ++i) {
            direct(0, g_state);
            asm volatile("" ::: "memory");
        }
    });
    std::printf("%-16s %14s %14s %8s %8s\n", "function", "thunk ns/call", "direct ns/call", "ratio", "target");
    std::printf("%-16s %14.2f %14.2f %7.2fx %7.2fx  %s\n", "XInputGetState", thunk, native, thunk / native, 1.5,
                thunk / native <= 1.5 ? "met" : "NOT MET");
    return 0;
}
