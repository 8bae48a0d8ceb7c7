// Device creation, wrapping, reference counting and Reset, with the guest/native translation
// of the presentation parameters.
#include <windows.h>
#include <d3d9.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "core/com_vtables.h"
#include "core/event_hub.h"
#include "core/fatal_trap.h"
#include "core/handle_table.h"
#include "core/runtime_output.h"
#include "core/sandbox_mode.h"
#include "d3d9/device/device_internal.h"
#include "d3d9/direct3d9.h"
#include "d3d9/display_override.h"
#include "d3d9/display_settings.h"
#include "d3d9/guest_object.h"
#include "d3d9/sandbox.h"
#include "d3d9/sandbox.h"

namespace {

// The one-entry cache is published under a sequence count: a reader that sees the count
// change (or odd) falls back to the mutex, so it never pairs one device's handle with
// another's pointer.
struct DeviceMap : QorSRWD3D9RootMap<IDirect3DDevice9> {
    // Even at rest and odd while a writer is changing the pair below. Each change adds two, for
    // example 4 to 5 to 6. The writers hold the mutex, so two changes never interleave and the
    // parity stays meaningful.
    std::atomic<uint32_t> sequence{0};
    std::atomic<uint32_t> cached_handle{0};
    std::atomic<IDirect3DDevice9*> cached_native{nullptr};

    // Must follow a change to the set of entries, since the fast lookup trusts the cached pair
    // without consulting the map. A change that only moves a reference count needs no rewrite.
    void rewrite_cache() {  // under the mutex
        sequence.fetch_add(1);
        // Only a sole device is cached. With two devices alive both slots hold zero, so lookups go
        // through the mutex until one is released and the survivor is published again.
        if (entries.size() == 1) {
            cached_handle.store(entries.begin()->first);
            cached_native.store(entries.begin()->second.native);
        } else {
            cached_handle.store(0);
            cached_native.store(nullptr);
        }
        sequence.fetch_add(1);
    }
};

// The map is allocated once and never destroyed, so a call arriving during process exit still
// finds a live mutex and map.
DeviceMap& device_map() {
    static DeviceMap* map = new DeviceMap;  // lives until the process ends
    return *map;
}
// Builds the map while the module's statics are initialised instead of inside the first device
// call. Nothing reads the reference, hence the attribute.
[[maybe_unused]] DeviceMap& g_map_at_load = device_map();

constexpr GUID kIidIDirect3DDevice9 = {
    0xD0223B96, 0xBF7A, 0x43FD, {0x92, 0xBD, 0xA4, 0x3B, 0x0D, 0x82, 0xB9, 0xEB}};
// D3DCREATE_ADAPTERGROUP_DEVICE. Under this flag the native call works on arrays, one set of
// presentation parameters and one device pointer per adapter, while CreateDevice here converts a
// single one of each.
constexpr uint32_t kAdapterGroupDevice = 0x200;
constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x8007000E);

// Returns 0 both for a null window and for a failed registration, so callers compare the result
// with the native window to tell them apart. They also catch bad_alloc, because it would end the
// process if it left their noexcept bodies.
uint32_t register_window(HWND window) {
    if (window == nullptr) return 0;
    return qor_srw_handle_register(qor_srw_handle_table(), reinterpret_cast<uint64_t>(window),
                                   kQorHandleWindow);
}

// The guest keeps its own Windowed and refresh rate when the override rewrote them.
bool copy_back(const D3DPRESENT_PARAMETERS& native, uint32_t guest,
               const QorSRWDisplayOverrideResult& result) {
    // Works on a copy because CreateDevice still reads the native values afterwards, for the
    // display sync and its events.
    D3DPRESENT_PARAMETERS shown = native;
    if (result.active) {
        shown.Windowed = result.guest_windowed;
        shown.FullScreen_RefreshRateInHz = result.guest_refresh;
    }
    return qor_srw_d3d9_present_params_to_guest(&shown, guest);
}

}  // namespace

// A zero guest handle is a valid null window and succeeds. False means a nonzero handle that the
// table does not know as a window, and *out is then null.
bool qor_srw_d3d9_native_hwnd(uint32_t guest_window, HWND* out) noexcept {
    *out = nullptr;
    if (guest_window == 0) return true;
    uint64_t native = 0;
    if (!qor_srw_handle_lookup(qor_srw_handle_table(), guest_window, kQorHandleWindow, &native)) {
        return false;
    }
    *out = reinterpret_cast<HWND>(native);
    return true;
}

// The structures differ only around the window: the guest has a 4-byte handle at 28, the native
// side 4 bytes of padding and an 8-byte HWND at 32. Guest bytes 0-27 therefore keep their offsets
// and guest bytes 32-55 move to 40-63. The guest address must be nonzero; both callers check it
// first.
bool qor_srw_d3d9_present_params_to_native(uint32_t guest, D3DPRESENT_PARAMETERS* native) noexcept {
    std::memset(native, 0, sizeof *native);
    const auto* bytes = qor_srw_guest_pointer<const unsigned char>(guest);
    std::memcpy(native, bytes, 28);
    uint32_t window = 0;
    std::memcpy(&window, bytes + 28, 4);
    if (!qor_srw_d3d9_native_hwnd(window, &native->hDeviceWindow)) return false;
    std::memcpy(reinterpret_cast<unsigned char*>(native) + 40, bytes + 32, 24);
    return true;
}

// The inverse of the translation above. The window is registered before the first write, so a
// failure leaves the guest's structure untouched.
bool qor_srw_d3d9_present_params_to_guest(const D3DPRESENT_PARAMETERS* native,
                                          uint32_t guest) noexcept {
    uint32_t window = 0;
    try {
        window = register_window(native->hDeviceWindow);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (native->hDeviceWindow != nullptr && window == 0) return false;
    auto* bytes = qor_srw_guest_pointer<unsigned char>(guest);
    std::memcpy(bytes, native, 28);
    std::memcpy(bytes + 28, &window, 4);
    std::memcpy(bytes + 32, reinterpret_cast<const unsigned char*>(native) + 40, 24);
    return true;
}

// On success the caller's native reference belongs to the returned handle, and the guest's Release
// gives it back. On 0 the caller still owns it and must release it, as CreateDevice does. The
// frame counter restarts even when the device is already known.
uint32_t qor_srw_com_IDirect3DDevice9_wrap(IDirect3DDevice9* device) noexcept {
    qor_srw_d3d9_reset_frame_counter();
    DeviceMap& map = device_map();
    std::lock_guard<std::mutex> lock(map.mutex);
    for (auto& [handle, entry] : map.entries) {
        if (entry.native == device) {
            // A known device keeps its handle, so the guest sees one identity per native device.
            // The count rises because this wrap brought another native reference.
            entry.count += 1;
            return handle;
        }
    }
    const uint32_t vtable = qor_srw_com_vtable_IDirect3DDevice9();
    if (vtable == 0) return 0;
    const uint32_t handle = qor_srw_d3d9_guest_object_alloc(vtable);
    if (handle == 0) return 0;
    // The insertion may allocate and throw. The guest cell is given back first, as no map entry
    // would be left to free it.
    try {
        map.entries[handle] = DeviceMap::Entry{device, 1};
    } catch (const std::bad_alloc&) {
        qor_srw_d3d9_guest_object_free(handle);
        return 0;
    }
    map.rewrite_cache();
    return handle;
}

// Tries the cached pair without a lock, then falls back to the map. Handle 0 skips the cache,
// because an empty cache also holds 0. The returned pointer carries no added reference.
IDirect3DDevice9* qor_srw_com_IDirect3DDevice9_native(uint32_t handle) noexcept {
    DeviceMap& map = device_map();
    if (handle != 0) {
        const uint32_t before = map.sequence.load();
        if ((before & 1) == 0) {
            const uint32_t cached = map.cached_handle.load();
            IDirect3DDevice9* native = map.cached_native.load();
            // Reading the count again proves that both loads saw the same publication. If it was 4
            // before and is 5 or 6 now, a writer came between them and the pair may be mixed.
            if (map.sequence.load() == before && cached == handle && native != nullptr) {
                return native;
            }
        }
    }
    std::lock_guard<std::mutex> lock(map.mutex);
    auto it = map.entries.find(handle);
    return it == map.entries.end() ? nullptr : it->second.native;
}

// The guest's references as counted here, not the native count. An unknown handle gives 0.
int32_t qor_srw_d3d9_device_guest_count(uint32_t handle) noexcept {
    DeviceMap& map = device_map();
    std::lock_guard<std::mutex> lock(map.mutex);
    auto it = map.entries.find(handle);
    return it == map.entries.end() ? 0 : it->second.count;
}

extern "C" {

uint32_t qor_srw_com_IDirect3DDevice9_QueryInterface(uint32_t self, uint32_t riid,
                                                     uint32_t out) noexcept {
    return qor_srw_d3d9_root_query_interface(device_map(), kIidIDirect3DDevice9, self, riid, out);
}

uint32_t qor_srw_com_IDirect3DDevice9_AddRef(uint32_t self) noexcept {
    return qor_srw_d3d9_root_add_ref(device_map(), self);
}

// Each guest Release is passed on as one native Release, and the native count is what the guest
// gets back. The entry and its cell go with the last guest reference, whatever count the native
// side reports.
uint32_t qor_srw_com_IDirect3DDevice9_Release(uint32_t self) noexcept {
    DeviceMap& map = device_map();
    std::lock_guard<std::mutex> lock(map.mutex);
    auto it = map.entries.find(self);
    if (it == map.entries.end()) return 0;
    const bool last = it->second.count <= 1;
    if (last) {
        // No reader may take the pointer from the cache once it is being released.
        map.sequence.fetch_add(1);
        map.cached_handle.store(0);
        map.cached_native.store(nullptr);
        map.sequence.fetch_add(1);
    }
    // Runs with the mutex held. On the last reference the cache is already empty, so another
    // thread looking up this handle waits here and then finds no entry.
    const ULONG result = it->second.native->Release();
    if (last) {
        // The entry goes before its cell is freed, so the map never names a freed cell. If exactly
        // one other device remains, the rewrite puts it in the cache.
        map.entries.erase(it);
        map.rewrite_cache();
        qor_srw_d3d9_guest_object_free(self);
    } else {
        it->second.count -= 1;
    }
    return result;
}

// Translates the arguments, lets the sandbox and then the display override change the native
// parameters, creates the device, copies the parameters back and finally wraps the device. The
// guest's out cell receives a handle only after all of these have succeeded.
uint32_t qor_srw_com_IDirect3D9_CreateDevice(uint32_t self, uint32_t adapter, uint32_t type,
                                             uint32_t focus, uint32_t flags, uint32_t params,
                                             uint32_t out) noexcept {
    IDirect3D9* d3d = qor_srw_com_IDirect3D9_native(self);
    if (d3d == nullptr) return kQorSRWD3DErrInvalidCall;
    if (flags & kAdapterGroupDevice) {
        qor_srw_com_fatal_trap("IDirect3D9::CreateDevice(adapter-group)", 0, 0);
    }
    HWND focus_window = nullptr;
    if (!qor_srw_d3d9_native_hwnd(focus, &focus_window)) return kQorSRWD3DErrInvalidCall;
    D3DPRESENT_PARAMETERS native{};
    const bool have_params = params != 0;
    if (have_params && !qor_srw_d3d9_present_params_to_native(params, &native)) {
        return kQorSRWD3DErrInvalidCall;
    }
    // Read once, so that the begin event and the branch below report and follow the same answer.
    const bool override_active = qor_srw_display_override_active();
    char detail[256];
    std::snprintf(detail, 224,
                  "{\"guest_w\":%u,\"guest_h\":%u,\"guest_windowed\":%d,\"msaa\":%u,"
                  "\"override_active\":%s}",
                  native.BackBufferWidth, native.BackBufferHeight, native.Windowed,
                  static_cast<unsigned>(native.MultiSampleType),
                  override_active ? "true" : "false");
    // Emitted before the adjustments, so it shows the guest's own request. The later create-device
    // event shows the values after the adjustments and the native call.
    qor_srw_event_emit("d3d9", "create-device-begin", adapter, detail);

    QorSRWDisplayOverrideResult result{};
    if (have_params) {
        qor_srw_sandbox_adjust_present_params(&native);
        if (override_active) {
            qor_srw_display_override_present_params(d3d, adapter, focus_window, &native, false,
                                                    &result);
        }
    }
    // From here on a failing call leaves 0 in the guest's cell. The earlier refusals return
    // without touching it.
    if (out != 0) *qor_srw_guest_pointer<uint32_t>(out) = 0;
    IDirect3DDevice9* device = nullptr;
    // The platform's runtime may read through null parameters or write through a null out
    // pointer; the call it would refuse is refused here instead.
    HRESULT hr = static_cast<HRESULT>(kQorSRWD3DErrInvalidCall);
    if (out != 0 && have_params) {
        hr = d3d->CreateDevice(adapter, static_cast<D3DDEVTYPE>(type), focus_window, flags,
                               have_params ? &native : nullptr, &device);
    }
    uint32_t handle = 0;
    // Runs after a failed creation too, so the guest sees the parameters as the native call left
    // them. If the copy fails, the new device is released here, since the guest has no handle
    // through which to do it.
    if (have_params && !copy_back(native, params, result)) {
        if (device != nullptr) device->Release();
        device = nullptr;
        hr = kOutOfMemory;
    }
    if (SUCCEEDED(hr) && device != nullptr) {
        handle = qor_srw_com_IDirect3DDevice9_wrap(device);
        if (handle == 0) {
            device->Release();
            hr = kOutOfMemory;
        } else {
            *qor_srw_guest_pointer<uint32_t>(out) = handle;
            qor_srw_event_reset_rt_create_budget();
            if (result.active) {
                // A null device window means that the focus window serves as the device window, so
                // the sync falls back to it.
                HWND window = native.hDeviceWindow != nullptr ? native.hDeviceWindow : focus_window;
                qor_srw_display_guest_sync(window, &result, false);
            }
        }
    }
    std::snprintf(detail, sizeof detail,
                  "{\"width\":%u,\"height\":%u,\"windowed\":%d,\"refresh_hz\":%u,"
                  "\"interval\":\"0x%08lx\",\"flags\":\"0x%08x\"}",
                  native.BackBufferWidth, native.BackBufferHeight, native.Windowed,
                  native.FullScreen_RefreshRateInHz,
                  static_cast<unsigned long>(native.PresentationInterval), flags);
    qor_srw_event_emit("d3d9", "create-device", static_cast<uint32_t>(hr), detail);
    if (qor_srw_d3d9_verbose_trace() || qor_srw_sandbox_gpu_mode_enabled()) {
        char line[320];
        std::snprintf(line, sizeof line,
                      "{\"diagnostic_only\":true,\"event\":\"source-d3d9-create-device\","
                      "\"hresult\":\"0x%08lx\",\"adapter\":%u,\"behavior_flags\":%u,"
                      "\"width\":%u,\"height\":%u,\"windowed\":%d,\"source_device\":\"0x%08x\"}\n",
                      static_cast<unsigned long>(hr), adapter, flags, native.BackBufferWidth,
                      native.BackBufferHeight, native.Windowed, handle);
        qor_srw_write_stdout(line);
    }
    return static_cast<uint32_t>(hr);
}

// Follows CreateDevice's path for an existing device: translate, adjust, override, native call,
// copy back. The handle and the reference counts do not change.
uint32_t qor_srw_com_IDirect3DDevice9_Reset(uint32_t self, uint32_t params) noexcept {
    IDirect3DDevice9* device = qor_srw_com_IDirect3DDevice9_native(self);
    if (device == nullptr) return kQorSRWD3DErrInvalidCall;
    // Comes before the parameter checks, so a Reset that is refused restarts the pacing as well.
    qor_srw_d3d9_restart_pacing();
    if (params == 0) {
        // Refused before the platform's runtime, which may read through the null.
        const HRESULT hr = static_cast<HRESULT>(kQorSRWD3DErrInvalidCall);
        qor_srw_event_emit("d3d9", "reset", static_cast<uint32_t>(hr), "{\"null_params\":true}");
        return static_cast<uint32_t>(hr);
    }
    D3DPRESENT_PARAMETERS native{};
    if (!qor_srw_d3d9_present_params_to_native(params, &native)) return kQorSRWD3DErrInvalidCall;
    qor_srw_sandbox_adjust_present_params(&native);
    QorSRWDisplayOverrideResult result{};
    if (qor_srw_display_override_active()) {
        D3DDEVICE_CREATION_PARAMETERS creation{};
        // The guest passes neither adapter nor focus window to Reset, so both are read back from
        // the device. If that fails, adapter 0 and the guest's own device window are used.
        const bool have_creation = SUCCEEDED(device->GetCreationParameters(&creation));
        const UINT adapter = have_creation ? creation.AdapterOrdinal : 0;
        HWND window = native.hDeviceWindow;
        if (window == nullptr && have_creation) window = creation.hFocusWindow;
        IDirect3D9* d3d = nullptr;
        if (FAILED(device->GetDirect3D(&d3d))) d3d = nullptr;
        qor_srw_display_override_present_params(d3d, adapter, window, &native, true, &result);
        // GetDirect3D adds a reference. It is dropped before the native Reset, when the override
        // no longer needs the interface.
        if (d3d != nullptr) d3d->Release();
    }
    const HRESULT hr = device->Reset(&native);
    if (SUCCEEDED(hr)) {
        qor_srw_event_reset_rt_create_budget();
        if (result.active) {
            HWND window = native.hDeviceWindow;
            if (window == nullptr) {
                D3DDEVICE_CREATION_PARAMETERS creation{};
                if (SUCCEEDED(device->GetCreationParameters(&creation))) {
                    window = creation.hFocusWindow;
                }
            }
            qor_srw_display_guest_sync(window, &result, true);
        }
    }
    char detail[256];
    std::snprintf(detail, sizeof detail,
                  "{\"width\":%u,\"height\":%u,\"windowed\":%d,\"refresh_hz\":%u,"
                  "\"interval\":\"0x%08lx\"}",
                  native.BackBufferWidth, native.BackBufferHeight, native.Windowed,
                  native.FullScreen_RefreshRateInHz,
                  static_cast<unsigned long>(native.PresentationInterval));
    qor_srw_event_emit("d3d9", "reset", static_cast<uint32_t>(hr), detail);
    // The copy happens whether Reset succeeded or not. If it fails, out-of-memory replaces the
    // native result, though the event above has already recorded that result.
    if (!copy_back(native, params, result)) return static_cast<uint32_t>(kOutOfMemory);
    return static_cast<uint32_t>(hr);
}

uint32_t qor_srw_com_IDirect3DDevice9_GetCreationParameters(uint32_t self, uint32_t out) noexcept {
    IDirect3DDevice9* device = qor_srw_com_IDirect3DDevice9_native(self);
    if (device == nullptr) return kQorSRWD3DErrInvalidCall;
    if (out == 0) return kQorSRWD3DErrInvalidCall;  // refused before the platform sees it
    D3DDEVICE_CREATION_PARAMETERS creation{};
    const HRESULT hr = device->GetCreationParameters(&creation);
    if (FAILED(hr)) return static_cast<uint32_t>(hr);
    uint32_t window = 0;
    try {
        window = register_window(creation.hFocusWindow);
    } catch (const std::bad_alloc&) {
        return static_cast<uint32_t>(kOutOfMemory);
    }
    if (creation.hFocusWindow != nullptr && window == 0) return static_cast<uint32_t>(kOutOfMemory);
    // The guest's structure is four 32-bit words, 16 bytes. The native one is 24 bytes because of
    // its 8-byte HWND, so it is rebuilt word by word with the registered handle in third place.
    const uint32_t words[4] = {creation.AdapterOrdinal, static_cast<uint32_t>(creation.DeviceType),
                               window, creation.BehaviorFlags};
    std::memcpy(qor_srw_guest_pointer<void>(out), words, sizeof words);
    return static_cast<uint32_t>(hr);
}

}  // extern "C"
