#pragma once
// Guest addresses as host pointers: a guest address is a 32-bit value the host zero-extends.

#include <cstdint>

template <typename T>
T* qor_srw_guest_pointer(uint32_t address) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}
