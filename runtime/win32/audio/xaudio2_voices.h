#pragma once
// The guest's XAudio2 2.7 voices: 4-byte low blocks holding a guest vtable, mapped to their
// native voices. Voices carry no reference count; they live until DestroyVoice or their
// engine's last Release.

#include <cstdint>
#include <cstring>
#include <memory>

#include "win32/audio/xaudio2_27.h"
#include "win32/audio/xaudio2_callbacks.h"

struct QorSRWXAudio27Voice {
    uint8_t is_source = 0;
    QorXAudio27Voice* native = nullptr;
    QorXAudio27SourceVoice* source = nullptr;  // the same object for a source voice
    uint32_t engine = 0;                       // guest engine that made it
    std::shared_ptr<VoiceCallbackProxy> callback;
};

// The new guest voice, or 0 (the record's callback is dropped then).
uint32_t qor_srw_xaudio27_register_voice(uint64_t guest_vtable,
                                         QorSRWXAudio27Voice record) noexcept;
QorXAudio27Voice* qor_srw_xaudio27_voice_native(uint32_t guest_voice) noexcept;
// Fatal for a guest voice that is unknown or no source voice.
QorXAudio27SourceVoice* qor_srw_xaudio27_source_voice_native(uint32_t guest_voice) noexcept;
void qor_srw_xaudio27_destroy_voice(uint32_t guest_voice, bool is_source) noexcept;
// Source voices first, then the rest, each through its native DestroyVoice.
void qor_srw_xaudio27_destroy_engine_voices(uint32_t guest_engine) noexcept;

// Room for the widest send list a guest may give.
struct QorSRWXAudio27SendStorage {
    QorXAudio27SendDescriptor descriptors[kQorXAudio27MaxSends];
};
// The native send list for a guest one (0 gives null); unknown voices and more than 64 sends
// are fatal with `text`.
const QorXAudio27VoiceSends* qor_srw_xaudio27_translate_sends(uint32_t guest_sends,
                                                              QorSRWXAudio27SendStorage* storage,
                                                              QorXAudio27VoiceSends* result,
                                                              const char* text) noexcept;

// Voices in the map (diagnostics and tests).
uint32_t qor_srw_xaudio27_voice_count() noexcept;

// Guest float arguments arrive as their bit patterns.
inline float qor_srw_xaudio27_float(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
