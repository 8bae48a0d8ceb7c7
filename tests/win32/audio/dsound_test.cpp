// DirectSound 8 through the guest vtables: the system's dsound for creation, buffers and the
// locks it maps below 4 GiB, and a buffer of the test's own whose memory lies above 4 GiB for
// the staging that the system's buffers never need here.

#include <gtest/gtest.h>
#include <windows.h>
#include <dsound.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "core/handle_table.h"
#include "core/proxy_registry.h"
#include "dsound_test_support.h"
#include "sound_test_support.h"
#include "win32/audio/dsound_bridge.h"

namespace {

const GUID kClsidDirectSound8 = {
    0x3901CC3F, 0x84B5, 0x4FA4, {0xBA, 0x35, 0xAA, 0x81, 0x72, 0xB8, 0xA0, 0x9B}};
const GUID kIidDirectSound8 = {
    0xC50A7E93, 0xF395, 0x4834, {0x9E, 0xF6, 0x7F, 0xA9, 0x9D, 0xE5, 0x09, 0x66}};
const GUID kIidDirectSound = {
    0x279AFA83, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
const GUID kIidBuffer = {
    0x279AFA85, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
const GUID kIidBuffer8 = {
    0x6825A449, 0x7524, 0x4D82, {0x92, 0x0F, 0x50, 0xE3, 0x6A, 0xB3, 0xAB, 0x1E}};
const GUID kIidNotify = {
    0xB0210783, 0x89CD, 0x11D0, {0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16}};

enum SoundSlot {
    kQuery = 0,
    kAddRef = 1,
    kRelease = 2,
    kCreateBuffer = 3,
    kGetCaps = 4,
    kCoop = 6,
    kCompact = 7,
    kSpeakerConfig = 8,
    kInitialize = 10,
    kCertify = 11
};
enum BufferSlot {
    kBufCaps = 3,
    kBufPosition = 4,
    kBufFormat = 5,
    kBufVolume = 6,
    kBufFrequency = 8,
    kBufStatus = 9,
    kLock = 11,
    kPlay = 12,
    kSetPosition = 13,
    kSetVolume = 15,
    kStop = 18,
    kUnlock = 19
};

constexpr uint32_t kBufferBytes = 4096;
constexpr uint32_t kInvalidArg = 0x80070057;

// The 32-bit DSBUFFERDESC.
struct GuestDesc {
    uint32_t size, flags, bytes, reserved, format;
    GUID algorithm;
};
static_assert(sizeof(GuestDesc) == 36);

struct LockCells {
    uint32_t p1, n1, p2, n2;
};

class DirectSoundBridge : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        IDirectSound8* native = nullptr;
        ASSERT_EQ(CoCreateInstance(kClsidDirectSound8, nullptr, CLSCTX_INPROC_SERVER,
                                   kIidDirectSound8, reinterpret_cast<void**>(&native)),
                  S_OK);
        sound_ = qor_srw_com_IDirectSound8_wrap(native);
        ASSERT_NE(sound_, 0u);
        GUID* device = arena_.take<GUID>(16);
        *device = GUID{};  // the default device
        ASSERT_EQ(com_call(sound_, kInitialize, g32(device)), 0u);
        format_ = arena_.take<WAVEFORMATEX>(sizeof(WAVEFORMATEX));
        *format_ = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
    }
    void TearDown() override {
        // The system destroys a DirectSound object's buffers with it: release them first.
        for (uint32_t b : buffers_) com_call(b, kRelease);
        if (sound_ != 0) {
            EXPECT_EQ(com_call(sound_, kRelease), 0u);
        }
        CoUninitialize();
    }

    GuestDesc* desc(uint32_t flags, uint32_t bytes) {
        auto* d = arena_.take<GuestDesc>(sizeof(GuestDesc));
        *d = GuestDesc{36, flags, bytes, 0, g32(format_), GUID{}};
        return d;
    }
    uint32_t buffer(uint32_t flags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLVOLUME) {
        auto* out = arena_.take<uint32_t>(4);
        *out = 0xDDDD;
        EXPECT_EQ(com_call(sound_, kCreateBuffer, g32(desc(flags, kBufferBytes)), g32(out), 0), 0u);
        EXPECT_NE(*out, 0xDDDDu);
        if (*out != 0) buffers_.push_back(*out);
        return *out;
    }
    uint32_t lock(uint32_t b, uint32_t offset, uint32_t bytes, LockCells* cells) {
        return com_call(b, kLock, offset, bytes, g32(&cells->p1), g32(&cells->n1), g32(&cells->p2),
                        g32(&cells->n2), 0);
    }
    uint8_t* bytes(uint32_t guest) {
        return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(guest));
    }

    GuestArena arena_;
    uint32_t sound_ = 0;
    WAVEFORMATEX* format_ = nullptr;
    std::vector<uint32_t> buffers_;
};

TEST_F(DirectSoundBridge, DeviceMethodsAndInterfaces) {
    auto* caps = arena_.take<DSCAPS>(sizeof(DSCAPS));
    std::memset(caps, 0, sizeof(DSCAPS));
    caps->dwSize = sizeof(DSCAPS);
    EXPECT_EQ(com_call(sound_, kGetCaps, g32(caps)), 0u);
    EXPECT_NE(caps->dwFlags, 0u);
    auto* word = arena_.take<uint32_t>(4);
    *word = 0xDDDD;
    EXPECT_EQ(com_call(sound_, kSpeakerConfig, g32(word)), 0u);
    EXPECT_NE(*word, 0xDDDDu);
    EXPECT_EQ(com_call(sound_, kCertify, g32(word)), 0u);
    // Compacting needs the priority level, which this object never asked for.
    EXPECT_EQ(com_call(sound_, kCompact), static_cast<uint32_t>(DSERR_PRIOLEVELNEEDED));
    // A second initialisation is the system's to refuse.
    EXPECT_EQ(com_call(sound_, kInitialize, 0), static_cast<uint32_t>(DSERR_ALREADYINITIALIZED));

    // Both interface names give the same guest object; another interface is refused.
    auto* iid = arena_.take<GUID>(16);
    auto* out = arena_.take<uint32_t>(4);
    for (const GUID& accepted : {kIidDirectSound8, kIidDirectSound}) {
        *iid = accepted;
        *out = 0xDDDD;
        EXPECT_EQ(com_call(sound_, kQuery, g32(iid), g32(out)), 0u);
        EXPECT_EQ(*out, sound_);
        EXPECT_EQ(com_call(sound_, kRelease), 1u);
    }
    *iid = kIidBuffer;
    *out = 0xDDDD;
    EXPECT_EQ(com_call(sound_, kQuery, g32(iid), g32(out)), static_cast<uint32_t>(E_NOINTERFACE));
    EXPECT_EQ(*out, 0u);
    EXPECT_EQ(com_call(sound_, kAddRef), 2u);
    EXPECT_EQ(com_call(sound_, kRelease), 1u);
}

TEST_F(DirectSoundBridge, CooperativeLevelTakesGuestWindows) {
    const uint32_t window = qor_srw_handle_register(
        qor_srw_handle_table(), reinterpret_cast<uintptr_t>(GetDesktopWindow()), kQorHandleWindow);
    ASSERT_NE(window, 0u);
    EXPECT_EQ(com_call(sound_, kCoop, window, DSSCL_PRIORITY), 0u);
    // A value the handle table does not hold as a window never reaches the system.
    const uint32_t heap_handle =
        qor_srw_handle_register(qor_srw_handle_table(), 0x1234, kQorHandleGdi);
    EXPECT_EQ(com_call(sound_, kCoop, heap_handle, DSSCL_PRIORITY), kInvalidArg);
    EXPECT_EQ(com_call(sound_, kCoop, 0x7FFFFFF0u, DSSCL_NORMAL), kInvalidArg);
}

TEST_F(DirectSoundBridge, CreatesBuffersFromTheGuestDescriptor) {
    const uint32_t b =
        buffer(DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY);
    ASSERT_NE(b, 0u);
    auto* caps = arena_.take<DSBCAPS>(sizeof(DSBCAPS));
    *caps = DSBCAPS{sizeof(DSBCAPS), 0, 0, 0, 0};
    EXPECT_EQ(com_call(b, kBufCaps, g32(caps)), 0u);
    EXPECT_EQ(caps->dwBufferBytes, kBufferBytes);
    EXPECT_EQ(caps->dwFlags & (DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY),
              static_cast<DWORD>(DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY));
    auto* format = arena_.take<WAVEFORMATEX>(sizeof(WAVEFORMATEX));
    auto* written = arena_.take<uint32_t>(4);
    EXPECT_EQ(com_call(b, kBufFormat, g32(format), sizeof(WAVEFORMATEX), g32(written)), 0u);
    EXPECT_EQ(std::memcmp(format, format_, sizeof(PCMWAVEFORMAT)), 0);
    auto* word = arena_.take<uint32_t>(4);
    EXPECT_EQ(com_call(b, kBufFrequency, g32(word)), 0u);
    EXPECT_EQ(*word, 44100u);
    EXPECT_EQ(com_call(b, kSetVolume, static_cast<uint32_t>(-600)), 0u);
    EXPECT_EQ(com_call(b, kBufVolume, g32(word)), 0u);
    EXPECT_EQ(static_cast<int32_t>(*word), -600);
    EXPECT_EQ(com_call(b, kPlay, 0, 0, DSBPLAY_LOOPING), 0u);
    EXPECT_EQ(com_call(b, kBufStatus, g32(word)), 0u);
    EXPECT_NE(*word & DSBSTATUS_PLAYING, 0u);
    EXPECT_EQ(com_call(b, kStop), 0u);
    EXPECT_EQ(com_call(b, kSetPosition, 128), 0u);
    auto* positions = arena_.take<uint32_t>(8);
    EXPECT_EQ(com_call(b, kBufPosition, g32(positions), g32(positions + 1)), 0u);
    EXPECT_EQ(positions[0], 128u);

    // The buffer answers to its interface names with itself, and to nothing it cannot bridge.
    auto* iid = arena_.take<GUID>(16);
    auto* out = arena_.take<uint32_t>(4);
    for (const GUID& accepted : {kIidBuffer, kIidBuffer8}) {
        *iid = accepted;
        EXPECT_EQ(com_call(b, kQuery, g32(iid), g32(out)), 0u);
        EXPECT_EQ(*out, b);
        EXPECT_EQ(com_call(b, kRelease), 1u);
    }
    // Without DSBCAPS_CTRLPOSITIONNOTIFY the system has no notify interface to give.
    *iid = kIidNotify;
    *out = 0xDDDD;
    EXPECT_NE(com_call(b, kQuery, g32(iid), g32(out)), 0u);
    EXPECT_EQ(*out, 0u);
}

TEST_F(DirectSoundBridge, NullsAndForeignObjectsReachNoBuffer) {
    auto* out = arena_.take<uint32_t>(4);
    // A null descriptor is the system's to refuse.
    *out = 0;
    EXPECT_EQ(com_call(sound_, kCreateBuffer, 0, g32(out), 0), kInvalidArg);
    EXPECT_EQ(*out, 0u);
    EXPECT_EQ(com_call(sound_, kCreateBuffer, g32(desc(0, kBufferBytes)), 0, 0), kInvalidArg);

    const uint32_t b = buffer();
    ASSERT_NE(b, 0u);
    // A guest object of the other interface, or none at all, is no buffer and no device.
    auto* word = arena_.take<uint32_t>(4);
    auto slot_of = [](uint32_t object, uint32_t slot) {
        return reinterpret_cast<GuestThunk>(
            static_cast<uintptr_t>(guest_ptr(vtable_of(object))[slot]));
    };
    EXPECT_EQ(guest().call(slot_of(b, kBufStatus), {sound_, g32(word)}), kInvalidArg);
    EXPECT_EQ(guest().call(slot_of(b, kStop), {sound_}), kInvalidArg);
    EXPECT_EQ(guest().call(slot_of(b, kUnlock), {sound_, g32(word), 4, 0, 0}), kInvalidArg);
    EXPECT_EQ(guest().call(slot_of(b, kLock), {0x7FFF0000u, 0, 16, g32(word), 0, 0, 0, 0}),
              kInvalidArg);
    EXPECT_EQ(guest().call(slot_of(sound_, kGetCaps), {b, g32(word)}), kInvalidArg);
    EXPECT_EQ(
        guest().call(slot_of(sound_, kCreateBuffer), {b, g32(desc(0, kBufferBytes)), g32(out), 0}),
        kInvalidArg);
    EXPECT_EQ(qor_srw_com_IDirectSoundBuffer8_native(sound_), nullptr);
}

TEST_F(DirectSoundBridge, SystemLocksBelow4GiBReachTheGuestDirectly) {
    const uint32_t b = buffer();
    ASSERT_NE(b, 0u);
    auto* cells = arena_.take<LockCells>(sizeof(LockCells));
    *cells = LockCells{0xDDDD, 0xDDDD, 0xDDDD, 0xDDDD};
    // A lock that wraps at the buffer's end: two regions, the second one the buffer's start.
    ASSERT_EQ(lock(b, 3072, 2048, cells), 0u);
    EXPECT_EQ(cells->n1, 1024u);
    EXPECT_EQ(cells->n2, 1024u);
    ASSERT_NE(cells->p1, 0u);
    EXPECT_EQ(cells->p2 + 3072, cells->p1);
    EXPECT_TRUE(qor_srw_dsound_buffer_locked(b));
    std::memset(bytes(cells->p1), 0x5A, 1024);
    std::memset(bytes(cells->p2), 0xA5, 1024);
    EXPECT_EQ(com_call(b, kUnlock, cells->p1, 1024, cells->p2, 1024), 0u);
    EXPECT_FALSE(qor_srw_dsound_buffer_locked(b));

    // The whole buffer again: what the guest wrote is in it.
    auto* whole = arena_.take<LockCells>(sizeof(LockCells));
    ASSERT_EQ(lock(b, 0, kBufferBytes, whole), 0u);
    EXPECT_EQ(whole->n1, kBufferBytes);
    EXPECT_EQ(whole->p2, 0u);
    EXPECT_EQ(whole->p1, cells->p2);
    EXPECT_EQ(bytes(whole->p1)[0], 0xA5);
    EXPECT_EQ(bytes(whole->p1)[3072], 0x5A);
    EXPECT_EQ(com_call(b, kUnlock, whole->p1, whole->n1, 0, 0), 0u);
}

TEST_F(DirectSoundBridge, UnlockFindsItsLockInEitherOrderAndRefusesStrangers) {
    const uint32_t b = buffer();
    ASSERT_NE(b, 0u);
    for (bool first_last : {false, true}) {
        auto* a = arena_.take<LockCells>(sizeof(LockCells));
        auto* c = arena_.take<LockCells>(sizeof(LockCells));
        ASSERT_EQ(lock(b, 0, 1024, a), 0u);
        ASSERT_EQ(lock(b, 2048, 1024, c), 0u);
        ASSERT_NE(a->p1, c->p1);
        // Pointers no lock returned, and a count larger than locked, leave both locks alone.
        EXPECT_EQ(com_call(b, kUnlock, a->p1 + 4, 16, 0, 0), kInvalidArg);
        EXPECT_EQ(com_call(b, kUnlock, a->p1, 1025, 0, 0), kInvalidArg);
        EXPECT_EQ(com_call(b, kUnlock, c->p1, 1024, 0, 16), kInvalidArg);
        EXPECT_TRUE(qor_srw_dsound_buffer_locked(b));
        LockCells* order[2] = {first_last ? c : a, first_last ? a : c};
        EXPECT_EQ(com_call(b, kUnlock, order[0]->p1, order[0]->n1, 0, 0), 0u);
        EXPECT_TRUE(qor_srw_dsound_buffer_locked(b));
        // A lock that has ended is a stranger too.
        EXPECT_EQ(com_call(b, kUnlock, order[0]->p1, order[0]->n1, 0, 0), kInvalidArg);
        EXPECT_EQ(com_call(b, kUnlock, order[1]->p1, 512, 0, 0), 0u);
        EXPECT_FALSE(qor_srw_dsound_buffer_locked(b));
    }
    // Released while locked but not for the last time: the guest still holds the buffer.
    auto* a = arena_.take<LockCells>(sizeof(LockCells));
    ASSERT_EQ(lock(b, 0, 256, a), 0u);
    EXPECT_EQ(com_call(b, kAddRef), 2u);
    EXPECT_EQ(com_call(b, kRelease), 1u);
    EXPECT_EQ(com_call(b, kUnlock, a->p1, 256, 0, 0), 0u);
}

TEST(DirectSoundFailedCreation, TheGuestCellFollowsWhatTheSystemLeftInIt) {
    FailingSound native;
    const uint32_t sound = qor_srw_com_IDirectSound8_wrap(&native);
    ASSERT_NE(sound, 0u);
    GuestArena arena;
    auto* desc = arena.take<GuestDesc>(sizeof(GuestDesc));
    *desc = GuestDesc{36, 0, 4096, 0, 0, GUID{}};
    auto* out = arena.take<uint32_t>(4);
    // Left as it was: the guest's value stays; cleared: the guest's cell is cleared.
    for (bool clear : {false, true}) {
        *out = 0x1234;
        native.failed_cell = clear ? nullptr : reinterpret_cast<IDirectSoundBuffer*>(0x1234ull);
        EXPECT_EQ(com_call(sound, kCreateBuffer, g32(desc), g32(out), 0),
                  static_cast<uint32_t>(DSERR_OUTOFMEMORY));
        EXPECT_EQ(*out, clear ? 0u : 0x1234u);
    }
    com_call(sound, kRelease);
}

TEST(DirectSoundStaging, HighRegionsAreStagedWithTheirBytesAndCopiedBack) {
    constexpr size_t kSize = 0x10000;
    HighBuffer native(kSize);
    ASSERT_TRUE(native.ok()) << "no memory above 4 GiB";
    for (size_t i = 0; i < kSize; ++i) native.bytes()[i] = static_cast<uint8_t>(i * 7 + 3);
    const std::vector<uint8_t> before(native.bytes(), native.bytes() + kSize);
    const uint32_t b = qor_srw_com_IDirectSoundBuffer8_wrap(&native);
    ASSERT_NE(b, 0u);
    GuestArena arena;
    auto* cells = arena.take<LockCells>(sizeof(LockCells));
    *cells = LockCells{0xDDDD, 0xDDDD, 0xDDDD, 0xDDDD};
    // 0x800 bytes at the end and 0x400 from the start.
    ASSERT_EQ(com_call(b, kLock, kSize - 0x800, 0xC00, g32(&cells->p1), g32(&cells->n1),
                       g32(&cells->p2), g32(&cells->n2), 0),
              0u);
    ASSERT_EQ(cells->n1, 0x800u);
    ASSERT_EQ(cells->n2, 0x400u);
    ASSERT_NE(cells->p1, 0u);
    ASSERT_NE(cells->p2, 0u);
    auto* s1 = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(cells->p1));
    auto* s2 = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(cells->p2));
    // The guest sees what the buffer holds, in blocks of its own.
    EXPECT_EQ(std::memcmp(s1, native.bytes() + kSize - 0x800, 0x800), 0);
    EXPECT_EQ(std::memcmp(s2, native.bytes(), 0x400), 0);

    // The guest rewrites a part of each region and unlocks the first whole and the second in
    // part: nothing else changes, and only the counted bytes go back.
    std::memset(s1 + 0x100, 0xEE, 0x10);
    std::memset(s2, 0x11, 0x400);
    EXPECT_EQ(com_call(b, kUnlock, cells->p1, 0x800, cells->p2, 0x200), 0u);
    ASSERT_EQ(native.unlocks.size(), 1u);
    EXPECT_EQ(native.unlocks[0].p1, native.bytes() + kSize - 0x800);
    EXPECT_EQ(native.unlocks[0].n1, 0x800u);
    EXPECT_EQ(native.unlocks[0].p2, native.bytes());
    EXPECT_EQ(native.unlocks[0].n2, 0x200u);
    std::vector<uint8_t> expected = before;
    std::memset(expected.data() + kSize - 0x800 + 0x100, 0xEE, 0x10);
    std::memset(expected.data(), 0x11, 0x200);
    EXPECT_EQ(std::memcmp(native.bytes(), expected.data(), kSize), 0);
    EXPECT_FALSE(qor_srw_dsound_buffer_locked(b));

    // A refused Unlock copies nothing.
    ASSERT_EQ(com_call(b, kLock, 0, 0x100, g32(&cells->p1), g32(&cells->n1), 0, 0, 0), 0u);
    std::memset(reinterpret_cast<void*>(static_cast<uintptr_t>(cells->p1)), 0x77, 0x100);
    EXPECT_EQ(com_call(b, kUnlock, cells->p1, 0x101, 0, 0), kInvalidArg);
    EXPECT_EQ(native.bytes()[0], 0x11);
    EXPECT_EQ(com_call(b, kUnlock, cells->p1, 0x100, 0, 0), 0u);
    EXPECT_EQ(native.bytes()[0], 0x77);

    // A failed lock: a pointer the system left below 4 GiB reaches the guest as it is.
    native.failed_lock_pointer = reinterpret_cast<void*>(0x7654321ull);
    EXPECT_EQ(com_call(b, kLock, 0, 0x100, g32(&cells->p1), g32(&cells->n1), 0, 0, 0),
              static_cast<uint32_t>(DSERR_BUFFERLOST));
    EXPECT_EQ(cells->p1, 0x7654321u);
    EXPECT_FALSE(qor_srw_dsound_buffer_locked(b));
    EXPECT_EQ(com_call(b, kRelease), 0u);
    EXPECT_EQ(native.refs.load(), 0u);
}

}  // namespace
