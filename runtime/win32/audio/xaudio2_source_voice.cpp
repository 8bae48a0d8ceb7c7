// The guest's IXAudio2SourceVoice (2.7) handlers. Structures whose layout is the same on both
// sides are passed by their guest addresses; buffers, send lists and the voice state are widened
// or narrowed here.

#include "core/com_vtables.h"
#include "core/fatal_trap.h"
#include "core/guest_memory.h"
#include "win32/audio/xaudio2_voices.h"

namespace {

uint32_t hr(HRESULT value) { return static_cast<uint32_t>(value); }

// Never gives null to a handler: the lookup itself traps for an unknown address and also for a
// recorded voice that is not a source voice. That is why the handlers below use the result
// directly.
QorXAudio27SourceVoice* source(uint32_t self) { return qor_srw_xaudio27_source_voice_native(self); }

// A guest destination voice: 0 stays null, anything else must be a known voice.
QorXAudio27Voice* destination(uint32_t guest, const char* text) {
    if (guest == 0) return nullptr;
    QorXAudio27Voice* native = qor_srw_xaudio27_voice_native(guest);
    if (native == nullptr) qor_srw_com_fatal_trap(text, 0, 0);
    return native;
}

}  // namespace

extern "C" {

uint32_t qor_srw_com_IXAudio2SourceVoice_GetVoiceDetails(uint32_t self, uint32_t details) noexcept {
    source(self)->GetVoiceDetails(qor_srw_guest_pointer<QorXAudio27Opaque>(details));
    return 0;
}

uint32_t qor_srw_com_IXAudio2SourceVoice_SetOutputVoices(uint32_t self, uint32_t sends) noexcept {
    QorXAudio27SourceVoice* native = source(self);
    // The translated list refers to this storage, so both locals have to stay in scope until
    // SetOutputVoices has returned.
    QorSRWXAudio27SendStorage storage;
    QorXAudio27VoiceSends list;
    // A null list and a list with no entries stay different for the native call: the first arrives
    // as a null pointer, the second as a structure with a count of 0.
    const QorXAudio27VoiceSends* translated = qor_srw_xaudio27_translate_sends(
        sends, &storage, &list, "IXAudio2SourceVoice(2.7)::SetOutputVoices(invalid-send-voice)");
    return hr(native->SetOutputVoices(translated));
}

uint32_t qor_srw_com_IXAudio2SourceVoice_SetVolume(uint32_t self, uint32_t volume,
                                                   uint32_t operation_set) noexcept {
    return hr(source(self)->SetVolume(qor_srw_xaudio27_float(volume), operation_set));
}

uint32_t qor_srw_com_IXAudio2SourceVoice_GetVolume(uint32_t self, uint32_t volume) noexcept {
    source(self)->GetVolume(qor_srw_guest_pointer<float>(volume));
    return 0;
}

uint32_t qor_srw_com_IXAudio2SourceVoice_SetChannelVolumes(uint32_t self, uint32_t channels,
                                                           uint32_t volumes,
                                                           uint32_t operation_set) noexcept {
    return hr(source(self)->SetChannelVolumes(channels, qor_srw_guest_pointer<const float>(volumes),
                                              operation_set));
}

uint32_t qor_srw_com_IXAudio2SourceVoice_GetChannelVolumes(uint32_t self, uint32_t channels,
                                                           uint32_t volumes) noexcept {
    source(self)->GetChannelVolumes(channels, qor_srw_guest_pointer<float>(volumes));
    return 0;
}

uint32_t qor_srw_com_IXAudio2SourceVoice_SetOutputMatrix(uint32_t self, uint32_t target,
                                                         uint32_t source_channels,
                                                         uint32_t destination_channels,
                                                         uint32_t matrix,
                                                         uint32_t operation_set) noexcept {
    QorXAudio27SourceVoice* native = source(self);
    QorXAudio27Voice* to =
        destination(target, "IXAudio2SourceVoice(2.7)::SetOutputMatrix(invalid-destination)");
    return hr(native->SetOutputMatrix(to, source_channels, destination_channels,
                                      qor_srw_guest_pointer<const float>(matrix), operation_set));
}

uint32_t qor_srw_com_IXAudio2SourceVoice_GetOutputMatrix(uint32_t self, uint32_t target,
                                                         uint32_t source_channels,
                                                         uint32_t destination_channels,
                                                         uint32_t matrix) noexcept {
    QorXAudio27SourceVoice* native = source(self);
    QorXAudio27Voice* to =
        destination(target, "IXAudio2SourceVoice(2.7)::GetOutputMatrix(invalid-destination)");
    native->GetOutputMatrix(to, source_channels, destination_channels,
                            qor_srw_guest_pointer<float>(matrix));
    return 0;
}

// The true makes the shared routine insist on a source-voice record. Calling this from inside a
// voice callback on the same thread is fatal there.
uint32_t qor_srw_com_IXAudio2SourceVoice_DestroyVoice(uint32_t self) noexcept {
    qor_srw_xaudio27_destroy_voice(self, true);
    return 0;
}

uint32_t qor_srw_com_IXAudio2SourceVoice_Start(uint32_t self, uint32_t flags,
                                               uint32_t operation_set) noexcept {
    return hr(source(self)->Start(flags, operation_set));
}

uint32_t qor_srw_com_IXAudio2SourceVoice_Stop(uint32_t self, uint32_t flags,
                                              uint32_t operation_set) noexcept {
    return hr(source(self)->Stop(flags, operation_set));
}

uint32_t qor_srw_com_IXAudio2SourceVoice_SubmitSourceBuffer(uint32_t self, uint32_t buffer,
                                                            uint32_t wma) noexcept {
    QorXAudio27SourceVoice* native = source(self);
    if (wma != 0)
        qor_srw_com_fatal_trap("IXAudio2SourceVoice(2.7)::SubmitSourceBuffer(pBufferWMA)", 0, 0);
    // The system's 2.7 library faults on a null buffer instead of refusing it.
    if (buffer == 0) return hr(kQorXAudio2InvalidCall);
    const auto* guest = qor_srw_guest_pointer<const QorXAudio27GuestBuffer>(buffer);
    QorXAudio27Buffer wide{};
    wide.Flags = guest->Flags;
    wide.AudioBytes = guest->AudioBytes;
    wide.pAudioData = guest->pAudioData;
    wide.PlayBegin = guest->PlayBegin;
    wide.PlayLength = guest->PlayLength;
    wide.LoopBegin = guest->LoopBegin;
    wide.LoopLength = guest->LoopLength;
    wide.LoopCount = guest->LoopCount;
    wide.pContext = guest->pContext;
    return hr(native->SubmitSourceBuffer(&wide, nullptr));
}

uint32_t qor_srw_com_IXAudio2SourceVoice_FlushSourceBuffers(uint32_t self) noexcept {
    return hr(source(self)->FlushSourceBuffers());
}

uint32_t qor_srw_com_IXAudio2SourceVoice_Discontinuity(uint32_t self) noexcept {
    return hr(source(self)->Discontinuity());
}

uint32_t qor_srw_com_IXAudio2SourceVoice_ExitLoop(uint32_t self, uint32_t operation_set) noexcept {
    return hr(source(self)->ExitLoop(operation_set));
}

uint32_t qor_srw_com_IXAudio2SourceVoice_GetState(uint32_t self, uint32_t state) noexcept {
    QorXAudio27SourceVoice* native = source(self);
    // The system's 2.7 library faults on a null state; nothing is written for the guest.
    if (state == 0) return hr(kQorXAudio2InvalidCall);
    QorXAudio27VoiceState wide{};
    native->GetState(&wide);
    if (wide.pCurrentBufferContext > 0xFFFFFFFFull) {
        qor_srw_com_fatal_trap("IXAudio2SourceVoice(2.7)::GetState(context-range)", 0, 0);
    }
    auto* guest = qor_srw_guest_pointer<QorXAudio27GuestVoiceState>(state);
    guest->pCurrentBufferContext = static_cast<uint32_t>(wide.pCurrentBufferContext);
    guest->BuffersQueued = wide.BuffersQueued;
    guest->SamplesPlayed = wide.SamplesPlayed;
    return 0;
}

// The ratio is converted from its argument word just like a volume; its range is left for the
// native voice to judge.
uint32_t qor_srw_com_IXAudio2SourceVoice_SetFrequencyRatio(uint32_t self, uint32_t ratio,
                                                           uint32_t operation_set) noexcept {
    return hr(source(self)->SetFrequencyRatio(qor_srw_xaudio27_float(ratio), operation_set));
}

uint32_t qor_srw_com_IXAudio2SourceVoice_GetFrequencyRatio(uint32_t self, uint32_t ratio) noexcept {
    source(self)->GetFrequencyRatio(qor_srw_guest_pointer<float>(ratio));
    return 0;
}

uint32_t qor_srw_com_IXAudio2SourceVoice_SetSourceSampleRate(uint32_t self,
                                                             uint32_t rate) noexcept {
    return hr(source(self)->SetSourceSampleRate(rate));
}

}  // extern "C"
