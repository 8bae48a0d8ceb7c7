#pragma once
// A 64 KiB guest stack with its thread block, for benchmarks that run guest loops through the
// call gate (ECX = iterations, EDX = argument; EAX comes back).

#include <windows.h>

#include <cstdint>
#include <initializer_list>

#include "core/guest_abi.h"
#include "core/guest_teb.h"
#include "core/low_memory.h"

struct QorBenchGuestStack {
    void* stack = qor_srw_lowmem_alloc(0x10000, PAGE_READWRITE, false, 0);
    QorSRWGuestTebHolder teb;
    QorBenchGuestStack() {
        const auto base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stack));
        qor_srw_teb_create(&teb, base, base + 0x10000, nullptr, 0, 0);
    }
    uint32_t run(void (*loop)(), uint32_t iterations, uint32_t argument) {
        QorSRWGuestRegisters regs{};
        regs.ecx = iterations;
        regs.edx = argument;
        regs.eflags = kQorSRWGuestInitialFlags;
        qor_srw_guest_call_gate(
            &regs, reinterpret_cast<uintptr_t>(loop),
            qor_srw_callback_frame_for_block(reinterpret_cast<uintptr_t>(stack)),
            qor_srw_teb_guest_address(&teb));
        return regs.eax;
    }
    // One call of an entry thunk (or any guest function) with `args`, as translated code makes
    // it: EAX.
    uint32_t call(void (*thunk)(), std::initializer_list<uint32_t> args) {
        return call(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(thunk)), args);
    }
    uint32_t call(uint32_t code, std::initializer_list<uint32_t> args) {
        QorSRWGuestCall c;
        c.code = code;
        c.frame = qor_srw_callback_frame_for_block(reinterpret_cast<uintptr_t>(stack));
        c.fs_base = qor_srw_teb_guest_address(&teb);
        c.args = args.begin();
        c.arg_count = static_cast<uint32_t>(args.size());
        return qor_srw_guest_invoke(c).regs.eax;
    }
};

// Slot `slot` of the guest vtable of the guest COM object at `object`: the thunk the guest calls.
inline uint32_t qor_bench_guest_method(uint32_t object, uint32_t slot) {
    const uint32_t vtable = *reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(object));
    return reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(vtable))[slot];
}

// The entry thunks, by export name: qor_srw_win_<API>.
extern "C" {
#define QOR_EXPORT_WIN(api, args, table, floor) void qor_srw_win_##api();
#define QOR_EXPORT_TABLE_ONLY(api, args, floor) void qor_srw_win_##api();
#include "core/export_list.h"
}
