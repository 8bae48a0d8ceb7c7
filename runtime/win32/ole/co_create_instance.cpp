// CoCreateInstance for the guest: exactly three classes are bridged, each reduced to the one
// interface the runtime translates for it. A class the system can create but the runtime cannot
// translate ends the process rather than hand the guest a native object.

#include <windows.h>
#include <dsound.h>
#include <mmdeviceapi.h>

#include <cstring>

#include "core/api_bodies.h"
#include "core/fatal_trap.h"
#include "core/guest_memory.h"
#include "win32/audio/dsound_bridge.h"
#include "win32/audio/mmdevice_enumerator.h"
#include "win32/audio/xaudio2_wrap.h"
#include "win32/kernel/kernel_handles.h"

namespace {

const IID kIidUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const CLSID kClsidXAudio27 = {
    0x5A508685, 0xA254, 0x4FBA, {0x9B, 0x82, 0x9A, 0x24, 0xB0, 0x03, 0x06, 0xAF}};
const IID kIidXAudio27 = {
    0x8BCF1F58, 0x9FE7, 0x4583, {0x8A, 0xC6, 0xE2, 0xAD, 0xC4, 0x65, 0xC8, 0xBB}};
const CLSID kClsidDirectSound8 = {
    0x3901CC3F, 0x84B5, 0x4FA4, {0xBA, 0x35, 0xAA, 0x81, 0x72, 0xB8, 0xA0, 0x9B}};
const IID kIidDirectSound8 = {
    0xC50A7E93, 0xF395, 0x4834, {0x9E, 0xF6, 0x7F, 0xA9, 0x9D, 0xE5, 0x09, 0x66}};
const IID kIidDirectSound = {
    0x279AFA83, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
const CLSID kClsidEnumerator = {
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
const IID kIidEnumerator = {
    0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};

uint32_t wrap_engine(IUnknown* object) { return qor_srw_com_IXAudio2_27_wrap(object); }
uint32_t wrap_sound(IUnknown* object) {
    return qor_srw_com_IDirectSound8_wrap(static_cast<IDirectSound8*>(object));
}
uint32_t wrap_enumerator(IUnknown* object) {
    return qor_srw_com_IMMDeviceEnumerator_wrap(static_cast<IMMDeviceEnumerator*>(object));
}

struct BridgedClass {
    const CLSID* clsid;
    const IID* accepted[3];  // IID_IUnknown is accepted for every class
    const IID* bridged;
    uint32_t (*wrap)(IUnknown*);
};
const BridgedClass kClasses[] = {
    {&kClsidXAudio27, {&kIidXAudio27, nullptr, nullptr}, &kIidXAudio27, wrap_engine},
    {&kClsidDirectSound8,
     {&kIidDirectSound8, &kIidDirectSound, nullptr},
     &kIidDirectSound8,
     wrap_sound},
    {&kClsidEnumerator, {&kIidEnumerator, nullptr, nullptr}, &kIidEnumerator, wrap_enumerator},
};

const BridgedClass* find_class(const CLSID& clsid, const IID& iid) {
    for (const BridgedClass& c : kClasses) {
        if (!IsEqualCLSID(clsid, *c.clsid)) continue;
        if (IsEqualIID(iid, kIidUnknown)) return &c;
        for (const IID* accepted : c.accepted) {
            if (accepted != nullptr && IsEqualIID(iid, *accepted)) return &c;
        }
        // A known class asked for an unlisted interface ends the search here, so the caller treats
        // it just like an unknown class.
        return nullptr;
    }
    return nullptr;
}

}  // namespace

extern "C" uint32_t qor_srw_body_CoCreateInstance(uint32_t rclsid, uint32_t outer, uint32_t context,
                                                  uint32_t riid, uint32_t ppv) noexcept {
    uint32_t* out = static_cast<uint32_t*>(qor_srw_guest_pointer(ppv));
    if (outer != 0) qor_srw_com_fatal_trap("CoCreateInstance(aggregation)", 0, 0);
    if (rclsid == 0 || riid == 0) {
        if (out != nullptr) *out = 0;
        return static_cast<uint32_t>(E_INVALIDARG);
    }
    CLSID clsid;
    IID iid;
    std::memcpy(&clsid, qor_srw_guest_pointer(rclsid), sizeof clsid);
    std::memcpy(&iid, qor_srw_guest_pointer(riid), sizeof iid);
    if (out != nullptr) *out = 0;

    IUnknown* created = nullptr;
    const HRESULT result =
        CoCreateInstance(clsid, nullptr, context, iid,
                         out != nullptr ? reinterpret_cast<void**>(&created) : nullptr);
    if (FAILED(result) || created == nullptr) return static_cast<uint32_t>(result);

    const BridgedClass* bridged = find_class(clsid, iid);
    if (bridged == nullptr) {
        created->Release();
        qor_srw_com_fatal_trap("CoCreateInstance(interface-layout)", 0, 0);
    }
    IUnknown* object = nullptr;
    const HRESULT queried =
        created->QueryInterface(*bridged->bridged, reinterpret_cast<void**>(&object));
    created->Release();
    if (FAILED(queried)) return static_cast<uint32_t>(queried);
    if (object == nullptr) return static_cast<uint32_t>(E_NOINTERFACE);
    const uint32_t guest = bridged->wrap(object);
    if (guest == 0) {
        object->Release();
        return static_cast<uint32_t>(E_OUTOFMEMORY);
    }
    *out = guest;
    return static_cast<uint32_t>(result);
}
