#pragma once
// Native stand-ins for the guest's XAudio2 2.7 voice and engine callbacks: each call runs the
// guest's code through the call gate on a guest stack from a small per-thread pool. Also the
// engine-callback registrations with their native counts.

#include <cstdint>
#include <memory>

#include "win32/audio/xaudio2_27.h"

// The native callback of one guest voice-callback object. The voice record holds one reference;
// every running call holds another.
class VoiceCallbackProxy final : public QorSRWXAudio27VoiceCallback,
                                 public std::enable_shared_from_this<VoiceCallbackProxy> {
public:
    VoiceCallbackProxy(uint32_t guest_object, const uint32_t (&entries)[7]) noexcept;

    void STDMETHODCALLTYPE OnVoiceProcessingPassStart(UINT32 bytes_required) override;
    void STDMETHODCALLTYPE OnVoiceProcessingPassEnd() override;
    void STDMETHODCALLTYPE OnStreamEnd() override;
    void STDMETHODCALLTYPE OnBufferStart(void* context) override;
    void STDMETHODCALLTYPE OnBufferEnd(void* context) override;
    void STDMETHODCALLTYPE OnLoopEnd(void* context) override;
    void STDMETHODCALLTYPE OnVoiceError(void* context, HRESULT error) override;

    uint32_t guest_object() const noexcept { return guest_object_; }

private:
    void call(uint32_t entry, const uint32_t* args, uint32_t count) noexcept;

    uint32_t guest_object_;
    uint32_t entries_[7];
};

// Copies the code addresses of the guest object's vtable; a zero entry is fatal. Throws
// std::bad_alloc.
std::shared_ptr<VoiceCallbackProxy> qor_srw_xaudio27_make_voice_proxy(uint32_t guest_callback);

HRESULT qor_srw_xaudio27_register_for_callbacks(uint32_t guest_engine, QorXAudio27Engine* native,
                                                uint32_t guest_callback) noexcept;
void qor_srw_xaudio27_unregister_for_callbacks(uint32_t guest_engine, QorXAudio27Engine* native,
                                               uint32_t guest_callback) noexcept;
// Every registration of the engine, as many times natively as it succeeded (its last Release).
void qor_srw_xaudio27_unregister_engine_callbacks(uint32_t guest_engine,
                                                  QorXAudio27Engine* native) noexcept;
// The proxies of the engine's unregistered callbacks, which XAudio2 may call until the engine
// has stopped: dropped once the engine's last native Release has returned.
void qor_srw_xaudio27_drop_engine_callbacks(uint32_t guest_engine) noexcept;

// Guest callbacks of each kind running on the calling thread.
int32_t qor_srw_xaudio27_voice_callback_depth() noexcept;
int32_t qor_srw_xaudio27_engine_callback_depth() noexcept;

// For diagnostics and tests.
struct QorSRWXAudio27PoolSnapshot {
    int32_t depth;
    int32_t slots_made;  // pool slots with a stack and environment
    int32_t slots_busy;
};
QorSRWXAudio27PoolSnapshot qor_srw_xaudio27_pool_snapshot(bool engine) noexcept;
// One-call stacks alive now (any thread).
int32_t qor_srw_xaudio27_fresh_stacks_live() noexcept;
// Engine-callback proxies alive now.
int32_t qor_srw_xaudio27_engine_proxies_live() noexcept;
// The native registration count of (engine, callback); -1 without an entry.
int64_t qor_srw_xaudio27_engine_callback_count(uint32_t guest_engine,
                                               uint32_t guest_callback) noexcept;
