#pragma once
// The camera hooks: after the game updated its camera, mouse look adds the accumulated mouse
// motion to its yaw and pitch, and three more bodies clear the game's pending corrections while
// the mouse or the free camera is in use. Every body asks a camera gate first.

#include <cstdint>

// Host addresses of the four hooked functions, in start-up record order (slots 26 to 29).
constexpr uint32_t kQorCameraHookCount = 4;
// Their trampolines' cells in qor_srw_hook_stub_slots (after the five menu hooks).
constexpr uint32_t kQorCameraFirstStubSlot = 5;

// Game settings read by mouse look (host address = data delta + game address).
constexpr uint32_t kQorCameraGameVerticalStep = 0x01B77E58;
constexpr uint32_t kQorCameraGameHorizontalStep = 0x01B77E5C;

bool qor_srw_camera_install_hooks(const uint64_t* addresses, int64_t data_delta,
                                  uint32_t* installed) noexcept;
float qor_srw_camera_sensitivity_factor(int32_t step) noexcept;
void qor_srw_camera_post_hook_common(uint32_t camera, uint32_t hook_type,
                                     const char* source_tag) noexcept;

// Start-up: the data-delta search from the anchor, the hooks when it was found, and the
// camera/hooks-installed event.
void qor_srw_camera_startup_hooks(uint64_t anchor_function, const uint64_t* addresses) noexcept;

extern "C" {
// Bodies called by the trampolines with the camera object's guest address.
void qor_srw_camera_hook_00db9880(uint32_t camera) noexcept;
void qor_srw_camera_hook_00dd0e40(uint32_t camera) noexcept;
void qor_srw_camera_hook_00dcee20(uint32_t camera) noexcept;
void qor_srw_camera_mouse_look_hook(uint32_t camera) noexcept;

void qor_srw_guest_trampoline_h_00db9880();
void qor_srw_guest_trampoline_h_00dd0e40();
void qor_srw_guest_trampoline_h_00dcee20();
void qor_srw_guest_trampoline_h_00da0e40();
}
