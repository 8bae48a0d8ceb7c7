#pragma once
// Vertex declarations, pixel and vertex shaders and queries: registries, lookups and wraps.

#include <windows.h>
#include <d3d9.h>

#include <cstdint>

#include "core/proxy_registry.h"

// Null when the registry could not be allocated on first use.
QorSRWProxyRegistry* qor_srw_com_IDirect3DVertexDeclaration9_registry() noexcept;
QorSRWProxyRegistry* qor_srw_com_IDirect3DPixelShader9_registry() noexcept;
QorSRWProxyRegistry* qor_srw_com_IDirect3DVertexShader9_registry() noexcept;
QorSRWProxyRegistry* qor_srw_com_IDirect3DQuery9_registry() noexcept;

// Null for a missing registry. The pointer comes without an added reference.
IDirect3DVertexDeclaration9* qor_srw_com_IDirect3DVertexDeclaration9_native(uint32_t proxy) noexcept;
IDirect3DPixelShader9* qor_srw_com_IDirect3DPixelShader9_native(uint32_t proxy) noexcept;
IDirect3DVertexShader9* qor_srw_com_IDirect3DVertexShader9_native(uint32_t proxy) noexcept;
IDirect3DQuery9* qor_srw_com_IDirect3DQuery9_native(uint32_t proxy) noexcept;

// The native reference passes to the proxy; 0 on failure.
uint32_t qor_srw_com_IDirect3DVertexDeclaration9_wrap(IDirect3DVertexDeclaration9* decl) noexcept;
uint32_t qor_srw_com_IDirect3DPixelShader9_wrap(IDirect3DPixelShader9* shader) noexcept;
uint32_t qor_srw_com_IDirect3DVertexShader9_wrap(IDirect3DVertexShader9* shader) noexcept;
uint32_t qor_srw_com_IDirect3DQuery9_wrap(IDirect3DQuery9* query) noexcept;
