// XInput for the guest: the system's xinput1_3.dll, loaded from the system folder and checked
// export by export, and in the sandbox GPU mode the scripted gamepad on user 0. The guest's
// XINPUT_* structures have the system's layout and are passed by their addresses.

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/api_bodies.h"
#include "core/env_switches.h"
#include "core/fatal_trap.h"
#include "core/guest_memory.h"
#include "core/runtime_output.h"
#include "core/sandbox_mode.h"
#include "win32/input/input_hooks.h"
#include "win32/input/xinput_script.h"

namespace {

struct PadState {  // XINPUT_STATE
    uint32_t packet;
    uint16_t buttons;
    uint8_t left_trigger;
    uint8_t right_trigger;
    int16_t lx, ly, rx, ry;
};
// The provider writes straight into the guest's 16 bytes, so the fields must keep this order and
// size.
static_assert(sizeof(PadState) == 16, "XINPUT_STATE is 16 bytes");

struct PadCapabilities {  // XINPUT_CAPABILITIES
    uint8_t type;
    uint8_t sub_type;
    uint16_t flags;
    uint16_t buttons;
    uint8_t left_trigger;
    uint8_t right_trigger;
    int16_t lx, ly, rx, ry;
    uint16_t left_motor;
    uint16_t right_motor;
};
static_assert(sizeof(PadCapabilities) == 20, "XINPUT_CAPABILITIES is 20 bytes");

using GetStateFn = DWORD(WINAPI*)(DWORD, void*);
using SetStateFn = DWORD(WINAPI*)(DWORD, void*);
using GetCapabilitiesFn = DWORD(WINAPI*)(DWORD, DWORD, void*);

// Loads the library once, under the lock of the static's initialisation. A failed load is
// remembered as null and ends in the trap, so callers get a usable module.
HMODULE provider() {
    static HMODULE module = [] {
        wchar_t path[260];
        const UINT n = GetSystemDirectoryW(path, 260);
        const wchar_t kName[] = L"\\xinput1_3.dll";
        constexpr UINT kNameChars = sizeof kName / sizeof kName[0];  // with the terminator
        // GetSystemDirectoryW returns 0 on failure and the needed size when the buffer is too
        // small, and both are refused. The name takes 15 characters with its terminator, so a
        // 19-character folder needs 34 of the 260.
        if (n == 0 || n + kNameChars > 260) return static_cast<HMODULE>(nullptr);
        for (UINT i = 0; i < kNameChars; ++i) path[n + i] = kName[i];
        return LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    }();
    if (module == nullptr) qor_srw_com_fatal_trap("XInput(provider)", 0, 0);
    return module;
}

// The provider's export, required to be the same by name and by ordinal.
FARPROC resolve(const char* name, WORD ordinal) {
    HMODULE module = provider();
    FARPROC by_name = GetProcAddress(module, name);
    FARPROC by_ordinal = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
    if (by_name == nullptr || by_name != by_ordinal)
        qor_srw_com_fatal_trap("XInput(export-ordinal)", 0, 0);
    return by_name;
}

// The resolved pointer is read first on every call: the one-time path is only for the first.
template <typename Fn>
Fn resolved(std::once_flag& once, std::atomic<Fn>& cell, const char* name, WORD ordinal) {
    // The acquire load pairs with the release store below. Threads arriving together on the first
    // call wait in call_once, so the last load finds the pointer set.
    if (Fn fn = cell.load(std::memory_order_acquire)) return fn;
    std::call_once(once, [&] {
        cell.store(reinterpret_cast<Fn>(reinterpret_cast<void*>(resolve(name, ordinal))),
                   std::memory_order_release);
    });
    return cell.load(std::memory_order_acquire);
}

GetStateFn get_state_fn() {
    // Each accessor has its own flag and cell; sharing a flag would leave the second export
    // unresolved.
    static std::once_flag once;
    static std::atomic<GetStateFn> fn{nullptr};
    return resolved(once, fn, "XInputGetState", 2);
}
SetStateFn set_state_fn() {
    static std::once_flag once;
    static std::atomic<SetStateFn> fn{nullptr};
    return resolved(once, fn, "XInputSetState", 3);
}
GetCapabilitiesFn get_capabilities_fn() {
    static std::once_flag once;
    static std::atomic<GetCapabilitiesFn> fn{nullptr};
    return resolved(once, fn, "XInputGetCapabilities", 4);
}

struct Script {
    // True once a script was accepted, even if none of its entries could be used. User 0 is then
    // the scripted pad, not the real one.
    bool present = false;
    std::vector<QorSRWAutoInputEntry> entries;
};

const Script& parse_script() {
    static const Script parsed = [] {
        Script s;
        if (!qor_srw_sandbox_gpu_mode_enabled()) return s;
        char value[2048];
        const DWORD n =
            GetEnvironmentVariableA(qor::env::kSandboxAutoInput.narrow, value, sizeof value);
        // On a buffer that is too small the call returns the needed size, not a copied length.
        // Such a value counts as no script, as does an unset or empty variable.
        if (n == 0 || n >= sizeof value) return s;
        s.present = qor_srw_auto_input_parse(value, n, &s.entries);
        return s;
    }();
    return parsed;
}

// Points at the static inside parse_script, which lives to the end of the process. Threads racing
// on the first read store the same address.
std::atomic<const Script*> g_script{nullptr};

const Script& script() {
    if (const Script* s = g_script.load(std::memory_order_acquire)) return *s;
    const Script& s = parse_script();
    g_script.store(&s, std::memory_order_release);
    return s;
}

// The last combination reported and the packet number it had. Controls that pack to 0 match the
// starting value, so a script that begins idle reads packet 1 until something changes.
std::atomic<uint64_t> g_last_packed{0};
std::atomic<uint32_t> g_packet{1};

uint32_t scripted_state(const Script& s, PadState* out) {
    const uint64_t frame = qor_srw_sandbox_frame_counter();
    const QorSRWAutoInputControls c = qor_srw_auto_input_combine(s.entries, frame);
    const uint64_t packed = qor_srw_auto_input_pack(c);
    uint32_t packet;
    // The packet number moves only when the packed controls differ from those of the previous
    // read, which is how a guest tells a new state from an old one. Idle, then A held, then A
    // released gives packets 1, 2 and 3. The diagnostic line is written on the same changes.
    if (g_last_packed.exchange(packed) != packed) {
        packet = g_packet.fetch_add(1) + 1;
        char line[256];
        const int len = std::snprintf(
            line, sizeof line,
            "{\"diagnostic_only\":true,\"sandbox_gpu_mode\":true,\"event\":\"sandbox-auto-input\","
            "\"frame\":%llu,\"buttons\":\"0x%04x\",\"lt\":%u,\"rt\":%u,\"lx\":%d,\"ly\":%d}\n",
            static_cast<unsigned long long>(frame), static_cast<unsigned>(c.buttons),
            static_cast<unsigned>(c.left_trigger), static_cast<unsigned>(c.right_trigger),
            static_cast<int>(c.lx), static_cast<int>(c.ly));
        if (len > 0) qor_srw_write_stdout({line, static_cast<size_t>(len)});
    } else {
        packet = g_packet.load();
    }
    out->packet = packet;
    out->buttons = c.buttons;
    out->left_trigger = c.left_trigger;
    out->right_trigger = c.right_trigger;
    out->lx = c.lx;
    out->ly = c.ly;
    out->rx = c.rx;
    out->ry = c.ry;
    return 0;
}

// The limits are XInput's usual dead zones for triggers, left stick and right stick. Each axis is
// tested alone: lx at 7849 is idle and at 7850 is not. The values widen to int before abs, so
// -32768 does not overflow.
bool idle(const PadState& p) {
    return p.buttons == 0 && p.left_trigger <= 30 && p.right_trigger <= 30 &&
           std::abs(p.lx) <= 7849 && std::abs(p.ly) <= 7849 && std::abs(p.rx) <= 8689 &&
           std::abs(p.ry) <= 8689;
}

// The export, stored once the script has been read and found absent: after the first call an
// unscripted guest's reads cost this load and the provider's own call.
std::atomic<GetStateFn> g_unscripted_get_state{nullptr};

// Pad activity is reported only after a successful read, since a failed one gives no state to
// judge.
inline uint32_t provider_state(GetStateFn fn, uint32_t user, PadState* pad) {
    const DWORD result = fn(user, pad);
    if (result == 0 && pad != nullptr && !idle(*pad)) qor_srw_win_input_hooks().pad_activity();
    return result;
}

[[gnu::noinline]] uint32_t first_or_scripted_get_state(uint32_t user, uint32_t state) {
    // Resolved before the script is looked at, so a missing or mismatched provider traps in
    // scripted runs too.
    GetStateFn fn = get_state_fn();
    const Script& s = script();
    auto* pad = static_cast<PadState*>(qor_srw_guest_pointer(state));
    if (!s.present) {
        // Stored only when there is no script. In a scripted run the pointer stays null, and each
        // read keeps coming through here to reach the scripted pad.
        g_unscripted_get_state.store(fn, std::memory_order_release);
    } else if (user == 0 && pad != nullptr) {
        return scripted_state(s, pad);
    }
    // Reached without a script, and in a scripted run for users other than 0 or a null state.
    return provider_state(fn, user, pad);
}

}  // namespace

extern "C" uint32_t qor_srw_body_XInputGetState(uint32_t user, uint32_t state) noexcept {
    if (GetStateFn fn = g_unscripted_get_state.load(std::memory_order_acquire))
        return provider_state(fn, user, static_cast<PadState*>(qor_srw_guest_pointer(state)));
    return first_or_scripted_get_state(user, state);
}

extern "C" uint32_t qor_srw_body_XInputSetState(uint32_t user, uint32_t vibration) noexcept {
    SetStateFn fn = set_state_fn();
    // The scripted pad has no motors: vibration for user 0 reports success and goes nowhere.
    if (script().present && user == 0) return 0;
    return fn(user, qor_srw_guest_pointer(vibration));
}

extern "C" uint32_t qor_srw_body_XInputGetCapabilities(uint32_t user, uint32_t flags,
                                                       uint32_t capabilities) noexcept {
    GetCapabilitiesFn fn = get_capabilities_fn();
    auto* caps = static_cast<PadCapabilities*>(qor_srw_guest_pointer(capabilities));
    // The button mask 0xF3FF is the union of the button bits the script's names can set, 0x03FF
    // and 0xF000. The flags argument is not consulted for the scripted pad.
    if (script().present && user == 0 && caps != nullptr) {
        *caps = {1, 1, 0, 0xF3FF, 0xFF, 0xFF, -64, -64, -64, -64, 0xFFFF, 0xFFFF};
        return 0;
    }
    return fn(user, flags, caps);
}
