#include "win32/audio/xaudio2_voices.h"

#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "core/fatal_trap.h"
#include "core/guest_memory.h"
#include "core/low_heap.h"
#include "core/low_memory.h"

namespace {

struct VoiceMap {
    // The low-memory manager is made first, so that it outlives the heap at process exit.
    VoiceMap() { qor_srw_low_memory(); }

    std::mutex mutex;  // the map and the heap's allocations; never held across native calls
    std::map<uint32_t, QorSRWXAudio27Voice> voices;
    QorSRWLowHeap heap{0, 0, false};
    // Destroyed guest voices keep their vtable word, so that a stale call still reaches a handler
    // that finds no record and says so; they are reused oldest first once enough have gathered.
    std::deque<uint32_t> retired;
};

// With 64 addresses retired, the next registration takes the oldest and leaves 63, so the one
// after that allocates a new block unless another voice has been destroyed meanwhile.
constexpr size_t kRetiredBeforeReuse = 64;

VoiceMap& voice_map() {
    static VoiceMap map;
    return map;
}
// Made at load, before any guest call.
[[maybe_unused]] VoiceMap& g_voice_map_at_load = voice_map();

}  // namespace

uint32_t qor_srw_xaudio27_register_voice(uint64_t guest_vtable,
                                         QorSRWXAudio27Voice record) noexcept {
    if (guest_vtable > 0xFFFFFFFFull) return 0;
    VoiceMap& map = voice_map();
    std::unique_lock<std::mutex> hold(map.mutex);
    void* block = nullptr;
    if (map.retired.size() >= kRetiredBeforeReuse) {
        block = qor_srw_guest_pointer<uint32_t>(map.retired.front());
        map.retired.pop_front();
    } else {
        block = qor_srw_heap_alloc(&map.heap, 4, true);
    }
    if (block == nullptr) {
        hold.unlock();
        record.callback.reset();
        return 0;
    }
    const auto voice = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block));
    *qor_srw_guest_pointer<uint32_t>(voice) = static_cast<uint32_t>(guest_vtable);
    try {
        map.voices.emplace(voice, std::move(record));
    } catch (const std::bad_alloc&) {
        qor_srw_heap_free(&map.heap, block);
        hold.unlock();
        record.callback.reset();
        return 0;
    }
    return voice;
}

// The lock covers the lookup only, not the caller's use of the pointer. Address 0 is never a key,
// so it gives null like any unknown address.
QorXAudio27Voice* qor_srw_xaudio27_voice_native(uint32_t guest_voice) noexcept {
    VoiceMap& map = voice_map();
    std::lock_guard<std::mutex> hold(map.mutex);
    auto found = map.voices.find(guest_voice);
    return found == map.voices.end() ? nullptr : found->second.native;
}

QorXAudio27SourceVoice* qor_srw_xaudio27_source_voice_native(uint32_t guest_voice) noexcept {
    QorXAudio27SourceVoice* source = nullptr;
    {
        VoiceMap& map = voice_map();
        std::lock_guard<std::mutex> hold(map.mutex);
        auto found = map.voices.find(guest_voice);
        if (found != map.voices.end() && found->second.is_source) source = found->second.source;
    }
    // Reached after the inner scope has closed, so the trap does not run with the map locked.
    if (source == nullptr) qor_srw_com_fatal_trap("IXAudio2SourceVoice(2.7)::invalid-object", 0, 0);
    return source;
}

void qor_srw_xaudio27_destroy_voice(uint32_t guest_voice, bool is_source) noexcept {
    if (qor_srw_xaudio27_voice_callback_depth() != 0) {
        qor_srw_com_fatal_trap(is_source ? "IXAudio2SourceVoice(2.7)::DestroyVoice(in-callback)"
                                         : "IXAudio2MasteringVoice(2.7)::DestroyVoice(in-callback)",
                               0, 0);
    }
    VoiceMap& map = voice_map();
    std::unique_lock<std::mutex> hold(map.mutex);
    auto found = map.voices.find(guest_voice);
    if (found == map.voices.end() || (is_source && !found->second.is_source)) {
        hold.unlock();
        qor_srw_com_fatal_trap(is_source
                                   ? "IXAudio2SourceVoice(2.7)::DestroyVoice(invalid-object)"
                                   : "IXAudio2MasteringVoice(2.7)::DestroyVoice(invalid-object)",
                               0, 0);
    }
    QorXAudio27Voice* native = found->second.native;
    std::shared_ptr<VoiceCallbackProxy> callback = std::move(found->second.callback);
    map.voices.erase(found);
    hold.unlock();
    // Callbacks still running, or arriving meanwhile, find their proxy alive: this call holds it.
    native->DestroyVoice();
    callback.reset();
    hold.lock();
    try {
        map.retired.push_back(guest_voice);
    } catch (const std::bad_alloc&) {
        qor_srw_heap_free(&map.heap, qor_srw_guest_pointer<uint32_t>(guest_voice));
    }
}

void qor_srw_xaudio27_destroy_engine_voices(uint32_t guest_engine) noexcept {
    VoiceMap& map = voice_map();
    // Source voices go first because a mastering voice cannot be destroyed while others still send
    // to it. The second pass takes whatever is left for this engine.
    for (bool sources : {true, false}) {
        for (;;) {
            uint32_t next = 0;
            bool is_source = false;
            {
                // The scan picks one voice and unlocks, as the destroy routine locks the same
                // non-recursive mutex and erases the entry. Each round starts afresh: with two
                // source voices and one mastering voice, the first pass destroys two and stops on
                // finding none, and the second destroys the last.
                std::lock_guard<std::mutex> hold(map.mutex);
                for (const auto& [voice, record] : map.voices) {
                    if (record.engine != guest_engine || (sources && !record.is_source)) continue;
                    next = voice;
                    is_source = record.is_source != 0;
                    break;
                }
            }
            if (next == 0) break;
            qor_srw_xaudio27_destroy_voice(next, is_source);
        }
    }
}

const QorXAudio27VoiceSends* qor_srw_xaudio27_translate_sends(uint32_t guest_sends,
                                                              QorSRWXAudio27SendStorage* storage,
                                                              QorXAudio27VoiceSends* result,
                                                              const char* text) noexcept {
    if (guest_sends == 0) return nullptr;
    const auto* guest =
        reinterpret_cast<const QorXAudio27GuestVoiceSends*>(static_cast<uintptr_t>(guest_sends));
    const uint32_t count = guest->SendCount;
    const uint32_t sends = guest->pSends;
    if (count > kQorXAudio27MaxSends) qor_srw_com_fatal_trap(text, 0, 0);
    result->SendCount = count;
    result->pSends = 0;
    if (count == 0 || sends == 0) return result;
    const auto* descriptors =
        reinterpret_cast<const QorXAudio27GuestSendDescriptor*>(static_cast<uintptr_t>(sends));
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t output = descriptors[i].pOutputVoice;
        QorXAudio27Voice* native = nullptr;
        if (output != 0) {
            native = qor_srw_xaudio27_voice_native(output);
            if (native == nullptr) qor_srw_com_fatal_trap(text, 0, 0);
        }
        storage->descriptors[i].Flags = descriptors[i].Flags;
        storage->descriptors[i].pOutputVoice = reinterpret_cast<uint64_t>(native);
    }
    result->pSends = reinterpret_cast<uint64_t>(storage->descriptors);
    return result;
}

// Counts live records only; retired addresses are not included.
uint32_t qor_srw_xaudio27_voice_count() noexcept {
    VoiceMap& map = voice_map();
    std::lock_guard<std::mutex> hold(map.mutex);
    return static_cast<uint32_t>(map.voices.size());
}
