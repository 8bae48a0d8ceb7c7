#pragma once
// Textures and cube textures: their registries, lookups and wraps, and the texture lock staging.

#include <windows.h>
#include <d3d9.h>

#include <cstdint>

#include "d3d9/resources/resource_proxies.h"

// True while any level of the texture is locked or being locked (texture_lock.cpp).
bool qor_srw_d3d9_texture_lock_active(uint32_t texture) noexcept;
// Diagnostics and tests: the native bits pointer of an open level lock, 0 when none is recorded.
uint64_t qor_srw_d3d9_texture_lock_native(uint32_t texture, uint32_t level) noexcept;
