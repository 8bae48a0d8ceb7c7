// The guest's IXAudio2MasteringVoice (2.7) handlers: the few methods a game calls on its output.

#include "core/com_vtables.h"
#include "core/fatal_trap.h"
#include "core/guest_memory.h"
#include "win32/audio/xaudio2_voices.h"

namespace {

QorXAudio27Voice* mastering(uint32_t self) {
    QorXAudio27Voice* native = qor_srw_xaudio27_voice_native(self);
    if (native == nullptr)
        qor_srw_com_fatal_trap("IXAudio2MasteringVoice(2.7)::invalid-object", 0, 0);
    return native;
}

}  // namespace

extern "C" {

uint32_t qor_srw_com_IXAudio2MasteringVoice_GetVoiceDetails(uint32_t self,
                                                            uint32_t details) noexcept {
    mastering(self)->GetVoiceDetails(qor_srw_guest_pointer<QorXAudio27Opaque>(details));
    return 0;
}

uint32_t qor_srw_com_IXAudio2MasteringVoice_SetVolume(uint32_t self, uint32_t volume,
                                                      uint32_t operation_set) noexcept {
    return static_cast<uint32_t>(
        mastering(self)->SetVolume(qor_srw_xaudio27_float(volume), operation_set));
}

uint32_t qor_srw_com_IXAudio2MasteringVoice_GetVolume(uint32_t self, uint32_t volume) noexcept {
    mastering(self)->GetVolume(qor_srw_guest_pointer<float>(volume));
    return 0;
}

// Does not resolve the voice first: the shared destroy routine makes its own lookup under the map
// lock and traps on an unknown address. The false selects the mastering-voice wording of its
// traps.
uint32_t qor_srw_com_IXAudio2MasteringVoice_DestroyVoice(uint32_t self) noexcept {
    qor_srw_xaudio27_destroy_voice(self, false);
    return 0;
}

}  // extern "C"
