// Texture and cube-texture proxies: one proxy per native texture, the pass-through slots, level
// surfaces through the surface registry, and a Release that refuses to destroy a locked texture.
#include "d3d9/resources/textures.h"

#include "core/com_vtables.h"
#include "core/fatal_trap.h"
#include "core/guest_memory.h"
#include "d3d9/resources/resource_common.h"
#include "d3d9/resources/resource_proxies.h"

namespace {

// Both IIDs go by address to the shared proxy query next to the interface's own IID, so 2D and
// cube textures answer for the same two base interfaces.
const IID kResourceIid = __uuidof(IDirect3DResource9);
const IID kBaseTextureIid = __uuidof(IDirect3DBaseTexture9);

// All three arguments are 32-bit guest values. A zero `out` is refused before the IID is read,
// because there would be nowhere to put an answer; an unreadable IID stores 0 in `out` and gives
// the same E_POINTER. The template parameter picks both the registry that `self` is looked up in
// and the IID that counts as its own type.
template <typename T>
uint32_t query_interface(uint32_t self, uint32_t riid, uint32_t out) {
    if (out == 0) return static_cast<uint32_t>(E_POINTER);
    IID iid{};
    if (!qor_srw_guest_read_iid(riid, &iid)) {
        qor_srw_guest_write_u32(out, 0);
        return static_cast<uint32_t>(E_POINTER);
    }
    const IID own = __uuidof(T);
    uint32_t result = 0;
    const HRESULT hr =
        qor_srw_proxy_query_interface(QorSRWResourceKind<T>::registry(), self, &iid, &result, &own,
                                      &kResourceIid, &kBaseTextureIid);
    // Stored whatever `hr` says: `result` starts at 0, so a query that sets nothing leaves the
    // guest a null pointer instead of an old value.
    qor_srw_guest_write_u32(out, result);
    return static_cast<uint32_t>(hr);
}

// Shared end of GetSurfaceLevel and GetCubeMapSurface: the caller's lambda makes the native call,
// and this function deals with the guest's out slot. The slot is cleared first so that a failed
// call cannot leave an old surface address in it. The native pointer lands in a local because the
// guest slot takes a 32-bit value.
template <typename T, typename Get>
uint32_t level_surface(uint32_t out, Get call) {
    if (out != 0) qor_srw_guest_write_u32(out, 0);
    IDirect3DSurface9* local = nullptr;
    // A zero `out` becomes a null pointer in the native call, so the result for a missing out
    // argument is the native method's own.
    const HRESULT hr = call(out != 0 ? &local : nullptr);
    // The guest must receive a surface proxy and not the native pointer, which is why the surface
    // wrap function goes along with the result.
    return qor_srw_res_hand_out(hr, local, out, qor_srw_com_IDirect3DSurface9_wrap);
}

}  // namespace

// For methods whose return value is a plain number, not an HRESULT: a `self` without a native
// texture gives 0. `call` is pasted after `texture->` and may use the parameter names declared in
// `args`. With T = IDirect3DTexture9 and method = SetLOD, this defines
// qor_srw_com_IDirect3DTexture9_SetLOD, which runs texture->SetLOD(lod).
#define QOR_TEXTURE_PASS(T, method, args, call)         \
    uint32_t qor_srw_com_##T##_##method args noexcept { \
        T* texture = qor_srw_res_native_of<T>(self);    \
        if (texture == nullptr) return 0;               \
        return static_cast<uint32_t>(texture->call);    \
    }
// The HRESULT form needs its own failure value, since the 0 returned by the plain form would read
// as D3D_OK. Choose between the two macros by the native method's return type.
#define QOR_TEXTURE_PASS_HR(T, method, args, call)               \
    uint32_t qor_srw_com_##T##_##method args noexcept {          \
        T* texture = qor_srw_res_native_of<T>(self);             \
        if (texture == nullptr) return kQorSRWD3DErrInvalidCall; \
        return static_cast<uint32_t>(texture->call);             \
    }

// Holds the methods whose bodies are the same for both texture interfaces; Release, AddDirtyRect
// and the level-surface getters differ and are written out below. PreLoad and GenerateMipSubLevels
// return void natively, so they cannot go through QOR_TEXTURE_PASS, which casts the call's result;
// they return 0 with or without a native texture.
#define QOR_TEXTURE_COMMON(T)                                                            \
    uint32_t qor_srw_com_##T##_QueryInterface(uint32_t self, uint32_t riid,              \
                                              uint32_t out) noexcept {                   \
        return query_interface<T>(self, riid, out);                                      \
    }                                                                                    \
    uint32_t qor_srw_com_##T##_AddRef(uint32_t self) noexcept {                          \
        return qor_srw_proxy_add_ref(QorSRWResourceKind<T>::registry(), self);           \
    }                                                                                    \
    uint32_t qor_srw_com_##T##_GetDevice(uint32_t self, uint32_t out) noexcept {         \
        T* texture = qor_srw_res_native_of<T>(self);                                     \
        if (texture == nullptr) return kQorSRWD3DErrInvalidCall;                         \
        return qor_srw_res_get_device(texture, out, true);                               \
    }                                                                                    \
    QOR_TEXTURE_PASS(T, SetPriority, (uint32_t self, uint32_t p), SetPriority(p))        \
    QOR_TEXTURE_PASS(T, GetPriority, (uint32_t self), GetPriority())                     \
    uint32_t qor_srw_com_##T##_PreLoad(uint32_t self) noexcept {                         \
        T* texture = qor_srw_res_native_of<T>(self);                                     \
        if (texture != nullptr) texture->PreLoad();                                      \
        return 0;                                                                        \
    }                                                                                    \
    QOR_TEXTURE_PASS(T, GetType, (uint32_t self), GetType())                             \
    QOR_TEXTURE_PASS(T, SetLOD, (uint32_t self, uint32_t lod), SetLOD(lod))              \
    QOR_TEXTURE_PASS(T, GetLOD, (uint32_t self), GetLOD())                               \
    QOR_TEXTURE_PASS(T, GetLevelCount, (uint32_t self), GetLevelCount())                 \
    QOR_TEXTURE_PASS_HR(T, SetAutoGenFilterType, (uint32_t self, uint32_t f),            \
                        SetAutoGenFilterType(static_cast<D3DTEXTUREFILTERTYPE>(f)))      \
    QOR_TEXTURE_PASS(T, GetAutoGenFilterType, (uint32_t self), GetAutoGenFilterType())   \
    uint32_t qor_srw_com_##T##_GenerateMipSubLevels(uint32_t self) noexcept {            \
        T* texture = qor_srw_res_native_of<T>(self);                                     \
        if (texture != nullptr) texture->GenerateMipSubLevels();                         \
        return 0;                                                                        \
    }                                                                                    \
    QOR_TEXTURE_PASS_HR(T, GetLevelDesc, (uint32_t self, uint32_t level, uint32_t desc), \
                        GetLevelDesc(level, qor_srw_guest_pointer<D3DSURFACE_DESC>(desc)))

extern "C" {

// The macro pastes the interface name into the function names, so it must be expanded with the
// exact COM interface name. Both expansions stay inside the extern "C" block, which gives the
// functions unmangled names.
QOR_TEXTURE_COMMON(IDirect3DTexture9)
QOR_TEXTURE_COMMON(IDirect3DCubeTexture9)

uint32_t qor_srw_com_IDirect3DTexture9_Release(uint32_t self) noexcept {
    // The count is read before the release, so 1 means that this call drops the last guest
    // reference. With 2 or more the texture outlives the call and a lock may stay open. Count and
    // release must use the same registry.
    QorSRWProxyRegistry* registry = qor_srw_com_IDirect3DTexture9_registry();
    // The last Release of a texture with a locked level would leave the lock's copy-back
    // writing into freed memory.
    if (qor_srw_proxy_guest_count(registry, self) == 1 && qor_srw_d3d9_texture_lock_active(self)) {
        // This has to come before qor_srw_proxy_release: once the last reference is gone, the
        // memory that the open lock copies back to may be gone too.
        qor_srw_com_fatal_trap("IDirect3DTexture9::Release(active-lock)", 0, 0);
    }
    return qor_srw_proxy_release(registry, self);
}

uint32_t qor_srw_com_IDirect3DCubeTexture9_Release(uint32_t self) noexcept {
    return qor_srw_proxy_release(qor_srw_com_IDirect3DCubeTexture9_registry(), self);
}

// A `self` without a native texture returns before `out` is touched, so in that case the guest's
// slot keeps its old value; past that check level_surface clears it.
uint32_t qor_srw_com_IDirect3DTexture9_GetSurfaceLevel(uint32_t self, uint32_t level,
                                                       uint32_t out) noexcept {
    IDirect3DTexture9* texture = qor_srw_res_native_of<IDirect3DTexture9>(self);
    if (texture == nullptr) return kQorSRWD3DErrInvalidCall;
    // Capturing by reference is sound because level_surface runs the lambda before it returns and
    // does not store it.
    return level_surface<IDirect3DTexture9>(
        out, [&](IDirect3DSurface9** p) { return texture->GetSurfaceLevel(level, p); });
}

uint32_t qor_srw_com_IDirect3DCubeTexture9_GetCubeMapSurface(uint32_t self, uint32_t face,
                                                             uint32_t level,
                                                             uint32_t out) noexcept {
    IDirect3DCubeTexture9* texture = qor_srw_res_native_of<IDirect3DCubeTexture9>(self);
    if (texture == nullptr) return kQorSRWD3DErrInvalidCall;
    // The guest's face number is cast without a range check, so a value outside the six faces is
    // left to the native method to answer, as is a level that does not exist.
    return level_surface<IDirect3DCubeTexture9>(out, [&](IDirect3DSurface9** p) {
        return texture->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), level, p);
    });
}

uint32_t qor_srw_com_IDirect3DTexture9_AddDirtyRect(uint32_t self, uint32_t rect) noexcept {
    IDirect3DTexture9* texture = qor_srw_res_native_of<IDirect3DTexture9>(self);
    if (texture == nullptr) return kQorSRWD3DErrInvalidCall;
    // The rectangle arrives as a guest address and has to be turned into a host pointer before the
    // native method can read it. The method's HRESULT goes back unchanged.
    return static_cast<uint32_t>(texture->AddDirtyRect(qor_srw_guest_pointer<const RECT>(rect)));
}

uint32_t qor_srw_com_IDirect3DCubeTexture9_AddDirtyRect(uint32_t self, uint32_t face,
                                                        uint32_t rect) noexcept {
    IDirect3DCubeTexture9* texture = qor_srw_res_native_of<IDirect3DCubeTexture9>(self);
    if (texture == nullptr) return kQorSRWD3DErrInvalidCall;
    return static_cast<uint32_t>(texture->AddDirtyRect(static_cast<D3DCUBEMAP_FACES>(face),
                                                       qor_srw_guest_pointer<const RECT>(rect)));
}

}  // extern "C"
