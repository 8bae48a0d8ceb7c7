#include "audio_test_support.h"

#include <objbase.h>

#include "win32/audio/xaudio2_wrap.h"

NestHook g_nest_hook = nullptr;

// Without a hook the answer is 0.
extern "C" uint32_t audio_test_nest_body(uint32_t context) noexcept {
    return g_nest_hook != nullptr ? g_nest_hook(context) : 0;
}

std::vector<LoggedCall> logged_calls() {
    const uint32_t count =
        std::min<uint32_t>(__atomic_load_n(&at_log_count, __ATOMIC_ACQUIRE), 4096);
    std::vector<LoggedCall> calls;
    for (uint32_t i = 0; i < count; ++i)
        calls.push_back({at_log[3 * i], at_log[3 * i + 1], at_log[3 * i + 2]});
    return calls;
}

// Resets only the count; old entries are overwritten later.
void clear_log() { __atomic_store_n(&at_log_count, 0, __ATOMIC_RELEASE); }

uint32_t make_guest_engine() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    void* engine = nullptr;
    if (FAILED(CoCreateInstance(kQorClsidXAudio27, nullptr, CLSCTX_INPROC_SERVER, kQorIidXAudio27,
                                &engine))) {
        return 0;
    }
    const uint32_t guest = qor_srw_com_IXAudio2_27_wrap(static_cast<IUnknown*>(engine));
    // The wrap failed, so the reference is released here.
    if (guest == 0) static_cast<IUnknown*>(engine)->Release();
    return guest;
}

GuestFormat::GuestFormat(GuestArena& arena)
    : format(arena.take<WAVEFORMATEX>(sizeof(WAVEFORMATEX))) {
    format->wFormatTag = WAVE_FORMAT_PCM;
    format->nChannels = 1;
    format->nSamplesPerSec = 22050;
    format->wBitsPerSample = 16;
    format->nBlockAlign = 2;
    format->nAvgBytesPerSec = 44100;
    format->cbSize = 0;
}
