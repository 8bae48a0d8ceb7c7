// The MMDevice enumerator for the guest. Only reference counting and the endpoint-notification
// registration are bridged; the system's notifications reach the guest's client through a
// native proxy, each on a fresh guest stack of its own.

#include "win32/audio/mmdevice_enumerator.h"

#include <atomic>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "core/com_vtables.h"
#include "core/fatal_trap.h"
#include "core/guest_abi.h"
#include "core/guest_memory.h"
#include "core/last_error.h"
#include "core/low_memory.h"
#include "core/proxy_registry.h"
#include "win32/guest_threads.h"
#include "win32/kernel/kernel_handles.h"

namespace {

const IID kIidUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIidEnumerator = {
    0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
const IID kIidNotificationClient = {
    0x7991EEC9, 0x7E89, 0x4D85, {0x83, 0x90, 0x6C, 0x70, 0x3C, 0xEC, 0x60, 0xC0}};

// The device id is copied into the low end of the callback stack. With its NUL it takes at most
// 8192 * 2 = 0x4000 bytes and so ends by 0x4100; the frame offset must stay far enough above that
// for the guest's stack to grow down without overwriting it.
constexpr uint32_t kDeviceIdOffset = 0x100;
constexpr size_t kDeviceIdMax = 8192;  // characters before the NUL, exclusive

uint32_t hr(HRESULT value) { return static_cast<uint32_t>(value); }
uint32_t* cell(uint32_t guest) { return static_cast<uint32_t*>(qor_srw_guest_pointer(guest)); }

// Stands for one guest IMMNotificationClient in front of the system.
class Proxy final : public IMMNotificationClient {
public:
    // The initial reference belongs to whoever creates the proxy: the registration entry, or the
    // unregister call that makes a blank one.
    std::atomic<int32_t> refs{1};
    // Guest address of the client object, passed as its this argument.
    uint32_t client = 0;
    // Guest code addresses from the client's vtable, copied at registration and indexed by slot.
    // Entries 0 to 2 are the IUnknown methods, which the dispatcher refuses to call.
    uint32_t code[8] = {};

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, kIidUnknown) || IsEqualIID(iid, kIidNotificationClient)) {
            refs.fetch_add(1);
            *out = static_cast<IMMNotificationClient*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(refs.fetch_add(1) + 1); }
    ULONG STDMETHODCALLTYPE Release() override {
        const int32_t left = refs.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD state) override {
        return qor_srw_mmdevice_dispatch(this, 3, id, state, 0, nullptr);
    }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR id) override {
        return qor_srw_mmdevice_dispatch(this, 4, id, 0, 0, nullptr);
    }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override {
        return qor_srw_mmdevice_dispatch(this, 5, id, 0, 0, nullptr);
    }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role,
                                                     LPCWSTR id) override {
        return qor_srw_mmdevice_dispatch(this, 6, id, static_cast<uint32_t>(flow),
                                         static_cast<uint32_t>(role), nullptr);
    }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key) override {
        return qor_srw_mmdevice_dispatch(this, 7, id, 0, 0, &key);
    }
};

// One client registered through one guest enumerator: its proxy (one reference held here) and
// how many native registrations that proxy has, since the system counts each of them.
struct Registration {
    Proxy* proxy;
    uint32_t count;
};

struct Registrations {
    std::mutex mutex;
    // Keyed by guest enumerator, then guest client. With the enumerator first, all clients of one
    // enumerator lie side by side, which the cleanup relies on.
    std::map<std::pair<uint32_t, uint32_t>, Registration> entries;
};
// Made when the library loads. At exit only the nodes go: the system may still hold proxies.
Registrations g_registrations;

// Serialises the "last guest reference" test with the release it precedes.
std::mutex g_release_mutex;

IMMDeviceEnumerator* native_of(uint32_t self) {
    return static_cast<IMMDeviceEnumerator*>(
        qor_srw_proxy_native(qor_srw_com_IMMDeviceEnumerator_registry(), self));
}

}  // namespace

QorSRWProxyRegistry* qor_srw_com_IMMDeviceEnumerator_registry() noexcept {
    static QorSRWProxyRegistry* registry = [] {
        static QorSRWProxyRegistry r;
        qor_srw_proxy_registry_init(&r);
        return &r;
    }();
    return registry;
}

uint32_t qor_srw_com_IMMDeviceEnumerator_wrap(IMMDeviceEnumerator* native) noexcept {
    if (native == nullptr) return 0;
    return qor_srw_proxy_wrap(qor_srw_com_IMMDeviceEnumerator_registry(), native,
                              qor_srw_com_vtable_IMMDeviceEnumerator());
}

HRESULT qor_srw_mmdevice_register_notification(uint32_t guest_enumerator,
                                               IMMDeviceEnumerator* native,
                                               uint32_t guest_client) noexcept {
    std::lock_guard<std::mutex> hold(g_registrations.mutex);
    const auto key = std::make_pair(guest_enumerator, guest_client);
    auto found = g_registrations.entries.find(key);
    if (found != g_registrations.entries.end()) {
        const HRESULT result = native->RegisterEndpointNotificationCallback(found->second.proxy);
        if (SUCCEEDED(result)) found->second.count += 1;
        return result;
    }
    uint32_t code[8];
    std::memcpy(code, qor_srw_guest_pointer(*cell(guest_client)), sizeof code);
    for (uint32_t entry : code) {
        if (entry == 0) qor_srw_com_fatal_trap("IMMNotificationClient(null-code-entry)", 0, 0);
    }
    auto* proxy = new (std::nothrow) Proxy;
    if (proxy == nullptr) return E_OUTOFMEMORY;
    proxy->client = guest_client;
    std::memcpy(proxy->code, code, sizeof code);
    try {
        found = g_registrations.entries.emplace(key, Registration{proxy, 0}).first;
    } catch (const std::bad_alloc&) {
        proxy->Release();
        return E_OUTOFMEMORY;
    }
    const HRESULT result = native->RegisterEndpointNotificationCallback(proxy);
    if (FAILED(result)) {
        g_registrations.entries.erase(found);
        proxy->Release();
        return result;
    }
    found->second.count = 1;
    return result;
}

HRESULT qor_srw_mmdevice_unregister_notification(uint32_t guest_enumerator,
                                                 IMMDeviceEnumerator* native,
                                                 uint32_t guest_client) noexcept {
    Proxy* dropped = nullptr;
    HRESULT result;
    {
        std::lock_guard<std::mutex> hold(g_registrations.mutex);
        auto found = g_registrations.entries.find(std::make_pair(guest_enumerator, guest_client));
        if (found == g_registrations.entries.end()) {
            // The system decides what an unknown client gets; it must not be one it knows.
            auto* blank = new (std::nothrow) Proxy;
            if (blank == nullptr) return E_OUTOFMEMORY;
            result = native->UnregisterEndpointNotificationCallback(blank);
            blank->Release();
            return result;
        }
        result = native->UnregisterEndpointNotificationCallback(found->second.proxy);
        if (SUCCEEDED(result) && --found->second.count == 0) {
            dropped = found->second.proxy;
            g_registrations.entries.erase(found);
        }
    }
    if (dropped != nullptr) dropped->Release();
    return result;
}

void qor_srw_mmdevice_cleanup_notifications(uint32_t guest_enumerator,
                                            IMMDeviceEnumerator* native) noexcept {
    std::lock_guard<std::mutex> hold(g_registrations.mutex);
    auto it = g_registrations.entries.lower_bound(std::make_pair(guest_enumerator, 0u));
    while (it != g_registrations.entries.end() && it->first.first == guest_enumerator) {
        for (uint32_t i = 0; i < it->second.count; ++i) {
            if (FAILED(native->UnregisterEndpointNotificationCallback(it->second.proxy)))
                qor_srw_com_fatal_trap("IMMDeviceEnumerator(notification-cleanup)", 0, 0);
        }
        it->second.proxy->Release();
        it = g_registrations.entries.erase(it);
    }
}

uint32_t qor_srw_mmdevice_registration_count(uint32_t guest_enumerator,
                                             uint32_t guest_client) noexcept {
    std::lock_guard<std::mutex> hold(g_registrations.mutex);
    auto found = g_registrations.entries.find(std::make_pair(guest_enumerator, guest_client));
    return found == g_registrations.entries.end() ? 0 : found->second.count;
}

HRESULT qor_srw_mmdevice_dispatch(IMMNotificationClient* client, uint32_t slot,
                                  const wchar_t* device_id, uint32_t first, uint32_t second,
                                  const PROPERTYKEY* key) noexcept {
    if (slot < 3 || slot > 7) return E_INVALIDARG;
    auto* proxy = static_cast<Proxy*>(client);
    proxy->AddRef();
    void* stack = qor_srw_lowmem_alloc(kQorSRWCallbackStackSize, PAGE_READWRITE, false, 0);
    const uint64_t base = reinterpret_cast<uintptr_t>(stack);
    if (stack == nullptr || base + kQorSRWCallbackStackSize > 0x100000000ull) {
        if (stack != nullptr) {
            QorSRWLastErrorKeeper keep;
            qor_srw_lowmem_free(stack);
        }
        proxy->Release();
        return E_OUTOFMEMORY;
    }
    const auto guest_base = static_cast<uint32_t>(base);
    QorSRWGuestTebHolder env =
        qor_srw_guest_env_for_stack(guest_base, guest_base + kQorSRWCallbackStackSize);
    if (env.block == nullptr) {
        {
            QorSRWLastErrorKeeper keep;
            qor_srw_lowmem_free(stack);
        }
        proxy->Release();
        return E_OUTOFMEMORY;
    }

    uint32_t id = 0;
    if (device_id != nullptr) {
        const size_t length = wcsnlen(device_id, kDeviceIdMax);
        if (length >= kDeviceIdMax)
            qor_srw_com_fatal_trap("IMMNotificationClient(device-id-size)", 0, 0);
        std::memcpy(static_cast<uint8_t*>(stack) + kDeviceIdOffset, device_id,
                    (length + 1) * sizeof(wchar_t));
        id = guest_base + kDeviceIdOffset;
    }
    uint32_t args[7] = {proxy->client};
    uint32_t count = 0;
    switch (slot) {
    case 3:
        args[1] = id, args[2] = first, count = 3;
        break;
    case 4:
    case 5:
        args[1] = id, count = 2;
        break;
    case 6:
        args[1] = first, args[2] = second, args[3] = id, count = 4;
        break;
    case 7:
        args[1] = id;
        if (key != nullptr) {
            std::memcpy(args + 2, &key->fmtid, 16);
            args[6] = key->pid;
        }
        count = 7;
        break;
    }
    QorSRWGuestCall call;
    call.code = proxy->code[slot];
    call.frame = guest_base + kQorSRWCallbackFrameOffset;
    call.fs_base = qor_srw_teb_guest_address(&env);
    call.args = args;
    call.arg_count = count;
    call.check_values = true;
    const QorSRWGuestCallResult result = qor_srw_guest_invoke(call);
    if (result.status != QorSRWGuestCallStatus::ok)
        qor_srw_com_fatal_trap("IMMNotificationClient(source-ABI)", 0, 0);
    {
        QorSRWLastErrorKeeper keep;
        qor_srw_guest_env_release(&env);
        qor_srw_lowmem_free(stack);
    }
    proxy->Release();
    return static_cast<HRESULT>(result.regs.eax);
}

extern "C" {

uint32_t qor_srw_com_IMMDeviceEnumerator_QueryInterface(uint32_t self, uint32_t riid,
                                                        uint32_t ppv) noexcept {
    if (ppv == 0) return hr(E_POINTER);
    *cell(ppv) = 0;
    if (riid == 0) return hr(E_POINTER);
    IID iid;
    std::memcpy(&iid, qor_srw_guest_pointer(riid), sizeof iid);
    if (!IsEqualIID(iid, kIidUnknown) && !IsEqualIID(iid, kIidEnumerator)) return hr(E_NOINTERFACE);
    return hr(qor_srw_proxy_query_interface(qor_srw_com_IMMDeviceEnumerator_registry(), self, &iid,
                                            cell(ppv), &kIidEnumerator, nullptr, nullptr));
}

uint32_t qor_srw_com_IMMDeviceEnumerator_AddRef(uint32_t self) noexcept {
    return qor_srw_proxy_add_ref(qor_srw_com_IMMDeviceEnumerator_registry(), self);
}

uint32_t qor_srw_com_IMMDeviceEnumerator_Release(uint32_t self) noexcept {
    QorSRWProxyRegistry* registry = qor_srw_com_IMMDeviceEnumerator_registry();
    std::lock_guard<std::mutex> hold(g_release_mutex);
    if (qor_srw_proxy_guest_count(registry, self) == 1) {
        if (IMMDeviceEnumerator* native = native_of(self))
            qor_srw_mmdevice_cleanup_notifications(self, native);
    }
    return qor_srw_proxy_release(registry, self);
}

uint32_t qor_srw_com_IMMDeviceEnumerator_RegisterEndpointNotificationCallback(
    uint32_t self, uint32_t client) noexcept {
    IMMDeviceEnumerator* native = native_of(self);
    if (native == nullptr) return hr(E_POINTER);
    if (client == 0) return hr(native->RegisterEndpointNotificationCallback(nullptr));
    return hr(qor_srw_mmdevice_register_notification(self, native, client));
}

uint32_t qor_srw_com_IMMDeviceEnumerator_UnregisterEndpointNotificationCallback(
    uint32_t self, uint32_t client) noexcept {
    IMMDeviceEnumerator* native = native_of(self);
    if (native == nullptr) return hr(E_POINTER);
    if (client == 0) return hr(native->UnregisterEndpointNotificationCallback(nullptr));
    return hr(qor_srw_mmdevice_unregister_notification(self, native, client));
}

}  // extern "C"
