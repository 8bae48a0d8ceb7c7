// What the device reports about itself: its caps, the display mode and the swap-chain count.
#include <windows.h>
#include <d3d9.h>

#include "d3d9/device/device_internal.h"
#include "d3d9/guest_object.h"

extern "C" {

uint32_t qor_srw_com_IDirect3DDevice9_GetDeviceCaps(uint32_t self, uint32_t caps) noexcept {
    QOR_DEVICE_OR(kQorSRWD3DErrInvalidCall);
    if (caps == 0) return kQorSRWD3DErrInvalidCall;  // refused before the platform sees it
    return static_cast<uint32_t>(device->GetDeviceCaps(qor_srw_guest_pointer<D3DCAPS9>(caps)));
}

uint32_t qor_srw_com_IDirect3DDevice9_GetDisplayMode(uint32_t self, uint32_t swap_chain,
                                                     uint32_t mode) noexcept {
    QOR_DEVICE_OR(kQorSRWD3DErrInvalidCall);
    if (mode == 0) return kQorSRWD3DErrInvalidCall;  // refused before the platform sees it
    return static_cast<uint32_t>(
        device->GetDisplayMode(swap_chain, qor_srw_guest_pointer<D3DDISPLAYMODE>(mode)));
}

uint32_t qor_srw_com_IDirect3DDevice9_GetNumberOfSwapChains(uint32_t self) noexcept {
    QOR_DEVICE_OR(0);
    return device->GetNumberOfSwapChains();
}

}  // extern "C"
