// The root objects' guest blocks.
#include "d3d9/guest_object.h"

#include <cstring>

#include "core/low_memory.h"

uint32_t qor_srw_d3d9_guest_object_alloc(uint32_t vtable) noexcept {
    void* block = qor_srw_lowmem_alloc(kQorSRWD3D9GuestObjectSize, PAGE_READWRITE, false, 0);
    if (block == nullptr) return 0;
    const auto address = reinterpret_cast<uintptr_t>(block);
    if (address + kQorSRWD3D9GuestObjectSize > 0x100000000ull) {
        qor_srw_lowmem_free(block);
        return 0;
    }
    std::memset(block, 0, kQorSRWD3D9GuestObjectSize);
    *static_cast<uint32_t*>(block) = vtable;
    return static_cast<uint32_t>(address);
}

void qor_srw_d3d9_guest_object_free(uint32_t handle) noexcept {
    qor_srw_lowmem_free(reinterpret_cast<void*>(static_cast<uintptr_t>(handle)));
}
