#pragma once
// The guest's surfaces: one proxy registry shared by every way a surface reaches the guest.

#include <windows.h>
#include <d3d9.h>

#include <cstdint>

#include "core/proxy_registry.h"

QorSRWProxyRegistry* qor_srw_com_IDirect3DSurface9_registry() noexcept;
IDirect3DSurface9* qor_srw_com_IDirect3DSurface9_native(uint32_t proxy) noexcept;
// The native reference passes to the proxy; 0 on failure.
uint32_t qor_srw_com_IDirect3DSurface9_wrap(IDirect3DSurface9* surface) noexcept;
