/*
 * Lays out a guest thread's environment block in low memory and hands it out through a holder.
 * Creation checks the stack range and TLS lengths, allocates, fills in the fields and sets the
 * holder last, so on failure the holder stays null.
 */
#include "core/guest_teb.h"

#include <windows.h>

#include <cstring>

#include "core/low_memory.h"

void qor_srw_teb_create(QorSRWGuestTebHolder* holder, uint32_t stack_limit, uint32_t stack_base,
                        const void* tls_template, uint32_t template_length,
                        uint32_t zero_fill_length) noexcept {
    holder->block = nullptr;
    // The template length is tested first so that the subtraction cannot wrap: the data area is
    // 0xF800 bytes, and a template of 0xF000 leaves 0x800 for zero fill.
    if (stack_limit >= stack_base || template_length > kQorSRWGuestTlsDataMax ||
        zero_fill_length > kQorSRWGuestTlsDataMax - template_length ||
        (template_length > 0 && tls_template == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return;
    }
    void* memory = qor_srw_lowmem_alloc(kQorSRWGuestTebSize, PAGE_READWRITE, false, 0);
    if (memory == nullptr) return;

    auto* teb = static_cast<QorSRWGuestTeb*>(memory);
    const auto self = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(memory));
    // 0xFFFFFFFF marks the end of the x86 exception handler chain.
    teb->exception_list = 0xFFFFFFFF;
    teb->stack_base = stack_base;
    teb->stack_limit = stack_limit;
    teb->self = self;
    // Both ids are the caller's, so the block describes the thread that runs this function.
    teb->process_id = GetCurrentProcessId();
    teb->thread_id = GetCurrentThreadId();
    teb->tls_pointer = self + kQorSRWGuestTlsArrayOffset;
    auto* bytes = static_cast<unsigned char*>(memory);
    // Only TLS slot 0 is set: for a block at 0x50000, the entry at 0x50400 holds 0x50800.
    const uint32_t tls_entry0 = self + kQorSRWGuestTlsDataOffset;
    std::memcpy(bytes + kQorSRWGuestTlsArrayOffset, &tls_entry0, sizeof tls_entry0);
    // The committed block is already zero; the zero-fill length is only checked.
    if (template_length > 0) {
        std::memcpy(bytes + kQorSRWGuestTlsDataOffset, tls_template, template_length);
    }
    holder->block = teb;
}

uint32_t qor_srw_teb_guest_address(const QorSRWGuestTebHolder* holder) noexcept {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(holder->block));
}

void qor_srw_lowmem_free_if_set(QorSRWGuestTebHolder* holder) noexcept {
    if (holder != nullptr && holder->block != nullptr) {
        qor_srw_lowmem_free(holder->block);
        holder->block = nullptr;
    }
}
