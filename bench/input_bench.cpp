// Input calls made by guest code through the runtime's thunks, against the same calls made
// directly: XInputGetState of the system's xinput1_3.dll with the same user and buffer, and
// GetDeviceState of an acquired system mouse (a device of its own on each side, same size and
// kind of buffer).
#define DIRECTINPUT_VERSION 0x0800
#include <windows.h>
#include <dinput.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench_clock.h"
#include "bench_guest_stack.h"
#include "core/api_bodies.h"

extern "C" {
void bench_guest_xinput_get_state();
void bench_guest_mouse_state();
uint32_t qor_srw_com_IDirectInput8A_CreateDevice(uint32_t, uint32_t, uint32_t, uint32_t) noexcept;
uint32_t qor_srw_com_IDirectInputDevice8A_SetDataFormat(uint32_t, uint32_t) noexcept;
uint32_t qor_srw_com_IDirectInputDevice8A_SetCooperativeLevel(uint32_t, uint32_t,
                                                              uint32_t) noexcept;
uint32_t qor_srw_com_IDirectInputDevice8A_Acquire(uint32_t) noexcept;
}

namespace {

constexpr uint32_t kIterations = 1'000'000;
// Each read of an acquired device looks at the system's input queue first: far slower.
constexpr uint32_t kDeviceIterations = 5'000;

// Both sides in alternating rounds: the medians.
template <typename Thunk, typename Direct>
void compare(const char* name, uint32_t ops, Thunk thunk, Direct direct) {
    const QorBenchSides t = qor_bench_alternate(ops, thunk, direct, 7);
    char what[64];
    std::snprintf(what, sizeof what, "%s through the thunk", name);
    qor_bench_row_at_most(what, t.ours, t.peer, "ns", 1.5);
}

uint32_t low(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Guest-visible data in the low-based executable.
unsigned char g_state[32];
uint32_t g_words[64];
GUID g_guids[16];
uint32_t g_format[6 + 4 * 11];

// The guest's 32-bit image of c_dfDIMouse2.
uint32_t guest_mouse_format() {
    const DIDATAFORMAT& f = c_dfDIMouse2;
    uint32_t* objects = g_format + 6;
    const uint32_t header[6] = {24, 16, f.dwFlags, f.dwDataSize, f.dwNumObjs, low(objects)};
    std::memcpy(g_format, header, sizeof header);
    for (DWORD i = 0; i < f.dwNumObjs; ++i) {
        const DIOBJECTDATAFORMAT& o = f.rgodf[i];
        if (o.pguid != nullptr) g_guids[i] = *o.pguid;
        objects[4 * i] = o.pguid != nullptr ? low(&g_guids[i]) : 0;
        objects[4 * i + 1] = o.dwOfs;
        objects[4 * i + 2] = o.dwType;
        objects[4 * i + 3] = o.dwFlags;
    }
    return low(g_format);
}

constexpr DWORD kBackground = DISCL_BACKGROUND | DISCL_NONEXCLUSIVE;

// A guest mouse device made through the bridge, acquired; 0 when the system refuses.
uint32_t guest_mouse() {
    g_guids[14] = IID_IDirectInput8A;
    g_guids[15] = GUID_SysMouse;
    const uint32_t module = low(GetModuleHandleW(nullptr));
    if (qor_srw_body_DirectInput8Create(module, DIRECTINPUT_VERSION, low(&g_guids[14]),
                                        low(&g_words[0]), 0) != 0)
        return 0;
    if (qor_srw_com_IDirectInput8A_CreateDevice(g_words[0], low(&g_guids[15]), low(&g_words[1]),
                                                0) != 0)
        return 0;
    const uint32_t device = g_words[1];
    if (qor_srw_com_IDirectInputDevice8A_SetDataFormat(device, guest_mouse_format()) != 0 ||
        qor_srw_com_IDirectInputDevice8A_SetCooperativeLevel(device, 0, kBackground) != 0 ||
        qor_srw_com_IDirectInputDevice8A_Acquire(device) != 0)
        return 0;
    return device;
}

IDirectInputDevice8A* native_mouse() {
    IDirectInput8A* input = nullptr;
    IDirectInputDevice8A* device = nullptr;
    if (FAILED(DirectInput8Create(GetModuleHandleW(nullptr), DIRECTINPUT_VERSION,
                                  IID_IDirectInput8A, reinterpret_cast<void**>(&input), nullptr)) ||
        FAILED(input->CreateDevice(GUID_SysMouse, &device, nullptr)) ||
        FAILED(device->SetDataFormat(&c_dfDIMouse2)) ||
        FAILED(device->SetCooperativeLevel(GetDesktopWindow(), kBackground)) ||
        FAILED(device->Acquire()))
        return nullptr;
    return device;
}

}  // namespace

int main() {
    QorBenchGuestStack guest;
    if (guest.stack == nullptr || guest.teb.block == nullptr) return 1;

    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    HMODULE xinput = LoadLibraryW((std::wstring(system) + L"\\xinput1_3.dll").c_str());
    using GetState = DWORD(WINAPI*)(DWORD, void*);
    const auto direct_xinput =
        xinput != nullptr ? reinterpret_cast<GetState>(
                                reinterpret_cast<void*>(GetProcAddress(xinput, "XInputGetState")))
                          : nullptr;
    if (direct_xinput == nullptr) return 2;
    guest.run(bench_guest_xinput_get_state, 1,
              low(g_state));  // loads the provider and resolves the export
    compare(
        "XInputGetState", kIterations,
        [&] { guest.run(bench_guest_xinput_get_state, kIterations, low(g_state)); },
        [&] {
            for (uint32_t i = 0; i < kIterations; ++i) {
                direct_xinput(0, g_state);
                asm volatile("" ::: "memory");
            }
        });

    const uint32_t device = guest_mouse();
    IDirectInputDevice8A* direct_mouse = native_mouse();
    if (device == 0 || direct_mouse == nullptr) {
        std::printf("%-16s the system mouse could not be acquired (no display?)\n",
                    "GetDeviceState");
        return 3;
    }
    uint32_t* block = &g_words[8];
    block[0] = device;
    block[1] = low(g_state);
    if (guest.run(bench_guest_mouse_state, 1, low(block)) != 0) return 4;
    compare(
        "GetDeviceState", kDeviceIterations,
        [&] { guest.run(bench_guest_mouse_state, kDeviceIterations, low(block)); },
        [&] {
            for (uint32_t i = 0; i < kDeviceIterations; ++i) {
                direct_mouse->GetDeviceState(20, g_state);
                asm volatile("" ::: "memory");
            }
        });
    return 0;
}
