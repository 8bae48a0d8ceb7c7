// The device's geometry input: vertex and index buffers, their binding, and vertex
// declarations.
#include <windows.h>
#include <d3d9.h>

#include "core/event_hub.h"
#include "core/fatal_trap.h"
#include "d3d9/device/device_internal.h"
#include "d3d9/device/device_objects.h"
#include "d3d9/resources/buffers.h"
#include "d3d9/resources/resource_common.h"
#include "d3d9/resources/resource_proxies.h"

extern "C" {

// The creation itself is a lambda handed to a shared helper together with the matching wrap
// function. The lambda captures the arguments by reference, so it is valid only while this call is
// running.
uint32_t qor_srw_com_IDirect3DDevice9_CreateVertexBuffer(uint32_t self, uint32_t length,
                                                         uint32_t usage, uint32_t fvf,
                                                         uint32_t pool, uint32_t out,
                                                         uint32_t shared) noexcept {
    QOR_DEVICE_OR_INVALID();
    return qor_srw_device_create_buffer<IDirect3DVertexBuffer9>(
        "IDirect3DDevice9::CreateVertexBuffer(shared-handle)",
        "IDirect3DDevice9::CreateVertexBuffer(output-layout)", out, shared,
        [&](IDirect3DVertexBuffer9** p) {
            // The native call gets null for the shared handle; the guest's value goes to the
            // helper only.
            return device->CreateVertexBuffer(length, usage, fvf, static_cast<D3DPOOL>(pool), p,
                                              nullptr);
        },
        qor_srw_com_IDirect3DVertexBuffer9_wrap);
}

// Follows the vertex buffer path, with an index format in place of the FVF code.
uint32_t qor_srw_com_IDirect3DDevice9_CreateIndexBuffer(uint32_t self, uint32_t length,
                                                        uint32_t usage, uint32_t format,
                                                        uint32_t pool, uint32_t out,
                                                        uint32_t shared) noexcept {
    QOR_DEVICE_OR_INVALID();
    return qor_srw_device_create_buffer<IDirect3DIndexBuffer9>(
        "IDirect3DDevice9::CreateIndexBuffer(shared-handle)",
        "IDirect3DDevice9::CreateIndexBuffer(output-layout)", out, shared,
        [&](IDirect3DIndexBuffer9** p) {
            return device->CreateIndexBuffer(length, usage, static_cast<D3DFORMAT>(format),
                                             static_cast<D3DPOOL>(pool), p, nullptr);
        },
        qor_srw_com_IDirect3DIndexBuffer9_wrap);
}

// Replaces the guest's buffer handle with its native object before binding it.
uint32_t qor_srw_com_IDirect3DDevice9_SetStreamSource(uint32_t self, uint32_t stream, uint32_t data,
                                                      uint32_t offset, uint32_t stride) noexcept {
    QOR_DEVICE_OR_INVALID();
    IDirect3DVertexBuffer9* buffer = nullptr;
    // A failed translation returns before the native call, so the stream keeps its current binding
    // instead of being unbound by a null buffer.
    if (!qor_srw_device_translate(data, qor_srw_com_IDirect3DVertexBuffer9_native, &buffer)) {
        return kQorSRWD3DErrInvalidCall;
    }
    return static_cast<uint32_t>(device->SetStreamSource(stream, buffer, offset, stride));
}

uint32_t qor_srw_com_IDirect3DDevice9_SetIndices(uint32_t self, uint32_t data) noexcept {
    QOR_DEVICE_OR_INVALID();
    IDirect3DIndexBuffer9* buffer = nullptr;
    // As with streams, a handle that cannot be translated leaves the current index buffer bound.
    if (!qor_srw_device_translate(data, qor_srw_com_IDirect3DIndexBuffer9_native, &buffer)) {
        return kQorSRWD3DErrInvalidCall;
    }
    return static_cast<uint32_t>(device->SetIndices(buffer));
}

uint32_t qor_srw_com_IDirect3DDevice9_CreateVertexDeclaration(uint32_t self, uint32_t elements,
                                                              uint32_t out) noexcept {
    QOR_DEVICE_OR_INVALID();
    if (out == 0) return kQorSRWD3DErrInvalidCall;  // the platform's runtime would write through it
    return qor_srw_device_create_object<IDirect3DVertexDeclaration9>(
        out,
        [&](IDirect3DVertexDeclaration9** p) {
            // The guest's element array can be used in place: D3DVERTEXELEMENT9 is 8 bytes of
            // plain integers with no pointers, so its layout is the same for 32-bit and 64-bit
            // code.
            return device->CreateVertexDeclaration(
                qor_srw_guest_pointer<const D3DVERTEXELEMENT9>(elements), p);
        },
        qor_srw_com_IDirect3DVertexDeclaration9_wrap);
}

uint32_t qor_srw_com_IDirect3DDevice9_SetVertexDeclaration(uint32_t self, uint32_t decl) noexcept {
    QOR_DEVICE_OR_INVALID();
    IDirect3DVertexDeclaration9* native = nullptr;
    // The native pointer is passed on only after a successful translation, so a bad handle cannot
    // clear the active declaration.
    if (!qor_srw_device_translate(decl, qor_srw_com_IDirect3DVertexDeclaration9_native, &native)) {
        return kQorSRWD3DErrInvalidCall;
    }
    return static_cast<uint32_t>(device->SetVertexDeclaration(native));
}

// Uses the creation helper although nothing new is made. Direct3D adds a reference to the
// declaration it returns, so the caller owns one just as after a creation, and the same wrap
// function can take it over.
uint32_t qor_srw_com_IDirect3DDevice9_GetVertexDeclaration(uint32_t self, uint32_t out) noexcept {
    QOR_DEVICE_OR_INVALID();
    return qor_srw_device_create_object<IDirect3DVertexDeclaration9>(
        out, [&](IDirect3DVertexDeclaration9** p) { return device->GetVertexDeclaration(p); },
        qor_srw_com_IDirect3DVertexDeclaration9_wrap);
}

}  // extern "C"
