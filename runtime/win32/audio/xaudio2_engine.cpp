// The guest's IXAudio2 (2.7) engine: one proxy per native engine, voice creation, and the
// teardown order of the engine's last Release (callbacks, source voices, mastering voices, then
// the native engine).

#include <windows.h>

#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

#include "core/com_query.h"
#include "core/com_vtables.h"
#include "core/fatal_trap.h"
#include "core/guest_memory.h"
#include "core/proxy_registry.h"
#include "win32/audio/xaudio2_callbacks.h"
#include "win32/audio/xaudio2_voices.h"
#include "win32/audio/xaudio2_wrap.h"

// One registry for all guest engines, set up on first use. call_once makes a concurrent first
// caller wait until the setup is done.
QorSRWProxyRegistry* qor_srw_com_IXAudio2_27_registry() noexcept {
    static QorSRWProxyRegistry registry;
    static std::once_flag once;
    std::call_once(once, [] { qor_srw_proxy_registry_init(&registry); });
    return &registry;
}

namespace {

const IID kIidUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Keeps the bits of the signed value: E_POINTER reaches the guest as 0x80004003.
uint32_t hr(HRESULT value) { return static_cast<uint32_t>(value); }

// May give null, which the caller has to handle; engine() turns it into a trap.
QorXAudio27Engine* lookup(uint32_t self) {
    return static_cast<QorXAudio27Engine*>(
        qor_srw_proxy_native(qor_srw_com_IXAudio2_27_registry(), self));
}

QorXAudio27Engine* engine(uint32_t self) {
    QorXAudio27Engine* native = lookup(self);
    if (native == nullptr) qor_srw_com_fatal_trap("IXAudio2(2.7)::invalid-object", 0, 0);
    return native;
}

// Guest Releases of engines are one decision each: the count test and the release happen under
// this lock, so two threads dropping the last two references cannot both skip the cleanup.
std::mutex& release_mutex() {
    static std::mutex mutex;
    return mutex;
}

// A native out cell preset to 1 tells "the call never wrote it" apart from a written null.
constexpr uintptr_t kUntouched = 1;

template <typename V>
V* untouched() {
    // This pointer is there to be compared and must not be followed.
    return reinterpret_cast<V*>(kUntouched);
}

// The guest side of a voice creation: a voice that failed, or that cannot be recorded, is
// destroyed again and the guest's cell cleared; an unwritten cell is left as the guest set it.
template <typename V>
uint32_t record_created(HRESULT result, V* voice, uint32_t* cell, QorSRWXAudio27Voice record,
                        uint64_t guest_vtable) {
    // Tested before the result, so even a success code leaves the guest's cell alone when the
    // native call wrote nothing.
    if (voice == untouched<V>()) return hr(result);
    // A written null counts as no voice even with a success code: the cell becomes 0 and that code
    // is returned as it is. A voice that came with a failure code is destroyed, since the guest
    // gets no handle to it.
    if (voice == nullptr || FAILED(result)) {
        if (voice != nullptr) voice->DestroyVoice();
        *cell = 0;
        return hr(result);
    }
    record.native = voice;
    // `if constexpr` keeps this from being compiled for a mastering voice, whose pointer type does
    // not fit `source`.
    if constexpr (std::is_same_v<V, QorXAudio27SourceVoice>) {
        record.is_source = 1;
        record.source = voice;
    }
    const uint32_t guest = qor_srw_xaudio27_register_voice(guest_vtable, std::move(record));
    // Without a guest object nobody could destroy the voice later, so it goes now, and
    // E_OUTOFMEMORY replaces the native success code.
    if (guest == 0) {
        voice->DestroyVoice();
        *cell = 0;
        return hr(E_OUTOFMEMORY);
    }
    *cell = guest;
    return hr(result);
}

}  // namespace

uint32_t qor_srw_com_IXAudio2_27_wrap(IUnknown* engine_object) noexcept {
    if (engine_object == nullptr) return 0;
    return qor_srw_proxy_wrap(qor_srw_com_IXAudio2_27_registry(), engine_object,
                              qor_srw_com_vtable_IXAudio2());
}

extern "C" {

uint32_t qor_srw_com_IXAudio2_QueryInterface(uint32_t self, uint32_t riid, uint32_t ppv) noexcept {
    // Answered without looking at `self`. The out cell, if there is one, is cleared as COM expects
    // on failure.
    if (riid == 0) {
        if (ppv != 0) *qor_srw_guest_pointer<uint32_t>(ppv) = 0;
        return hr(E_POINTER);
    }
    IID iid;
    // Copied out because a guest pointer need not have the alignment of an IID.
    std::memcpy(&iid, qor_srw_guest_pointer<const void>(riid), sizeof iid);
    // IUnknown and the 2.7 engine interface are answered by the proxy registry. Another IID needs
    // the native engine, so an invalid `self` is fatal on this path.
    if (!IsEqualIID(iid, kIidUnknown) && !IsEqualIID(iid, kQorIidXAudio27)) {
        QorXAudio27Engine* native = engine(self);
        return qor_srw_com_query_untranslated(native, iid, ppv,
                                              "IXAudio2(2.7)::QueryInterface(interface-layout)");
    }
    return hr(
        qor_srw_proxy_query_interface(qor_srw_com_IXAudio2_27_registry(), self, &iid,
                                      ppv != 0 ? qor_srw_guest_pointer<uint32_t>(ppv) : nullptr,
                                      &kQorIidXAudio27, nullptr, nullptr));
}

uint32_t qor_srw_com_IXAudio2_AddRef(uint32_t self) noexcept {
    return qor_srw_proxy_add_ref(qor_srw_com_IXAudio2_27_registry(), self);
}

// With two references left, the first Release sees 2 and just counts down, while the second sees 1
// and does the cleanup. The count has to be read before qor_srw_proxy_release changes it, and
// `last` carries the answer to the step after it.
uint32_t qor_srw_com_IXAudio2_Release(uint32_t self) noexcept {
    QorSRWProxyRegistry* registry = qor_srw_com_IXAudio2_27_registry();
    std::lock_guard<std::mutex> hold(release_mutex());
    const bool last = qor_srw_proxy_guest_count(registry, self) == 1;
    if (last) {
        QorXAudio27Engine* native = lookup(self);
        // This traps when the thread is inside an engine callback, so the guest cannot drop its
        // last reference from there.
        if (native != nullptr) qor_srw_xaudio27_unregister_engine_callbacks(self, native);
        // Voices belong to the native engine and have to be destroyed while it still exists.
        qor_srw_xaudio27_destroy_engine_voices(self);
    }
    const uint32_t result = qor_srw_proxy_release(registry, self);
    // `self` serves just as a map key here; the engine behind it may be gone by now.
    if (last) qor_srw_xaudio27_drop_engine_callbacks(self);
    return result;
}

uint32_t qor_srw_com_IXAudio2_GetDeviceCount(uint32_t self, uint32_t count) noexcept {
    return hr(engine(self)->GetDeviceCount(qor_srw_guest_pointer<UINT32>(count)));
}

uint32_t qor_srw_com_IXAudio2_GetDeviceDetails(uint32_t self, uint32_t index,
                                               uint32_t details) noexcept {
    // XAudio2 writes the details straight into guest memory, with no conversion of the structure.
    return hr(
        engine(self)->GetDeviceDetails(index, qor_srw_guest_pointer<QorXAudio27Opaque>(details)));
}

uint32_t qor_srw_com_IXAudio2_Initialize(uint32_t self, uint32_t flags,
                                         uint32_t processor) noexcept {
    return hr(engine(self)->Initialize(flags, processor));
}

uint32_t qor_srw_com_IXAudio2_RegisterForCallbacks(uint32_t self, uint32_t callback) noexcept {
    return hr(qor_srw_xaudio27_register_for_callbacks(self, engine(self), callback));
}

uint32_t qor_srw_com_IXAudio2_UnregisterForCallbacks(uint32_t self, uint32_t callback) noexcept {
    // Uses lookup() where RegisterForCallbacks uses engine(): a null engine is passed on, and the
    // callee traps it with its own text. The native method has no result, so the guest gets 0.
    qor_srw_xaudio27_unregister_for_callbacks(self, lookup(self), callback);
    return 0;
}

uint32_t qor_srw_com_IXAudio2_CreateSourceVoice(uint32_t self, uint32_t out, uint32_t format,
                                                uint32_t flags, uint32_t max_ratio,
                                                uint32_t callback, uint32_t sends,
                                                uint32_t chain) noexcept {
    QorXAudio27Engine* native = engine(self);
    // Effect chains are not translated. One is fatal instead of being dropped silently, and the
    // native call below gets a null chain.
    if (chain != 0) qor_srw_com_fatal_trap("IXAudio2(2.7)::CreateSourceVoice(effect-chain)", 0, 0);
    QorSRWXAudio27SendStorage storage;
    QorXAudio27VoiceSends list;
    // Runs before the null checks below, so a bad send voice is dealt with first. `storage` and
    // `list` have to stay in scope until the native call that receives the result has returned.
    const QorXAudio27VoiceSends* translated = qor_srw_xaudio27_translate_sends(
        sends, &storage, &list, "IXAudio2(2.7)::CreateSourceVoice(invalid-send-voice)");
    // The system's 2.7 library faults on a null cell or format instead of refusing them.
    if (out == 0 || format == 0) return hr(kQorXAudio2InvalidCall);
    QorSRWXAudio27Voice record;
    if (callback != 0) {
        try {
            // The record owns the proxy before the voice exists, because XAudio2 gets the raw
            // pointer and may call it as soon as the voice is made. The catch is needed as this
            // function is noexcept and an escaping exception would end the process.
            record.callback = qor_srw_xaudio27_make_voice_proxy(callback);
        } catch (const std::bad_alloc&) {
            return hr(E_OUTOFMEMORY);
        }
    }
    // The ratio arrives as a 32-bit argument word and has to become a float for the native call.
    const float ratio = qor_srw_xaudio27_float(max_ratio);
    auto* voice = untouched<QorXAudio27SourceVoice>();
    const HRESULT result =
        native->CreateSourceVoice(&voice, qor_srw_guest_pointer<const WAVEFORMATEX>(format), flags,
                                  ratio, record.callback.get(), translated, nullptr);
    // This is the guest address, not the native pointer: the engine's last Release passes the same
    // value to qor_srw_xaudio27_destroy_engine_voices.
    record.engine = self;
    return record_created(result, voice, qor_srw_guest_pointer<uint32_t>(out), std::move(record),
                          qor_srw_com_vtable_IXAudio2SourceVoice());
}

uint32_t qor_srw_com_IXAudio2_CreateMasteringVoice(uint32_t self, uint32_t out, uint32_t channels,
                                                   uint32_t rate, uint32_t flags,
                                                   uint32_t device_index, uint32_t chain) noexcept {
    QorXAudio27Engine* native = engine(self);
    if (chain != 0)
        qor_srw_com_fatal_trap("IXAudio2(2.7)::CreateMasteringVoice(effect-chain)", 0, 0);
    // The system's 2.7 library faults on a null cell instead of refusing it.
    if (out == 0) return hr(kQorXAudio2InvalidCall);
    auto* voice = untouched<QorXAudio27MasteringVoice>();
    const HRESULT result =
        native->CreateMasteringVoice(&voice, channels, rate, flags, device_index, nullptr);
    // A mastering voice has no callback here, so the record can be made after the native call,
    // unlike for a source voice.
    QorSRWXAudio27Voice record;
    record.engine = self;
    return record_created(result, voice, qor_srw_guest_pointer<uint32_t>(out), std::move(record),
                          qor_srw_com_vtable_IXAudio2MasteringVoice());
}

uint32_t qor_srw_com_IXAudio2_StartEngine(uint32_t self) noexcept {
    return hr(engine(self)->StartEngine());
}

uint32_t qor_srw_com_IXAudio2_StopEngine(uint32_t self) noexcept {
    // The native method has no result to pass on, so the guest gets a fixed 0.
    engine(self)->StopEngine();
    return 0;
}

uint32_t qor_srw_com_IXAudio2_CommitChanges(uint32_t self, uint32_t operation_set) noexcept {
    return hr(engine(self)->CommitChanges(operation_set));
}

uint32_t qor_srw_com_IXAudio2_GetPerformanceData(uint32_t self, uint32_t data) noexcept {
    // The data is written directly into guest memory, and here too the 0 stands in for a missing
    // result.
    engine(self)->GetPerformanceData(qor_srw_guest_pointer<QorXAudio27Opaque>(data));
    return 0;
}

uint32_t qor_srw_com_IXAudio2_SetDebugConfiguration(uint32_t self, uint32_t configuration,
                                                    uint32_t reserved) noexcept {
    // The configuration is read in place from guest memory, without conversion.
    engine(self)->SetDebugConfiguration(
        qor_srw_guest_pointer<const QorXAudio27Opaque>(configuration),
        qor_srw_guest_pointer<void>(reserved));
    return 0;
}

}  // extern "C"
