// The small pipeline objects the guest holds: vertex declarations, shaders and queries. Their
// QueryInterface accepts only IUnknown and the object's own interface.
#include "d3d9/resources/resource_proxies.h"

#include "core/com_vtables.h"
#include "d3d9/resources/resource_common.h"

#define QOR_PIPELINE_FAMILY(T)                                                              \
    extern "C" uint32_t qor_srw_com_##T##_QueryInterface(uint32_t self, uint32_t riid,      \
                                                         uint32_t out) noexcept {           \
        QorSRWProxyRegistry* registry = qor_srw_com_##T##_registry();                       \
        if (registry == nullptr) return kQorSRWD3DErrInvalidCall;                           \
        return qor_srw_res_strict_query_interface(registry, self, riid, out, __uuidof(T));  \
    }                                                                                       \
    extern "C" uint32_t qor_srw_com_##T##_AddRef(uint32_t self) noexcept {                  \
        QorSRWProxyRegistry* registry = qor_srw_com_##T##_registry();                       \
        return registry != nullptr ? qor_srw_proxy_add_ref(registry, self) : 0;             \
    }                                                                                       \
    extern "C" uint32_t qor_srw_com_##T##_Release(uint32_t self) noexcept {                 \
        QorSRWProxyRegistry* registry = qor_srw_com_##T##_registry();                       \
        return registry != nullptr ? qor_srw_proxy_release(registry, self) : 0;             \
    }                                                                                       \
    extern "C" uint32_t qor_srw_com_##T##_GetDevice(uint32_t self, uint32_t out) noexcept { \
        T* object = qor_srw_com_##T##_native(self);                                         \
        if (object == nullptr) return kQorSRWD3DErrInvalidCall;                             \
        return qor_srw_res_get_device(object, out, true);                                   \
    }

// Adding an interface here also needs a matching qor_srw_com_vtable_ function for the macro's wrap
// to call, and registry, native and wrap declarations in pipeline_objects.h for other files to
// use.
QOR_PIPELINE_FAMILY(IDirect3DVertexDeclaration9)
QOR_PIPELINE_FAMILY(IDirect3DPixelShader9)
QOR_PIPELINE_FAMILY(IDirect3DVertexShader9)
QOR_PIPELINE_FAMILY(IDirect3DQuery9)

extern "C" {

uint32_t qor_srw_com_IDirect3DVertexDeclaration9_GetDeclaration(uint32_t self, uint32_t elements,
                                                                uint32_t count) noexcept {
    IDirect3DVertexDeclaration9* decl = qor_srw_com_IDirect3DVertexDeclaration9_native(self);
    if (decl == nullptr) return kQorSRWD3DErrInvalidCall;
    return static_cast<uint32_t>(decl->GetDeclaration(
        qor_srw_guest_pointer<D3DVERTEXELEMENT9>(elements), qor_srw_guest_pointer<UINT>(count)));
}

uint32_t qor_srw_com_IDirect3DPixelShader9_GetFunction(uint32_t self, uint32_t data,
                                                       uint32_t size) noexcept {
    IDirect3DPixelShader9* shader = qor_srw_com_IDirect3DPixelShader9_native(self);
    if (shader == nullptr) return kQorSRWD3DErrInvalidCall;
    return static_cast<uint32_t>(
        shader->GetFunction(qor_srw_guest_pointer<void>(data), qor_srw_guest_pointer<UINT>(size)));
}

uint32_t qor_srw_com_IDirect3DVertexShader9_GetFunction(uint32_t self, uint32_t data,
                                                        uint32_t size) noexcept {
    IDirect3DVertexShader9* shader = qor_srw_com_IDirect3DVertexShader9_native(self);
    if (shader == nullptr) return kQorSRWD3DErrInvalidCall;
    return static_cast<uint32_t>(
        shader->GetFunction(qor_srw_guest_pointer<void>(data), qor_srw_guest_pointer<UINT>(size)));
}

// The result is a D3DQUERYTYPE and not an HRESULT, so an unknown proxy cannot be reported as an
// invalid call. It gives 0, which is no query type, since the enumeration starts at 4.
uint32_t qor_srw_com_IDirect3DQuery9_GetType(uint32_t self) noexcept {
    IDirect3DQuery9* query = qor_srw_com_IDirect3DQuery9_native(self);
    return query != nullptr ? static_cast<uint32_t>(query->GetType()) : 0;
}

// Returns a byte count, so an unknown proxy gives 0 here too and not an error code.
uint32_t qor_srw_com_IDirect3DQuery9_GetDataSize(uint32_t self) noexcept {
    IDirect3DQuery9* query = qor_srw_com_IDirect3DQuery9_native(self);
    return query != nullptr ? query->GetDataSize() : 0;
}

uint32_t qor_srw_com_IDirect3DQuery9_Issue(uint32_t self, uint32_t flags) noexcept {
    IDirect3DQuery9* query = qor_srw_com_IDirect3DQuery9_native(self);
    if (query == nullptr) return kQorSRWD3DErrInvalidCall;
    return static_cast<uint32_t>(query->Issue(flags));
}

uint32_t qor_srw_com_IDirect3DQuery9_GetData(uint32_t self, uint32_t data, uint32_t size,
                                             uint32_t flags) noexcept {
    IDirect3DQuery9* query = qor_srw_com_IDirect3DQuery9_native(self);
    if (query == nullptr) return kQorSRWD3DErrInvalidCall;
    return static_cast<uint32_t>(query->GetData(qor_srw_guest_pointer<void>(data), size, flags));
}

}  // extern "C"
