#include "core/guest_abi.h"
#include "core/guest_memory.h"

#include <cstring>

namespace {}  // namespace

QorSRWGuestCallResult qor_srw_guest_invoke(const QorSRWGuestCall& call) noexcept {
    QorSRWGuestCallResult result;
    uint32_t* frame = qor_srw_guest_pointer<uint32_t>(call.frame);
    frame[0] = 0;  // return slot, written by the gate
    if (call.arg_count != 0) {
        std::memcpy(frame + 1, call.args, call.arg_count * sizeof(uint32_t));
    }
    if (call.canary) frame[1 + call.arg_count] = kQorSRWGuestCanary;

    QorSRWGuestRegisters& regs = result.regs;
    if (call.check_values) {
        regs.ebx = kQorSRWCheckEbx;
        regs.esi = kQorSRWCheckEsi;
        regs.edi = kQorSRWCheckEdi;
        regs.ebp = kQorSRWCheckEbp;
    }
    regs.eflags = kQorSRWGuestInitialFlags;
    regs.esp = call.frame;
    qor_srw_guest_call_gate(&regs, call.code, call.frame, call.fs_base);

    if (regs.esp != call.frame + 4 + 4 * call.arg_count) {
        result.status = QorSRWGuestCallStatus::stack_pointer;
    } else if (call.canary && frame[1 + call.arg_count] != kQorSRWGuestCanary) {
        result.status = QorSRWGuestCallStatus::canary;
    } else if (call.check_values && (regs.ebx != kQorSRWCheckEbx || regs.esi != kQorSRWCheckEsi ||
                                     regs.edi != kQorSRWCheckEdi || regs.ebp != kQorSRWCheckEbp)) {
        result.status = QorSRWGuestCallStatus::registers;
    }
    return result;
}

uint32_t qor_srw_callback_frame_for_block(uint64_t block) noexcept {
    // Block 0x200000 gives frame 0x20FF00; a block ending exactly at 4 GiB is refused too.
    if (block == 0 || block + kQorSRWCallbackStackSize > 0xFFFFFFFFull) return 0;
    return static_cast<uint32_t>(block + kQorSRWCallbackFrameOffset);
}
