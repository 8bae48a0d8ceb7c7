#pragma once
// Guest memory as the host sees it: a guest address is a 32-bit value the host zero-extends.
// The unchecked forms trust the guest's address (the guest would fault on it the same way); the
// checked ones ask the memory manager first, for guest data a bridge must not fault on.

#include <cstdint>
#include <cstring>

template <typename T = void>
T* qor_srw_guest_pointer(uint32_t address) noexcept {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}

inline uint32_t qor_srw_guest_read_u32(uint32_t address) noexcept {
    uint32_t value = 0;
    std::memcpy(&value, qor_srw_guest_pointer<const void>(address), 4);
    return value;
}
inline void qor_srw_guest_write_u32(uint32_t address, uint32_t value) noexcept {
    std::memcpy(qor_srw_guest_pointer(address), &value, 4);
}

// Whether [address, address + size) lies below 4 GiB and is committed, not guarded and not
// inaccessible, and with `writable` also writable. False for address 0.
bool qor_srw_guest_range_ok(uint32_t address, uint64_t size, bool writable) noexcept;

// The 16-byte IID at a guest address into iid; false when any of its bytes is unreadable.
bool qor_srw_guest_read_iid(uint32_t address, void* iid) noexcept;
