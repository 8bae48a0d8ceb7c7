#pragma once
// What the device bridge's files share: the presentation-parameter translation, the pacing
// state that Reset and the wrap restart, and the state-error budget.

#include <windows.h>
#include <d3d9.h>

#include <cstdint>

#include "core/guest_memory.h"
#include "d3d9/device/device_bridge.h"

// Guest D3DPRESENT_PARAMETERS: the 32-bit layout, 56 bytes.
constexpr uint32_t kQorSRWGuestPresentParamsSize = 56;
static_assert(sizeof(D3DPRESENT_PARAMETERS) == 64);

bool qor_srw_d3d9_native_hwnd(uint32_t guest_window, HWND* out) noexcept;
bool qor_srw_d3d9_present_params_to_native(uint32_t guest, D3DPRESENT_PARAMETERS* native) noexcept;
bool qor_srw_d3d9_present_params_to_guest(const D3DPRESENT_PARAMETERS* native,
                                          uint32_t guest) noexcept;

// Present's state (present_pacing.cpp).
void qor_srw_d3d9_reset_frame_counter() noexcept;
// Frame counter, deadline and previous Present end cleared, hitch grace back to 3.
void qor_srw_d3d9_restart_pacing() noexcept;
uint64_t qor_srw_d3d9_present_frame_counter() noexcept;

// The native device of the method's `self`, or the method returns the given value (the invalid
// call for the resource methods).
#define QOR_DEVICE_OR(value)                                              \
    IDirect3DDevice9* device = qor_srw_com_IDirect3DDevice9_native(self); \
    if (device == nullptr) return value
#define QOR_DEVICE_OR_INVALID() QOR_DEVICE_OR(kQorSRWD3DErrInvalidCall)

// d3d9/"state-error" within the process-wide budget of 16.
void qor_srw_d3d9_state_error(uint32_t hresult, const char* detail) noexcept;
