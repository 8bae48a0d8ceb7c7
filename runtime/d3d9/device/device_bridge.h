#pragma once
// The device bridge as the resources and the D3DX bodies reach it: a guest device's native
// object, and a native device given to the guest.

#include <windows.h>
#include <d3d9.h>

#include <cstdint>

// The native reference the caller holds passes to the guest; 0 on failure.
uint32_t qor_srw_com_IDirect3DDevice9_wrap(IDirect3DDevice9* device) noexcept;
IDirect3DDevice9* qor_srw_com_IDirect3DDevice9_native(uint32_t handle) noexcept;
// The guest reference count, 0 for an unknown handle.
int32_t qor_srw_d3d9_device_guest_count(uint32_t handle) noexcept;
