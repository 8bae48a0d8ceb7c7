// IDirectSound8 for the guest. Sound buffers are created from the guest's 36-byte buffer
// descriptor, widened to the native layout, whose format pointer is 8 bytes.

#include <windows.h>
#include <dsound.h>

#include <cstddef>
#include <cstring>

#include "core/com_vtables.h"
#include "core/fatal_trap.h"
#include "core/guest_memory.h"
#include "core/handle_table.h"
#include "core/proxy_registry.h"
#include "win32/audio/dsound_bridge.h"
#include "win32/kernel/kernel_handles.h"

namespace {

const IID kIidSound = {
    0x279AFA83, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
const IID kIidSound8 = {
    0xC50A7E93, 0xF395, 0x4834, {0x9E, 0xF6, 0x7F, 0xA9, 0x9D, 0xE5, 0x09, 0x66}};

// The descriptor as 32-bit code lays it out.
struct GuestBufferDesc {
    uint32_t size;
    uint32_t flags;
    uint32_t buffer_bytes;
    uint32_t reserved;
    // Guest address of the wave format, held in 32 bits; the native field in its place is a
    // pointer.
    uint32_t format;
    GUID algorithm;
};
// Five 4-byte fields and a 16-byte GUID give 36. Natively the pointer takes bytes 16 to 23 and
// moves the GUID from 20 to 24, which gives 40, so the two cannot be copied as one block.
static_assert(sizeof(GuestBufferDesc) == 36);
static_assert(offsetof(GuestBufferDesc, algorithm) == 20);
static_assert(sizeof(DSBUFFERDESC) == 40);
static_assert(offsetof(DSBUFFERDESC, lpwfxFormat) == 16);
static_assert(offsetof(DSBUFFERDESC, guid3DAlgorithm) == 24);

uint32_t hr(HRESULT value) { return static_cast<uint32_t>(value); }
IDirectSound8* native_of(uint32_t self) {
    return static_cast<IDirectSound8*>(
        qor_srw_proxy_native(qor_srw_com_IDirectSound8_registry(), self));
}

}  // namespace

// The registry is set up once, on the first call, and being static its address stays valid for the
// calls that follow.
QorSRWProxyRegistry* qor_srw_com_IDirectSound8_registry() noexcept {
    static QorSRWProxyRegistry* registry = [] {
        static QorSRWProxyRegistry r;
        qor_srw_proxy_registry_init(&r);
        return &r;
    }();
    return registry;
}

uint32_t qor_srw_com_IDirectSound8_wrap(IDirectSound8* native) noexcept {
    if (native == nullptr) return 0;
    return qor_srw_proxy_wrap(qor_srw_com_IDirectSound8_registry(), native,
                              qor_srw_com_vtable_IDirectSound8());
}

extern "C" {

uint32_t qor_srw_com_IDirectSound8_QueryInterface(uint32_t self, uint32_t riid,
                                                  uint32_t ppv) noexcept {
    if (riid == 0) {
        if (ppv != 0) *qor_srw_guest_pointer<uint32_t>(ppv) = 0;
        return hr(E_POINTER);
    }
    IID iid;
    std::memcpy(&iid, qor_srw_guest_pointer<void>(riid), sizeof iid);
    return hr(qor_srw_proxy_query_interface(qor_srw_com_IDirectSound8_registry(), self, &iid,
                                            qor_srw_guest_pointer<uint32_t>(ppv), &kIidSound8,
                                            &kIidSound, nullptr));
}

uint32_t qor_srw_com_IDirectSound8_AddRef(uint32_t self) noexcept {
    return qor_srw_proxy_add_ref(qor_srw_com_IDirectSound8_registry(), self);
}

uint32_t qor_srw_com_IDirectSound8_Release(uint32_t self) noexcept {
    return qor_srw_proxy_release(qor_srw_com_IDirectSound8_registry(), self);
}

uint32_t qor_srw_com_IDirectSound8_CreateSoundBuffer(uint32_t self, uint32_t desc, uint32_t out,
                                                     uint32_t outer) noexcept {
    if (outer != 0) qor_srw_com_fatal_trap("IDirectSound8::CreateSoundBuffer(aggregation)", 0, 0);
    DSBUFFERDESC native_desc{};
    if (desc != 0) {
        GuestBufferDesc guest;
        std::memcpy(&guest, qor_srw_guest_pointer<void>(desc), sizeof guest.size);
        if (guest.size != sizeof(GuestBufferDesc))
            qor_srw_com_fatal_trap("IDirectSound8::CreateSoundBuffer(descriptor-size)", 0, 0);
        std::memcpy(&guest, qor_srw_guest_pointer<void>(desc), sizeof guest);
        native_desc.dwSize = sizeof native_desc;
        native_desc.dwFlags = guest.flags;
        native_desc.dwBufferBytes = guest.buffer_bytes;
        native_desc.dwReserved = guest.reserved;
        native_desc.lpwfxFormat = qor_srw_guest_pointer<WAVEFORMATEX>(guest.format);
        native_desc.guid3DAlgorithm = guest.algorithm;
    }
    IDirectSound8* sound = native_of(self);
    if (sound == nullptr) return hr(E_INVALIDARG);
    const uint64_t start = out != 0 ? *qor_srw_guest_pointer<uint32_t>(out) : 0;
    IDirectSoundBuffer* created =
        reinterpret_cast<IDirectSoundBuffer*>(static_cast<uintptr_t>(start));
    const HRESULT result = sound->CreateSoundBuffer(desc != 0 ? &native_desc : nullptr,
                                                    out != 0 ? &created : nullptr, nullptr);
    if (SUCCEEDED(result)) {
        if (created == nullptr || out == 0) {
            if (out != 0) *qor_srw_guest_pointer<uint32_t>(out) = 0;
            return hr(result);
        }
        const uint32_t guest = qor_srw_com_IDirectSoundBuffer8_wrap(created);
        if (guest == 0) {
            created->Release();
            return hr(E_OUTOFMEMORY);
        }
        *qor_srw_guest_pointer<uint32_t>(out) = guest;
        return hr(result);
    }
    if (out != 0) {
        const uint64_t now = reinterpret_cast<uintptr_t>(created);
        if (now == 0) {
            *qor_srw_guest_pointer<uint32_t>(out) = 0;
        } else if (now != start) {
            qor_srw_com_fatal_trap("IDirectSound8::CreateSoundBuffer(failed-output)", 0, 0);
        }
    }
    return hr(result);
}

uint32_t qor_srw_com_IDirectSound8_GetCaps(uint32_t self, uint32_t caps) noexcept {
    IDirectSound8* s = native_of(self);
    return s == nullptr ? hr(E_INVALIDARG) : hr(s->GetCaps(qor_srw_guest_pointer<DSCAPS>(caps)));
}

uint32_t qor_srw_com_IDirectSound8_SetCooperativeLevel(uint32_t self, uint32_t window,
                                                       uint32_t level) noexcept {
    IDirectSound8* s = native_of(self);
    if (s == nullptr) return hr(E_INVALIDARG);
    uint64_t native = 0;
    if (window != 0 &&
        !qor_srw_handle_lookup(qor_srw_handle_table(), window, kQorHandleWindow, &native))
        return hr(E_INVALIDARG);
    return hr(
        s->SetCooperativeLevel(reinterpret_cast<HWND>(static_cast<uintptr_t>(native)), level));
}

uint32_t qor_srw_com_IDirectSound8_Compact(uint32_t self) noexcept {
    IDirectSound8* s = native_of(self);
    return s == nullptr ? hr(E_INVALIDARG) : hr(s->Compact());
}
uint32_t qor_srw_com_IDirectSound8_GetSpeakerConfig(uint32_t self, uint32_t out) noexcept {
    IDirectSound8* s = native_of(self);
    return s == nullptr ? hr(E_INVALIDARG)
                        : hr(s->GetSpeakerConfig(qor_srw_guest_pointer<DWORD>(out)));
}
uint32_t qor_srw_com_IDirectSound8_Initialize(uint32_t self, uint32_t device) noexcept {
    IDirectSound8* s = native_of(self);
    return s == nullptr ? hr(E_INVALIDARG)
                        : hr(s->Initialize(qor_srw_guest_pointer<const GUID>(device)));
}
uint32_t qor_srw_com_IDirectSound8_VerifyCertification(uint32_t self, uint32_t out) noexcept {
    IDirectSound8* s = native_of(self);
    return s == nullptr ? hr(E_INVALIDARG)
                        : hr(s->VerifyCertification(qor_srw_guest_pointer<DWORD>(out)));
}

}  // extern "C"
