#pragma once
// What the D3DX texture bodies share: loading one export of the system's d3dx9_43.dll, and the
// checks of guest pointers before D3DX sees them.

#include <cstdint>

// The export's address in the system's d3dx9_43.dll, or null; the module stays loaded.
void* qor_srw_d3dx_resolve(const char* export_name) noexcept;
void* qor_srw_texture_resolve_D3DXCreateCubeTextureFromFileInMemoryEx() noexcept;

// Every byte of [address, address + size) committed and neither no-access nor guarded; with
// `writable`, also writable. The range must end at or below 4 GiB.
bool qor_srw_d3dx_guest_range_ok(uint32_t address, uint64_t size, bool writable) noexcept;

extern "C" uint32_t qor_srw_win_D3DXCreateCubeTextureFromFileInMemoryEx_impl(
    uint32_t device, uint32_t src, uint32_t src_size, uint32_t size, uint32_t mips, uint32_t usage,
    uint32_t format, uint32_t pool, uint32_t filter, uint32_t mip_filter, uint32_t color_key,
    uint32_t src_info, uint32_t palette, uint32_t out) noexcept;
