#pragma once
// The IDirect3D9 bridge as the device bridge and the tests reach it: the root object map.

#include <windows.h>
#include <d3d9.h>

#include <cstdint>

// The native object of a guest IDirect3D9 handle, null when the handle is unknown.
IDirect3D9* qor_srw_com_IDirect3D9_native(uint32_t handle) noexcept;
// Gives a native object (its reference passes to the guest) a guest object; 0 on failure,
// with the native object released.
uint32_t qor_srw_d3d9_register_root(IDirect3D9* d3d) noexcept;
// The guest reference count, 0 for an unknown handle.
int32_t qor_srw_d3d9_root_guest_count(uint32_t handle) noexcept;
