/*
 * Builds the path of the system's d3dx9_43.dll, loads it and looks up one export, and checks guest
 * arguments before a D3DX body uses them.
 */
#include "d3d9/d3dx/d3dx_support.h"

#include <windows.h>

#include <cwchar>

#include "core/guest_memory.h"

void* qor_srw_d3dx_resolve(const char* export_name) noexcept {
    wchar_t path[260] = {};
    const UINT length = GetSystemDirectoryW(path, 260);
    // The suffix adds 13 characters and the terminator one, so 243 + 14 = 257 still fits in 260. A
    // too-small buffer makes the call return the needed size, which also fails here.
    if (length == 0 || length > 243) return nullptr;
    std::wcscat(path, L"\\d3dx9_43.dll");
    HMODULE module = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(module, export_name));
}

void* qor_srw_texture_resolve_D3DXCreateCubeTextureFromFileInMemoryEx() noexcept {
    return qor_srw_d3dx_resolve("D3DXCreateCubeTextureFromFileInMemoryEx");
}

bool qor_srw_d3dx_file_args_ok(uint32_t device, uint32_t src, uint32_t src_size, uint32_t src_info,
                               uint32_t palette, uint32_t out, IDirect3DDevice9** native) noexcept {
    *native = nullptr;
    if (device != 0) {
        *native = qor_srw_com_IDirect3DDevice9_native(device);
        if (*native == nullptr) return false;
    }
    // A null source or a zero size passes unchecked, so callers must handle both themselves.
    if (src != 0 && src_size != 0 && !qor_srw_guest_range_ok(src, src_size, false)) return false;
    if (src_info != 0 && !qor_srw_guest_range_ok(src_info, 28, true)) return false;
    if (palette != 0 && !qor_srw_guest_range_ok(palette, 1024, true)) return false;
    return out == 0 || qor_srw_guest_range_ok(out, 4, true);
}
