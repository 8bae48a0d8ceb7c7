#pragma once
// The binary contract between translated code and the runtime: the register block of the call
// gate, the callback frame and the native-to-guest call.

#include <cstddef>
#include <cstdint>

struct QorSRWGuestRegisters {
    uint32_t eax;
    uint32_t ebx;
    uint32_t ecx;
    uint32_t edx;
    uint32_t esi;
    uint32_t edi;
    uint32_t ebp;
    uint32_t eflags;
    uint32_t esp;
};
static_assert(sizeof(QorSRWGuestRegisters) == 36);
static_assert(offsetof(QorSRWGuestRegisters, eflags) == 28);
static_assert(offsetof(QorSRWGuestRegisters, esp) == 32);

constexpr uint32_t kQorSRWGuestInitialFlags = 0x202;  // IF and the always-one bit 1
constexpr uint32_t kQorSRWGuestCanary = 0xDECAFBAD;

// Check values that some callers preset in EBX, ESI, EDI, EBP and expect back.
constexpr uint32_t kQorSRWCheckEbx = 0x11223344;
constexpr uint32_t kQorSRWCheckEsi = 0x22334455;
constexpr uint32_t kQorSRWCheckEdi = 0x33445566;
constexpr uint32_t kQorSRWCheckEbp = 0x44556677;

// A 64 KiB low block used as a callback stack holds its frame 0x100 below its top.
constexpr uint32_t kQorSRWCallbackStackSize = 0x10000;
constexpr uint32_t kQorSRWCallbackFrameOffset = 0xFF00;

extern "C" {
// Enters guest code at `code` with the registers of the block, the stack pointer `esp` and the
// FS base `fs_base`; returns when the guest returns through the return slot at `esp`.
void qor_srw_guest_call_gate(QorSRWGuestRegisters* regs, uint64_t code, uint32_t esp,
                             uint32_t fs_base);
// Where the gate's return slot points; lies inside the runtime.
void qor_srw_guest_gate_landing();
}

// Outcome of a checked native-to-guest call.
enum class QorSRWGuestCallStatus {
    ok,
    stack_pointer,  // the callee popped too little or too much
    canary,         // the callee wrote over the word above its arguments
    registers,      // a preset check value in EBX, ESI, EDI or EBP changed
};

struct QorSRWGuestCall {
    uint32_t code = 0;     // guest function
    uint32_t frame = 0;    // guest address of the callback frame (its return slot)
    uint32_t fs_base = 0;  // guest thread block
    const uint32_t* args = nullptr;
    uint32_t arg_count = 0;
    bool canary = true;         // write and check 0xDECAFBAD above the arguments
    bool check_values = false;  // preset and check EBX, ESI, EDI, EBP
};

struct QorSRWGuestCallResult {
    QorSRWGuestCallStatus status = QorSRWGuestCallStatus::ok;
    QorSRWGuestRegisters regs{};  // as the guest left them
};

// Builds the frame, enters the guest through the gate and checks the stdcall contract. The
// caller decides what a failed check means for it.
QorSRWGuestCallResult qor_srw_guest_invoke(const QorSRWGuestCall& call) noexcept;

// The 64 KiB low block at `block` as a callback stack: its frame address, or 0 when the block
// would end above 4 GiB.
uint32_t qor_srw_callback_frame_for_block(uint64_t block) noexcept;
