#pragma once
// The two Direct3D 9 root objects the guest sees are 64 KiB zeroed low blocks whose first u32
// is the guest vtable; the block's address is the guest handle.

#include <cstdint>

constexpr uint32_t kQorSRWD3D9GuestObjectSize = 0x10000;
constexpr uint32_t kQorSRWD3DErrInvalidCall = 0x8876086C;

// The block's address, 0 when low memory is exhausted.
uint32_t qor_srw_d3d9_guest_object_alloc(uint32_t vtable) noexcept;
void qor_srw_d3d9_guest_object_free(uint32_t handle) noexcept;
// The 16-byte IID at a guest address (false for 0).
bool qor_srw_d3d9_read_guest_iid(uint32_t address, void* iid) noexcept;
