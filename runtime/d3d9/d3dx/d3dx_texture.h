#pragma once
// 2D textures from file data and empty ones through D3DX: the runtime's own DDS and image paths
// first, the system's D3DX when neither takes the call.

#include <windows.h>
#include <d3d9.h>

#include <cstdint>

void* qor_srw_texture_resolve_D3DXCreateTextureFromFileInMemoryEx() noexcept;
void* qor_srw_texture_resolve_D3DXCreateTexture() noexcept;

// Each either creates the whole texture (S_OK, pSrcInfo filled when given) and returns true, or
// leaves nothing behind and returns false.
bool qor_srw_fast_image_try_dds(IDirect3DDevice9* device, const void* source, uint32_t size,
                                uint32_t width, uint32_t height, uint32_t mip_levels,
                                uint32_t usage, uint32_t format, uint32_t pool, uint32_t filter,
                                uint32_t mip_filter, uint32_t color_key, void* src_info,
                                void* palette, IDirect3DTexture9** out, HRESULT* hr) noexcept;
bool qor_srw_fast_image_try_image(IDirect3DDevice9* device, const void* source, uint32_t size,
                                  uint32_t width, uint32_t height, uint32_t mip_levels,
                                  uint32_t usage, uint32_t format, uint32_t pool, uint32_t filter,
                                  uint32_t mip_filter, uint32_t color_key, void* src_info,
                                  void* palette, IDirect3DTexture9** out, HRESULT* hr,
                                  bool* from_memory_cache, bool* from_disk_cache) noexcept;
