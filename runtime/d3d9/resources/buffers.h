#pragma once
// Vertex and index buffers: their proxy registries, lookups and wraps, and the lock staging
// behind their Lock and Unlock slots.

#include <windows.h>
#include <d3d9.h>

#include <cstdint>

#include "d3d9/resources/resource_proxies.h"

// Lock staging (buffer_lock.cpp).
uint32_t qor_srw_d3d9_index_buffer_lock(IDirect3DIndexBuffer9* buffer, uint32_t proxy,
                                        uint32_t offset, uint32_t size, uint32_t ppb_data,
                                        uint32_t flags) noexcept;
uint32_t qor_srw_d3d9_vertex_buffer_lock(IDirect3DVertexBuffer9* buffer, uint32_t proxy,
                                         uint32_t offset, uint32_t size, uint32_t ppb_data,
                                         uint32_t flags) noexcept;
uint32_t qor_srw_d3d9_buffer_unlock(IDirect3DIndexBuffer9* buffer, uint32_t proxy) noexcept;
uint32_t qor_srw_d3d9_buffer_unlock(IDirect3DVertexBuffer9* buffer, uint32_t proxy) noexcept;
bool qor_srw_d3d9_buffer_lock_active(uint32_t proxy) noexcept;
void qor_srw_d3d9_buffer_force_unlock(IDirect3DIndexBuffer9* buffer, uint32_t proxy) noexcept;
void qor_srw_d3d9_buffer_force_unlock(IDirect3DVertexBuffer9* buffer, uint32_t proxy) noexcept;
// Diagnostics and tests: the native data pointer of an open lock, 0 when none is recorded.
uint64_t qor_srw_d3d9_buffer_lock_native(uint32_t proxy) noexcept;
