#pragma once
// QorSRWGuestTeb: the 32-bit thread environment block image a guest thread's FS base points to.

#include <cstddef>
#include <cstdint>

constexpr uint32_t kQorSRWGuestTebSize = 0x10000;
constexpr uint32_t kQorSRWGuestTlsArrayOffset = 0x400;
constexpr uint32_t kQorSRWGuestTlsDataOffset = 0x800;
constexpr uint32_t kQorSRWGuestTlsDataMax = kQorSRWGuestTebSize - kQorSRWGuestTlsDataOffset;

struct QorSRWGuestTeb {
    uint32_t exception_list;  // 0x00
    uint32_t stack_base;      // 0x04 top of the guest stack (exclusive)
    uint32_t stack_limit;     // 0x08 bottom of the guest stack
    uint32_t reserved_0c[3];
    uint32_t self;  // 0x18
    uint32_t reserved_1c;
    uint32_t process_id;  // 0x20
    uint32_t thread_id;   // 0x24
    uint32_t reserved_28;
    uint32_t tls_pointer;  // 0x2C
};
static_assert(offsetof(QorSRWGuestTeb, stack_base) == 0x04);
static_assert(offsetof(QorSRWGuestTeb, stack_limit) == 0x08);
static_assert(offsetof(QorSRWGuestTeb, self) == 0x18);
static_assert(offsetof(QorSRWGuestTeb, process_id) == 0x20);
static_assert(offsetof(QorSRWGuestTeb, thread_id) == 0x24);
static_assert(offsetof(QorSRWGuestTeb, tls_pointer) == 0x2C);

// Owns one guest thread block.
struct QorSRWGuestTebHolder {
    QorSRWGuestTeb* block = nullptr;
};

// Fills the holder with a new block for the guest stack [stack_limit, stack_base) and a copy of
// the TLS template; leaves it null (with the last error) on failure.
void qor_srw_teb_create(QorSRWGuestTebHolder* holder, uint32_t stack_limit, uint32_t stack_base,
                        const void* tls_template, uint32_t template_length,
                        uint32_t zero_fill_length) noexcept;
uint32_t qor_srw_teb_guest_address(const QorSRWGuestTebHolder* holder) noexcept;
void qor_srw_lowmem_free_if_set(QorSRWGuestTebHolder* holder) noexcept;
