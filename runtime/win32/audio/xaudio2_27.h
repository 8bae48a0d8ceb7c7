#pragma once
// The XAudio2 2.7 interfaces as the runtime calls them: the system headers describe 2.8 and
// later, whose slots and structures differ. Methods are declared in slot order; every native
// structure is 1-byte packed.

#include <windows.h>
#include <mmreg.h>
#include <unknwn.h>

#include <cstddef>
#include <cstdint>

// The literal is too large for a signed 32-bit value, hence the cast; the result is negative, so
// FAILED is true for it.
constexpr HRESULT kQorXAudio2InvalidCall = static_cast<HRESULT>(0x88960001);

// {5A508685-A254-4FBA-9B82-9A24B00306AF}
constexpr GUID kQorClsidXAudio27 = {
    0x5A508685, 0xA254, 0x4FBA, {0x9B, 0x82, 0x9A, 0x24, 0xB0, 0x03, 0x06, 0xAF}};
// {8BCF1F58-9FE7-4583-8AC6-E2ADC465C8BB}
constexpr GUID kQorIidXAudio27 = {
    0x8BCF1F58, 0x9FE7, 0x4583, {0x8A, 0xC6, 0xE2, 0xAD, 0xC4, 0x65, 0xC8, 0xBB}};

#pragma pack(push, 1)
// Packing matters from LoopCount on: it ends at byte 36 and pContext follows at once, for 44 bytes
// in all. With natural alignment pContext would move to 40 and the size to 48.
struct QorXAudio27Buffer {
    uint32_t Flags;
    uint32_t AudioBytes;
    uint64_t pAudioData;
    uint32_t PlayBegin;
    uint32_t PlayLength;
    uint32_t LoopBegin;
    uint32_t LoopLength;
    uint32_t LoopCount;
    uint64_t pContext;
};
// An element of the list behind pSends. The packed size is also the stride: entry 2 starts at byte
// 24, where natural alignment would put it at 32.
struct QorXAudio27SendDescriptor {
    uint32_t Flags;
    uint64_t pOutputVoice;
};
// pSends is the address of SendCount descriptors and directly follows the count, at byte 4 instead
// of 8.
struct QorXAudio27VoiceSends {
    uint32_t SendCount;
    uint64_t pSends;
};
// The engine fills this in GetState. SamplesPlayed sits at byte 12, which is not a multiple of 8,
// so a pointer to it is not a properly aligned uint64_t pointer.
struct QorXAudio27VoiceState {
    uint64_t pCurrentBufferContext;
    uint32_t BuffersQueued;
    uint64_t SamplesPlayed;
};
#pragma pack(pop)
static_assert(sizeof(QorXAudio27Buffer) == 44);
static_assert(offsetof(QorXAudio27Buffer, pAudioData) == 8);
static_assert(offsetof(QorXAudio27Buffer, PlayBegin) == 16);
static_assert(offsetof(QorXAudio27Buffer, LoopCount) == 32);
static_assert(offsetof(QorXAudio27Buffer, pContext) == 36);
static_assert(sizeof(QorXAudio27SendDescriptor) == 12);
static_assert(sizeof(QorXAudio27VoiceSends) == 12);
static_assert(offsetof(QorXAudio27VoiceSends, pSends) == 4);
static_assert(sizeof(QorXAudio27VoiceState) == 20);
static_assert(offsetof(QorXAudio27VoiceState, BuffersQueued) == 8);
static_assert(offsetof(QorXAudio27VoiceState, SamplesPlayed) == 12);

// The guest's 32-bit layouts of the same structures.
struct QorXAudio27GuestBuffer {
    uint32_t Flags;
    uint32_t AudioBytes;
    // Four bytes here against eight natively, so each later field is shifted: PlayBegin is at 12
    // here and at 16 there. Conversion has to go field by field.
    uint32_t pAudioData;
    uint32_t PlayBegin;
    uint32_t PlayLength;
    uint32_t LoopBegin;
    uint32_t LoopLength;
    uint32_t LoopCount;
    uint32_t pContext;
};
static_assert(sizeof(QorXAudio27GuestBuffer) == 36);
// Stride 8 against 12 natively: the third entry is at byte 16 here and at byte 24 there, so a
// guest list cannot be passed to the engine as it stands.
struct QorXAudio27GuestSendDescriptor {
    uint32_t Flags;
    uint32_t pOutputVoice;
};
static_assert(sizeof(QorXAudio27GuestSendDescriptor) == 8);
struct QorXAudio27GuestVoiceSends {
    uint32_t SendCount;
    uint32_t pSends;
};
static_assert(sizeof(QorXAudio27GuestVoiceSends) == 8);
#pragma pack(push, 4)
// Fields at 0, 4 and 8. The pack of 4 leaves the offsets alone but lowers the required alignment
// to 4, which is all a 32-bit guest stack promises.
struct QorXAudio27GuestVoiceState {
    uint32_t pCurrentBufferContext;
    uint32_t BuffersQueued;
    uint64_t SamplesPlayed;
};
#pragma pack(pop)
static_assert(sizeof(QorXAudio27GuestVoiceState) == 16);

constexpr uint32_t kQorXAudio27MaxSends = 64;

// The callback bases the runtime hands to the engine in place of the guest's objects. No
// IUnknown: the engine never counts references on them.
class QorSRWXAudio27VoiceCallback {
public:
    // The seven methods stand in the order of the guest vtable entries 0 to 6 that
    // VoiceCallbackProxy runs, so both sides depend on this order.
    virtual void STDMETHODCALLTYPE OnVoiceProcessingPassStart(UINT32 bytes_required) = 0;
    virtual void STDMETHODCALLTYPE OnVoiceProcessingPassEnd() = 0;
    virtual void STDMETHODCALLTYPE OnStreamEnd() = 0;
    // context is the pContext of the submitted buffer, handed back unchanged.
    virtual void STDMETHODCALLTYPE OnBufferStart(void* context) = 0;
    virtual void STDMETHODCALLTYPE OnBufferEnd(void* context) = 0;
    virtual void STDMETHODCALLTYPE OnLoopEnd(void* context) = 0;
    virtual void STDMETHODCALLTYPE OnVoiceError(void* context, HRESULT error) = 0;
};

// Slots 0 to 2, matching the three guest entries copied at registration. Like the voice callback
// it has no virtual destructor, which would add to the vtable; objects must therefore not be
// deleted through this type.
class QorSRWXAudio27EngineCallback {
public:
    virtual void STDMETHODCALLTYPE OnProcessingPassStart() = 0;
    virtual void STDMETHODCALLTYPE OnProcessingPassEnd() = 0;
    virtual void STDMETHODCALLTYPE OnCriticalError(HRESULT error) = 0;
};

// Structures passed by address whose layout the runtime never reads.
struct QorXAudio27Opaque;

// Not derived from IUnknown, so GetVoiceDetails is slot 0 and there is no reference count. The 19
// methods fill slots 0 to 18, and derived voices continue from 19.
class QorXAudio27Voice {
public:
    virtual void STDMETHODCALLTYPE GetVoiceDetails(QorXAudio27Opaque* details) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOutputVoices(const QorXAudio27VoiceSends* sends) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetEffectChain(const QorXAudio27Opaque* chain) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnableEffect(UINT32 index, UINT32 operation_set) = 0;
    virtual HRESULT STDMETHODCALLTYPE DisableEffect(UINT32 index, UINT32 operation_set) = 0;
    virtual void STDMETHODCALLTYPE GetEffectState(UINT32 index, BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetEffectParameters(UINT32 index, const void* parameters,
                                                          UINT32 size, UINT32 operation_set) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetEffectParameters(UINT32 index, void* parameters,
                                                          UINT32 size) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFilterParameters(const QorXAudio27Opaque* parameters,
                                                          UINT32 operation_set) = 0;
    virtual void STDMETHODCALLTYPE GetFilterParameters(QorXAudio27Opaque* parameters) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOutputFilterParameters(QorXAudio27Voice* destination,
                                                                const QorXAudio27Opaque* parameters,
                                                                UINT32 operation_set) = 0;
    virtual void STDMETHODCALLTYPE GetOutputFilterParameters(QorXAudio27Voice* destination,
                                                             QorXAudio27Opaque* parameters) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetVolume(float volume, UINT32 operation_set) = 0;
    virtual void STDMETHODCALLTYPE GetVolume(float* volume) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetChannelVolumes(UINT32 channels, const float* volumes,
                                                        UINT32 operation_set) = 0;
    virtual void STDMETHODCALLTYPE GetChannelVolumes(UINT32 channels, float* volumes) = 0;
    // matrix holds source_channels times destination_channels levels, with source S to destination
    // D at source_channels * D + S. For 2 sources and 6 destinations that is 12 floats, and source
    // 1 to destination 3 is element 7.
    virtual HRESULT STDMETHODCALLTYPE SetOutputMatrix(QorXAudio27Voice* destination,
                                                      UINT32 source_channels,
                                                      UINT32 destination_channels,
                                                      const float* matrix,
                                                      UINT32 operation_set) = 0;
    virtual void STDMETHODCALLTYPE GetOutputMatrix(QorXAudio27Voice* destination,
                                                   UINT32 source_channels,
                                                   UINT32 destination_channels, float* matrix) = 0;
    // Ends the voice in place of Release or delete; the pointer is dead afterwards.
    virtual void STDMETHODCALLTYPE DestroyVoice() = 0;
};

// Adds no slots; the separate type only keeps a mastering voice from being passed where a source
// voice is needed.
class QorXAudio27MasteringVoice : public QorXAudio27Voice {};

class QorXAudio27SourceVoice : public QorXAudio27Voice {
public:
    // Slot 19, right after DestroyVoice. A method added to the base class would shift this one and
    // those after it.
    virtual HRESULT STDMETHODCALLTYPE Start(UINT32 flags, UINT32 operation_set) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop(UINT32 flags, UINT32 operation_set) = 0;
    // The engine plays from pAudioData in place, so that memory has to stay valid until the buffer
    // has ended, not just for this call.
    virtual HRESULT STDMETHODCALLTYPE SubmitSourceBuffer(const QorXAudio27Buffer* buffer,
                                                         const void* wma) = 0;
    virtual HRESULT STDMETHODCALLTYPE FlushSourceBuffers() = 0;
    virtual HRESULT STDMETHODCALLTYPE Discontinuity() = 0;
    virtual HRESULT STDMETHODCALLTYPE ExitLoop(UINT32 operation_set) = 0;
    // Takes the state alone; the 2.8 method has a further flags argument, so the two declarations
    // are not interchangeable.
    virtual void STDMETHODCALLTYPE GetState(QorXAudio27VoiceState* state) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFrequencyRatio(float ratio, UINT32 operation_set) = 0;
    virtual void STDMETHODCALLTYPE GetFrequencyRatio(float* ratio) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSourceSampleRate(UINT32 rate) = 0;
};

class QorXAudio27Engine : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE GetDeviceCount(UINT32* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceDetails(UINT32 index,
                                                       QorXAudio27Opaque* details) = 0;
    virtual HRESULT STDMETHODCALLTYPE Initialize(UINT32 flags, UINT32 processor) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    RegisterForCallbacks(QorSRWXAudio27EngineCallback* callback) = 0;
    virtual void STDMETHODCALLTYPE
    UnregisterForCallbacks(QorSRWXAudio27EngineCallback* callback) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateSourceVoice(QorXAudio27SourceVoice** voice,
                                                        const WAVEFORMATEX* format, UINT32 flags,
                                                        float max_frequency_ratio,
                                                        QorSRWXAudio27VoiceCallback* callback,
                                                        const QorXAudio27VoiceSends* sends,
                                                        const QorXAudio27Opaque* chain) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateSubmixVoice(void** voice, UINT32 channels, UINT32 rate,
                                                        UINT32 flags, UINT32 stage,
                                                        const QorXAudio27VoiceSends* sends,
                                                        const QorXAudio27Opaque* chain) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateMasteringVoice(QorXAudio27MasteringVoice** voice,
                                                           UINT32 channels, UINT32 rate,
                                                           UINT32 flags, UINT32 device_index,
                                                           const QorXAudio27Opaque* chain) = 0;
    virtual HRESULT STDMETHODCALLTYPE StartEngine() = 0;
    virtual void STDMETHODCALLTYPE StopEngine() = 0;
    virtual HRESULT STDMETHODCALLTYPE CommitChanges(UINT32 operation_set) = 0;
    virtual void STDMETHODCALLTYPE GetPerformanceData(QorXAudio27Opaque* data) = 0;
    virtual void STDMETHODCALLTYPE SetDebugConfiguration(const QorXAudio27Opaque* configuration,
                                                         void* reserved) = 0;
};
