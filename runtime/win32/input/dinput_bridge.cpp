// DirectInput 8 for the guest: DirectInput8Create, the IDirectInput8A handlers and what the
// device file shares with them (enumeration callbacks in guest code, the system mouse set).
// DIDEVICEINSTANCEA has the same 580-byte layout on both sides; the guest's GUIDs and names
// are passed by their addresses.

#define DIRECTINPUT_VERSION 0x0800
#include <windows.h>
#include <dinput.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "core/api_bodies.h"
#include "core/com_query.h"
#include "core/com_vtables.h"
#include "core/event_hub.h"
#include "core/fatal_trap.h"
#include "core/guest_abi.h"
#include "core/guest_memory.h"
#include "core/last_error.h"
#include "core/low_memory.h"
#include "core/runtime_output.h"
#include "win32/guest_threads.h"
#include "win32/input/dinput_internal.h"
#include "win32/kernel/kernel_handles.h"
#include "win32/modules/module_handles.h"
#include "win32/verbose_trace.h"

namespace {

const IID kIidUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIidDirectInput8A = {
    0xBF798030, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};
const GUID kGuidSysMouse = {
    0x6F1D2B60, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

constexpr uint32_t kInstanceSize = 580;  // DIDEVICEINSTANCEA
// A 580-byte item fills offsets 0x100 to 0x343, near the low end of the block, toward which an x86
// stack grows.
constexpr uint32_t kItemOffset = 0x100;  // where the item's copy lies on the callback stack
static_assert(sizeof(DIDEVICEINSTANCEA) == kInstanceSize, "DIDEVICEINSTANCEA is 580 bytes");

uint32_t hr(HRESULT value) { return static_cast<uint32_t>(value); }
const GUID& guid_at(uint32_t guest) {
    return *static_cast<const GUID*>(qor_srw_guest_pointer(guest));
}

// Both registries are set up together on the first call from either kind, and call_once makes
// concurrent first callers wait until both are ready.
QorSRWProxyRegistry* registry_of(bool device) {
    static QorSRWProxyRegistry objects, devices;
    static std::once_flag once;
    std::call_once(once, [] {
        qor_srw_proxy_registry_init(&objects);
        qor_srw_proxy_registry_init(&devices);
    });
    return device ? &devices : &objects;
}

// The guest devices made for GUID_SysMouse. Made at library load; never held across a native
// or guest call.
struct MouseDevices {
    std::mutex mutex;
    std::unordered_set<uint32_t> devices;
};
MouseDevices qor_srw_dinput8_mouse_devices;

// Diagnostic output must not change the last error that the guest may read after the traced call.
void trace(const char* line) {
    QorSRWLastErrorKeeper keep;
    qor_srw_write_stdout(line);
}

}  // namespace

QorSRWProxyRegistry* qor_srw_com_IDirectInput8A_registry() noexcept { return registry_of(false); }
QorSRWProxyRegistry* qor_srw_com_IDirectInputDevice8A_registry() noexcept {
    return registry_of(true);
}

// The handlers below treat a null result as an invalid object and return E_INVALIDARG.
IDirectInput8A* qor_srw_dinput8_native(uint32_t proxy) noexcept {
    return static_cast<IDirectInput8A*>(qor_srw_proxy_native(registry_of(false), proxy));
}
IDirectInputDevice8A* qor_srw_dinput8_native_device(uint32_t proxy) noexcept {
    return static_cast<IDirectInputDevice8A*>(qor_srw_proxy_native(registry_of(true), proxy));
}

// Gives the value to store in the guest's output slot after a failed call. Callers load the native
// variable from that slot first, so an output the API left alone goes back unchanged (0x1234 stays
// 0x1234) and one it cleared becomes 0. A pointer above 4 GiB has no guest form and traps.
uint32_t qor_srw_dinput8_failed_output(void* native, const char* what) noexcept {
    const auto value = reinterpret_cast<uintptr_t>(native);
    if (value > 0xFFFFFFFFull) qor_srw_com_fatal_trap(what, 0, 0);
    return static_cast<uint32_t>(value);
}

// On a result of 0 the caller still owns the native reference and has to release it, as
// CreateDevice does.
uint32_t qor_srw_dinput8_wrap_device(IDirectInputDevice8A* device) noexcept {
    return qor_srw_proxy_wrap(registry_of(true), device, qor_srw_com_vtable_IDirectInputDevice8A());
}

// The set holds guest proxy addresses, not native pointers; adding one twice has no further
// effect.
void qor_srw_dinput8_mouse_add(uint32_t device) noexcept {
    std::lock_guard<std::mutex> hold(qor_srw_dinput8_mouse_devices.mutex);
    try {
        qor_srw_dinput8_mouse_devices.devices.insert(device);
    } catch (const std::bad_alloc&) {
        // The device still works for the guest; only its motion does not reach the camera.
    }
}

// An address left behind would mark a later device as a mouse if it were given the same address.
// Removing one that is not in the set does nothing.
void qor_srw_dinput8_mouse_remove(uint32_t device) noexcept {
    std::lock_guard<std::mutex> hold(qor_srw_dinput8_mouse_devices.mutex);
    qor_srw_dinput8_mouse_devices.devices.erase(device);
}

bool qor_srw_dinput8_is_mouse(uint32_t device) noexcept {
    std::lock_guard<std::mutex> hold(qor_srw_dinput8_mouse_devices.mutex);
    return qor_srw_dinput8_mouse_devices.devices.count(device) != 0;
}

// Runs one guest enumeration callback on a temporary stack in low memory. The item is copied into
// that block because the native one may lie where a 32-bit pointer cannot reach. The block and its
// thread environment live for this single call, so the guest must not keep the item's address. A
// failure to set up is reported through context->result, since the return value can only say
// continue or stop.
BOOL qor_srw_dinput8_call_enum_callback(QorSRWDinputEnumContext* context, const void* item,
                                        uint32_t size, const char* layout_text,
                                        const char* abi_text) noexcept {
    // The item's first field is its own size. A mismatch means a different structure layout, and
    // the copy below relies on exactly this many bytes.
    if (context == nullptr || item == nullptr || *static_cast<const uint32_t*>(item) != size)
        qor_srw_com_fatal_trap(layout_text, 0, 0);
    void* block = qor_srw_lowmem_alloc(kQorSRWCallbackStackSize, PAGE_READWRITE, false, 0);
    // A frame of 0 means there is no usable stack; the environment is then not built, and the
    // shared failure branch below handles both cases.
    const uint32_t frame = qor_srw_callback_frame_for_block(reinterpret_cast<uintptr_t>(block));
    // The environment replaces the thread's own guest block for the call; the caller's is put
    // back afterwards, since the guest may enumerate from a thread of its own.
    const uint32_t previous_teb = qor_srw_guest_current_teb();
    QorSRWGuestTebHolder env;
    if (frame != 0) {
        const auto base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block));
        env = qor_srw_guest_env_for_stack(base, base + kQorSRWCallbackStackSize);
    }
    // No environment exists on this path, so only the stack block has to be freed.
    if (frame == 0 || env.block == nullptr) {
        QorSRWLastErrorKeeper keep;
        if (block != nullptr) qor_srw_lowmem_free(block);
        // A thread without its own block reports the main one. Storing 0 in that case restores the
        // fallback instead of pinning the main address as this thread's own.
        qor_srw_guest_set_thread_teb(previous_teb == qor_srw_guest_main_teb() ? 0 : previous_teb);
        // Stopping early is not an error to the native enumeration, so EnumDevices reads the
        // failure from here.
        context->result = E_OUTOFMEMORY;
        return DIENUM_STOP;
    }
    auto* bytes = static_cast<unsigned char*>(block);
    std::memcpy(bytes + kItemOffset, item, size);
    // The guest receives the address of the copy and its own reference value, not the native
    // context pointer.
    const uint32_t args[2] = {
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(bytes + kItemOffset)), context->pv_ref};
    QorSRWGuestCall call;
    call.code = context->callback;
    call.frame = frame;
    // x86 Windows code reaches its thread block through fs, so it has to point at the environment
    // built for this stack.
    call.fs_base = qor_srw_teb_guest_address(&env);
    call.args = args;
    call.arg_count = 2;
    call.check_values = true;
    const QorSRWGuestCallResult result = qor_srw_guest_invoke(call);
    // After a failed invocation the registers hold no usable answer, so neither continue nor stop
    // could be returned.
    if (result.status != QorSRWGuestCallStatus::ok) qor_srw_com_fatal_trap(abi_text, 0, 0);
    {
        // The clean-up calls must not replace the last error left by the callback.
        QorSRWLastErrorKeeper keep;
        qor_srw_guest_env_release(&env);
        qor_srw_lowmem_free(block);
        qor_srw_guest_set_thread_teb(previous_teb == qor_srw_guest_main_teb() ? 0 : previous_teb);
    }
    // The callback's answer comes back in eax and goes to the native enumeration as it is, so a
    // guest DIENUM_STOP ends it.
    return static_cast<BOOL>(result.regs.eax);
}

// The reference is the native context passed by EnumDevices; the guest's own reference travels
// inside it.
BOOL CALLBACK qor_srw_dinput8_enum_devices_callback(const DIDEVICEINSTANCEA* instance,
                                                    void* reference) {
    return qor_srw_dinput8_call_enum_callback(static_cast<QorSRWDinputEnumContext*>(reference),
                                              instance, kInstanceSize,
                                              "IDirectInput8A::EnumDevices(instance-layout)",
                                              "IDirectInput8A::EnumDevices(callback-ABI)");
}

extern "C" {

// Creates the native object, reduces it to a single IDirectInput8A reference and hands the guest a
// 32-bit proxy for it. Ordinary failures return an HRESULT; a request the proxies cannot
// represent, such as aggregation or another interface, traps.
uint32_t qor_srw_body_DirectInput8Create(uint32_t hinst, uint32_t version, uint32_t riid,
                                         uint32_t out, uint32_t outer) noexcept {
    if (outer != 0) qor_srw_com_fatal_trap("DirectInput8Create(aggregation)", 0, 0);
    HMODULE module = qor_srw_module_native_or_null(hinst);
    // A zero instance goes on as null for the API to judge; only a nonzero value with no known
    // module is refused here.
    if (hinst != 0 && module == nullptr) return hr(E_INVALIDARG);
    if (riid == 0) {
        // The system would read the interface id through the null pointer.
        if (out != 0) *qor_srw_guest_pointer<uint32_t>(out) = 0;
        return hr(E_POINTER);
    }
    IID iid;
    std::memcpy(&iid, qor_srw_guest_pointer(riid), sizeof iid);
    // Loaded from the guest's slot so that a failed call which does not touch its output leaves
    // the guest's value as it was.
    void* created =
        out != 0
            ? reinterpret_cast<void*>(static_cast<uintptr_t>(*qor_srw_guest_pointer<uint32_t>(out)))
            : nullptr;
    const bool verbose = qor_srw_win_verbose_trace_enabled();
    if (verbose) {
        char line[256];
        std::snprintf(
            line, sizeof line,
            "{\"diagnostic_only\":true,\"event\":\"source-directinput-create-enter\","
            "\"thread_id\":%lu,\"source_instance\":\"0x%08x\",\"native_instance\":\"0x%llx\","
            "\"version\":%u}\n",
            GetCurrentThreadId(), hinst,
            static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(module)), version);
        trace(line);
    }
    // A missing output pointer is passed on as null, so the error comes from the API itself.
    const HRESULT result =
        DirectInput8Create(module, version, iid, out != 0 ? &created : nullptr, nullptr);
    if (verbose) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "{\"diagnostic_only\":true,\"event\":\"source-directinput-create-return\","
                      "\"thread_id\":%lu,\"hresult\":\"0x%08x\"}\n",
                      GetCurrentThreadId(), hr(result));
        trace(line);
    }
    if (FAILED(result)) {
        if (out != 0)
            *qor_srw_guest_pointer<uint32_t>(out) =
                qor_srw_dinput8_failed_output(created, "DirectInput8Create(failed-output)");
        return hr(result);
    }
    // From here on both the slot and the object are known to exist, so the later writes to out
    // need no check.
    if (out == 0 || created == nullptr)
        qor_srw_com_fatal_trap("DirectInput8Create(success-without-interface)", 0, 0);
    // Every COM interface begins with the IUnknown methods, so this cast holds whichever interface
    // was requested.
    auto* unknown = static_cast<IUnknown*>(created);
    // The guest's method table is the one for IDirectInput8A, so an object requested through
    // another interface cannot be wrapped with it.
    if (!IsEqualIID(iid, kIidDirectInput8A) && !IsEqualIID(iid, kIidUnknown)) {
        unknown->Release();
        qor_srw_com_fatal_trap("DirectInput8Create(interface-layout)", 0, 0);
    }
    IUnknown* object = nullptr;
    // A request for IUnknown is also brought to IDirectInput8A here. The query adds a reference
    // and the Release drops the one from creation, which leaves exactly one for the proxy.
    const HRESULT queried =
        unknown->QueryInterface(kIidDirectInput8A, reinterpret_cast<void**>(&object));
    unknown->Release();
    if (FAILED(queried) || object == nullptr) {
        *qor_srw_guest_pointer<uint32_t>(out) = 0;
        return hr(FAILED(queried) ? queried : E_NOINTERFACE);
    }
    const uint32_t proxy =
        qor_srw_proxy_wrap(registry_of(false), object, qor_srw_com_vtable_IDirectInput8A());
    // Without a proxy nothing else holds the last reference, so it is released here and the
    // guest's slot is cleared.
    if (proxy == 0) {
        object->Release();
        *qor_srw_guest_pointer<uint32_t>(out) = 0;
        return hr(E_OUTOFMEMORY);
    }
    *qor_srw_guest_pointer<uint32_t>(out) = proxy;
    return hr(result);
}

// The two interfaces the proxy stands for are answered through the registry, so the guest gets a
// proxy and not a native pointer. Other ids are put to the native object by the shared helper.
uint32_t qor_srw_com_IDirectInput8A_QueryInterface(uint32_t self, uint32_t riid,
                                                   uint32_t ppv) noexcept {
    // The id is copied below, so a null one has to be answered first; the output is cleared if
    // there is one.
    if (riid == 0) {
        if (ppv != 0) *qor_srw_guest_pointer<uint32_t>(ppv) = 0;
        return hr(E_POINTER);
    }
    IID iid;
    std::memcpy(&iid, qor_srw_guest_pointer(riid), sizeof iid);
    if (IsEqualIID(iid, kIidDirectInput8A) || IsEqualIID(iid, kIidUnknown)) {
        if (ppv == 0) return hr(E_POINTER);
        return hr(qor_srw_proxy_query_interface(registry_of(false), self, &iid,
                                                qor_srw_guest_pointer<uint32_t>(ppv),
                                                &kIidDirectInput8A, nullptr, nullptr));
    }
    IDirectInput8A* native = qor_srw_dinput8_native(self);
    if (native == nullptr) return hr(E_INVALIDARG);
    return qor_srw_com_query_untranslated(native, iid, ppv,
                                          "IDirectInput8A::QueryInterface(interface-layout)");
}

uint32_t qor_srw_com_IDirectInput8A_AddRef(uint32_t self) noexcept {
    return qor_srw_proxy_add_ref(registry_of(false), self);
}

uint32_t qor_srw_com_IDirectInput8A_Release(uint32_t self) noexcept {
    return qor_srw_proxy_release(registry_of(false), self);
}

// Follows the same path as DirectInput8Create: the output variable starts with the guest's value,
// a failure writes it back, and a success is wrapped in a proxy. No further query is needed, since
// the method already returns the ANSI device interface.
uint32_t qor_srw_com_IDirectInput8A_CreateDevice(uint32_t self, uint32_t rguid, uint32_t out,
                                                 uint32_t outer) noexcept {
    IDirectInput8A* native = qor_srw_dinput8_native(self);
    if (native == nullptr) return hr(E_INVALIDARG);
    if (outer != 0) qor_srw_com_fatal_trap("IDirectInput8A::CreateDevice(aggregation)", 0, 0);
    IDirectInputDevice8A* device =
        out != 0 ? reinterpret_cast<IDirectInputDevice8A*>(
                       static_cast<uintptr_t>(*qor_srw_guest_pointer<uint32_t>(out)))
                 : nullptr;
    const HRESULT result =
        native->CreateDevice(guid_at(rguid), out != 0 ? &device : nullptr, nullptr);
    if (FAILED(result)) {
        if (out != 0)
            *qor_srw_guest_pointer<uint32_t>(out) = qor_srw_dinput8_failed_output(
                device, "IDirectInput8A::CreateDevice(failed-output)");
        return hr(result);
    }
    if (out == 0 || device == nullptr)
        qor_srw_com_fatal_trap("IDirectInput8A::CreateDevice(success-without-interface)", 0, 0);
    const uint32_t proxy = qor_srw_dinput8_wrap_device(device);
    if (proxy == 0) {
        device->Release();
        *qor_srw_guest_pointer<uint32_t>(out) = 0;
        return hr(E_OUTOFMEMORY);
    }
    // Recorded before the guest learns the address, so the device is already known as a mouse at
    // its first use. Only the predefined system mouse GUID is compared.
    if (rguid != 0 && IsEqualGUID(guid_at(rguid), kGuidSysMouse)) qor_srw_dinput8_mouse_add(proxy);
    *qor_srw_guest_pointer<uint32_t>(out) = proxy;
    return hr(result);
}

uint32_t qor_srw_com_IDirectInput8A_EnumDevices(uint32_t self, uint32_t type, uint32_t callback,
                                                uint32_t reference, uint32_t flags) noexcept {
    IDirectInput8A* native = qor_srw_dinput8_native(self);
    if (native == nullptr) return hr(E_INVALIDARG);
    // The context can live on this stack because the native enumeration makes its callbacks before
    // it returns.
    QorSRWDinputEnumContext context{callback, reference, 0};
    // With no guest callback there is nothing to bridge, so the null goes to the native method,
    // which decides the result.
    const HRESULT result =
        callback != 0
            ? native->EnumDevices(type, &qor_srw_dinput8_enum_devices_callback, &context, flags)
            : native->EnumDevices(type, nullptr, qor_srw_guest_pointer(reference), flags);
    // A callback that could not be set up stops the enumeration, which may still report success.
    // Its E_OUTOFMEMORY (0x8007000E, negative as an HRESULT) therefore takes precedence.
    return hr(context.result < 0 ? context.result : result);
}

uint32_t qor_srw_com_IDirectInput8A_GetDeviceStatus(uint32_t self, uint32_t rguid) noexcept {
    IDirectInput8A* native = qor_srw_dinput8_native(self);
    if (native == nullptr) return hr(E_INVALIDARG);
    return hr(native->GetDeviceStatus(guid_at(rguid)));
}

uint32_t qor_srw_com_IDirectInput8A_Initialize(uint32_t self, uint32_t hinst,
                                               uint32_t version) noexcept {
    IDirectInput8A* native = qor_srw_dinput8_native(self);
    if (native == nullptr) return hr(E_INVALIDARG);
    HMODULE module = qor_srw_module_native_or_null(hinst);
    // Same rule as at creation: zero passes through as null, an unknown nonzero instance is
    // refused before the native call.
    if (hinst != 0 && module == nullptr) return hr(E_INVALIDARG);
    return hr(native->Initialize(module, version));
}

uint32_t qor_srw_com_IDirectInput8A_FindDevice(uint32_t self, uint32_t rguid, uint32_t name,
                                               uint32_t instance) noexcept {
    IDirectInput8A* native = qor_srw_dinput8_native(self);
    if (native == nullptr) return hr(E_INVALIDARG);
    // The native method writes the found GUID straight into guest memory, which works because a
    // GUID has the same 16 bytes on both sides.
    return hr(native->FindDevice(guid_at(rguid), static_cast<LPCSTR>(qor_srw_guest_pointer(name)),
                                 static_cast<LPGUID>(qor_srw_guest_pointer(instance))));
}

}  // extern "C"
