#pragma once
// The device bridge's shared routines: the guest device map, the presentation-parameter
// translation and the pacing state that Reset and the wrap restart.

#include <windows.h>
#include <d3d9.h>

#include <cstdint>

// Guest D3DPRESENT_PARAMETERS: the 32-bit layout, 56 bytes.
constexpr uint32_t kQorSRWGuestPresentParamsSize = 56;
static_assert(sizeof(D3DPRESENT_PARAMETERS) == 64);

// The native reference the caller holds passes to the guest; 0 on failure.
uint32_t qor_srw_com_IDirect3DDevice9_wrap(IDirect3DDevice9* device) noexcept;
IDirect3DDevice9* qor_srw_com_IDirect3DDevice9_native(uint32_t handle) noexcept;
// The guest reference count, 0 for an unknown handle.
int32_t qor_srw_d3d9_device_guest_count(uint32_t handle) noexcept;

bool qor_srw_d3d9_native_hwnd(uint32_t guest_window, HWND* out) noexcept;
bool qor_srw_d3d9_present_params_to_native(uint32_t guest, D3DPRESENT_PARAMETERS* native) noexcept;
bool qor_srw_d3d9_present_params_to_guest(const D3DPRESENT_PARAMETERS* native,
                                          uint32_t guest) noexcept;

// Present's state (present_pacing.cpp).
void qor_srw_d3d9_reset_frame_counter() noexcept;
// Frame counter, deadline and previous Present end cleared, hitch grace back to 3.
void qor_srw_d3d9_restart_pacing() noexcept;
uint64_t qor_srw_d3d9_present_frame_counter() noexcept;

// d3d9/"state-error" within the process-wide budget of 16.
void qor_srw_d3d9_state_error(uint32_t hresult, const char* detail) noexcept;

template <typename T>
T* qor_srw_guest_pointer(uint32_t address) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}
