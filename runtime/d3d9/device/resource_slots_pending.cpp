// Device slots whose handlers belong to the resource bridge (surfaces, render targets, draws,
// states, buffers, declarations, shaders, queries and textures). Until that bridge lands, each
// ends the process through the fatal trap with its own method name, exactly as a trap slot
// does, so a game that reaches one fails loudly instead of running on a made-up result.
// The resource bridge replaces this file; its entries are listed here so none is forgotten.
#include <cstdint>

#include "com_vtables.h"

namespace {
[[noreturn]] void pending(uint32_t slot) noexcept { qor_srw_com_IDirect3DDevice9_invalid_slot(slot, 0, 0); }
}  // namespace

extern "C" {
uint32_t qor_srw_com_IDirect3DDevice9_GetBackBuffer(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) noexcept { pending(18); }
uint32_t qor_srw_com_IDirect3DDevice9_CreateTexture(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) noexcept { pending(23); }
uint32_t qor_srw_com_IDirect3DDevice9_CreateRenderTarget(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) noexcept { pending(28); }
uint32_t qor_srw_com_IDirect3DDevice9_CreateDepthStencilSurface(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) noexcept { pending(29); }
uint32_t qor_srw_com_IDirect3DDevice9_GetRenderTargetData(uint32_t, uint32_t, uint32_t) noexcept { pending(32); }
uint32_t qor_srw_com_IDirect3DDevice9_StretchRect(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) noexcept { pending(34); }
uint32_t qor_srw_com_IDirect3DDevice9_CreateOffscreenPlainSurface(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) noexcept { pending(36); }
uint32_t qor_srw_com_IDirect3DDevice9_SetRenderTarget(uint32_t, uint32_t, uint32_t) noexcept { pending(37); }
uint32_t qor_srw_com_IDirect3DDevice9_GetRenderTarget(uint32_t, uint32_t, uint32_t) noexcept { pending(38); }
uint32_t qor_srw_com_IDirect3DDevice9_SetDepthStencilSurface(uint32_t, uint32_t) noexcept { pending(39); }
uint32_t qor_srw_com_IDirect3DDevice9_GetDepthStencilSurface(uint32_t, uint32_t) noexcept { pending(40); }
uint32_t qor_srw_com_IDirect3DDevice9_GetTexture(uint32_t, uint32_t, uint32_t) noexcept { pending(64); }
uint32_t qor_srw_com_IDirect3DDevice9_SetTexture(uint32_t, uint32_t, uint32_t) noexcept { pending(65); }
uint32_t qor_srw_com_IDirect3DDevice9_GetTextureStageState(uint32_t, uint32_t, uint32_t, uint32_t) noexcept { pending(66); }
uint32_t qor_srw_com_IDirect3DDevice9_SetTextureStageState(uint32_t, uint32_t, uint32_t, uint32_t) noexcept { pending(67); }
uint32_t qor_srw_com_IDirect3DDevice9_GetSamplerState(uint32_t, uint32_t, uint32_t, uint32_t) noexcept { pending(68); }
uint32_t qor_srw_com_IDirect3DDevice9_SetSamplerState(uint32_t, uint32_t, uint32_t, uint32_t) noexcept { pending(69); }
uint32_t qor_srw_com_IDirect3DDevice9_DrawPrimitive(uint32_t, uint32_t, uint32_t, uint32_t) noexcept { pending(81); }
uint32_t qor_srw_com_IDirect3DDevice9_DrawIndexedPrimitive(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) noexcept { pending(82); }
uint32_t qor_srw_com_IDirect3DDevice9_DrawPrimitiveUP(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) noexcept { pending(83); }
uint32_t qor_srw_com_IDirect3DDevice9_DrawIndexedPrimitiveUP(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) noexcept { pending(84); }
uint32_t qor_srw_com_IDirect3DDevice9_SetFVF(uint32_t, uint32_t) noexcept { pending(89); }
uint32_t qor_srw_com_IDirect3DDevice9_GetFVF(uint32_t, uint32_t) noexcept { pending(90); }
}  // extern "C"
