/*
 * Fills guest vtables with 32-bit thunk addresses and turns a call through an invalid slot into a
 * named fatal trap.
 */
#include "core/com_vtables.h"

#include <windows.h>

#include "core/fatal_trap.h"

uint32_t qor_srw_com_fill_vtable(uint32_t* vtable, const QorSRWComThunk* thunks,
                                 uint32_t count) noexcept {
    // A truncated address would send the guest somewhere else entirely.
    const uint64_t self = reinterpret_cast<uint64_t>(vtable);
    if (self > 0xFFFFFFFFull) RaiseException(0xC00000BB, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t address = reinterpret_cast<uint64_t>(thunks[i]);
        if (address > 0xFFFFFFFFull) {
            RaiseException(0xC00000BB, EXCEPTION_NONCONTINUABLE, 0, nullptr);
        }
        vtable[i] = static_cast<uint32_t>(address);
    }
    return static_cast<uint32_t>(self);
}

void qor_srw_com_report_invalid_slot(const char* name, const char* word, const QorSRWComSlot* slots,
                                     uint32_t count, uint32_t slot, uint32_t guest_return,
                                     uint32_t guest_esp) noexcept {
    char text[128];
    size_t length = 0;
    auto append = [&](const char* s) {
        // Leaves one of the 128 bytes for the closing 0, so longer text is cut at 127 characters.
        for (; *s != 0 && length + 1 < sizeof text; ++s) text[length++] = *s;
    };
    bool filled = false;
    for (const char* p = name; *p != 0; ++p) {
        if (!filled && p[0] == '%' && p[1] == 's') {
            append(word);
            filled = true;
            // With the loop's own step this passes both characters of %s; a later %s is copied as
            // it stands.
            ++p;
        } else {
            const char one[2] = {*p, 0};
            append(one);
        }
    }
    append("::");
    // A table with count 0 may be null, as the slot comparison fails before slots is read.
    append(slot < count ? slots[slot].method : "invalid-slot");
    text[length] = 0;
    qor_srw_com_fatal_trap(text, guest_return, guest_esp);
}
