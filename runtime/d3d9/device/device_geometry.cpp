// The device's geometry and shading methods: buffer, declaration, shader and query creation,
// their binding, and the shader constants.
#include <windows.h>
#include <d3d9.h>

#include "api_table.h"
#include "buffers.h"
#include "device_internal.h"
#include "event_hub.h"
#include "pipeline_objects.h"
#include "resource_common.h"

namespace {

#define QOR_DEVICE_OR_INVALID()                                           \
    IDirect3DDevice9* device = qor_srw_com_IDirect3DDevice9_native(self); \
    if (device == nullptr) return kQorSRWResInvalidCall

// A guest object argument: 0 passes as null, anything else must be a proxy of the registry.
template <typename T>
bool translate(uint32_t proxy, T* (*native)(uint32_t), T** out) {
    *out = nullptr;
    if (proxy == 0) return true;
    *out = native(proxy);
    return *out != nullptr;
}

template <typename T, typename Create, typename Wrap>
uint32_t create_buffer(const char* shared_text, const char* layout_text, uint32_t out,
                       uint32_t shared, Create create, Wrap wrap) {
    if (shared != 0) qor_srw_com_fatal_trap(shared_text, 0, 0);
    // The guest's cell seeds the local: a failing call hands back whatever it left there.
    T* local = out != 0 ? qor_srw_guest_pointer<T>(qor_srw_res_read_u32(out)) : nullptr;
    // The platform's runtime writes through a null out pointer: refused here instead.
    const HRESULT hr = out == 0 ? static_cast<HRESULT>(kQorSRWResInvalidCall) : create(&local);
    if (FAILED(hr)) {
        if (out == 0) return static_cast<uint32_t>(hr);
        const auto value = reinterpret_cast<uint64_t>(local);
        if (value > 0xFFFFFFFFull) qor_srw_com_fatal_trap(layout_text, 0, 0);
        qor_srw_res_write_u32(out, static_cast<uint32_t>(value));
        return static_cast<uint32_t>(hr);
    }
    if (out == 0 || local == nullptr) qor_srw_com_fatal_trap(layout_text, 0, 0);
    const uint32_t proxy = wrap(local);
    if (proxy == 0) {
        local->Release();
        qor_srw_res_write_u32(out, 0);
        return kQorSRWResOutOfMemory;
    }
    qor_srw_res_write_u32(out, proxy);
    return static_cast<uint32_t>(hr);
}

template <typename T, typename Create, typename Wrap>
uint32_t create_object(uint32_t out, Create create, Wrap wrap) {
    if (out != 0) qor_srw_res_write_u32(out, 0);
    T* local = nullptr;
    const HRESULT hr = create(out != 0 ? &local : nullptr);
    return qor_srw_res_hand_out(hr, local, out, wrap);
}

}  // namespace

extern "C" {

uint32_t qor_srw_com_IDirect3DDevice9_CreateVertexBuffer(uint32_t self, uint32_t length,
                                                         uint32_t usage, uint32_t fvf,
                                                         uint32_t pool, uint32_t out,
                                                         uint32_t shared) noexcept {
    QOR_DEVICE_OR_INVALID();
    return create_buffer<IDirect3DVertexBuffer9>(
        "IDirect3DDevice9::CreateVertexBuffer(shared-handle)",
        "IDirect3DDevice9::CreateVertexBuffer(output-layout)", out, shared,
        [&](IDirect3DVertexBuffer9** p) {
            return device->CreateVertexBuffer(length, usage, fvf, static_cast<D3DPOOL>(pool), p,
                                              nullptr);
        },
        qor_srw_com_IDirect3DVertexBuffer9_wrap);
}

uint32_t qor_srw_com_IDirect3DDevice9_CreateIndexBuffer(uint32_t self, uint32_t length,
                                                        uint32_t usage, uint32_t format,
                                                        uint32_t pool, uint32_t out,
                                                        uint32_t shared) noexcept {
    QOR_DEVICE_OR_INVALID();
    return create_buffer<IDirect3DIndexBuffer9>(
        "IDirect3DDevice9::CreateIndexBuffer(shared-handle)",
        "IDirect3DDevice9::CreateIndexBuffer(output-layout)", out, shared,
        [&](IDirect3DIndexBuffer9** p) {
            return device->CreateIndexBuffer(length, usage, static_cast<D3DFORMAT>(format),
                                             static_cast<D3DPOOL>(pool), p, nullptr);
        },
        qor_srw_com_IDirect3DIndexBuffer9_wrap);
}

uint32_t qor_srw_com_IDirect3DDevice9_SetStreamSource(uint32_t self, uint32_t stream,
                                                      uint32_t data, uint32_t offset,
                                                      uint32_t stride) noexcept {
    QOR_DEVICE_OR_INVALID();
    IDirect3DVertexBuffer9* buffer = nullptr;
    if (!translate(data, qor_srw_com_IDirect3DVertexBuffer9_native, &buffer)) {
        return kQorSRWResInvalidCall;
    }
    return static_cast<uint32_t>(device->SetStreamSource(stream, buffer, offset, stride));
}

uint32_t qor_srw_com_IDirect3DDevice9_SetIndices(uint32_t self, uint32_t data) noexcept {
    QOR_DEVICE_OR_INVALID();
    IDirect3DIndexBuffer9* buffer = nullptr;
    if (!translate(data, qor_srw_com_IDirect3DIndexBuffer9_native, &buffer)) {
        return kQorSRWResInvalidCall;
    }
    return static_cast<uint32_t>(device->SetIndices(buffer));
}

uint32_t qor_srw_com_IDirect3DDevice9_CreateVertexDeclaration(uint32_t self, uint32_t elements,
                                                              uint32_t out) noexcept {
    QOR_DEVICE_OR_INVALID();
    if (out == 0) return kQorSRWResInvalidCall;  // the platform's runtime would write through it
    return create_object<IDirect3DVertexDeclaration9>(
        out,
        [&](IDirect3DVertexDeclaration9** p) {
            return device->CreateVertexDeclaration(
                qor_srw_guest_pointer<const D3DVERTEXELEMENT9>(elements), p);
        },
        qor_srw_com_IDirect3DVertexDeclaration9_wrap);
}

uint32_t qor_srw_com_IDirect3DDevice9_SetVertexDeclaration(uint32_t self, uint32_t decl) noexcept {
    QOR_DEVICE_OR_INVALID();
    IDirect3DVertexDeclaration9* native = nullptr;
    if (!translate(decl, qor_srw_com_IDirect3DVertexDeclaration9_native, &native)) {
        return kQorSRWResInvalidCall;
    }
    return static_cast<uint32_t>(device->SetVertexDeclaration(native));
}

uint32_t qor_srw_com_IDirect3DDevice9_GetVertexDeclaration(uint32_t self, uint32_t out) noexcept {
    QOR_DEVICE_OR_INVALID();
    return create_object<IDirect3DVertexDeclaration9>(
        out, [&](IDirect3DVertexDeclaration9** p) { return device->GetVertexDeclaration(p); },
        qor_srw_com_IDirect3DVertexDeclaration9_wrap);
}

uint32_t qor_srw_com_IDirect3DDevice9_CreateVertexShader(uint32_t self, uint32_t function,
                                                         uint32_t out) noexcept {
    QorSRWPerfScope timing(kQorPerfShader);
    QOR_DEVICE_OR_INVALID();
    if (out == 0) return kQorSRWResInvalidCall;  // the platform's runtime would write through it
    return create_object<IDirect3DVertexShader9>(
        out,
        [&](IDirect3DVertexShader9** p) {
            return device->CreateVertexShader(qor_srw_guest_pointer<const DWORD>(function), p);
        },
        qor_srw_com_IDirect3DVertexShader9_wrap);
}

uint32_t qor_srw_com_IDirect3DDevice9_CreatePixelShader(uint32_t self, uint32_t function,
                                                        uint32_t out) noexcept {
    QorSRWPerfScope timing(kQorPerfShader);
    QOR_DEVICE_OR_INVALID();
    if (out == 0) return kQorSRWResInvalidCall;  // the platform's runtime would write through it
    return create_object<IDirect3DPixelShader9>(
        out,
        [&](IDirect3DPixelShader9** p) {
            return device->CreatePixelShader(qor_srw_guest_pointer<const DWORD>(function), p);
        },
        qor_srw_com_IDirect3DPixelShader9_wrap);
}

uint32_t qor_srw_com_IDirect3DDevice9_SetVertexShader(uint32_t self, uint32_t shader) noexcept {
    QOR_DEVICE_OR_INVALID();
    IDirect3DVertexShader9* native = nullptr;
    if (!translate(shader, qor_srw_com_IDirect3DVertexShader9_native, &native)) {
        return kQorSRWResInvalidCall;
    }
    return static_cast<uint32_t>(device->SetVertexShader(native));
}

uint32_t qor_srw_com_IDirect3DDevice9_SetPixelShader(uint32_t self, uint32_t shader) noexcept {
    QOR_DEVICE_OR_INVALID();
    IDirect3DPixelShader9* native = nullptr;
    if (!translate(shader, qor_srw_com_IDirect3DPixelShader9_native, &native)) {
        return kQorSRWResInvalidCall;
    }
    return static_cast<uint32_t>(device->SetPixelShader(native));
}

uint32_t qor_srw_com_IDirect3DDevice9_GetVertexShader(uint32_t self, uint32_t out) noexcept {
    QOR_DEVICE_OR_INVALID();
    return create_object<IDirect3DVertexShader9>(
        out, [&](IDirect3DVertexShader9** p) { return device->GetVertexShader(p); },
        qor_srw_com_IDirect3DVertexShader9_wrap);
}

uint32_t qor_srw_com_IDirect3DDevice9_GetPixelShader(uint32_t self, uint32_t out) noexcept {
    QOR_DEVICE_OR_INVALID();
    return create_object<IDirect3DPixelShader9>(
        out, [&](IDirect3DPixelShader9** p) { return device->GetPixelShader(p); },
        qor_srw_com_IDirect3DPixelShader9_wrap);
}

uint32_t qor_srw_com_IDirect3DDevice9_SetVertexShaderConstantF(uint32_t self, uint32_t start,
                                                               uint32_t data,
                                                               uint32_t count) noexcept {
    QOR_DEVICE_OR_INVALID();
    return static_cast<uint32_t>(
        device->SetVertexShaderConstantF(start, qor_srw_guest_pointer<const float>(data), count));
}

uint32_t qor_srw_com_IDirect3DDevice9_GetVertexShaderConstantF(uint32_t self, uint32_t start,
                                                               uint32_t data,
                                                               uint32_t count) noexcept {
    QOR_DEVICE_OR_INVALID();
    return static_cast<uint32_t>(
        device->GetVertexShaderConstantF(start, qor_srw_guest_pointer<float>(data), count));
}

uint32_t qor_srw_com_IDirect3DDevice9_SetPixelShaderConstantF(uint32_t self, uint32_t start,
                                                              uint32_t data,
                                                              uint32_t count) noexcept {
    QOR_DEVICE_OR_INVALID();
    return static_cast<uint32_t>(
        device->SetPixelShaderConstantF(start, qor_srw_guest_pointer<const float>(data), count));
}

uint32_t qor_srw_com_IDirect3DDevice9_GetPixelShaderConstantF(uint32_t self, uint32_t start,
                                                              uint32_t data,
                                                              uint32_t count) noexcept {
    QOR_DEVICE_OR_INVALID();
    return static_cast<uint32_t>(
        device->GetPixelShaderConstantF(start, qor_srw_guest_pointer<float>(data), count));
}

uint32_t qor_srw_com_IDirect3DDevice9_CreateQuery(uint32_t self, uint32_t type,
                                                  uint32_t out) noexcept {
    QOR_DEVICE_OR_INVALID();
    if (out == 0) {  // the support probe
        return static_cast<uint32_t>(device->CreateQuery(static_cast<D3DQUERYTYPE>(type), nullptr));
    }
    qor_srw_res_write_u32(out, 0);
    IDirect3DQuery9* query = nullptr;
    const HRESULT hr = device->CreateQuery(static_cast<D3DQUERYTYPE>(type), &query);
    if (FAILED(hr) || query == nullptr) return static_cast<uint32_t>(hr);
    // Only these types' data has one layout for the guest and the native side.
    if (type < D3DQUERYTYPE_EVENT || type > D3DQUERYTYPE_TIMESTAMPFREQ) {
        query->Release();
        qor_srw_com_fatal_trap("IDirect3DDevice9::CreateQuery(type-layout)", 0, 0);
    }
    return qor_srw_res_hand_out(hr, query, out, qor_srw_com_IDirect3DQuery9_wrap);
}

}  // extern "C"
