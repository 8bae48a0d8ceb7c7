// XAudio2 2.7 over the system's engine: SubmitSourceBuffer called by guest code through the
// voice's guest vtable thunk against the same call made natively, and, with 64 source voices
// playing, the time the guest voice callbacks take per processing pass against the pass interval
// the engine's own OnProcessingPassStart sees in the same run. A callback costs well under a
// microsecond, so the engine's run only counts them; their cost is timed afterwards over a batch
// of the same proxies' calls.
#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench_clock.h"
#include "bench_guest_stack.h"
#include "core/com_vtables.h"
#include "win32/audio/xaudio2_27.h"
#include "win32/audio/xaudio2_callbacks.h"
#include "win32/audio/xaudio2_voices.h"
#include "win32/audio/xaudio2_wrap.h"

extern "C" {
// Guest routines entered by their 32-bit address. bench_guest_submit runs through the call gate
// with the cycle count in ECX and the address of g_block in EDX.
void bench_guest_submit();
void bench_audio_cb0();
void bench_audio_cb1();
void bench_audio_cb2();
// Counted on the guest side. main compares it at the end with the number of calls sent from the
// native side, so a lost or doubled callback changes the exit code.
extern uint32_t bench_audio_callback_calls;
}

namespace {

constexpr int kVoices = 64;
// A source voice holds at most 64 queued buffers, so each burst of 63 stays under that limit
// before the flush empties the queue.
constexpr uint32_t kCycles = 20000;  // 63 submits and one flush each

// Keeps only the low 32 bits, so the result is a usable address only for objects below 4 GiB. What
// the guest reads is therefore in globals here, not on the native stack or heap.
uint32_t low(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
template <typename F>
uint32_t code(F* f) {
    return low(reinterpret_cast<void*>(f));
}

// Guest-visible data, in the low-based executable's image.
WAVEFORMATEX g_format{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
// 1024 mono 16-bit samples make 2048 bytes, about 46 ms at 22050 Hz. Static storage leaves them
// zero, which plays as silence.
int16_t g_samples[1024];
QorXAudio27GuestBuffer g_guest_buffer;
// Out cells for the guest create calls: [0] receives the mastering voice, [1] the source voice,
// both as 32-bit guest addresses.
uint32_t g_cells[4];
// One 32-bit code address per callback method, in the order in which TimedCallback overrides them.
uint32_t g_callback_vtable[7];
// A guest COM object reduced to its first word, the address of the vtable.
uint32_t g_callback_object;
// The guest loop gets only this block's address, so the order and width of the fields are a
// contract with that loop.
struct SubmitBlock {
    uint32_t voice, buffer, submit, flush;
} g_block;

// Raised during the callbacks and read by main. Only the total matters and no other data hangs on
// it, so the increments can be relaxed.
std::atomic<uint64_t> g_dispatches{0};

// Counts each forwarded call into the runtime's proxy.
class TimedCallback final : public QorSRWXAudio27VoiceCallback {
public:
    explicit TimedCallback(std::shared_ptr<VoiceCallbackProxy> proxy) : proxy_(std::move(proxy)) {}
    template <typename Fn>
    void timed(Fn fn) {
        fn();
        g_dispatches.fetch_add(1, std::memory_order_relaxed);
    }
    // Gives the batch timing direct access to the proxy, past timed(), so those calls do not raise
    // g_dispatches.
    VoiceCallbackProxy& proxy() { return *proxy_; }
    void STDMETHODCALLTYPE OnVoiceProcessingPassStart(UINT32 n) override {
        timed([&] { proxy_->OnVoiceProcessingPassStart(n); });
    }
    void STDMETHODCALLTYPE OnVoiceProcessingPassEnd() override {
        timed([&] { proxy_->OnVoiceProcessingPassEnd(); });
    }
    void STDMETHODCALLTYPE OnStreamEnd() override {
        timed([&] { proxy_->OnStreamEnd(); });
    }
    void STDMETHODCALLTYPE OnBufferStart(void* c) override {
        timed([&] { proxy_->OnBufferStart(c); });
    }
    void STDMETHODCALLTYPE OnBufferEnd(void* c) override {
        timed([&] { proxy_->OnBufferEnd(c); });
    }
    void STDMETHODCALLTYPE OnLoopEnd(void* c) override {
        timed([&] { proxy_->OnLoopEnd(c); });
    }
    void STDMETHODCALLTYPE OnVoiceError(void* c, HRESULT e) override {
        timed([&] { proxy_->OnVoiceError(c, e); });
    }

private:
    std::shared_ptr<VoiceCallbackProxy> proxy_;
};

// The engine's own pass clock.
class PassClock final : public QorSRWXAudio27EngineCallback {
public:
    // Allocated up front so that the callback never allocates while the engine waits for it.
    // Passes beyond the 100,000th are not recorded.
    std::vector<double> starts = std::vector<double>(100000);
    std::atomic<size_t> count{0};
    void STDMETHODCALLTYPE OnProcessingPassStart() override {
        const size_t i = count.load(std::memory_order_relaxed);
        if (i < starts.size()) {
            starts[i] = qor_bench_now_ns();
            // The timestamp is written first and the count published after it with release order,
            // so a reader that loads the count finds every entry below it filled in.
            count.store(i + 1, std::memory_order_release);
        }
    }
    void STDMETHODCALLTYPE OnProcessingPassEnd() override {}
    void STDMETHODCALLTYPE OnCriticalError(HRESULT) override {}
};

}  // namespace

int main() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    QorXAudio27Engine* native = nullptr;
    if (FAILED(CoCreateInstance(kQorClsidXAudio27, nullptr, CLSCTX_INPROC_SERVER, kQorIidXAudio27,
                                reinterpret_cast<void**>(&native)))) {
        return 1;
    }
    native->AddRef();  // one for the guest object, one kept here
    const uint32_t engine = qor_srw_com_IXAudio2_27_wrap(native);
    if (engine == 0 || FAILED(native->Initialize(0, 0xFFFFFFFF))) return 2;
    // Has to come before the source voices, because XAudio2 refuses to create those while no
    // mastering voice exists.
    if (qor_srw_com_IXAudio2_CreateMasteringVoice(engine, low(&g_cells[0]), 2, 44100, 0, 0, 0) != 0)
        return 3;
    // Guest arguments are 32-bit words, so the float travels as its bit pattern.
    const uint32_t one = 0x3F800000;  // 1.0f
    if (qor_srw_com_IXAudio2_CreateSourceVoice(engine, low(&g_cells[1]), low(&g_format), 0, one, 0,
                                               0, 0) != 0) {
        return 4;
    }
    const uint32_t voice = g_cells[1];

    // SubmitSourceBuffer: guest loop through the thunks against native calls, same pattern.
    g_guest_buffer = {0, sizeof g_samples, low(g_samples), 0, 0, 0, 0, 0, 0x1234};
    // The voice's first word is its vtable address. In the 2.7 layout the base voice interface
    // takes slots 0 to 18, Start and Stop 19 and 20, so SubmitSourceBuffer is slot 21 and
    // FlushSourceBuffers slot 22.
    const uint32_t* vtable = reinterpret_cast<uint32_t*>(
        static_cast<uintptr_t>(*reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(voice))));
    g_block = {voice, low(&g_guest_buffer), vtable[21], vtable[22]};
    QorBenchGuestStack stack;
    // Ten cycles run untimed, so costs that arise only on first use fall outside the measured
    // rounds.
    stack.run(bench_guest_submit, 10, low(&g_block));
    // Only submits are counted: 20,000 x 63 = 1,260,000. The flushes are timed too, but both sides
    // make the same number.
    const uint64_t ops = static_cast<uint64_t>(kCycles) * 63;
    // The native voice behind the same guest voice, so both sides submit to one queue.
    QorXAudio27SourceVoice* source = qor_srw_xaudio27_source_voice_native(voice);
    // The native form of g_guest_buffer with the same size, data and context, but 64-bit pointer
    // fields.
    QorXAudio27Buffer wide{};
    wide.AudioBytes = sizeof g_samples;
    wide.pAudioData = reinterpret_cast<uint64_t>(g_samples);
    wide.pContext = 0x1234;
    const QorBenchSides submit = qor_bench_alternate(
        ops, [&] { stack.run(bench_guest_submit, kCycles, low(&g_block)); },
        [&] {
            for (uint32_t c = 0; c < kCycles; ++c) {
                for (int i = 0; i < 63; ++i) source->SubmitSourceBuffer(&wide, nullptr);
                source->FlushSourceBuffers();
            }
        },
        5);

    // 64 playing voices whose callbacks are guest code, timed at the proxy.
    for (int i = 0; i < 7; ++i) {
        // The handler follows the number of arguments of the slot: OnVoiceError (6) takes two,
        // OnVoiceProcessingPassEnd (1) and OnStreamEnd (2) none, the other four one. A 32-bit
        // stdcall callee pops its own arguments, so a mismatch would unbalance the guest stack.
        g_callback_vtable[i] = i == 6               ? code(bench_audio_cb2)
                               : (i == 1 || i == 2) ? code(bench_audio_cb0)
                                                    : code(bench_audio_cb1);
    }
    g_callback_object = low(g_callback_vtable);
    // The engine holds raw pointers to these objects. unique_ptr keeps their addresses fixed while
    // the vector grows, and they must outlive the voices.
    std::vector<std::unique_ptr<TimedCallback>> callbacks;
    std::vector<QorXAudio27SourceVoice*> playing;
    QorXAudio27Buffer looping{};
    looping.AudioBytes = sizeof g_samples;
    looping.pAudioData = reinterpret_cast<uint64_t>(g_samples);
    looping.LoopCount = 255;  // until stopped
    for (int i = 0; i < kVoices; ++i) {
        callbacks.push_back(std::make_unique<TimedCallback>(
            qor_srw_xaudio27_make_voice_proxy(low(&g_callback_object))));
        QorXAudio27SourceVoice* v = nullptr;
        if (FAILED(native->CreateSourceVoice(&v, &g_format, 0, 2.0f, callbacks.back().get(),
                                             nullptr, nullptr)))
            return 5;
        v->SubmitSourceBuffer(&looping, nullptr);
        v->Start(0, 0);
        playing.push_back(v);
    }
    PassClock clock;
    native->RegisterForCallbacks(&clock);
    native->StartEngine();
    Sleep(2000);
    native->StopEngine();
    native->UnregisterForCallbacks(&clock);
    // Once the voices are destroyed no engine callback can reach the proxies, so g_dispatches is
    // final when it is read below.
    for (QorXAudio27SourceVoice* v : playing) v->DestroyVoice();
    const size_t passes = clock.count.load();
    if (passes < 3) return 6;
    // n starts enclose n - 1 intervals: 201 starts spread over 2000 ms give 10 ms.
    const double interval =
        (clock.starts[passes - 1] - clock.starts[0]) / static_cast<double>(passes - 1);
    const uint64_t dispatched = g_dispatches.load();
    const double per_pass_calls = static_cast<double>(dispatched) / static_cast<double>(passes);
    // The pass callbacks of all 64 proxies, 200 passes a batch, five batches: the median.
    constexpr int kBatchPasses = 200;
    std::vector<double> per_call;
    for (int batch = 0; batch < 5; ++batch) {
        const double start = qor_bench_now_ns();
        for (int pass = 0; pass < kBatchPasses; ++pass) {
            for (auto& c : callbacks) {
                c->proxy().OnVoiceProcessingPassStart(512);
                c->proxy().OnVoiceProcessingPassEnd();
            }
        }
        // One batch is 200 passes x 2 calls x 64 proxies = 25,600 calls.
        per_call.push_back((qor_bench_now_ns() - start) / (kBatchPasses * 2.0 * kVoices));
    }
    const double each = qor_bench_median(per_call);
    // For example, 128 calls per pass at 100 ns each cost 12.8 us, which is 0.128 % of a 10 ms
    // interval.
    const double per_pass = each * per_pass_calls;

    qor_bench_row_at_most("SubmitSourceBuffer through the thunk", submit.ours, submit.peer, "ns",
                          1.5);
    qor_bench_row("64-voice guest callbacks per pass vs the pass interval", per_pass / 1000.0,
                  interval / 1000.0, "us", "under 2 % of the interval",
                  qor_bench_met(per_pass < 0.02 * interval));
    std::printf("(%zu passes, %.1f guest callbacks per pass, %.1f ns each over batches)\n", passes,
                per_pass_calls, each);
    // Gives up the guest object's reference; the next line drops the one kept by main.
    qor_srw_com_IXAudio2_Release(engine);
    native->Release();
    // Guest calls must equal the engine's dispatches plus the batch calls, 5 x 200 x 2 x 64 =
    // 128,000. The 5 repeats the batch loop's bound and has to change with it. The timing targets
    // do not affect the exit code.
    return bench_audio_callback_calls ==
                   g_dispatches.load() + uint64_t{5} * kBatchPasses * 2 * kVoices
               ? 0
               : 7;
}
