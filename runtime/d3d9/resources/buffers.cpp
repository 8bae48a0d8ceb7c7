// The guest's vertex and index buffers: one proxy registry per kind, their own methods, and a
// Release that closes a lock still open before the last native reference goes.
#include "d3d9/resources/buffers.h"

#include "core/com_query.h"
#include "core/com_vtables.h"
#include "core/event_hub.h"
#include "core/fatal_trap.h"
#include "core/guest_memory.h"
#include "d3d9/resources/resource_common.h"

namespace {

// The one base interface besides IUnknown that a buffer's proxy answers for.
const IID kResourceIid = __uuidof(IDirect3DResource9);

template <typename T>
uint32_t query_interface(uint32_t self, uint32_t riid, uint32_t out) {
    IID iid{};
    if (!qor_srw_guest_read_iid(riid, &iid)) {
        if (out != 0) qor_srw_guest_write_u32(out, 0);
        return static_cast<uint32_t>(E_POINTER);
    }
    QorSRWProxyRegistry* registry = QorSRWResourceKind<T>::registry();
    if (IsEqualIID(iid, __uuidof(T)) || IsEqualIID(iid, kResourceIid) ||
        IsEqualIID(iid, IID_IUnknown)) {
        uint32_t result = 0;
        const IID own = __uuidof(T);
        const HRESULT hr = qor_srw_proxy_query_interface(
            registry, self, &iid, out != 0 ? &result : nullptr, &own, &kResourceIid, nullptr);
        if (out != 0) qor_srw_guest_write_u32(out, result);
        return static_cast<uint32_t>(hr);
    }
    T* buffer = qor_srw_res_native_of<T>(self);
    if (buffer == nullptr) return kQorSRWD3DErrInvalidCall;
    return qor_srw_com_query_untranslated(buffer, iid, out,
                                          "IDirect3DBuffer9::QueryInterface(interface-layout)");
}

// Closes a lock still open when the guest gives up its last reference, then lets the registry drop
// that reference.
template <typename T>
uint32_t release(uint32_t self) {
    QorSRWProxyRegistry* registry = QorSRWResourceKind<T>::registry();
    if (registry == nullptr) return 0;
    // A count of 1 means this call drops the last guest reference. With a count of 2 the lock
    // stays open, since the other holder may still unlock it.
    if (qor_srw_proxy_guest_count(registry, self) == 1 && qor_srw_d3d9_buffer_lock_active(self)) {
        // This must happen before the proxy is released: the native pointer is looked up through
        // the handle, and staged data can be copied back only while the buffer exists and is
        // locked.
        qor_srw_d3d9_buffer_force_unlock(qor_srw_res_native_of<T>(self), self);
    }
    return qor_srw_proxy_release(registry, self);
}

}  // namespace

// Both kinds' handlers, identical but for the interface.
#define QOR_BUFFER_HANDLERS(T)                                                              \
    uint32_t qor_srw_com_##T##_QueryInterface(uint32_t self, uint32_t riid,                 \
                                              uint32_t out) noexcept {                      \
        return query_interface<T>(self, riid, out);                                         \
    }                                                                                       \
    uint32_t qor_srw_com_##T##_AddRef(uint32_t self) noexcept {                             \
        QorSRWProxyRegistry* registry = QorSRWResourceKind<T>::registry();                  \
        return registry != nullptr ? qor_srw_proxy_add_ref(registry, self) : 0;             \
    }                                                                                       \
    uint32_t qor_srw_com_##T##_Release(uint32_t self) noexcept { return release<T>(self); } \
    uint32_t qor_srw_com_##T##_GetDevice(uint32_t self, uint32_t out) noexcept {            \
        T* buffer = qor_srw_res_native_of<T>(self);                                         \
        if (buffer == nullptr) return kQorSRWD3DErrInvalidCall;                             \
        return qor_srw_res_get_device(buffer, out, false);                                  \
    }                                                                                       \
    uint32_t qor_srw_com_##T##_SetPriority(uint32_t self, uint32_t priority) noexcept {     \
        T* buffer = qor_srw_res_native_of<T>(self);                                         \
        return buffer != nullptr ? buffer->SetPriority(priority) : 0;                       \
    }                                                                                       \
    uint32_t qor_srw_com_##T##_GetPriority(uint32_t self) noexcept {                        \
        T* buffer = qor_srw_res_native_of<T>(self);                                         \
        return buffer != nullptr ? buffer->GetPriority() : 0;                               \
    }                                                                                       \
    uint32_t qor_srw_com_##T##_PreLoad(uint32_t self) noexcept {                            \
        T* buffer = qor_srw_res_native_of<T>(self);                                         \
        if (buffer != nullptr) buffer->PreLoad();                                           \
        return 0;                                                                           \
    }                                                                                       \
    uint32_t qor_srw_com_##T##_GetType(uint32_t self) noexcept {                            \
        T* buffer = qor_srw_res_native_of<T>(self);                                         \
        return buffer != nullptr ? static_cast<uint32_t>(buffer->GetType()) : 0;            \
    }                                                                                       \
    uint32_t qor_srw_com_##T##_Unlock(uint32_t self) noexcept {                             \
        T* buffer = qor_srw_res_native_of<T>(self);                                         \
        if (buffer == nullptr) return kQorSRWD3DErrInvalidCall;                             \
        return qor_srw_d3d9_buffer_unlock(buffer, self);                                    \
    }

extern "C" {

// Each expansion defines nine handlers for one interface. A handle without a native buffer gives
// the invalid-call error from GetDevice and Unlock, but 0 from the priority, PreLoad and GetType
// handlers, whose results are not HRESULTs. GetDesc and Lock are written out below because their
// description types and event counters differ.
QOR_BUFFER_HANDLERS(IDirect3DVertexBuffer9)
QOR_BUFFER_HANDLERS(IDirect3DIndexBuffer9)

uint32_t qor_srw_com_IDirect3DVertexBuffer9_GetDesc(uint32_t self, uint32_t desc) noexcept {
    IDirect3DVertexBuffer9* buffer = qor_srw_res_native_of<IDirect3DVertexBuffer9>(self);
    if (buffer == nullptr) return kQorSRWD3DErrInvalidCall;
    return static_cast<uint32_t>(
        buffer->GetDesc(qor_srw_guest_pointer<D3DVERTEXBUFFER_DESC>(desc)));
}
uint32_t qor_srw_com_IDirect3DIndexBuffer9_GetDesc(uint32_t self, uint32_t desc) noexcept {
    IDirect3DIndexBuffer9* buffer = qor_srw_res_native_of<IDirect3DIndexBuffer9>(self);
    if (buffer == nullptr) return kQorSRWD3DErrInvalidCall;
    return static_cast<uint32_t>(buffer->GetDesc(qor_srw_guest_pointer<D3DINDEXBUFFER_DESC>(desc)));
}

uint32_t qor_srw_com_IDirect3DVertexBuffer9_Lock(uint32_t self, uint32_t offset, uint32_t size,
                                                 uint32_t ppb_data, uint32_t flags) noexcept {
    qor_srw_event_count(kQorVertexBufferLock);
    return qor_srw_d3d9_vertex_buffer_lock(qor_srw_res_native_of<IDirect3DVertexBuffer9>(self),
                                           self, offset, size, ppb_data, flags);
}
uint32_t qor_srw_com_IDirect3DIndexBuffer9_Lock(uint32_t self, uint32_t offset, uint32_t size,
                                                uint32_t ppb_data, uint32_t flags) noexcept {
    qor_srw_event_count(kQorIndexBufferLock);
    return qor_srw_d3d9_index_buffer_lock(qor_srw_res_native_of<IDirect3DIndexBuffer9>(self), self,
                                          offset, size, ppb_data, flags);
}

}  // extern "C"
