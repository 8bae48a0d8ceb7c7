#pragma once
// Shared by the XAudio2 tests: guest method calls through guest vtables, the system's 2.7 engine
// made natively and handed to the bridge, and guest callback objects built from the fixtures.

#include <windows.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel_test_support.h"
#include "win32/audio/xaudio2_27.h"

extern "C" {
void at_pass_start();
void at_pass_end();
void at_stream_end();
void at_buffer_start();
void at_buffer_end();
void at_loop_end();
void at_voice_error();
void at_destroying_buffer_end();
void at_short_pop_buffer_end();
void at_clobbering_buffer_end();
void at_nesting_buffer_end();
void at_engine_pass_start();
void at_engine_pass_end();
void at_engine_error();
void at_registering_pass_start();
extern uint32_t at_log_count;
extern uint32_t at_log[];
extern uint32_t at_engine_counts[3];
extern uint32_t at_destroy_voice;
extern uint32_t at_register_engine;
extern uint32_t at_register_callback;
}

// Slots of the guest vtables.
enum EngineSlot : uint32_t {
    kQueryInterface = 0,
    kAddRef = 1,
    kRelease = 2,
    kGetDeviceCount = 3,
    kGetDeviceDetails = 4,
    kInitialize = 5,
    kRegisterForCallbacks = 6,
    kUnregisterForCallbacks = 7,
    kCreateSourceVoice = 8,
    kCreateMasteringVoice = 10,
    kStartEngine = 11,
    kStopEngine = 12,
};
enum VoiceSlot : uint32_t {
    kGetVoiceDetails = 0,
    kSetOutputVoices = 1,
    kSetVolume = 12,
    kGetVolume = 13,
    kSetOutputMatrix = 16,
    kDestroyVoice = 18,
    kStart = 19,
    kStop = 20,
    kSubmitSourceBuffer = 21,
    kFlushSourceBuffers = 22,
    kGetState = 25,
};

constexpr uint32_t kInvalidCall = 0x88960001;
constexpr uint32_t kAnyProcessor = 0xFFFFFFFF;

// Slot `slot` of the guest object's vtable, called through its thunk on the caller's guest stack.
template <typename... A>
uint32_t method_on(GuestCaller& caller, uint32_t object, uint32_t slot, A... args) {
    const uint32_t vtable = *guest_ptr(object);
    const uint32_t thunk = guest_ptr(vtable)[slot];
    return caller.call(reinterpret_cast<GuestThunk>(static_cast<uintptr_t>(thunk)),
                       {object, static_cast<uint32_t>(args)...});
}
// The same on the main test thread's guest stack.
template <typename... A>
uint32_t method(uint32_t object, uint32_t slot, A... args) {
    return method_on(guest(), object, slot, args...);
}

inline uint32_t float_bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

template <typename F>
uint32_t code(F* function) {
    return guest_address_of(reinterpret_cast<void*>(function));
}

// A guest callback object: its first word points at its vtable, both in guest memory.
struct GuestCallback {
    uint32_t object = 0;
    uint32_t* vtable = nullptr;
    GuestCallback(GuestArena& arena, std::vector<uint32_t> entries) {
        vtable = arena.take<uint32_t>(static_cast<uint32_t>(entries.size() * 4));
        for (size_t i = 0; i < entries.size(); ++i) vtable[i] = entries[i];
        uint32_t* self = arena.take<uint32_t>(4);
        *self = g32(vtable);
        object = g32(self);
    }
};

// The recording voice callback, with one entry replaced when `slot` is not -1.
inline std::vector<uint32_t> recording_entries(int slot = -1, uint32_t replacement = 0) {
    std::vector<uint32_t> entries = {
        code(at_pass_start), code(at_pass_end), code(at_stream_end), code(at_buffer_start),
        code(at_buffer_end), code(at_loop_end), code(at_voice_error)};
    if (slot >= 0) entries[static_cast<size_t>(slot)] = replacement;
    return entries;
}

inline std::vector<uint32_t> engine_entries() {
    return {code(at_engine_pass_start), code(at_engine_pass_end), code(at_engine_error)};
}

struct LoggedCall {
    uint32_t kind;
    uint32_t argument;
    uint32_t thread;
};
// Entries of the recording callback, in the order written.
std::vector<LoggedCall> logged_calls();
void clear_log();

// The system's 2.7 engine, made natively (COM initialised for the thread) and wrapped; 0 when
// it cannot be had.
uint32_t make_guest_engine();

// What the nesting fixture's native body does with its context (null: nothing).
using NestHook = uint32_t (*)(uint32_t context);
extern NestHook g_nest_hook;

// 16-bit mono PCM at 22050 Hz, in guest memory.
struct GuestFormat {
    WAVEFORMATEX* format;
    explicit GuestFormat(GuestArena& arena);
};
