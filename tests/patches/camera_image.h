#pragma once
// A synthetic camera object with its sub-object and zone object, and the game globals the
// camera patches read, at the game's addresses plus a fixed data delta.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "guest_memory.h"
#include "patches/camera_gate.h"
#include "patches/camera_input.h"
#include "patches/camera_settings.h"

namespace camera_test {

constexpr int64_t kDelta = 0x40000000;
// Covers the data-delta anchor's globals and every game global the camera patches read.
constexpr uintptr_t kGlobalsBase = 0x41800000;
constexpr size_t kGlobalsSize = 0x600000;
constexpr uintptr_t kCameraBlock = 0x30000000;  // below 4 GiB, as guest objects are
constexpr size_t kPage = 0x1000;

inline std::atomic<uint64_t> g_now{0};
inline uint64_t fake_now() noexcept { return g_now.load(); }

inline uint32_t* global(uint32_t game_address) {
    return reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(kDelta + game_address));
}

inline uint32_t float_bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

inline float bits_float(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Camera (two pages), sub-object and zone object, then a no-access page and a guard page.
struct CameraImage {
    uint8_t* block = nullptr;
    uint8_t* globals = nullptr;
    uint32_t camera = 0, sub = 0, zone = 0, no_access = 0, guard = 0;

    CameraImage() {
        globals =
            static_cast<uint8_t*>(VirtualAlloc(reinterpret_cast<void*>(kGlobalsBase), kGlobalsSize,
                                               MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        block = static_cast<uint8_t*>(VirtualAlloc(reinterpret_cast<void*>(kCameraBlock), 6 * kPage,
                                                   MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (block == nullptr) return;
        const uint32_t base = static_cast<uint32_t>(kCameraBlock);
        camera = base;
        sub = base + 2 * kPage;
        zone = base + 3 * kPage;
        no_access = base + 4 * kPage;
        guard = base + 5 * kPage;
        DWORD old;
        VirtualProtect(block + 4 * kPage, kPage, PAGE_NOACCESS, &old);
        VirtualProtect(block + 5 * kPage, kPage, PAGE_READWRITE | PAGE_GUARD, &old);
    }
    ~CameraImage() {
        if (block) VirtualFree(block, 0, MEM_RELEASE);
        if (globals) VirtualFree(globals, 0, MEM_RELEASE);
    }
    CameraImage(const CameraImage&) = delete;
    CameraImage& operator=(const CameraImage&) = delete;

    bool ok() const {
        return globals == reinterpret_cast<uint8_t*>(kGlobalsBase) &&
               block == reinterpret_cast<uint8_t*>(kCameraBlock);
    }

    uint32_t& at(uint32_t guest) { return *guest_ptr(guest); }
    float& f32(uint32_t guest) { return *reinterpret_cast<float*>(guest_ptr(guest)); }

    // Everything passes both gates; the input state is fresh with the default settings.
    void all_pass() {
        std::memset(block, 0, 4 * kPage);
        for (size_t off = 0; off < kGlobalsSize; off += kPage) {
            VirtualAlloc(globals + off, kPage, MEM_COMMIT, PAGE_READWRITE);
        }
        std::memset(globals, 0, kGlobalsSize);
        at(camera + 0x6E4) = sub;
        at(sub + 0x64) = 0x15;
        at(sub + 0x04) = 0x15;
        at(sub + 0x08) = 0x27;
        at(camera + 0x7C4) = float_bits(0.0f);
        *global(kQorCameraGameMode) = 2;
        *reinterpret_cast<uint8_t*>(global(kQorCameraGameKbmMode)) = 3;
        qor_srw_mouse_reset_state();
        qor_srw_camera_set_input_settings(QorSRWCameraInputSettings{});
    }
    void drop_global_page(uint32_t game_address) {
        const uintptr_t host = static_cast<uintptr_t>(kDelta + game_address) & ~(kPage - 1);
        VirtualFree(reinterpret_cast<void*>(host), kPage, MEM_DECOMMIT);
    }
};

}  // namespace camera_test
