#pragma once
// What the DirectInput 8 object and device files share: the two proxy registries, guest memory
// access, the enumeration callbacks' guest calls and the set of system mouse devices.

#include <windows.h>

#include <cstdint>

#include "core/proxy_registry.h"

struct IDirectInput8A;
struct IDirectInputDevice8A;
struct DIDEVICEINSTANCEA;
struct DIDEVICEOBJECTINSTANCEA;

QorSRWProxyRegistry* qor_srw_com_IDirectInput8A_registry() noexcept;
QorSRWProxyRegistry* qor_srw_com_IDirectInputDevice8A_registry() noexcept;

// The native object of a guest proxy; nullptr when the registry does not hold it.
IDirectInput8A* qor_srw_dinput8_native(uint32_t proxy) noexcept;
IDirectInputDevice8A* qor_srw_dinput8_native_device(uint32_t proxy) noexcept;

// A native output cell's value after a failed creation, for the guest cell: fatal with `what`
// when it does not fit 32 bits.
uint32_t qor_srw_dinput8_failed_output(void* native, const char* what) noexcept;

// The context an enumeration hands to its native callback.
struct QorSRWDinputEnumContext {
    uint32_t callback;  // guest function
    uint32_t pv_ref;    // guest value passed back unchanged
    int32_t result;     // E_OUTOFMEMORY when a callback could not get a stack
};

// Runs the guest callback of `context` for one enumerated item of `size` bytes on a fresh guest
// stack; the guest's EAX. A null item or a wrong size is fatal with `layout_text`, a broken
// calling convention with `abi_text`.
BOOL qor_srw_dinput8_call_enum_callback(QorSRWDinputEnumContext* context, const void* item,
                                        uint32_t size, const char* layout_text,
                                        const char* abi_text) noexcept;

// The native enumeration callbacks: `reference` is the enumeration's context.
BOOL CALLBACK qor_srw_dinput8_enum_devices_callback(const DIDEVICEINSTANCEA* instance,
                                                    void* reference);
BOOL CALLBACK qor_srw_dinput8_enum_objects_callback(const DIDEVICEOBJECTINSTANCEA* object,
                                                    void* reference);

// The guest devices created for the system mouse: their GetDeviceState feeds the camera.
void qor_srw_dinput8_mouse_add(uint32_t device) noexcept;
void qor_srw_dinput8_mouse_remove(uint32_t device) noexcept;
bool qor_srw_dinput8_is_mouse(uint32_t device) noexcept;

// The guest's IDirectInputDevice8A for a new native device (its one reference taken over); 0
// when it cannot be made.
uint32_t qor_srw_dinput8_wrap_device(IDirectInputDevice8A* device) noexcept;
