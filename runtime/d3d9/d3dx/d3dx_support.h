#pragma once
// What the D3DX texture bodies share: loading one export of the system's d3dx9_43.dll, and the
// checks of guest pointers before D3DX sees them.

#include <windows.h>
#include <d3d9.h>

#include <cstdint>

#include "core/guest_memory.h"
#include "d3d9/resources/resource_common.h"

// The export's address in the system's d3dx9_43.dll, or null; the module stays loaded.
void* qor_srw_d3dx_resolve(const char* export_name) noexcept;
void* qor_srw_texture_resolve_D3DXCreateCubeTextureFromFileInMemoryEx() noexcept;

// The guest pointer checks of the D3DX bodies that create from file data: a known device (its
// native pointer, or null for 0, to *native), a readable source, and writable pSrcInfo (28
// bytes), pPalette (1024) and ppTexture.
bool qor_srw_d3dx_file_args_ok(uint32_t device, uint32_t src, uint32_t src_size, uint32_t src_info,
                               uint32_t palette, uint32_t out, IDirect3DDevice9** native) noexcept;

// The guest cell after a D3DX creation into `local`, which started as `sentinel`: untouched when
// D3DX wrote nothing, 0 for a null texture or a failure (the texture released), else the proxy
// (a failed wrap releases the texture and gives E_OUTOFMEMORY).
template <typename T, typename Wrap>
uint32_t qor_srw_d3dx_hand_out(HRESULT hr, T* local, T* sentinel, uint32_t out,
                               Wrap wrap) noexcept {
    if (out == 0 || local == sentinel) return static_cast<uint32_t>(hr);
    if (local == nullptr) {
        qor_srw_guest_write_u32(out, 0);
        return static_cast<uint32_t>(hr);
    }
    if (FAILED(hr)) {
        local->Release();
        qor_srw_guest_write_u32(out, 0);
        return static_cast<uint32_t>(hr);
    }
    const uint32_t proxy = wrap(local);
    if (proxy == 0) {
        local->Release();
        return kQorSRWResOutOfMemory;
    }
    qor_srw_guest_write_u32(out, proxy);
    return static_cast<uint32_t>(hr);
}
