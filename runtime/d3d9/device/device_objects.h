#pragma once
// How the device's methods hand out and take resource objects: a guest object argument as its
// native object, and a created object wrapped into the guest's cell.

#include <windows.h>

#include <cstdint>

#include "core/fatal_trap.h"
#include "core/guest_memory.h"
#include "d3d9/resources/resource_common.h"

// A guest object argument: 0 passes as null, anything else must be a proxy of the registry.
template <typename T>
inline bool qor_srw_device_translate(uint32_t proxy, T* (*native)(uint32_t), T** out) {
    *out = nullptr;
    if (proxy == 0) return true;
    *out = native(proxy);
    return *out != nullptr;
}

template <typename T, typename Create, typename Wrap>
uint32_t qor_srw_device_create_buffer(const char* shared_text, const char* layout_text,
                                      uint32_t out, uint32_t shared, Create create, Wrap wrap) {
    if (shared != 0) qor_srw_com_fatal_trap(shared_text, 0, 0);
    // The guest's cell seeds the local: a failing call hands back whatever it left there.
    T* local = out != 0 ? qor_srw_guest_pointer<T>(qor_srw_guest_read_u32(out)) : nullptr;
    // The platform's runtime writes through a null out pointer: refused here instead.
    const HRESULT hr = out == 0 ? static_cast<HRESULT>(kQorSRWD3DErrInvalidCall) : create(&local);
    if (FAILED(hr)) {
        if (out == 0) return static_cast<uint32_t>(hr);
        const auto value = reinterpret_cast<uint64_t>(local);
        if (value > 0xFFFFFFFFull) qor_srw_com_fatal_trap(layout_text, 0, 0);
        qor_srw_guest_write_u32(out, static_cast<uint32_t>(value));
        return static_cast<uint32_t>(hr);
    }
    if (out == 0 || local == nullptr) qor_srw_com_fatal_trap(layout_text, 0, 0);
    const uint32_t proxy = wrap(local);
    if (proxy == 0) {
        local->Release();
        qor_srw_guest_write_u32(out, 0);
        return kQorSRWResOutOfMemory;
    }
    qor_srw_guest_write_u32(out, proxy);
    return static_cast<uint32_t>(hr);
}

template <typename T, typename Create, typename Wrap>
uint32_t qor_srw_device_create_object(uint32_t out, Create create, Wrap wrap) {
    if (out != 0) qor_srw_guest_write_u32(out, 0);
    T* local = nullptr;
    const HRESULT hr = create(out != 0 ? &local : nullptr);
    return qor_srw_res_hand_out(hr, local, out, wrap);
}
