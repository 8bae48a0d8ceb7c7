// The XAudio2 2.7 bridge over the system's own engine (a null ALSA endpoint in the test prefix),
// called through the guest vtables as translated code calls them.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "audio_test_support.h"
#include "win32/audio/xaudio2_callbacks.h"
#include "win32/audio/xaudio2_voices.h"

namespace {

// Waits for `done` up to five seconds of audio processing.
template <typename F>
bool eventually(F done) {
    // The condition is tried before the clock is read, so `done` runs at least once, and a result
    // that arrives late still counts if that try sees it. The steady clock keeps changes of the
    // system time from shortening the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Gives each test an initialised guest engine holding one reference and checks at the end that
// releasing it leaves no voice behind. A test that takes more references has to drop them itself,
// because TearDown expects its single Release to return 0.
class XAudio2Engine : public ::testing::Test {
protected:
    void SetUp() override {
        engine_ = make_guest_engine();
        ASSERT_NE(engine_, 0u);
        ASSERT_EQ(method(engine_, kInitialize, 0, kAnyProcessor), 0u);
        // The count is not tied to an engine, so the tests compare it with this starting value
        // instead of with zero.
        voices_before_ = qor_srw_xaudio27_voice_count();
    }
    void TearDown() override {
        // Zero means that there is nothing to release: SetUp got no engine, or the test released
        // it and cleared the field.
        if (engine_ != 0) {
            EXPECT_EQ(method(engine_, kRelease), 0u);
        }
        EXPECT_EQ(qor_srw_xaudio27_voice_count(), voices_before_)
            << "the last Release destroys every voice";
        EXPECT_TRUE(guest().pops_ok());
    }
    // The cell starts as 0xDDDD so that a call that never wrote it can be told from one that
    // stored 0.
    uint32_t mastering() {
        uint32_t* cell = arena_.take<uint32_t>(4);
        *cell = 0xDDDD;
        EXPECT_EQ(method(engine_, kCreateMasteringVoice, g32(cell), 2, 44100, 0, 0, 0), 0u);
        return *cell;
    }
    // Without `result` the creation must succeed; with it the caller receives the code and judges
    // it. The frequency ratio 2.0 travels as its bit pattern because guest arguments are 32-bit
    // words.
    uint32_t source(uint32_t callback, uint32_t sends = 0, uint32_t* result = nullptr) {
        uint32_t* cell = arena_.take<uint32_t>(4);
        *cell = 0xDDDD;
        const uint32_t hr = method(engine_, kCreateSourceVoice, g32(cell), g32(format_.format), 0,
                                   float_bits(2.0f), callback, sends, 0);
        if (result != nullptr) {
            *result = hr;
        } else {
            EXPECT_EQ(hr, 0u);
        }
        return *cell;
    }
    // Builds a buffer of `bytes` zero bytes, which is silence. The structure and its data both
    // live in the arena, so they stay in place while the engine plays them.
    QorXAudio27GuestBuffer* buffer(uint32_t bytes, uint32_t context) {
        auto* b = arena_.take<QorXAudio27GuestBuffer>(sizeof(QorXAudio27GuestBuffer));
        std::memset(b, 0, sizeof *b);
        b->AudioBytes = bytes;
        b->pAudioData = g32(arena_.take<char>(bytes));
        std::memset(reinterpret_cast<void*>(static_cast<uintptr_t>(b->pAudioData)), 0, bytes);
        b->pContext = context;
        return b;
    }

    // The order matters: format_ is built from arena_, so it has to come after it. Both are
    // destroyed after TearDown has run, so guest memory outlives the release of the engine.
    GuestArena arena_;
    GuestFormat format_{arena_};
    uint32_t engine_ = 0;
    uint32_t voices_before_ = 0;
};

TEST_F(XAudio2Engine, EngineAnswersAndCountsGuestReferences) {
    uint32_t* count = arena_.take<uint32_t>(4);
    *count = 77;
    EXPECT_EQ(method(engine_, kGetDeviceCount, g32(count)), 0u);
    EXPECT_GE(*count, 1u) << "at least the null endpoint";
    // The starting value 77 would itself pass the check for at least 1, so this one proves that
    // the cell was written.
    EXPECT_NE(*count, 77u);

    // The engine's own IIDs give the same guest object, one more reference each.
    GUID* iid = arena_.take<GUID>(16);
    uint32_t* out = arena_.take<uint32_t>(4);
    for (const GUID& accepted : {IID_IUnknown, kQorIidXAudio27}) {
        *iid = accepted;
        *out = 0xDDDD;
        EXPECT_EQ(method(engine_, kQueryInterface, g32(iid), g32(out)), 0u);
        EXPECT_EQ(*out, engine_);
    }
    EXPECT_EQ(method(engine_, kQueryInterface, g32(iid), 0), static_cast<uint32_t>(E_POINTER));
    // Another interface the engine lacks: its failure, and a cleared cell.
    *iid = IID_IClassFactory;
    *out = 0xDDDD;
    EXPECT_EQ(method(engine_, kQueryInterface, g32(iid), g32(out)),
              static_cast<uint32_t>(E_NOINTERFACE));
    EXPECT_EQ(*out, 0u);
    // One reference from creation and one from each of the two accepted IIDs make three. These
    // releases leave 2 and then 1, and TearDown drops the last.
    EXPECT_EQ(method(engine_, kRelease), 2u);
    EXPECT_EQ(method(engine_, kRelease), 1u);
}

TEST_F(XAudio2Engine, MasteringVoiceVolumeAndDestroy) {
    const uint32_t master = mastering();
    ASSERT_NE(master, 0u);
    ASSERT_NE(master, 0xDDDDu);
    EXPECT_EQ(qor_srw_xaudio27_voice_count(), voices_before_ + 1);
    // Three words: creation flags, input channels and input rate. The 0xEE fill makes a field that
    // was not written show up.
    uint32_t* details = arena_.take<uint32_t>(12);
    std::memset(details, 0xEE, 12);
    EXPECT_EQ(method(master, kGetVoiceDetails, g32(details)), 0u);
    EXPECT_EQ(details[1], 2u) << "input channels";
    EXPECT_EQ(details[2], 44100u) << "input rate";
    float* volume = arena_.take<float>(4);
    EXPECT_EQ(method(master, kSetVolume, float_bits(0.25f), 0), 0u);
    EXPECT_EQ(method(master, kGetVolume, g32(volume)), 0u);
    // 0.25 is exact in binary, so comparing for equality is sound.
    EXPECT_EQ(*volume, 0.25f);
    EXPECT_EQ(method(master, kDestroyVoice), 0u);
    EXPECT_EQ(qor_srw_xaudio27_voice_count(), voices_before_);
}

// The system's 2.7 library faults on these nulls: the bridge refuses them before the call.
TEST_F(XAudio2Engine, NullCellsFormatsBuffersAndStatesAreRefused) {
    const uint32_t master = mastering();
    const uint32_t voice = source(0);
    ASSERT_NE(voice, 0u);
    const uint32_t voices = qor_srw_xaudio27_voice_count();
    uint32_t* cell = arena_.take<uint32_t>(4);
    *cell = 0xDDDD;
    struct Case {
        const char* what;
        uint32_t result;
    };
    // All five calls run while the array is being built, before any result is checked. The cell
    // and the voice count below then show that none of them stored a voice or created one.
    const Case cases[] = {
        {"mastering, no cell", method(engine_, kCreateMasteringVoice, 0, 2, 44100, 0, 0, 0)},
        {"source, no cell",
         method(engine_, kCreateSourceVoice, 0, g32(format_.format), 0, float_bits(2.0f), 0, 0, 0)},
        {"source, no format",
         method(engine_, kCreateSourceVoice, g32(cell), 0, 0, float_bits(2.0f), 0, 0, 0)},
        {"no buffer", method(voice, kSubmitSourceBuffer, 0, 0)},
        {"no state", method(voice, kGetState, 0)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, kInvalidCall) << c.what;
    EXPECT_EQ(*cell, 0xDDDDu);
    EXPECT_EQ(qor_srw_xaudio27_voice_count(), voices);
    // The source goes first: XAudio2 does not destroy a mastering voice that another voice still
    // sends to.
    method(voice, kDestroyVoice);
    method(master, kDestroyVoice);
}

TEST_F(XAudio2Engine, BufferContextsComeBackUnchangedOnTheEnginesThreads) {
    // The source voice below is created without a send list and so plays into the mastering voice,
    // which therefore has to exist first.
    ASSERT_NE(mastering(), 0u);
    GuestCallback callback(arena_, recording_entries());
    clear_log();
    const uint32_t voice = source(callback.object);
    ASSERT_NE(voice, 0u);
    // A quarter of a second, then a short one: the first stays current long enough to be read.
    const uint32_t contexts[2] = {0xC0DE0001, 0xFFFFFFF0};
    const uint32_t bytes[2] = {11026, 2048};
    for (int i = 0; i < 2; ++i) {
        // Both contexts have their top bit set, so widening them with the sign on the way through
        // the 64-bit engine would change them.
        EXPECT_EQ(method(voice, kSubmitSourceBuffer, g32(buffer(bytes[i], contexts[i])), 0), 0u);
    }
    auto* state = arena_.take<QorXAudio27GuestVoiceState>(sizeof(QorXAudio27GuestVoiceState));
    std::memset(state, 0xEE, sizeof *state);
    EXPECT_EQ(method(voice, kGetState, g32(state)), 0u);
    // The voice has not been started, so both buffers are still queued and nothing has been
    // played.
    EXPECT_EQ(state->BuffersQueued, 2u);
    EXPECT_EQ(state->SamplesPlayed, 0u);

    ASSERT_EQ(method(engine_, kStartEngine), 0u);
    ASSERT_EQ(method(voice, kStart, 0, 0), 0u);
    EXPECT_TRUE(eventually([&] {
        method(voice, kGetState, g32(state));
        return state->pCurrentBufferContext == contexts[0];
    }));
    auto ends = [] {
        int n = 0;
        // Kinds follow the method order of IXAudio2VoiceCallback: 0 is the start of a processing
        // pass, 3 the start of a buffer and 4 its end.
        for (const LoggedCall& call : logged_calls()) n += call.kind == 4;
        return n;
    };
    // Both ends must have arrived before the log is read, or the lists below could be short.
    ASSERT_TRUE(eventually([&] { return ends() == 2; }));
    std::vector<uint32_t> starts, finished;
    bool pass_seen = false;
    for (const LoggedCall& call : logged_calls()) {
        // The callbacks have to come from the engine's threads, never from the one running the
        // test.
        EXPECT_NE(call.thread, GetCurrentThreadId()) << "kind " << call.kind;
        if (call.kind == 0) pass_seen = true;
        if (call.kind == 3) starts.push_back(call.argument);
        if (call.kind == 4) finished.push_back(call.argument);
    }
    EXPECT_TRUE(pass_seen);
    EXPECT_EQ(starts, std::vector<uint32_t>(contexts, contexts + 2));
    EXPECT_EQ(finished, std::vector<uint32_t>(contexts, contexts + 2));
    EXPECT_EQ(method(voice, kGetState, g32(state)), 0u);
    EXPECT_EQ(state->BuffersQueued, 0u);
    // Samples are two bytes each: (11026 + 2048) / 2 = 6537, so the total shows that both buffers
    // were played to the end.
    EXPECT_EQ(state->SamplesPlayed, (bytes[0] + bytes[1]) / 2);
    method(voice, kStop, 0, 0);
    method(engine_, kStopEngine);
}

TEST_F(XAudio2Engine, SendsToTheMasteringVoice) {
    const uint32_t master = mastering();
    // The list holds a count and the guest address of its descriptors, and each descriptor holds
    // flags and the guest address of a voice, so the bridge has two levels to translate.
    auto* descriptor = arena_.take<QorXAudio27GuestSendDescriptor>(8);
    *descriptor = {0, master};
    auto* sends = arena_.take<QorXAudio27GuestVoiceSends>(8);
    *sends = {1, g32(descriptor)};
    const uint32_t voice = source(0, g32(sends));
    ASSERT_NE(voice, 0u);
    // A matrix to the same destination, then a send list of none.
    float* matrix = arena_.take<float>(8);
    // One source channel into two destination channels takes 1 * 2 = 2 levels, the 8 bytes
    // reserved above.
    matrix[0] = matrix[1] = 0.5f;
    EXPECT_EQ(method(voice, kSetOutputMatrix, master, 1, 2, g32(matrix), 0), 0u);
    *sends = {0, 0};
    EXPECT_EQ(method(voice, kSetOutputVoices, g32(sends)), 0u);
}

TEST_F(XAudio2Engine, EngineCallbackRegisteredTwiceIsCountedAndCalled) {
    GuestCallback callback(arena_, engine_entries());
    ASSERT_NE(mastering(), 0u);
    EXPECT_EQ(method(engine_, kRegisterForCallbacks, callback.object), 0u);
    EXPECT_EQ(method(engine_, kRegisterForCallbacks, callback.object), 0u);
    EXPECT_EQ(qor_srw_xaudio27_engine_callback_count(engine_, callback.object), 2);
    // The counter is shared and may already hold calls, so only its growth counts. The engine's
    // thread changes it, hence the atomic loads.
    const uint32_t before = __atomic_load_n(&at_engine_counts[0], __ATOMIC_ACQUIRE);
    ASSERT_EQ(method(engine_, kStartEngine), 0u);
    // Asks for at least three more calls, so one pass is not enough even if both registrations are
    // called in it.
    EXPECT_TRUE(eventually(
        [&] { return __atomic_load_n(&at_engine_counts[0], __ATOMIC_ACQUIRE) > before + 2; }));
    EXPECT_EQ(method(engine_, kUnregisterForCallbacks, callback.object), 0u);
    EXPECT_EQ(qor_srw_xaudio27_engine_callback_count(engine_, callback.object), 1);
    method(engine_, kStopEngine);
    const uint32_t guest_engine = engine_;
    EXPECT_EQ(method(engine_, kRelease), 0u);
    // Cleared so that TearDown does not release the engine again. One registration was still in
    // place at the last release, and the saved address now gives -1 instead of a count.
    engine_ = 0;
    EXPECT_EQ(qor_srw_xaudio27_engine_callback_count(guest_engine, callback.object), -1);
}

}  // namespace
