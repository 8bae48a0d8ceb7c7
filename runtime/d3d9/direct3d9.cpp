// Direct3DCreate9 and the IDirect3D9 bridge: which d3d9 library serves the game, the guest
// object map, and the sixteen handlers (CreateDevice lives with the device).
#include "core/api_bodies.h"
#include "d3d9/direct3d9.h"
#include <windows.h>
#include <d3d9.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/com_vtables.h"
#include "core/event_hub.h"
#include "core/guest_memory.h"
#include "core/handle_table.h"
#include "core/low_memory.h"
#include "core/runtime_output.h"
#include "core/sandbox_mode.h"
#include "d3d9/guest_object.h"
#include "d3d9/json_output.h"
#include "d3d9/sandbox.h"

namespace {

using ObjectMap = QorSRWD3D9RootMap<IDirect3D9>;

// Maps guest handles to native objects and their guest counts, with a mutex that users of the
// entries hold. The pointer is never deleted, so no static destructor can take the map away from a
// handler still running at exit.
ObjectMap& object_map() {
    static ObjectMap* map = new ObjectMap;  // lives until the process ends
    return *map;
}
// Created at load, before any guest call.
[[maybe_unused]] ObjectMap& g_map_at_load = object_map();

// The interface id that QueryInterface below hands to the shared root helper.
constexpr GUID kIidIDirect3D9 = {
    0x81BDCBCA, 0x64D4, 0x426D, {0xAE, 0x8D, 0xAD, 0x01, 0x47, 0xF4, 0x27, 0x5C}};

using CreateFn = IDirect3D9*(WINAPI*)(UINT);

// Gives null both when the library lacks the export and when the creation itself fails, so callers
// treat the two alike. The export is looked up by name in the given module, which keeps the call
// away from the system library that this program also links to.
IDirect3D9* call_create(HMODULE module, UINT sdk) {
    auto create = reinterpret_cast<CreateFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "Direct3DCreate9")));
    return create != nullptr ? create(sdk) : nullptr;
}

// False when the configured library did not load as itself (no call was attempted).
bool create_from_sandbox(UINT sdk, IDirect3D9** out) {
    *out = nullptr;
    // With an absolute path, the altered search order makes the loader look for the library's own
    // dependencies in its folder first.
    const wchar_t* path = qor_srw_sandbox_d3d9_path();
    HMODULE module = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) return false;
    std::vector<wchar_t> loaded(32768);
    const DWORD n = GetModuleFileNameW(module, loaded.data(), 32768);
    // Compares the path the loader reports with the one asked for, ignoring case, so a different
    // module is never used in its place. A length of 32768 means the name was cut off and cannot
    // be compared.
    if (n == 0 || n >= 32768 || _wcsicmp(loaded.data(), path) != 0) return false;
    IDirect3D9* d3d = call_create(module, sdk);
    *out = d3d;
    // Reports which adapter the library drives. The identifier starts zeroed and the result of the
    // call is not checked, so a failed query still yields a line, with an empty description and
    // zero ids.
    if (d3d != nullptr) {
        D3DADAPTER_IDENTIFIER9 id{};
        d3d->GetAdapterIdentifier(0, 0, &id);
        char numbers[96];
        std::snprintf(
            numbers, sizeof numbers, "\",\"vendor_id\":\"0x%04lx\",\"device_id\":\"0x%04lx\"}\n",
            static_cast<unsigned long>(id.VendorId), static_cast<unsigned long>(id.DeviceId));
        std::string line =
            "{\"diagnostic_only\":true,\"sandbox_gpu_mode\":true,\"event\":\"sandbox-d3d9-loaded\","
            "\"module\":\"";
        line += qor_srw_d3d9_json_escape_wide(loaded.data());
        line += "\",\"adapter_description\":\"";
        // The description is a fixed array, so its length is bounded by the array size in case no
        // terminator is found.
        line += qor_srw_json_escape(
            QorSRWJsonForm::kUtf8,
            std::string_view(id.Description, strnlen(id.Description, sizeof id.Description)));
        line += numbers;
        qor_srw_write_stdout(line);
    }
    // True even when the creation gave null: the caller then goes on to report a failed creation
    // instead of stopping early.
    return true;
}

}  // namespace

// Picks one library, creates the native object and gives the guest a 32-bit handle for it, or 0.
// The choice is made once per call with no second try: if the sandbox library or the DXVK library
// that was found does not load, the call fails rather than falling back to the system one.
extern "C" uint32_t qor_srw_body_Direct3DCreate9(uint32_t sdk) noexcept {
    IDirect3D9* d3d = nullptr;
    bool dxvk = false;
    if (qor_srw_sandbox_gpu_mode_enabled()) {
        // This failure returns before the creation event below, so that event implies a creation
        // was at least attempted or ran out of memory.
        if (!create_from_sandbox(sdk, &d3d)) return 0;
    } else {
        std::vector<wchar_t> path;
        try {
            path.resize(32768);
        } catch (const std::bad_alloc&) {
            // No room even for the search: reported below as a failed creation.
        }
        dxvk = !path.empty() && qor_srw_sandbox_find_tarnel_dxvk_d3d9(path.data(), path.size());
        // The vector is empty only when the resize threw. The native pointer stays null, so the
        // event below says the creation failed and the guest gets 0.
        if (path.empty()) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        } else if (dxvk) {
            HMODULE module = LoadLibraryExW(path.data(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
            if (module == nullptr) {
                qor_srw_event_emit("d3d9", "direct3d-create", sdk,
                                   "{\"ok\":false,\"tarnel_dxvk\":true}");
                return 0;
            }
            d3d = call_create(module, sdk);
        } else {
            d3d = Direct3DCreate9(sdk);
        }
    }
    char detail[128];
    std::snprintf(detail, sizeof detail,
                  "{\"version\":%u,\"ok\":%s,\"tarnel_dxvk\":%s,\"renderer\":\"%s\"}", sdk,
                  d3d != nullptr ? "true" : "false", dxvk ? "true" : "false", "dx9");
    qor_srw_event_emit("d3d9", "direct3d-create", sdk, detail);
    if (d3d == nullptr) return 0;
    // The native reference passes on here, so this function must not release it, even if
    // registration fails.
    return qor_srw_d3d9_register_root(d3d);
}

// Builds the guest side in three steps: vtable, guest object, map entry. Whichever step fails, the
// native reference is released exactly once and the steps already done are undone, so a 0 result
// leaves the caller nothing to clean up.
uint32_t qor_srw_d3d9_register_root(IDirect3D9* d3d) noexcept {
    const uint32_t vtable = qor_srw_com_vtable_IDirect3D9();
    if (vtable == 0) {
        d3d->Release();
        SetLastError(ERROR_ARITHMETIC_OVERFLOW);
        return 0;
    }
    const uint32_t handle = qor_srw_d3d9_guest_object_alloc(vtable);
    if (handle == 0) {
        d3d->Release();
        return 0;
    }
    ObjectMap& map = object_map();
    try {
        std::lock_guard<std::mutex> lock(map.mutex);
        // The count starts at 1 for the single native reference that the creation returned. The
        // entry must exist before the handle is given out, since every handler finds its native
        // object through it.
        map.entries[handle] = ObjectMap::Entry{d3d, 1};
    } catch (const std::bad_alloc&) {
        // The lock was dropped when the exception left the block, so the guest object is freed
        // without holding it.
        qor_srw_d3d9_guest_object_free(handle);
        d3d->Release();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    return handle;
}

// The pointer comes back without an added reference and the lock ends with the return. It stays
// valid for a handler's call as long as the guest keeps its own reference until that call is over.
IDirect3D9* qor_srw_com_IDirect3D9_native(uint32_t handle) noexcept {
    ObjectMap& map = object_map();
    std::lock_guard<std::mutex> lock(map.mutex);
    auto it = map.entries.find(handle);
    return it == map.entries.end() ? nullptr : it->second.native;
}

// This is the count kept in the map, not the native one, which also includes references held
// inside the library, for example by a device.
int32_t qor_srw_d3d9_root_guest_count(uint32_t handle) noexcept {
    ObjectMap& map = object_map();
    std::lock_guard<std::mutex> lock(map.mutex);
    auto it = map.entries.find(handle);
    return it == map.entries.end() ? 0 : it->second.count;
}

namespace {}  // namespace

extern "C" {

// Works on the same map as Release below, so an entry removed there is unknown here as well.
uint32_t qor_srw_com_IDirect3D9_QueryInterface(uint32_t self, uint32_t riid,
                                               uint32_t out) noexcept {
    return qor_srw_d3d9_root_query_interface(object_map(), kIidIDirect3D9, self, riid, out);
}

uint32_t qor_srw_com_IDirect3D9_AddRef(uint32_t self) noexcept {
    return qor_srw_d3d9_root_add_ref(object_map(), self);
}

// Drops one native and one guest reference together under the lock, so two threads releasing the
// same handle cannot both take the last one. An unknown handle gives 0 and touches nothing.
uint32_t qor_srw_com_IDirect3D9_Release(uint32_t self) noexcept {
    ObjectMap& map = object_map();
    std::lock_guard<std::mutex> lock(map.mutex);
    auto it = map.entries.find(self);
    if (it == map.entries.end()) return 0;
    // The guest is told the native count, as it would be without the bridge. If a device still
    // holds the native object, the guest's last Release can return 1 although its handle ends
    // here.
    const ULONG result = it->second.native->Release();
    if (--it->second.count <= 0) {
        // The entry goes before the guest memory is freed. In the other order a new object could
        // receive the same handle while the old entry was still in the map.
        map.entries.erase(it);
        qor_srw_d3d9_guest_object_free(self);
    }
    return result;
}

// The count methods have no error code to return, so an unknown handle reads as zero adapters.
// Methods that return an HRESULT answer with the invalid call error instead.
uint32_t qor_srw_com_IDirect3D9_GetAdapterCount(uint32_t self) noexcept {
    IDirect3D9* d3d = qor_srw_com_IDirect3D9_native(self);
    return d3d == nullptr ? 0 : d3d->GetAdapterCount();
}

uint32_t qor_srw_com_IDirect3D9_GetAdapterIdentifier(uint32_t self, uint32_t adapter,
                                                     uint32_t flags, uint32_t out) noexcept {
    IDirect3D9* d3d = qor_srw_com_IDirect3D9_native(self);
    if (d3d == nullptr) return kQorSRWD3DErrInvalidCall;
    // The platform's runtime may write through a null structure; the call it would refuse is
    // refused here.
    if (out == 0) return kQorSRWD3DErrInvalidCall;
    // The guest's structure has no tail padding: only its 1,100 bytes are read and written.
    constexpr size_t kGuestSize = 1100;
    // Guards both copies below against running past the native structure. The guest size is the
    // sum of the fields: 512 + 512 + 32 + 8 + 16 + 16 + 4 = 1100. A 64-bit build rounds the
    // structure up to 1104 to align its 8-byte driver version, and copying that much would
    // overwrite 4 bytes of the guest's own data.
    static_assert(sizeof(D3DADAPTER_IDENTIFIER9) >= kGuestSize);
    D3DADAPTER_IDENTIFIER9 id{};
    // Copying the guest's bytes in first means that whatever the native call leaves alone goes
    // back unchanged. The copy out therefore needs no check of the result.
    std::memcpy(&id, qor_srw_guest_pointer<void>(out), kGuestSize);
    const HRESULT hr = d3d->GetAdapterIdentifier(adapter, flags, &id);
    std::memcpy(qor_srw_guest_pointer<void>(out), &id, kGuestSize);
    return static_cast<uint32_t>(hr);
}

uint32_t qor_srw_com_IDirect3D9_GetAdapterModeCount(uint32_t self, uint32_t adapter,
                                                    uint32_t format) noexcept {
    IDirect3D9* d3d = qor_srw_com_IDirect3D9_native(self);
    return d3d == nullptr ? 0 : d3d->GetAdapterModeCount(adapter, static_cast<D3DFORMAT>(format));
}

// The display mode is four 32-bit fields, with the same layout for guest and host, so the native
// call fills guest memory directly and no local copy is needed as for the adapter identifier.
uint32_t qor_srw_com_IDirect3D9_EnumAdapterModes(uint32_t self, uint32_t adapter, uint32_t format,
                                                 uint32_t mode, uint32_t out) noexcept {
    IDirect3D9* d3d = qor_srw_com_IDirect3D9_native(self);
    if (d3d == nullptr) return kQorSRWD3DErrInvalidCall;
    if (out == 0) return kQorSRWD3DErrInvalidCall;
    return static_cast<uint32_t>(d3d->EnumAdapterModes(
        adapter, static_cast<D3DFORMAT>(format), mode, qor_srw_guest_pointer<D3DDISPLAYMODE>(out)));
}

uint32_t qor_srw_com_IDirect3D9_GetAdapterDisplayMode(uint32_t self, uint32_t adapter,
                                                      uint32_t out) noexcept {
    IDirect3D9* d3d = qor_srw_com_IDirect3D9_native(self);
    if (d3d == nullptr) return kQorSRWD3DErrInvalidCall;
    if (out == 0) return kQorSRWD3DErrInvalidCall;
    return static_cast<uint32_t>(
        d3d->GetAdapterDisplayMode(adapter, qor_srw_guest_pointer<D3DDISPLAYMODE>(out)));
}

// Enum values from the guest are cast without a range check, and the native library judges them.
// Its HRESULT goes back bit for bit, so answers such as "not available" reach the game. The other
// Check handlers below work the same way.
uint32_t qor_srw_com_IDirect3D9_CheckDeviceType(uint32_t self, uint32_t adapter, uint32_t type,
                                                uint32_t display, uint32_t back,
                                                uint32_t windowed) noexcept {
    IDirect3D9* d3d = qor_srw_com_IDirect3D9_native(self);
    if (d3d == nullptr) return kQorSRWD3DErrInvalidCall;
    return static_cast<uint32_t>(d3d->CheckDeviceType(
        adapter, static_cast<D3DDEVTYPE>(type), static_cast<D3DFORMAT>(display),
        static_cast<D3DFORMAT>(back), static_cast<BOOL>(windowed)));
}

uint32_t qor_srw_com_IDirect3D9_CheckDeviceFormat(uint32_t self, uint32_t adapter, uint32_t type,
                                                  uint32_t adapter_format, uint32_t usage,
                                                  uint32_t rtype, uint32_t format) noexcept {
    IDirect3D9* d3d = qor_srw_com_IDirect3D9_native(self);
    if (d3d == nullptr) return kQorSRWD3DErrInvalidCall;
    return static_cast<uint32_t>(d3d->CheckDeviceFormat(
        adapter, static_cast<D3DDEVTYPE>(type), static_cast<D3DFORMAT>(adapter_format), usage,
        static_cast<D3DRESOURCETYPE>(rtype), static_cast<D3DFORMAT>(format)));
}

// Unlike the output addresses of the neighbouring methods, a zero levels address is not refused,
// because Direct3D lets a caller leave the quality count out.
uint32_t qor_srw_com_IDirect3D9_CheckDeviceMultiSampleType(uint32_t self, uint32_t adapter,
                                                           uint32_t type, uint32_t format,
                                                           uint32_t windowed, uint32_t samples,
                                                           uint32_t levels) noexcept {
    IDirect3D9* d3d = qor_srw_com_IDirect3D9_native(self);
    if (d3d == nullptr) return kQorSRWD3DErrInvalidCall;
    return static_cast<uint32_t>(d3d->CheckDeviceMultiSampleType(
        adapter, static_cast<D3DDEVTYPE>(type), static_cast<D3DFORMAT>(format),
        static_cast<BOOL>(windowed), static_cast<D3DMULTISAMPLE_TYPE>(samples),
        qor_srw_guest_pointer<DWORD>(levels)));
}

uint32_t qor_srw_com_IDirect3D9_CheckDepthStencilMatch(uint32_t self, uint32_t adapter,
                                                       uint32_t type, uint32_t adapter_format,
                                                       uint32_t rt_format,
                                                       uint32_t ds_format) noexcept {
    IDirect3D9* d3d = qor_srw_com_IDirect3D9_native(self);
    if (d3d == nullptr) return kQorSRWD3DErrInvalidCall;
    return static_cast<uint32_t>(d3d->CheckDepthStencilMatch(
        adapter, static_cast<D3DDEVTYPE>(type), static_cast<D3DFORMAT>(adapter_format),
        static_cast<D3DFORMAT>(rt_format), static_cast<D3DFORMAT>(ds_format)));
}

uint32_t qor_srw_com_IDirect3D9_CheckDeviceFormatConversion(uint32_t self, uint32_t adapter,
                                                            uint32_t type, uint32_t source,
                                                            uint32_t target) noexcept {
    IDirect3D9* d3d = qor_srw_com_IDirect3D9_native(self);
    if (d3d == nullptr) return kQorSRWD3DErrInvalidCall;
    return static_cast<uint32_t>(d3d->CheckDeviceFormatConversion(
        adapter, static_cast<D3DDEVTYPE>(type), static_cast<D3DFORMAT>(source),
        static_cast<D3DFORMAT>(target)));
}

// The capability structure holds only 32-bit fields, so it too is filled in place in guest memory.
uint32_t qor_srw_com_IDirect3D9_GetDeviceCaps(uint32_t self, uint32_t adapter, uint32_t type,
                                              uint32_t out) noexcept {
    IDirect3D9* d3d = qor_srw_com_IDirect3D9_native(self);
    if (d3d == nullptr) return kQorSRWD3DErrInvalidCall;
    if (out == 0) return kQorSRWD3DErrInvalidCall;
    return static_cast<uint32_t>(d3d->GetDeviceCaps(adapter, static_cast<D3DDEVTYPE>(type),
                                                    qor_srw_guest_pointer<D3DCAPS9>(out)));
}

// A native monitor handle is as wide as a host pointer, so the guest receives a 32-bit entry of
// the handle table instead. The result is 0 for an unknown object, for an adapter without a
// monitor and when the table cannot grow; the last case alone sets the last error here.
uint32_t qor_srw_com_IDirect3D9_GetAdapterMonitor(uint32_t self, uint32_t adapter) noexcept {
    IDirect3D9* d3d = qor_srw_com_IDirect3D9_native(self);
    if (d3d == nullptr) return 0;
    HMONITOR monitor = d3d->GetAdapterMonitor(adapter);
    if (monitor == nullptr) return 0;
    try {
        return qor_srw_handle_register(qor_srw_handle_table(), reinterpret_cast<uint64_t>(monitor),
                                       kQorHandleMonitor);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

}  // extern "C"
