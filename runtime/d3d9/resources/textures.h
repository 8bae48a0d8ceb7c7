#pragma once
// Textures and cube textures: their registries, lookups and wraps, and the texture lock staging.

#include <windows.h>
#include <d3d9.h>

#include <cstdint>

#include "core/proxy_registry.h"

QorSRWProxyRegistry* qor_srw_com_IDirect3DTexture9_registry() noexcept;
QorSRWProxyRegistry* qor_srw_com_IDirect3DCubeTexture9_registry() noexcept;
IDirect3DTexture9* qor_srw_com_IDirect3DTexture9_native(uint32_t proxy) noexcept;
IDirect3DCubeTexture9* qor_srw_com_IDirect3DCubeTexture9_native(uint32_t proxy) noexcept;
// The native reference passes to the proxy; 0 on failure.
uint32_t qor_srw_com_IDirect3DTexture9_wrap(IDirect3DTexture9* texture) noexcept;
uint32_t qor_srw_com_IDirect3DCubeTexture9_wrap(IDirect3DCubeTexture9* texture) noexcept;

// True while any level of the texture is locked or being locked (texture_lock.cpp).
bool qor_srw_d3d9_texture_lock_active(uint32_t texture) noexcept;
// Diagnostics and tests: the native bits pointer of an open level lock, 0 when none is recorded.
uint64_t qor_srw_d3d9_texture_lock_native(uint32_t texture, uint32_t level) noexcept;
