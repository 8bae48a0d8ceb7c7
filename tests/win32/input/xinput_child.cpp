// The XInput scenarios, each in a process of its own because the bridge loads its provider and
// reads its script once per process. The first argument names the scenario; the lines written
// are compared by xinput_test.cpp.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/fatal_trap.h"
#include "core/sandbox_mode.h"
#include "kernel_test_support.h"
#include "patches/camera_input.h"
#include "win32/input/input_hooks.h"

namespace {

// The camera takes the bridges' input as the start-up registers it.
const bool g_camera_hooks = (qor_srw_win_set_input_hooks(qor_srw_camera_input_hooks()), true);

using SetFn = void(WINAPI*)(uint32_t, uint32_t, const void*);
using LastFn = void(WINAPI*)(uint32_t*);

// Writes straight to the handle without stdio buffering, so a line is already out when trap() ends
// the process.
void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char line[512];
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    DWORD written = 0;
    if (n > 0)
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(n), &written, nullptr);
}

// Exit code 200 sets a trapped scenario apart from main's own codes, 0 to 4.
void trap(const char* what, uint32_t, uint32_t) {
    say("trap:%s\n", what != nullptr ? what : "(null)");
    ExitProcess(200);
}

// Loading by full path returns the instance already in the process if there is one, so the fixture
// exports act on the same state as other users of that file.
HMODULE provider() {
    wchar_t path[MAX_PATH];
    GetSystemDirectoryW(path, MAX_PATH);
    return LoadLibraryW((std::wstring(path) + L"\\xinput1_3.dll").c_str());
}

// The two control exports of the test provider. load() returns false when the library found lacks
// either one, and the scenarios then stop before any guest call.
struct Fixture {
    SetFn set = nullptr;
    LastFn last = nullptr;
    bool load() {
        HMODULE m = provider();
        set =
            reinterpret_cast<SetFn>(reinterpret_cast<void*>(GetProcAddress(m, "pad_fixture_set")));
        last = reinterpret_cast<LastFn>(
            reinterpret_cast<void*>(GetProcAddress(m, "pad_fixture_last")));
        return set != nullptr && last != nullptr;
    }
};

// Laid out as XINPUT_STATE: a 4-byte packet number, then the 12-byte gamepad starting at
// `buttons`, 16 bytes in all without padding.
struct Pad {
    uint32_t packet;
    uint16_t buttons;
    uint8_t lt, rt;
    int16_t lx, ly, rx, ry;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // Installed before the first guest call, so that a trap in any scenario is printed.
    qor_srw_com_set_trap_callback(trap);
    const std::string scenario = argv[1];
    GuestArena arena;
    auto* pad = arena.take<Pad>(16);
    auto* caps = arena.take<unsigned char>(20);
    auto* vibration = arena.take<uint32_t>(4);

    if (scenario == "builtin") {
        // The system's library without a pad; its name and ordinal exports agree.
        const uint32_t a = guest().call(qor_srw_win_XInputGetState, {0, g32(pad)});
        const uint32_t b = guest().call(qor_srw_win_XInputSetState, {0, g32(vibration)});
        const uint32_t c = guest().call(qor_srw_win_XInputGetCapabilities, {0, 0, g32(caps)});
        say("%u %u %u pops=%d\n", a, b, c, guest().pops_ok() ? 1 : 0);
        return 0;
    }
    if (scenario == "fatal") {
        guest().call(qor_srw_win_XInputGetState, {0, g32(pad)});
        // Reached only if the call came back, which means no trap fired.
        return 1;
    }
    if (scenario == "states") {
        // Each further argument: b,lt,rt,lx,ly,rx,ry of the provider's pad.
        Fixture f;
        if (!f.load()) return 3;
        for (int i = 2; i < argc; ++i) {
            int v[7] = {};
            // %i takes decimal and 0x forms: "0x1000,0,255,-32768,0,0,0" gives buttons 0x1000,
            // right trigger 255 and left stick x -32768. Fewer than seven numbers end the run with
            // 4.
            if (std::sscanf(argv[i], "%i,%i,%i,%i,%i,%i,%i", &v[0], &v[1], &v[2], &v[3], &v[4],
                            &v[5], &v[6]) != 7) {
                return 4;
            }
            // The casts keep only the low bits, so a trigger of 256 becomes 0; arguments must fit
            // their fields for the echoed text to match the pad.
            const Pad want{0,
                           static_cast<uint16_t>(v[0]),
                           static_cast<uint8_t>(v[1]),
                           static_cast<uint8_t>(v[2]),
                           static_cast<int16_t>(v[3]),
                           static_cast<int16_t>(v[4]),
                           static_cast<int16_t>(v[5]),
                           static_cast<int16_t>(v[6])};
            // Passes the address of `buttons`, not of the struct, because the packet number
            // travels separately as 4711.
            f.set(0, 4711, &want.buttons);
            // Without this reset, pad_active could still reflect the pad of the previous argument.
            qor_srw_mouse_reset_state();
            // Wipes the previous round's packet and gamepad, which could otherwise make same=1
            // without anything being written.
            std::memset(pad, 0, 16);
            const uint32_t rc = guest().call(qor_srw_win_XInputGetState, {1, g32(pad)});
            // Compares the 12 gamepad bytes after the packet, so one altered button, trigger or
            // stick gives same=0.
            const bool same =
                pad->packet == 4711 && std::memcmp(&pad->buttons, &want.buttons, 12) == 0;
            say("%s rc=%u same=%d pad=%u\n", argv[i], rc, same ? 1 : 0,
                qor_srw_mouse_diag_snapshot().pad_active);
        }
        return 0;
    }
    if (scenario == "pass") {
        Fixture f;
        if (!f.load()) return 3;
        // As printed below: [0] is the user index, [1] the flags, [2] the pointer received, [3]
        // the vibration word and [4] the number of calls.
        uint32_t last[5];
        // A pressed button with centred sticks, so a pad=0 printed later cannot be put down to an
        // idle pad.
        const Pad busy{0, 0x1000, 0, 0, 0, 0, 0, 0};
        f.set(0, 1, &busy.buttons);
        *vibration = 0x12345678;
        // The calls below use users 1, 3, 2 and 0 in turn, so a record left over from the
        // preceding call shows up as a wrong user.
        uint32_t rc = guest().call(qor_srw_win_XInputSetState, {1, g32(vibration)});
        f.last(last);
        // ptr=1 means the provider was handed the guest's own buffer address rather than that of a
        // copy.
        say("set rc=%u user=%u ptr=%d vib=%08x\n", rc, last[0], last[2] == g32(vibration) ? 1 : 0,
            last[3]);
        // Cleared so that the last byte, caps[19], can only be nonzero if the call filled the
        // structure to its end.
        std::memset(caps, 0, 20);
        rc = guest().call(qor_srw_win_XInputGetCapabilities, {3, 1, g32(caps)});
        f.last(last);
        say("caps rc=%u user=%u flags=%u ptr=%d byte=%02x\n", rc, last[0], last[1],
            last[2] == g32(caps) ? 1 : 0, caps[19]);
        // An error reaches the guest unchanged and a failed read says nothing about the pad.
        f.set(1167, 1, &busy.buttons);
        qor_srw_mouse_reset_state();
        rc = guest().call(qor_srw_win_XInputGetState, {2, g32(pad)});
        f.last(last);
        say("get rc=%u user=%u pad=%u\n", rc, last[0], qor_srw_mouse_diag_snapshot().pad_active);
        // A null state is passed on as null.
        f.set(0, 1, &busy.buttons);
        // No reset comes before this read, so the pad value printed next covers the failed read
        // above as well as this one.
        rc = guest().call(qor_srw_win_XInputGetState, {0, 0});
        f.last(last);
        say("null rc=%u ptr=%u pad=%u calls=%u pops=%d\n", rc, last[2],
            qor_srw_mouse_diag_snapshot().pad_active, last[4], guest().pops_ok() ? 1 : 0);
        return 0;
    }
    if (scenario == "sandbox") {
        // The real sandbox mode: a desktop whose name begins with "tarnel" and the environment
        // the parent set. Each further argument is a frame to poll at, in rising order.
        const std::wstring name = L"tarnel-xinput-" + std::to_wstring(GetCurrentProcessId());
        // SetThreadDesktop fails once the thread owns windows or hooks, so the switch comes before
        // anything else here. The process id keeps children running side by side on separate
        // desktops.
        HDESK desk = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
        if (desk == nullptr || !SetThreadDesktop(desk)) return 3;
        Fixture f;
        // In this scenario 4 means the fixture is missing; in "states" it means a malformed
        // argument.
        if (!f.load()) return 4;
        uint64_t frame = 0;
        for (int i = 2; i < argc; ++i) {
            // Presents are counted until the frame is reached, which is why the order must rise:
            // after 12, an argument of 5 polls again at 12.
            const uint64_t want = std::strtoull(argv[i], nullptr, 10);
            while (frame < want) frame = qor_srw_sandbox_count_present();
            std::memset(pad, 0, 16);
            const uint32_t rc = guest().call(qor_srw_win_XInputGetState, {0, g32(pad)});
            say("child: frame=%llu rc=%u packet=%u buttons=%04x lx=%d ly=%d rx=%d\n",
                static_cast<unsigned long long>(frame), rc, pad->packet, pad->buttons, pad->lx,
                pad->ly, pad->rx);
        }
        uint32_t last[5];
        f.last(last);
        std::memset(caps, 0, 20);
        const uint32_t caps_rc = guest().call(qor_srw_win_XInputGetCapabilities, {0, 0, g32(caps)});
        const uint32_t set_rc = guest().call(qor_srw_win_XInputSetState, {0, g32(vibration)});
        uint32_t after[5];
        // Taken after the state, capabilities and vibration calls, so the count printed covers all
        // three kinds.
        f.last(after);
        // The capability bytes appear in memory order, low byte first: a 16-bit 0x1000 prints as
        // 0010 here but as 1000 in the frame lines.
        say("child: provider-calls=%u caps=%u/%02x%02x/%02x%02x set=%u\n", after[4], caps_rc,
            caps[4], caps[5], caps[8], caps[9], set_rc);
        (void)last;
        return 0;
    }
    // No scenario matched the name.
    return 1;
}
