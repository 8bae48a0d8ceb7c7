// The XAudio2 uses that end the process, one per run, chosen by the first argument. The fatal trap
// reports through the crash reporter, as after the start-up; "reached" means it did not end.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "audio_test_support.h"
#include "core/crash_report.h"
#include "core/fatal_trap.h"
#include "core/telemetry.h"
#include "fake_xaudio2.h"
#include "win32/audio/xaudio2_callbacks.h"
#include "win32/audio/xaudio2_voices.h"
#include "win32/audio/xaudio2_wrap.h"

namespace {

void say(const char* text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)),
              &written, nullptr);
}

void wait_for_the_engine() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

uint32_t voice_on(uint32_t engine, GuestArena& arena, const GuestFormat& format, uint32_t callback,
                  uint32_t sends = 0, uint32_t chain = 0) {
    uint32_t* cell = arena.take<uint32_t>(4);
    method(engine, kCreateSourceVoice, g32(cell), g32(format.format), 0, float_bits(2.0f), callback,
           sends, chain);
    return *cell;
}

uint32_t master_on(uint32_t engine, GuestArena& arena) {
    uint32_t* cell = arena.take<uint32_t>(4);
    method(engine, kCreateMasteringVoice, g32(cell), 2, 44100, 0, 0, 0);
    return *cell;
}

// 1024 bytes are 512 samples of the 16-bit mono format, about 23 ms at 22050 Hz, so the buffer
// ends soon after the start. The zeroed fields mean no loop and the whole buffer played.
QorXAudio27GuestBuffer* silent_buffer(GuestArena& arena) {
    auto* b = arena.take<QorXAudio27GuestBuffer>(sizeof(QorXAudio27GuestBuffer));
    std::memset(b, 0, sizeof *b);
    b->AudioBytes = 1024;
    b->pAudioData = g32(arena.take<char>(1024));
    b->pContext = 7;
    return b;
}

}  // namespace

// Exit codes tell the outcomes apart: 1 for a missing or unknown mode, 2 when the call under test
// came back, 3 when the real engine could not be set up. Any other code comes from how the process
// was ended.
int main(int argc, char** argv) {
    if (argc < 2) return 1;
    qor_srw_telemetry_init();
    // Set before any engine exists, so that a trap in any mode below already has its reporter.
    qor_srw_com_set_trap_callback(&qor_srw_crash_report_unimplemented_method);
    const std::string mode = argv[1];
    GuestArena arena;
    GuestFormat format(arena);
    FakeLog log;
    log.echo = true;
    // The fake engine logs its creations to standard output, to show what came before the end.
    auto fake_engine = [&] {
        auto* fake = new FakeEngine(&log);
        return qor_srw_com_IXAudio2_27_wrap(fake);
    };
    // For the modes that need callbacks from real audio threads. Setup failures leave with 3 at
    // once, so they are not taken for a result of the mode.
    auto real_engine = [] {
        const uint32_t engine = make_guest_engine();
        if (engine == 0 || method(engine, kInitialize, 0, kAnyProcessor) != 0) ExitProcess(3);
        return engine;
    };

    if (mode == "destroy-in-buffer-end") {
        const uint32_t engine = real_engine();
        master_on(engine, arena);
        // Entry 4, counted from zero, is OnBufferEnd in XAudio2's voice callback interface.
        GuestCallback callback(arena, recording_entries(4, code(at_destroying_buffer_end)));
        // The global is filled before the voice starts, so it is set by the time a buffer can end.
        at_destroy_voice = voice_on(engine, arena, format, callback.object);
        method(at_destroy_voice, kSubmitSourceBuffer, g32(silent_buffer(arena)), 0);
        method(engine, kStartEngine);
        method(at_destroy_voice, kStart, 0, 0);
        wait_for_the_engine();
    } else if (mode == "register-in-engine-callback") {
        const uint32_t engine = real_engine();
        master_on(engine, arena);
        GuestCallback counting(arena, engine_entries());
        GuestCallback registering(arena, {code(at_registering_pass_start), code(at_engine_pass_end),
                                          code(at_engine_error)});
        // Both globals must be set before the registration below, after which the engine may call
        // the entry at any time.
        at_register_engine = engine;
        at_register_callback = counting.object;
        method(engine, kRegisterForCallbacks, registering.object);
        method(engine, kStartEngine);
        wait_for_the_engine();
    } else if (mode == "short-pop" || mode == "clobbered-ebx" || mode == "context-range") {
        // These three modes need no engine: they call the proxy's OnBufferEnd directly and differ
        // only in the guest entry and the context.
        const uint32_t entry = mode == "clobbered-ebx" ? code(at_clobbering_buffer_end)
                               : mode == "short-pop"   ? code(at_short_pop_buffer_end)
                                                       : code(at_buffer_end);
        GuestCallback callback(arena, recording_entries(4, entry));
        auto proxy = qor_srw_xaudio27_make_voice_proxy(callback.object);
        // 0x100000000 needs 33 bits and so does not fit a guest pointer; cut to 32 bits it would
        // become 0. The other modes use 5, which fits.
        const uint64_t context = mode == "context-range" ? 0x100000000ull : 5;
        // Runs the callback on a new thread, as the engine would call from one of its own, and
        // joins it so that "reached" is printed only after the callback has returned.
        std::thread([&] { proxy->OnBufferEnd(reinterpret_cast<void*>(context)); }).join();
    } else if (mode == "null-voice-entry") {
        const uint32_t engine = fake_engine();
        // Entry 6 is OnVoiceError, here null. No buffer is submitted and nothing is started, so
        // creating the voice is the only step that handles this callback.
        GuestCallback callback(arena, recording_entries(6, 0));
        voice_on(engine, arena, format, callback.object);
    } else if (mode == "null-engine-entry") {
        const uint32_t engine = fake_engine();
        // The null is the second entry, OnProcessingPassEnd, and the engine is never started after
        // the registration.
        GuestCallback callback(arena, {code(at_engine_pass_start), 0, code(at_engine_error)});
        method(engine, kRegisterForCallbacks, callback.object);
    } else if (mode == "sends-65" || mode == "send-to-unknown") {
        const uint32_t engine = fake_engine();
        const uint32_t master = master_on(engine, arena);
        auto* descriptors = arena.take<QorXAudio27GuestSendDescriptor>(8 * 65);
        // All 65 descriptors, 8 bytes each, name a valid mastering voice, so in sends-65 only the
        // number of sends is unusual.
        for (uint32_t i = 0; i < 65; ++i) descriptors[i] = {0, master};
        // The descriptor array's own address stands in as a voice. It sits in the second of two
        // sends, behind a valid first one.
        if (mode == "send-to-unknown") descriptors[1].pOutputVoice = g32(descriptors);
        auto* sends = arena.take<QorXAudio27GuestVoiceSends>(8);
        *sends = {mode == "sends-65" ? 65u : 2u, g32(descriptors)};
        voice_on(engine, arena, format, 0, g32(sends));
    } else if (mode == "effect-chain") {
        // Any non-null chain address will do here; its contents are not filled in.
        voice_on(fake_engine(), arena, format, 0, 0, g32(arena.take<uint32_t>(8)));
    } else if (mode == "wma-buffer") {
        const uint32_t voice = voice_on(fake_engine(), arena, format, 0);
        // The second argument is XAudio2's extra WMA buffer, which the other submissions leave
        // null.
        method(voice, kSubmitSourceBuffer, g32(silent_buffer(arena)), g32(arena.take<uint32_t>(8)));
    } else if (mode == "destroy-twice") {
        const uint32_t voice = voice_on(fake_engine(), arena, format, 0);
        method(voice, kDestroyVoice);
        // Shows in the output that the first call returned, so the end can be placed in the
        // second.
        say("destroyed once\n");
        method(voice, kDestroyVoice);
    } else if (mode == "voice-after-engine") {
        const uint32_t engine = fake_engine();
        const uint32_t voice = voice_on(engine, arena, format, 0);
        // The voice is deliberately not destroyed first, so its guest address outlives the
        // engine's release.
        method(engine, kRelease);
        method(voice, kStart, 0, 0);
    } else if (mode == "state-context-range") {
        const uint32_t engine = fake_engine();
        const uint32_t voice = voice_on(engine, arena, format, 0);
        // The fake voice answers with a context no guest gave.
        auto* native = static_cast<FakeVoice*>(qor_srw_xaudio27_source_voice_native(voice));
        // Set on the native voice behind the guest object, because a guest could only submit a
        // 32-bit context.
        native->state.pCurrentBufferContext = 0x100000000ull;
        // The guest's state takes 16 bytes: a 4-byte pointer, a 4-byte count and 8 bytes of
        // samples played.
        method(voice, kGetState, g32(arena.take<uint32_t>(16)));
    } else if (mode == "foreign-engine") {
        // A guest object with the engine's vtable that no engine stands behind.
        uint32_t* foreign = arena.take<uint32_t>(4);
        *foreign = *guest_ptr(fake_engine());
        method(g32(foreign), kStartEngine);
    } else if (mode == "foreign-interface") {
        const uint32_t engine = fake_engine();
        auto* iid = arena.take<GUID>(16);
        *iid = IID_IClassFactory;
        // Asks for a valid COM interface, but not one that an XAudio2 engine offers.
        method(engine, kQueryInterface, g32(iid), g32(arena.take<uint32_t>(4)));
    } else if (mode == "effect-slot") {
        const uint32_t voice = voice_on(fake_engine(), arena, format, 0);
        // Slot 2 of a voice's vtable is SetEffectChain, called here with a null chain.
        method(voice, 2, 0);
    } else {
        return 1;
    }
    say("reached\n");
    return 2;
}
