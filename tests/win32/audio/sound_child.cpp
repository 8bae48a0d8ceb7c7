// Audio scenarios that end their process through the fatal trap, run as children of
// sound_exit_test.cpp: the trap text goes to standard output before the exit with 200.
#include <windows.h>
#include <dsound.h>

#include <cstring>
#include <string>

#include "core/fatal_trap.h"
#include "dsound_test_support.h"
#include "mmdevice_test_support.h"
#include "sound_test_support.h"
#include "win32/audio/dsound_bridge.h"
#include "win32/audio/mmdevice_enumerator.h"

namespace {

// Output goes straight to the handle with WriteFile, so no buffered text can be lost when
// ExitProcess ends the process. The code 200 differs from every value main returns, which lets the
// parent tell a trap from a scenario that ran to its end.
void report(const char* what, uint32_t, uint32_t) {
    const std::string line = std::string("trap:") + (what != nullptr ? what : "(null)") + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()),
              &written, nullptr);
    ExitProcess(200);
}

const GUID kClsidDirectSound8 = {
    0x3901CC3F, 0x84B5, 0x4FA4, {0xBA, 0x35, 0xAA, 0x81, 0x72, 0xB8, 0xA0, 0x9B}};
const GUID kIidDirectSound8 = {
    0xC50A7E93, 0xF395, 0x4834, {0x9E, 0xF6, 0x7F, 0xA9, 0x9D, 0xE5, 0x09, 0x66}};

// Guest layout of the buffer descriptor: five 32-bit words and a 16-byte GUID, 36 bytes in all,
// which is the value the scenarios put in `size`. `format` is a guest address, not a native
// pointer.
struct GuestDesc {
    uint32_t size, flags, bytes, reserved, format;
    GUID algorithm;
};

// An initialised guest DirectSound object, 0 when the system has none.
uint32_t direct_sound() {
    IDirectSound8* native = nullptr;
    if (FAILED(CoCreateInstance(kClsidDirectSound8, nullptr, CLSCTX_INPROC_SERVER, kIidDirectSound8,
                                reinterpret_cast<void**>(&native))))
        return 0;
    const uint32_t sound = qor_srw_com_IDirectSound8_wrap(native);
    // Slot 10 is Initialize, here with a null device for the default one. An object from
    // CoCreateInstance must be initialised before it can create buffers.
    if (sound == 0 || com_call(sound, 10, 0) != 0) return 0;
    return sound;
}

// The test's own buffer answering what no system buffer does.
int fake_buffer_scenario(const std::string& scenario) {
    GuestArena arena;
    HighBuffer native(0x1000);
    // The address needs more than 32 bits, so it cannot be expressed as a guest pointer.
    native.failed_lock_pointer = reinterpret_cast<void*>(0x123456789000ull);
    native.answers_everything = true;
    const uint32_t buffer = qor_srw_com_IDirectSoundBuffer8_wrap(&native);
    auto* cells = arena.take<uint32_t>(16);
    if (scenario == "dsound-lock-failed-output") {
        // Slot 11 is Lock, asking for 16 bytes from offset 0 and passing null for the second
        // pointer and size.
        com_call(buffer, 11, 0, 16, g32(cells), g32(cells + 1), 0, 0, 0);
    } else {
        auto* iid = arena.take<GUID>(16);
        *iid = {0xB0210783,
                0x89CD,
                0x11D0,
                {0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16}};  // notify
        com_call(buffer, 0, g32(iid), g32(cells));
    }
    // Reached only when no trap ended the process; the parent expects 200 and fails the case.
    return 1;
}

int dsound_scenario(const std::string& scenario) {
    // These scenarios and the failed creation below bring native objects of their own, so they are
    // handled before direct_sound() needs a system device.
    if (scenario == "dsound-lock-failed-output" || scenario == "dsound-query-layout")
        return fake_buffer_scenario(scenario);
    if (scenario == "dsound-create-failed-output") {
        FailingSound native;
        native.failed_cell = reinterpret_cast<IDirectSoundBuffer*>(0x123456789000ull);
        const uint32_t sound = qor_srw_com_IDirectSound8_wrap(&native);
        GuestArena arena;
        auto* desc = arena.take<GuestDesc>(sizeof(GuestDesc));
        *desc = GuestDesc{36, 0, 4096, 0, 0, GUID{}};
        com_call(sound, 3, g32(desc), g32(arena.take<uint32_t>(4)), 0);
        return 1;
    }
    GuestArena arena;
    const uint32_t sound = direct_sound();
    // Codes 4, 5 and 6 tell which preparation failed: no DirectSound object, no buffer or no lock.
    if (sound == 0) return 4;
    auto* format = arena.take<WAVEFORMATEX>(sizeof(WAVEFORMATEX));
    *format = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
    auto* desc = arena.take<GuestDesc>(sizeof(GuestDesc));
    *desc = GuestDesc{36, 0, 4096, 0, g32(format), GUID{}};
    auto* out = arena.take<uint32_t>(4);
    if (scenario == "dsound-descriptor-20") {
        desc->size = 20;  // the oldest descriptor, without the 3D algorithm
        com_call(sound, 3, g32(desc), g32(out), 0);
        return 1;
    }
    if (scenario == "dsound-duplicate") {
        com_call(sound, 5, 0, g32(out));  // DuplicateSoundBuffer: not bridged
        return 1;
    }
    if (scenario == "dsound-aggregation") {
        // The last argument is the outer object. The cell's address serves because it is a nonzero
        // guest address.
        com_call(sound, 3, g32(desc), g32(out), g32(out));
        return 1;
    }
    if (com_call(sound, 3, g32(desc), g32(out), 0) != 0) return 5;
    const uint32_t buffer = *out;
    auto* cells = arena.take<uint32_t>(16);
    // Locks 1024 of the 4096 bytes and never unlocks them, so the Release in slot 2 below meets a
    // buffer that is still locked.
    if (com_call(buffer, 11, 0, 1024, g32(cells), g32(cells + 1), g32(cells + 2), g32(cells + 3),
                 0) != 0)
        return 6;
    if (scenario == "dsound-release-locked") com_call(buffer, 2);
    return 1;
}

// Guest CoCreateInstance of a class the runtime does not bridge, or with an outer object.
int cocreate_scenario(const std::string& scenario) {
    // A class every system has that the runtime does not bridge.
    const GUID global_interface_table = {
        0x00000323, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    GuestArena arena;
    auto* clsid = arena.take<GUID>(16);
    auto* iid = arena.take<GUID>(16);
    auto* out = arena.take<uint32_t>(4);
    *iid = kIidUnknown;
    *clsid = scenario == "cocreate-unlisted" ? global_interface_table : kClsidDirectSound8;
    // Each scenario changes one thing: the unlisted class is asked for without an outer object,
    // and aggregation is tried with the DirectSound class.
    const uint32_t outer = scenario == "cocreate-aggregation" ? g32(out) : 0;
    guest().call(qor_srw_win_CoCreateInstance,
                 {g32(clsid), outer, CLSCTX_INPROC_SERVER, g32(iid), g32(out)});
    return 1;
}

// A notification into a client whose handlers break the contract, or an id too long to copy.
int mmdevice_scenario(const std::string& scenario) {
    GuestArena arena;
    FakeEnumerator fake;
    const uint32_t enumerator = qor_srw_com_IMMDeviceEnumerator_wrap(&fake);
    const bool null_entry = scenario == "mmdevice-null-entry";
    // The null entry sits in slot 5, although the notification sent below goes through slot 4.
    const uint32_t client = guest_client(
        arena, scenario == "mmdevice-short-pop" ? guest_address_of(mm_on_added_short_pop) : 0,
        null_entry);
    // Registers through the bridge function itself instead of the guest vtable. The check on known
    // guards the known[0] access below.
    if (FAILED(qor_srw_mmdevice_register_notification(enumerator, &fake, client)) ||
        fake.known.empty())
        return 4;
    // 8192 characters is one more than the longest id the bridge takes, 8191.
    const std::wstring id(scenario == "mmdevice-long-id" ? 8192 : 4, L'd');
    fake.known[0]->OnDeviceAdded(id.c_str());
    return 1;
}

}  // namespace

// The prefix of the scenario name picks the group. Code 2 means no argument and 3 an unknown
// prefix, so neither can pass for a trap.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // Has to be installed before any scenario runs, since the parent compares both the text and
    // the exit code that report produces.
    qor_srw_com_set_trap_callback(report);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const std::string scenario = argv[1];
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    if (scenario.rfind("dsound-", 0) == 0) return dsound_scenario(scenario);
    if (scenario.rfind("cocreate-", 0) == 0) return cocreate_scenario(scenario);
    if (scenario.rfind("mmdevice-", 0) == 0) return mmdevice_scenario(scenario);
    return 3;
}
