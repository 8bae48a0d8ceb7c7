// The device's shaders: creation, binding and their float constants.
#include <windows.h>
#include <d3d9.h>

#include "core/event_hub.h"
#include "core/fatal_trap.h"
#include "d3d9/device/device_internal.h"
#include "d3d9/device/device_objects.h"
#include "d3d9/resources/resource_common.h"
#include "d3d9/resources/resource_proxies.h"

extern "C" {

// Turns guest shader handles into native shaders and back, and passes float constants straight
// between guest memory and the device. Creation and the two shader getters share one helper, which
// clears the guest's out cell, calls the device through a lambda and hands the result out through
// the matching wrap function. Binding goes the other way and looks up the native shader behind a
// proxy. The vertex and pixel halves mirror each other, so a change to one usually belongs in the
// other.
uint32_t qor_srw_com_IDirect3DDevice9_CreateVertexShader(uint32_t self, uint32_t function,
                                                         uint32_t out) noexcept {
    QorSRWPerfScope timing(kQorPerfShader);
    QOR_DEVICE_OR_INVALID();
    if (out == 0) return kQorSRWD3DErrInvalidCall;  // the platform's runtime would write through it
    return qor_srw_device_create_object<IDirect3DVertexShader9>(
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
    if (out == 0) return kQorSRWD3DErrInvalidCall;  // the platform's runtime would write through it
    // The lambda captures by reference, which holds because the helper calls it before returning.
    // The helper zeroes the guest's cell first, so a failed creation does not leave an old handle
    // there.
    return qor_srw_device_create_object<IDirect3DPixelShader9>(
        out,
        [&](IDirect3DPixelShader9** p) {
            return device->CreatePixelShader(qor_srw_guest_pointer<const DWORD>(function), p);
        },
        qor_srw_com_IDirect3DPixelShader9_wrap);
}

// Shader 0 is passed on as null, which unbinds the current shader. A nonzero proxy without a
// native shader is refused before the device is called, so the current binding stays.
uint32_t qor_srw_com_IDirect3DDevice9_SetVertexShader(uint32_t self, uint32_t shader) noexcept {
    QOR_DEVICE_OR_INVALID();
    IDirect3DVertexShader9* native = nullptr;
    if (!qor_srw_device_translate(shader, qor_srw_com_IDirect3DVertexShader9_native, &native)) {
        return kQorSRWD3DErrInvalidCall;
    }
    return static_cast<uint32_t>(device->SetVertexShader(native));
}

uint32_t qor_srw_com_IDirect3DDevice9_SetPixelShader(uint32_t self, uint32_t shader) noexcept {
    QOR_DEVICE_OR_INVALID();
    IDirect3DPixelShader9* native = nullptr;
    // False only for a nonzero proxy that cannot be resolved. For 0 it returns true with native
    // left null, so the null reaches the device and unbinds the pixel shader.
    if (!qor_srw_device_translate(shader, qor_srw_com_IDirect3DPixelShader9_native, &native)) {
        return kQorSRWD3DErrInvalidCall;
    }
    return static_cast<uint32_t>(device->SetPixelShader(native));
}

// Uses the creation helper because the outcome has the same shape: the native getter returns a
// shader with a reference added, which must reach the guest as a proxy.
uint32_t qor_srw_com_IDirect3DDevice9_GetVertexShader(uint32_t self, uint32_t out) noexcept {
    QOR_DEVICE_OR_INVALID();
    return qor_srw_device_create_object<IDirect3DVertexShader9>(
        out, [&](IDirect3DVertexShader9** p) { return device->GetVertexShader(p); },
        qor_srw_com_IDirect3DVertexShader9_wrap);
}

uint32_t qor_srw_com_IDirect3DDevice9_GetPixelShader(uint32_t self, uint32_t out) noexcept {
    QOR_DEVICE_OR_INVALID();
    return qor_srw_device_create_object<IDirect3DPixelShader9>(
        out, [&](IDirect3DPixelShader9** p) { return device->GetPixelShader(p); },
        qor_srw_com_IDirect3DPixelShader9_wrap);
}

// count is in registers of four floats, not in floats: a count of 4 reads 16 floats, 64 bytes,
// from the guest's data. The range is left to the native device to check.
uint32_t qor_srw_com_IDirect3DDevice9_SetVertexShaderConstantF(uint32_t self, uint32_t start,
                                                               uint32_t data,
                                                               uint32_t count) noexcept {
    QOR_DEVICE_OR_INVALID();
    return static_cast<uint32_t>(
        device->SetVertexShaderConstantF(start, qor_srw_guest_pointer<const float>(data), count));
}

// The device writes directly into guest memory, so the guest's buffer must have room for 16 bytes
// per register.
uint32_t qor_srw_com_IDirect3DDevice9_GetVertexShaderConstantF(uint32_t self, uint32_t start,
                                                               uint32_t data,
                                                               uint32_t count) noexcept {
    QOR_DEVICE_OR_INVALID();
    return static_cast<uint32_t>(
        device->GetVertexShaderConstantF(start, qor_srw_guest_pointer<float>(data), count));
}

// Same units as the vertex version: start and count select four-float registers, so start 2 with
// count 3 sets registers 2 to 4.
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

}  // extern "C"
