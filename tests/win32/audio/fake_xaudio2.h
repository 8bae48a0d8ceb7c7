/*
 * Hands out voices and an engine implemented in plain C++, which answer most calls with success
 * and do nothing else, so that a test can inspect what the caller passed and in which order. The
 * engine's creation calls make voices that share its log; creation, registration, voice
 * destruction and the engine's last release each add a line there, giving one ordered history
 * across all objects. The log is held by plain pointer and must outlive the engine and every
 * voice. Voices are heap objects that delete themselves in DestroyVoice, while the engine is never
 * deleted by its own reference count.
 */
#pragma once
// Native XAudio2 2.7 stand-ins that record what reaches them: the seams Wine's engine cannot show
// (teardown order, translated structures, failures that still hand out a voice).

#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "win32/audio/xaudio2_27.h"

// An append-only list of lines behind a mutex, so calls arriving on different threads still end up
// in one order.
class FakeLog {
public:
    // Lines also go to standard output at once (a child whose end must show what came before).
    bool echo = false;

    void add(const std::string& line) {
        std::lock_guard<std::mutex> hold(mutex_);
        lines_.push_back(line);
        // Echoing happens under the same lock, so the output shows lines in the order they were
        // stored. WriteFile bypasses the C runtime's buffers, which would be lost if the process
        // ended abruptly.
        if (echo) {
            const std::string text = line + "\n";
            DWORD written = 0;
            WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
                      &written, nullptr);
        }
    }
    // Returns a copy, so the caller can walk it while other threads keep adding.
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> hold(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard<std::mutex> hold(mutex_);
        lines_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// One class for both kinds: a mastering voice's vtable is the first 19 slots of a source voice's.
class FakeVoice final : public QorXAudio27SourceVoice {
public:
    FakeVoice(FakeLog* log, std::string name) : log_(log), name_(std::move(name)) {}

    QorXAudio27SourceVoice* as_source() { return this; }
    QorXAudio27MasteringVoice* as_mastering() {
        // The cast relies on the shared vtable prefix: slots 0 to 18 end with DestroyVoice, so a
        // caller holding the mastering type never reaches Start or what follows.
        return reinterpret_cast<QorXAudio27MasteringVoice*>(as_voice());
    }
    QorXAudio27Voice* as_voice() { return this; }

    // A copy of the structure alone; whatever its fields point at still belongs to the submitter.
    QorXAudio27Buffer last_buffer{};
    // Set by the test and handed out unchanged by GetState.
    QorXAudio27VoiceState state{};
    std::vector<QorXAudio27SendDescriptor> last_sends;
    // Tells a null send list from an empty one, since both leave last_sends empty. A structure
    // with a zero pSends gives false here.
    bool sends_null = true;

    // The void getters leave the caller's memory as it was, except GetState, so a test cannot read
    // a meaningful result from them.
    void STDMETHODCALLTYPE GetVoiceDetails(QorXAudio27Opaque*) override {}
    HRESULT STDMETHODCALLTYPE SetOutputVoices(const QorXAudio27VoiceSends* sends) override {
        sends_null = sends == nullptr;
        last_sends.clear();
        if (sends != nullptr && sends->pSends != 0) {
            const auto* d = reinterpret_cast<const QorXAudio27SendDescriptor*>(sends->pSends);
            // The descriptors are copied because the caller's array need only live for the
            // duration of this call.
            last_sends.assign(d, d + sends->SendCount);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetEffectChain(const QorXAudio27Opaque*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableEffect(UINT32, UINT32) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DisableEffect(UINT32, UINT32) override { return S_OK; }
    void STDMETHODCALLTYPE GetEffectState(UINT32, BOOL*) override {}
    HRESULT STDMETHODCALLTYPE SetEffectParameters(UINT32, const void*, UINT32, UINT32) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetEffectParameters(UINT32, void*, UINT32) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetFilterParameters(const QorXAudio27Opaque*, UINT32) override {
        return S_OK;
    }
    void STDMETHODCALLTYPE GetFilterParameters(QorXAudio27Opaque*) override {}
    HRESULT STDMETHODCALLTYPE SetOutputFilterParameters(QorXAudio27Voice*, const QorXAudio27Opaque*,
                                                        UINT32) override {
        return S_OK;
    }
    void STDMETHODCALLTYPE GetOutputFilterParameters(QorXAudio27Voice*,
                                                     QorXAudio27Opaque*) override {}
    HRESULT STDMETHODCALLTYPE SetVolume(float, UINT32) override { return S_OK; }
    void STDMETHODCALLTYPE GetVolume(float*) override {}
    HRESULT STDMETHODCALLTYPE SetChannelVolumes(UINT32, const float*, UINT32) override {
        return S_OK;
    }
    void STDMETHODCALLTYPE GetChannelVolumes(UINT32, float*) override {}
    HRESULT STDMETHODCALLTYPE SetOutputMatrix(QorXAudio27Voice*, UINT32, UINT32, const float*,
                                              UINT32) override {
        return S_OK;
    }
    void STDMETHODCALLTYPE GetOutputMatrix(QorXAudio27Voice*, UINT32, UINT32, float*) override {}
    void STDMETHODCALLTYPE DestroyVoice() override {
        // Logged before the delete, as both the log pointer and the name are members. The second
        // creation, if a source voice, leaves "destroy source 2".
        log_->add("destroy " + name_);
        delete this;
    }
    HRESULT STDMETHODCALLTYPE Start(UINT32, UINT32) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Stop(UINT32, UINT32) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SubmitSourceBuffer(const QorXAudio27Buffer* buffer,
                                                 const void*) override {
        // The buffer must not be null; it is read without a check.
        last_buffer = *buffer;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FlushSourceBuffers() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Discontinuity() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ExitLoop(UINT32) override { return S_OK; }
    void STDMETHODCALLTYPE GetState(QorXAudio27VoiceState* out) override { *out = state; }
    HRESULT STDMETHODCALLTYPE SetFrequencyRatio(float, UINT32) override { return S_OK; }
    void STDMETHODCALLTYPE GetFrequencyRatio(float*) override {}
    HRESULT STDMETHODCALLTYPE SetSourceSampleRate(UINT32) override { return S_OK; }

private:
    FakeLog* log_;
    std::string name_;
};

// How the fake engine answers the next voice creation.
enum class CreateAnswer { ok, fail_without_voice, fail_with_voice, ok_with_null, untouched };

class FakeEngine final : public QorXAudio27Engine {
public:
    explicit FakeEngine(FakeLog* log) : log_(log) {}

    // Stays in force for every later creation until the test changes it.
    CreateAnswer answer = CreateAnswer::ok;
    HRESULT register_answer = S_OK;
    // Null after an answer that makes no voice. Otherwise valid only until that voice's
    // DestroyVoice, which does not clear it.
    FakeVoice* last_voice = nullptr;
    // Counts attempts of both kinds, including failed ones: a mastering voice followed by a source
    // voice are named "mastering 1" and "source 2".
    int created = 0;
    // The callback of the last registration, as the engine's thread would fetch it.
    QorSRWXAudio27EngineCallback* registered = nullptr;

    // Claims IClassFactory, an interface the guest's 2.7 engine must not be asked for.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (!IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
        // The reference handed out is counted, so the caller owes a Release for it.
        AddRef();
        *out = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The decremented value is kept so that the test for zero and the result come from the
        // same atomic step, whatever other threads do.
        const ULONG left = --refs_;
        if (left == 0) log_->add("release engine");
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceCount(UINT32* count) override {
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceDetails(UINT32, QorXAudio27Opaque*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Initialize(UINT32, UINT32) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE
    RegisterForCallbacks(QorSRWXAudio27EngineCallback* callback) override {
        log_->add("register");
        // Stored even when register_answer is a failure, and left in place by
        // UnregisterForCallbacks.
        registered = callback;
        return register_answer;
    }
    void STDMETHODCALLTYPE UnregisterForCallbacks(QorSRWXAudio27EngineCallback*) override {
        log_->add("unregister");
    }
    HRESULT STDMETHODCALLTYPE CreateSourceVoice(QorXAudio27SourceVoice** voice, const WAVEFORMATEX*,
                                                UINT32, float, QorSRWXAudio27VoiceCallback*,
                                                const QorXAudio27VoiceSends* sends,
                                                const QorXAudio27Opaque*) override {
        log_->add("create source");
        FakeVoice* made = answer_voice("source " + std::to_string(++created));
        // Passes the creation-time sends through the voice's own recorder, so they are read from
        // last_sends just like later changes.
        if (made != nullptr) made->SetOutputVoices(sends);
        return finish(made,
                      [&](FakeVoice* v) { *voice = v != nullptr ? v->as_source() : nullptr; });
    }
    HRESULT STDMETHODCALLTYPE CreateSubmixVoice(void**, UINT32, UINT32, UINT32, UINT32,
                                                const QorXAudio27VoiceSends*,
                                                const QorXAudio27Opaque*) override {
        // Refused without a log line, and without touching the result cell or the count.
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateMasteringVoice(QorXAudio27MasteringVoice** voice, UINT32,
                                                   UINT32, UINT32, UINT32,
                                                   const QorXAudio27Opaque*) override {
        log_->add("create mastering");
        FakeVoice* made = answer_voice("mastering " + std::to_string(++created));
        return finish(made,
                      [&](FakeVoice* v) { *voice = v != nullptr ? v->as_mastering() : nullptr; });
    }
    HRESULT STDMETHODCALLTYPE StartEngine() override { return S_OK; }
    void STDMETHODCALLTYPE StopEngine() override {}
    HRESULT STDMETHODCALLTYPE CommitChanges(UINT32) override { return S_OK; }
    void STDMETHODCALLTYPE GetPerformanceData(QorXAudio27Opaque*) override {}
    void STDMETHODCALLTYPE SetDebugConfiguration(const QorXAudio27Opaque*, void*) override {}

private:
    // Makes a voice only for the two answers that hand one out; finish then decides the result
    // code and what is stored.
    FakeVoice* answer_voice(const std::string& name) {
        if (answer == CreateAnswer::ok || answer == CreateAnswer::fail_with_voice) {
            last_voice = new FakeVoice(log_, name);
            return last_voice;
        }
        last_voice = nullptr;
        return nullptr;
    }
    // The caller supplies the store step because the two creation calls write cells of different
    // pointer types.
    template <typename Store>
    HRESULT finish(FakeVoice* made, Store store) {
        switch (answer) {
        case CreateAnswer::ok:
            store(made);
            return S_OK;
        // A failure code with a live voice in the cell; the voice exists until somebody calls
        // DestroyVoice on it.
        case CreateAnswer::fail_with_voice:
            store(made);
            return E_FAIL;
        case CreateAnswer::fail_without_voice:
            store(nullptr);
            return E_FAIL;
        case CreateAnswer::ok_with_null:
            store(nullptr);
            return S_OK;
        case CreateAnswer::untouched:
            // The store step is skipped, so the cell keeps whatever the caller put there, unlike
            // fail_without_voice, which writes null.
            return E_OUTOFMEMORY;
        }
        // Reached only if answer holds a value outside the enumeration.
        return E_UNEXPECTED;
    }

    FakeLog* log_;
    // Starts at one, the creator's own reference, so a single unmatched Release logs "release
    // engine".
    std::atomic<ULONG> refs_{1};
};
