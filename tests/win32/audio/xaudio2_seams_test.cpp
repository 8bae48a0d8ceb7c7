// What Wine's engine cannot show, through seams: fake native engines and voices that log what
// reaches them (teardown order, translated structures, failed creations), and the callback
// proxies called directly from test threads (nesting, stack reuse).
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <thread>

#include "audio_test_support.h"
#include "core/low_memory.h"
#include "fake_xaudio2.h"
#include "win32/audio/xaudio2_callbacks.h"
#include "win32/audio/xaudio2_voices.h"
#include "win32/audio/xaudio2_wrap.h"

namespace {

// Puts the wrapped engine between guest-style calls and a fake native engine, then checks both
// ends. Tests call methods by slot number on 32-bit guest addresses; what gets through shows up in
// the fake's log, its last voice and its registered callback, while counters of the bridge show
// what it still holds. The fake's answers can be set beforehand to make native calls fail. Later
// tests leave the fixture out and call callback proxies straight from their own threads, to watch
// the stacks and slots that nested callbacks take.
class XAudio2Seams : public ::testing::Test {
protected:
    void SetUp() override {
        fake_ = new FakeEngine(&log_);
        engine_ = qor_srw_com_IXAudio2_27_wrap(fake_);
        ASSERT_NE(engine_, 0u);
    }
    void TearDown() override {
        // A test that drops the last reference itself must set engine_ to 0, or this would release
        // a dead object. The fake goes last because the final release still calls into it and logs
        // there.
        if (engine_ != 0) method(engine_, kRelease);
        delete fake_;
    }
    // Creates a voice through the guest interface and returns what the output cell holds
    // afterwards, not the HRESULT, which goes to result when asked for. For a successful creation
    // the returned value is the guest address of the voice.
    uint32_t create(uint32_t slot, uint32_t callback = 0, uint32_t sends = 0,
                    uint32_t* result = nullptr, uint32_t preset = 0xDDDD) {
        // The preset lets a caller tell a cell that was never written (still 0xDDDD) from one set
        // to 0.
        uint32_t* cell = arena_.take<uint32_t>(4);
        *cell = preset;
        // The two slots take different arguments: a mastering voice gets 2 channels at 44100, a
        // source voice a format, a frequency ratio and the callback and send list. The ratio 2.0f
        // travels as its bit pattern because guest arguments are 32-bit words.
        const uint32_t hr = slot == kCreateMasteringVoice
                                ? method(engine_, slot, g32(cell), 2, 44100, 0, 0, 0)
                                : method(engine_, slot, g32(cell), g32(format_.format), 0,
                                         float_bits(2.0f), callback, sends, 0);
        if (result != nullptr) *result = hr;
        return *cell;
    }

    FakeLog log_;
    FakeEngine* fake_ = nullptr;
    GuestArena arena_;
    GuestFormat format_{arena_};
    uint32_t engine_ = 0;
};

// The last release must undo everything in a fixed order: no engine callback may remain registered
// while voices go, and sources go before the mastering voice they can feed.
TEST_F(XAudio2Seams, LastReleaseUnregistersThenDestroysSourcesThenMasteringThenReleases) {
    GuestCallback voice_callback(arena_, recording_entries());
    GuestCallback engine_callback(arena_, engine_entries());
    // The mastering voice first, so that map order alone would not put the sources first.
    ASSERT_NE(create(kCreateMasteringVoice), 0u);
    ASSERT_NE(create(kCreateSourceVoice, voice_callback.object), 0u);
    ASSERT_NE(create(kCreateSourceVoice), 0u);
    const uint32_t voices = qor_srw_xaudio27_voice_count();
    // Three registrations less one unregistration leave two, which is why the final release has to
    // log "unregister" twice.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(method(engine_, kRegisterForCallbacks, engine_callback.object), 0u);
    method(engine_, kUnregisterForCallbacks, engine_callback.object);
    // Takes the count from 1 to 2 and back, so that a release which is not the last can be seen to
    // leave the voices alone.
    EXPECT_EQ(method(engine_, kAddRef), 2u);
    EXPECT_EQ(method(engine_, kRelease), 1u);
    EXPECT_EQ(qor_srw_xaudio27_voice_count(), voices)
        << "not the last reference: nothing torn down";
    // Drops the lines of the creations and of the explicit unregistration, leaving just the
    // teardown to compare.
    log_.clear();
    EXPECT_EQ(method(engine_, kRelease), 0u);
    engine_ = 0;
    // The numbers follow creation order: the mastering voice is 1 and the sources are 2 and 3, yet
    // 1 has to be destroyed last.
    const std::vector<std::string> want = {"unregister",          "unregister",
                                           "destroy source 2",    "destroy source 3",
                                           "destroy mastering 1", "release engine"};
    EXPECT_EQ(log_.lines(), want);
    // The count was taken after the three creations, so a full teardown brings it down by exactly
    // three.
    EXPECT_EQ(qor_srw_xaudio27_voice_count(), voices - 3);
}

// The bridge's entry for a callback must change just when the native engine accepts the
// registration, which the fake is told to refuse or accept at each step.
TEST_F(XAudio2Seams, EngineCallbackEntriesFollowTheNativeRegistrations) {
    GuestCallback callback(arena_, engine_entries());
    // Gives the number of live registrations of this callback on this engine, or -1 when there is
    // no entry for it.
    auto count = [&] { return qor_srw_xaudio27_engine_callback_count(engine_, callback.object); };
    // An unregistration of a callback never registered still reaches the engine, and keeps nothing.
    method(engine_, kUnregisterForCallbacks, callback.object);
    EXPECT_EQ(count(), -1);
    fake_->register_answer = E_FAIL;
    EXPECT_EQ(method(engine_, kRegisterForCallbacks, callback.object),
              static_cast<uint32_t>(E_FAIL));
    EXPECT_EQ(count(), -1) << "a refused first registration leaves no entry";
    fake_->register_answer = S_OK;
    EXPECT_EQ(method(engine_, kRegisterForCallbacks, callback.object), 0u);
    // With one registration in place, a refusal now must neither raise the count to 2 nor drop the
    // entry.
    fake_->register_answer = E_FAIL;
    EXPECT_EQ(method(engine_, kRegisterForCallbacks, callback.object),
              static_cast<uint32_t>(E_FAIL));
    EXPECT_EQ(count(), 1) << "a refused second registration keeps the first";
    method(engine_, kUnregisterForCallbacks, callback.object);
    EXPECT_EQ(count(), -1);
    // Refused calls are in the log as well: one early unregistration, three registrations of which
    // one succeeded, and the closing unregistration.
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{"unregister", "register", "register",
                                                      "register", "unregister"}));
}

// The engine's thread may fetch a callback just before UnregisterForCallbacks and call it after
// that has returned: the proxy stays until the engine's last Release.
TEST_F(XAudio2Seams, AnUnregisteredEngineCallbackStaysCallableUntilTheLastRelease) {
    GuestCallback callback(arena_, engine_entries());
    // Counts proxies beyond this test's own, so later checks compare with this starting value.
    const int32_t live = qor_srw_xaudio27_engine_proxies_live();
    ASSERT_EQ(method(engine_, kRegisterForCallbacks, callback.object), 0u);
    // Stands for the pointer an engine thread would have fetched. It is kept across the
    // unregistration and called afterwards.
    QorSRWXAudio27EngineCallback* fetched = fake_->registered;
    ASSERT_NE(fetched, nullptr);
    method(engine_, kUnregisterForCallbacks, callback.object);
    EXPECT_EQ(qor_srw_xaudio27_engine_callback_count(engine_, callback.object), -1)
        << "no registration";
    EXPECT_EQ(qor_srw_xaudio27_engine_proxies_live(), live + 1) << "but the proxy stays";
    // The counters are not reset here, so the calls below are measured as a rise of one over these
    // readings.
    const uint32_t starts = __atomic_load_n(&at_engine_counts[0], __ATOMIC_ACQUIRE);
    const uint32_t errors = __atomic_load_n(&at_engine_counts[2], __ATOMIC_ACQUIRE);
    // Called from another thread, as the engine would do; join() makes sure both calls are over
    // before the counters are read again.
    std::thread([&] {
        fetched->OnProcessingPassStart();
        fetched->OnCriticalError(E_FAIL);
    }).join();
    EXPECT_EQ(__atomic_load_n(&at_engine_counts[0], __ATOMIC_ACQUIRE), starts + 1);
    EXPECT_EQ(__atomic_load_n(&at_engine_counts[2], __ATOMIC_ACQUIRE), errors + 1);
    // Registered again, the same proxy serves; a refused registration keeps it too.
    ASSERT_EQ(method(engine_, kRegisterForCallbacks, callback.object), 0u);
    // The same pointer shows that the kept proxy was reused; a second one would also raise the
    // live count checked further down.
    EXPECT_EQ(fake_->registered, fetched);
    EXPECT_EQ(qor_srw_xaudio27_engine_callback_count(engine_, callback.object), 1);
    method(engine_, kUnregisterForCallbacks, callback.object);
    fake_->register_answer = E_FAIL;
    EXPECT_EQ(method(engine_, kRegisterForCallbacks, callback.object),
              static_cast<uint32_t>(E_FAIL));
    EXPECT_EQ(qor_srw_xaudio27_engine_callback_count(engine_, callback.object), -1);
    EXPECT_EQ(qor_srw_xaudio27_engine_proxies_live(), live + 1);
    // An extra reference is taken and dropped to show that the proxy's life ends with the last
    // release and not with just any release.
    EXPECT_EQ(method(engine_, kAddRef), 2u);
    EXPECT_EQ(method(engine_, kRelease), 1u);
    EXPECT_EQ(qor_srw_xaudio27_engine_proxies_live(), live + 1) << "not the last Release";
    EXPECT_EQ(method(engine_, kRelease), 0u);
    engine_ = 0;
    EXPECT_EQ(qor_srw_xaudio27_engine_proxies_live(), live) << "gone once the engine has stopped";
}

// Guest send lists hold 32-bit voice addresses, while the native engine needs its own pointers.
// The test reads what the fake received and compares it with the native mastering voice.
TEST_F(XAudio2Seams, SendListsAreTranslatedToNativeVoices) {
    const uint32_t master = create(kCreateMasteringVoice);
    FakeVoice* master_native = fake_->last_voice;
    const uint64_t native_master = reinterpret_cast<uint64_t>(master_native->as_voice());
    auto* descriptors = arena_.take<QorXAudio27GuestSendDescriptor>(8 * 64);
    // Flags hold the index, so a lost or reordered entry shows up. Entry 1 has a null output
    // voice, which must arrive as null and not be refused.
    for (uint32_t i = 0; i < 64; ++i) descriptors[i] = {i, i == 1 ? 0u : master};
    auto* sends = arena_.take<QorXAudio27GuestVoiceSends>(8);
    struct Case {
        uint32_t count;
        bool with_descriptors;
        bool null_list;
    };
    // From the top: a full list of 64, a short list that includes the null voice, an empty list, a
    // count of 3 with a null descriptor pointer, and no list at all. The last two differ: the
    // fourth arrives as a list with no sends, the fifth as a null list.
    const Case cases[] = {
        {64, true, false}, {2, true, false}, {0, true, false}, {3, false, false}, {0, false, true}};
    for (const Case& c : cases) {
        *sends = {c.count, c.with_descriptors ? g32(descriptors) : 0u};
        // Starts at a value other than 0, so that a result never written cannot pass for success.
        uint32_t hr = 1;
        const uint32_t voice = create(kCreateSourceVoice, 0, c.null_list ? 0 : g32(sends), &hr);
        ASSERT_EQ(hr, 0u) << c.count;
        FakeVoice* native = fake_->last_voice;
        EXPECT_EQ(native->sends_null, c.null_list) << c.count;
        const size_t expected = c.with_descriptors ? c.count : 0;
        ASSERT_EQ(native->last_sends.size(), expected) << c.count;
        for (size_t i = 0; i < expected; ++i) {
            EXPECT_EQ(native->last_sends[i].Flags, i) << i;
            EXPECT_EQ(native->last_sends[i].pOutputVoice, i == 1 ? 0u : native_master) << i;
        }
        // The same through SetOutputVoices on the made voice.
        if (!c.null_list) {
            EXPECT_EQ(method(voice, kSetOutputVoices, g32(sends)), 0u);
            EXPECT_EQ(native->last_sends.size(), expected);
        }
        // Each round ends its own voice, so that no source voice from one case is left over for
        // the next.
        method(voice, kDestroyVoice);
    }
}

// A creation can fail in several ways, and in each the guest must end up without a voice and the
// bridge without an entry for one.
TEST_F(XAudio2Seams, FailedCreationsLeaveNoVoiceBehind) {
    GuestCallback callback(arena_, recording_entries());
    struct Case {
        CreateAnswer answer;
        uint32_t result;
        uint32_t cell;   // 0xDDDD: untouched
        bool destroyed;  // the voice a failure still gave was destroyed
    };
    // With fail_with_voice the engine reports failure but still hands out a voice: the guest sees
    // E_FAIL and a 0 cell, and the voice is destroyed. With untouched the cell keeps 0xDDDD, while
    // ok_with_null passes on success together with a 0 cell.
    const Case cases[] = {
        {CreateAnswer::fail_without_voice, static_cast<uint32_t>(E_FAIL), 0, false},
        {CreateAnswer::fail_with_voice, static_cast<uint32_t>(E_FAIL), 0, true},
        {CreateAnswer::ok_with_null, 0, 0, false},
        {CreateAnswer::untouched, static_cast<uint32_t>(E_OUTOFMEMORY), 0xDDDD, false},
    };
    const uint32_t voices = qor_srw_xaudio27_voice_count();
    for (uint32_t slot : {kCreateSourceVoice, kCreateMasteringVoice}) {
        for (const Case& c : cases) {
            fake_->answer = c.answer;
            log_.clear();
            uint32_t hr = 1;
            EXPECT_EQ(create(slot, callback.object, 0, &hr), c.cell) << static_cast<int>(c.answer);
            EXPECT_EQ(hr, c.result) << static_cast<int>(c.answer);
            const std::vector<std::string> lines = log_.lines();
            ASSERT_FALSE(lines.empty());
            // The log starts with the creation itself, so a clean-up shows as exactly two lines,
            // the second starting with "destroy ". A single line means nothing was destroyed.
            EXPECT_EQ(lines.size() == 2 && lines[1].rfind("destroy ", 0) == 0, c.destroyed)
                << static_cast<int>(c.answer);
            EXPECT_EQ(qor_srw_xaudio27_voice_count(), voices);
        }
    }
}

// The guest structures have 32-bit pointers and the native ones 64-bit, so each field is given its
// own value to show up a swap or a wrong offset.
TEST_F(XAudio2Seams, BuffersAreWidenedAndStatesNarrowed) {
    const uint32_t voice = create(kCreateSourceVoice);
    FakeVoice* native = fake_->last_voice;
    auto* buffer = arena_.take<QorXAudio27GuestBuffer>(sizeof(QorXAudio27GuestBuffer));
    *buffer = {0x40, 4096, 0x12345678, 11, 22, 33, 44, 255, 0xFEDCBA98};
    EXPECT_EQ(method(voice, kSubmitSourceBuffer, g32(buffer), 0), 0u);
    const QorXAudio27Buffer& wide = native->last_buffer;
    EXPECT_EQ(wide.Flags, 0x40u);
    EXPECT_EQ(wide.AudioBytes, 4096u);
    EXPECT_EQ(wide.pAudioData, 0x12345678u);
    EXPECT_EQ(wide.PlayBegin, 11u);
    EXPECT_EQ(wide.PlayLength, 22u);
    EXPECT_EQ(wide.LoopBegin, 33u);
    EXPECT_EQ(wide.LoopLength, 44u);
    EXPECT_EQ(wide.LoopCount, 255u);
    // The context has its top bit set, so this fails if it is sign-extended to 0xFFFFFFFFFEDCBA98
    // instead of zero-extended.
    EXPECT_EQ(wide.pContext, 0xFEDCBA98u);

    // The context is the largest value that still fits the guest's 32-bit field. SamplesPlayed is
    // above 32 bits and must come through whole, since that field stays 64-bit.
    native->state = {0xFFFFFFFFull, 3, 0x100000005ull};
    auto* state = arena_.take<QorXAudio27GuestVoiceState>(sizeof(QorXAudio27GuestVoiceState));
    // Filled with a pattern so that a field the bridge fails to write cannot look right by chance.
    std::memset(state, 0xEE, sizeof *state);
    EXPECT_EQ(method(voice, kGetState, g32(state)), 0u);
    EXPECT_EQ(state->pCurrentBufferContext, 0xFFFFFFFFu);
    EXPECT_EQ(state->BuffersQueued, 3u);
    EXPECT_EQ(state->SamplesPlayed, 0x100000005ull);
    method(voice, kDestroyVoice);
}

// Two threads dropping the last two references at once: exactly one of them tears down.
TEST_F(XAudio2Seams, ConcurrentLastReleasesTearDownOnce) {
    // The fixture's engine is not needed here; it is released at once and its address cleared so
    // that TearDown skips it.
    method(engine_, kRelease);
    engine_ = 0;
    for (int round = 0; round < 100; ++round) {
        FakeLog log;
        auto* fake = new FakeEngine(&log);
        const uint32_t engine = qor_srw_com_IXAudio2_27_wrap(fake);
        ASSERT_NE(engine, 0u);
        uint32_t* cell = arena_.take<uint32_t>(4);
        ASSERT_EQ(method(engine, kCreateMasteringVoice, g32(cell), 2, 44100, 0, 0, 0), 0u);
        // Brings the count to two, one reference for each thread to drop.
        method(engine, kAddRef);
        std::atomic<int> ready{0};
        auto releaser = [&] {
            GuestCaller caller;  // a guest stack of this thread's own
            ready.fetch_add(1);
            // Each thread spins until both have arrived, which brings the two releases as close
            // together as possible.
            while (ready.load() < 2) {}
            method_on(caller, engine, kRelease);
        };
        std::thread a(releaser), b(releaser);
        a.join();
        b.join();
        // Whichever thread is last, the log must read the same; a second teardown would repeat
        // lines and a missed one would leave just the creation.
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"create mastering", "destroy mastering 1",
                                                         "release engine"}))
            << "round " << round;
        delete fake;
    }
}

// ---- Callback proxies called directly ---------------------------------------------------------

std::shared_ptr<VoiceCallbackProxy> g_nesting;
// Filled by nest_again at the deepest call, the one moment when all the nested stacks are in use
// at once. The pools belong to a thread, so the snapshot has to be taken there and cannot be taken
// from outside.
QorSRWXAudio27PoolSnapshot g_innermost{};
int32_t g_innermost_fresh = -1;

// Runs inside the guest's buffer-end callback and calls the proxy again with the context lowered
// by one. Starting from 5 it goes through 4, 3, 2 and 1, and at 1 it records the pools instead of
// going deeper, giving five callbacks active together.
uint32_t nest_again(uint32_t context) {
    if (context > 1) {
        g_nesting->OnBufferEnd(reinterpret_cast<void*>(static_cast<uintptr_t>(context - 1)));
    } else {
        g_innermost = qor_srw_xaudio27_pool_snapshot(false);
        g_innermost_fresh = qor_srw_xaudio27_fresh_stacks_live();
    }
    return 0;
}

// Five levels need one more stack than the pool has slots: levels one to four take the slots and
// the fifth gets a fresh stack. On the way out the fresh stack is given up, while the four slots
// are kept for the next run.
TEST(XAudio2CallbackPools, FiveNestedCallbacksUseFourSlotsAndOneFreshStackThenReuseThem) {
    GuestArena arena;
    // Replaces entry 4, the buffer-end one, with a routine that reaches g_nest_hook; the remaining
    // entries stay the recording ones.
    GuestCallback callback(arena, recording_entries(4, code(at_nesting_buffer_end)));
    g_nesting = qor_srw_xaudio27_make_voice_proxy(callback.object);
    g_nest_hook = nest_again;
    // A thread of its own, as XAudio2's are: its pools start empty.
    std::thread([] {
        const QorSRWXAudio27PoolSnapshot empty = qor_srw_xaudio27_pool_snapshot(false);
        EXPECT_EQ(empty.slots_made, 0);
        std::map<uint64_t, QorSRWLowMemory::Block> warmed;
        for (int run = 0; run < 3; ++run) {
            // Reset before each run, so that a run that never reaches the innermost level cannot
            // pass on the previous run's values.
            g_innermost = {};
            g_innermost_fresh = -1;
            g_nesting->OnBufferEnd(reinterpret_cast<void*>(5));
            EXPECT_EQ(g_innermost.depth, 5) << run;
            EXPECT_EQ(g_innermost.slots_busy, 4) << run;
            EXPECT_EQ(g_innermost_fresh, 1) << run;
            const QorSRWXAudio27PoolSnapshot after = qor_srw_xaudio27_pool_snapshot(false);
            EXPECT_EQ(after.depth, 0);
            EXPECT_EQ(after.slots_busy, 0);
            EXPECT_EQ(after.slots_made, 4);
            EXPECT_EQ(qor_srw_xaudio27_fresh_stacks_live(), 0);
            EXPECT_EQ(qor_srw_xaudio27_pool_snapshot(true).slots_made, 0)
                << "engine pool untouched";
            // The first run may allocate. Its block map is the yardstick for the later runs, which
            // must manage with the stacks already made.
            const auto blocks = qor_srw_low_memory().blocks();
            if (run == 0) {
                warmed = blocks;
            } else {
                EXPECT_EQ(blocks.size(), warmed.size())
                    << "no new low memory after warm-up, run " << run;
            }
        }
    }).join();
    // The hook and the proxy are globals, so both are cleared to keep this test's state from later
    // ones.
    g_nest_hook = nullptr;
    g_nesting.reset();
}

TEST(XAudio2CallbackPools, EveryVoiceMethodReachesItsGuestEntryWithItsArguments) {
    GuestArena arena;
    GuestCallback callback(arena, recording_entries());
    auto proxy = qor_srw_xaudio27_make_voice_proxy(callback.object);
    clear_log();
    // Runs on one other thread, so the log can show that the guest code ran on the calling thread
    // and was not handed to a different one.
    std::thread([&] {
        proxy->OnVoiceProcessingPassStart(4096);
        proxy->OnVoiceProcessingPassEnd();
        proxy->OnStreamEnd();
        proxy->OnBufferStart(reinterpret_cast<void*>(0x10));
        proxy->OnBufferEnd(reinterpret_cast<void*>(0xFFFFFFFFull));
        proxy->OnLoopEnd(reinterpret_cast<void*>(0x30));
        proxy->OnVoiceError(reinterpret_cast<void*>(0x40), E_FAIL);
    }).join();
    const std::vector<LoggedCall> calls = logged_calls();
    // Each pair is the entry's number and its argument, in the order of the calls. Entries 1 and 2
    // take no argument and log 0; for the error callback, it is the context that is compared and
    // not the HRESULT.
    const uint32_t want[7][2] = {{0, 4096},       {1, 0},    {2, 0},   {3, 0x10},
                                 {4, 0xFFFFFFFF}, {5, 0x30}, {6, 0x40}};
    ASSERT_EQ(calls.size(), 7u);
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(calls[i].kind, want[i][0]) << i;
        EXPECT_EQ(calls[i].argument, want[i][1]) << i;
        EXPECT_EQ(calls[i].thread, calls[0].thread);
    }
    EXPECT_NE(calls[0].thread, GetCurrentThreadId());
}

}  // namespace
