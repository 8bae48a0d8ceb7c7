// D3DXCreateCubeTextureFromFileInMemoryEx: the guest's pointers checked, the system's D3DX
// called, the cube texture it made wrapped for the guest.
#include <windows.h>
#include <d3d9.h>

#include <mutex>

#include "core/api_bodies.h"
#include "core/guest_memory.h"
#include "d3d9/d3dx/d3dx_support.h"
#include "d3d9/device/device_bridge.h"
#include "d3d9/resources/resource_common.h"
#include "d3d9/resources/texture_timing.h"
#include "d3d9/resources/textures.h"

namespace {

using CreateCube = HRESULT(WINAPI*)(IDirect3DDevice9*, const void*, UINT, UINT, UINT, DWORD,
                                    D3DFORMAT, D3DPOOL, DWORD, DWORD, D3DCOLOR, void*,
                                    PALETTEENTRY*, IDirect3DCubeTexture9**);
constexpr uint32_t kModNotFound = 0x8007007E;

// Resolved on first use and kept for the life of the process, including a null result.
CreateCube resolved() {
    static CreateCube function = reinterpret_cast<CreateCube>(
        qor_srw_texture_resolve_D3DXCreateCubeTextureFromFileInMemoryEx());
    return function;
}

}  // namespace

extern "C" uint32_t qor_srw_body_D3DXCreateCubeTextureFromFileInMemoryEx(
    uint32_t device, uint32_t src, uint32_t src_size, uint32_t size, uint32_t mips, uint32_t usage,
    uint32_t format, uint32_t pool, uint32_t filter, uint32_t mip_filter, uint32_t color_key,
    uint32_t src_info, uint32_t palette, uint32_t out) noexcept {
    QorSRWTextureTiming timing;
    IDirect3DDevice9* native_device = nullptr;
    // Runs before the function is resolved, so bad arguments give the invalid-call error even when
    // D3DX is missing. It also supplies the native device for the call below.
    if (!qor_srw_d3dx_file_args_ok(device, src, src_size, src_info, palette, out, &native_device)) {
        return kQorSRWD3DErrInvalidCall;
    }
    const CreateCube create = resolved();
    if (create == nullptr) return kModNotFound;
    // The sentinel tells "D3DX wrote nothing" apart from "D3DX wrote null".
    auto* const sentinel = reinterpret_cast<IDirect3DCubeTexture9*>(1);
    // With a zero out, D3DX gets no place to write and local keeps the sentinel.
    IDirect3DCubeTexture9* local = sentinel;
    const HRESULT hr =
        create(native_device, qor_srw_guest_pointer<const void>(src), src_size, size, mips, usage,
               static_cast<D3DFORMAT>(format), static_cast<D3DPOOL>(pool), filter, mip_filter,
               color_key, qor_srw_guest_pointer<void>(src_info),
               qor_srw_guest_pointer<PALETTEENTRY>(palette), out != 0 ? &local : nullptr);
    // The edge length is given twice, as width and height, because cube faces are square.
    const QorSRWTextureRequest request(size, size, mips, usage, format, pool,
                                       qor_srw_guest_pointer<const void>(src), src_size, filter,
                                       mip_filter);
    // The sentinel is address 1 and not an object, so it must not be used as a texture. Null and
    // the sentinel are both reported to the timing as no texture.
    const bool real = local != nullptr && local != sentinel;
    timing.finish("d3dxcube", static_cast<uint32_t>(hr), real ? local : nullptr, request);
    // local is passed on unfiltered together with the sentinel, so the three outcomes can still be
    // told apart: untouched, null or a texture. The wrap function is the one for cube textures and
    // must match the type of local.
    return qor_srw_d3dx_hand_out(hr, local, sentinel, out, qor_srw_com_IDirect3DCubeTexture9_wrap);
}
