// The IDirectInputDevice8A handlers. The data format is the one structure whose layout differs
// between the guest and the system (pointers in DIDATAFORMAT and DIOBJECTDATAFORMAT); device
// states, object instances and DIPROPRANGE are passed by their guest addresses. A system mouse
// device's relative motion, as the guest reads it, also goes to the camera.

#define DIRECTINPUT_VERSION 0x0800
#include <windows.h>
#include <dinput.h>

#include <cstring>
#include <memory>
#include <new>

#include "core/com_query.h"
#include "core/com_vtables.h"
#include "core/fatal_trap.h"
#include "core/guest_memory.h"
#include "core/handle_table.h"
#include "win32/input/dinput_internal.h"
#include "win32/input/input_hooks.h"

namespace {

// The identity interface of COM, which QueryInterface answers with the guest's own device proxy.
const IID kIidUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIidDevice8A = {
    0x54D41080, 0xDC15, 0x4833, {0xA4, 0x1B, 0x74, 0x8F, 0x73, 0xA3, 0x81, 0x79}};

// The size handed to the shared enumeration helper for each object. The structure holds no
// pointers, so one layout serves guest and host.
constexpr uint32_t kObjectInstanceSize = 316;  // DIDEVICEOBJECTINSTANCEA
static_assert(sizeof(DIDEVICEOBJECTINSTANCEA) == kObjectInstanceSize,
              "DIDEVICEOBJECTINSTANCEA is 316 bytes");
// The native sizes include 64-bit pointers and padding: five DWORDs, 4 bytes of padding and a
// pointer make 32, and a pointer, three DWORDs and 4 bytes of padding make 24. The translation in
// SetDataFormat depends on both.
static_assert(sizeof(DIDATAFORMAT) == 32 && sizeof(DIOBJECTDATAFORMAT) == 24,
              "native data format layout");
// GetDeviceState recognises a mouse state by these two sizes: three LONG axes followed by 4 or 8
// button bytes.
static_assert(sizeof(DIMOUSESTATE) == 16 && sizeof(DIMOUSESTATE2) == 20, "mouse states");
static_assert(sizeof(DIPROPRANGE) == 24, "DIPROPRANGE is 24 bytes");

// The guest's 32-bit data format.
struct GuestDataFormat {
    uint32_t size;         // 24
    uint32_t object_size;  // 16
    uint32_t flags;
    uint32_t data_size;
    uint32_t object_count;
    // Guest address of object_count consecutive GuestObjectFormat entries.
    uint32_t objects;
};
struct GuestObjectFormat {
    // Guest address of a GUID, not the GUID itself. It is the field that makes an entry 16 bytes
    // here and 24 in the native form.
    uint32_t guid;
    uint32_t offset;
    uint32_t type;
    uint32_t flags;
};
static_assert(sizeof(GuestDataFormat) == 24 && sizeof(GuestObjectFormat) == 16,
              "guest data format layout");

// Bounds the host array built in SetDataFormat: at 24 bytes an entry it takes at most 1.5 MiB.
constexpr uint32_t kMaxObjects = 65536;
constexpr uint64_t kFourGiB = 0x100000000ull;
constexpr uint32_t kHighestGuid = 0xFFFFFFF0;  // the last address a 16-byte GUID fits at
// DirectInput's predefined properties are small integers cast to GUID references, so the guest
// passes the number 4 where a GUID address would otherwise stand.
constexpr uintptr_t kPropRange = 4;            // DIPROP_RANGE

// Keeps the bit pattern of the signed HRESULT, so E_INVALIDARG reaches the guest as 0x80070057.
uint32_t hr(HRESULT value) { return static_cast<uint32_t>(value); }

QorSRWProxyRegistry* devices() { return qor_srw_com_IDirectInputDevice8A_registry(); }

}  // namespace

BOOL CALLBACK qor_srw_dinput8_enum_objects_callback(const DIDEVICEOBJECTINSTANCEA* object,
                                                    void* reference) {
    // Runs inside the native EnumObjects call, while the context on that handler's stack is still
    // alive. The returned BOOL tells DirectInput whether to go on with the next object.
    return qor_srw_dinput8_call_enum_callback(static_cast<QorSRWDinputEnumContext*>(reference),
                                              object, kObjectInstanceSize,
                                              "IDirectInputDevice8A::EnumObjects(instance-layout)",
                                              "IDirectInputDevice8A::EnumObjects(callback-ABI)");
}

extern "C" {

uint32_t qor_srw_com_IDirectInputDevice8A_QueryInterface(uint32_t self, uint32_t riid,
                                                         uint32_t ppv) noexcept {
    if (riid == 0) {
        // The output cell is cleared even when the request is refused for its null IID, so the
        // guest does not keep an old pointer there.
        if (ppv != 0) *qor_srw_guest_pointer<uint32_t>(ppv) = 0;
        return hr(E_POINTER);
    }
    IID iid;
    std::memcpy(&iid, qor_srw_guest_pointer(riid), sizeof iid);
    // These two interfaces are answered by the proxy registry, which keeps the guest on a 32-bit
    // proxy. Any other IID is put to the native object further down, under a text that names the
    // untranslated layout.
    if (IsEqualIID(iid, kIidDevice8A) || IsEqualIID(iid, kIidUnknown)) {
        if (ppv == 0) return hr(E_POINTER);
        return hr(qor_srw_proxy_query_interface(devices(), self, &iid,
                                                qor_srw_guest_pointer<uint32_t>(ppv), &kIidDevice8A,
                                                nullptr, nullptr));
    }
    IDirectInputDevice8A* native = qor_srw_dinput8_native_device(self);
    if (native == nullptr) return hr(E_INVALIDARG);
    return qor_srw_com_query_untranslated(native, iid, ppv,
                                          "IDirectInputDevice8A::QueryInterface(interface-layout)");
}

uint32_t qor_srw_com_IDirectInputDevice8A_AddRef(uint32_t self) noexcept {
    return qor_srw_proxy_add_ref(devices(), self);
}

uint32_t qor_srw_com_IDirectInputDevice8A_Release(uint32_t self) noexcept {
    const uint32_t result = qor_srw_proxy_release(devices(), self);
    // The mouse set is keyed by the guest's device value, so an entry must not outlive the device
    // it names. A final release is seen either from the returned 0 or from a guest count that is
    // no longer positive.
    if (result == 0 || qor_srw_proxy_guest_count(devices(), self) <= 0)
        qor_srw_dinput8_mouse_remove(self);
    return result;
}

uint32_t qor_srw_com_IDirectInputDevice8A_EnumObjects(uint32_t self, uint32_t callback,
                                                      uint32_t reference, uint32_t flags) noexcept {
    // Like the other handlers that need the native object, this looks it up first and returns
    // E_INVALIDARG for a value the registry does not hold, before any guest argument is used.
    IDirectInputDevice8A* native = qor_srw_dinput8_native_device(self);
    if (native == nullptr) return hr(E_INVALIDARG);
    QorSRWDinputEnumContext context{callback, reference, 0};
    // With no guest callback, null is passed on in place of the host callback, which would
    // otherwise try to call guest address 0. DirectInput then judges the call itself.
    const HRESULT result =
        callback != 0 ? native->EnumObjects(&qor_srw_dinput8_enum_objects_callback, &context, flags)
                      : native->EnumObjects(nullptr, qor_srw_guest_pointer(reference), flags);
    // A failure recorded by the callback helper wins over the native result, because stopping an
    // enumeration early is a success to DirectInput. The context starts at 0, so an undisturbed
    // run returns the native value.
    return hr(context.result < 0 ? context.result : result);
}

uint32_t qor_srw_com_IDirectInputDevice8A_SetProperty(uint32_t self, uint32_t property,
                                                      uint32_t header) noexcept {
    IDirectInputDevice8A* native = qor_srw_dinput8_native_device(self);
    if (native == nullptr) return hr(E_INVALIDARG);
    // Other properties can have other structures behind the header, so anything but the range ends
    // in the trap instead of being passed on unchecked.
    if (property != kPropRange)
        qor_srw_com_fatal_trap("IDirectInputDevice8A::SetProperty(property-layout)", 0, 0);
    // The reference only carries the value 4 as its address. Nothing may read a GUID through it;
    // DirectInput compares the address.
    const GUID& range = *reinterpret_cast<const GUID*>(kPropRange);
    if (header == 0) return hr(native->SetProperty(range, nullptr));
    const auto* guest = static_cast<const DIPROPHEADER*>(qor_srw_guest_pointer(header));
    // Both sizes must match before the guest's memory is handed over as a DIPROPRANGE: 24 for the
    // whole and 16 for the header. All its fields are 32 bits wide, so no copy is needed.
    if (guest->dwSize == sizeof(DIPROPRANGE) && guest->dwHeaderSize == sizeof(DIPROPHEADER))
        return hr(native->SetProperty(range, guest));
    // Any other header is not a range: the system refuses the empty one with its own error.
    DIPROPRANGE empty{};
    return hr(native->SetProperty(range, &empty.diph));
}

uint32_t qor_srw_com_IDirectInputDevice8A_Acquire(uint32_t self) noexcept {
    IDirectInputDevice8A* native = qor_srw_dinput8_native_device(self);
    return native == nullptr ? hr(E_INVALIDARG) : hr(native->Acquire());
}

uint32_t qor_srw_com_IDirectInputDevice8A_Unacquire(uint32_t self) noexcept {
    IDirectInputDevice8A* native = qor_srw_dinput8_native_device(self);
    return native == nullptr ? hr(E_INVALIDARG) : hr(native->Unacquire());
}

uint32_t qor_srw_com_IDirectInputDevice8A_Poll(uint32_t self) noexcept {
    IDirectInputDevice8A* native = qor_srw_dinput8_native_device(self);
    return native == nullptr ? hr(E_INVALIDARG) : hr(native->Poll());
}

uint32_t qor_srw_com_IDirectInputDevice8A_GetDeviceState(uint32_t self, uint32_t size,
                                                         uint32_t data) noexcept {
    IDirectInputDevice8A* native = qor_srw_dinput8_native_device(self);
    if (native == nullptr) return hr(E_INVALIDARG);
    const HRESULT result = native->GetDeviceState(size, qor_srw_guest_pointer(data));
    // Only S_OK goes on to the camera; after any other result the buffer is not taken as a fresh
    // state.
    if (result != S_OK) return hr(result);
    // The size alone is not enough, since another device may use a data format of 16 or 20 bytes.
    // The device must also be in the mouse set.
    if (data != 0 && (size == sizeof(DIMOUSESTATE) || size == sizeof(DIMOUSESTATE2)) &&
        qor_srw_dinput8_is_mouse(self)) {
        const auto* state = static_cast<const int32_t*>(qor_srw_guest_pointer(data));
        // The first two LONGs of either mouse structure are lX and lY. They are read after the
        // native call has filled the guest's buffer, so the camera gets the same motion as the
        // guest.
        qor_srw_win_input_hooks().dinput_mouse_delta(state[0], state[1]);
    }
    return hr(S_OK);
}

uint32_t qor_srw_com_IDirectInputDevice8A_SetDataFormat(uint32_t self, uint32_t format) noexcept {
    IDirectInputDevice8A* native = qor_srw_dinput8_native_device(self);
    if (native == nullptr) return hr(E_INVALIDARG);
    if (format == 0) return hr(native->SetDataFormat(nullptr));
    const auto* guest = static_cast<const GuestDataFormat*>(qor_srw_guest_pointer(format));
    DIDATAFORMAT translated{};
    if (guest->size != sizeof(GuestDataFormat)) {
        // Not a 32-bit data format: the system refuses the empty one with its own error.
        return hr(native->SetDataFormat(&translated));
    }
    translated.dwSize = sizeof(DIDATAFORMAT);
    // The guest's entry size of 16 becomes the native 24. Any other value becomes 0, so a wrong
    // size stays wrong for DirectInput and is not mended on the way.
    translated.dwObjSize =
        guest->object_size == sizeof(GuestObjectFormat) ? sizeof(DIOBJECTDATAFORMAT) : 0;
    translated.dwFlags = guest->flags;
    translated.dwDataSize = guest->data_size;
    translated.dwNumObjs = guest->object_count;
    translated.rgodf = nullptr;
    // Declared outside the block below because translated.rgodf points into it: the array must
    // live until the native SetDataFormat has returned.
    std::unique_ptr<DIOBJECTDATAFORMAT[]> objects;
    if (guest->object_size == sizeof(GuestObjectFormat) && guest->objects != 0 &&
        guest->object_count != 0) {
        const uint32_t count = guest->object_count;
        if (count > kMaxObjects)
            qor_srw_com_fatal_trap("IDirectInputDevice8A::SetDataFormat(object-count)", 0, 0);
        // Summed in 64 bits so that the end cannot wrap. A table at 0xFFFFFFF0 with one entry ends
        // exactly at 4 GiB and passes; with two entries it traps.
        if (static_cast<uint64_t>(guest->objects) +
                sizeof(GuestObjectFormat) * static_cast<uint64_t>(count) >
            kFourGiB)
            qor_srw_com_fatal_trap("IDirectInputDevice8A::SetDataFormat(object-range)", 0, 0);
        // The entries start uninitialised, so the loop must set all four fields of each one.
        objects.reset(new (std::nothrow) DIOBJECTDATAFORMAT[count]);
        if (!objects) return hr(E_OUTOFMEMORY);
        const auto* in =
            static_cast<const GuestObjectFormat*>(qor_srw_guest_pointer(guest->objects));
        for (uint32_t i = 0; i < count; ++i) {
            // A GUID starting above this address would run past the guest's 4 GiB.
            if (in[i].guid > kHighestGuid)
                qor_srw_com_fatal_trap("IDirectInputDevice8A::SetDataFormat(guid-range)", 0, 0);
            objects[i].pguid = static_cast<const GUID*>(qor_srw_guest_pointer(in[i].guid));
            objects[i].dwOfs = in[i].offset;
            objects[i].dwType = in[i].type;
            objects[i].dwFlags = in[i].flags;
        }
        translated.rgodf = objects.get();
    }
    return hr(native->SetDataFormat(&translated));
}

uint32_t qor_srw_com_IDirectInputDevice8A_SetCooperativeLevel(uint32_t self, uint32_t window,
                                                              uint32_t flags) noexcept {
    IDirectInputDevice8A* native = qor_srw_dinput8_native_device(self);
    if (native == nullptr) return hr(E_INVALIDARG);
    HWND hwnd = nullptr;
    if (window != 0) {
        uint64_t value = 0;
        // A guest window is a 32-bit handle, not an HWND, and must be looked up in the handle
        // table as a window. An unknown one is refused here; a zero window goes on as a null HWND.
        if (!qor_srw_handle_lookup(qor_srw_handle_table(), window, kQorHandleWindow, &value))
            return hr(E_INVALIDARG);
        hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
    }
    return hr(native->SetCooperativeLevel(hwnd, flags));
}

}  // extern "C"
