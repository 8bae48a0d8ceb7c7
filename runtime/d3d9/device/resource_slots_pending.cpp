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
uint32_t qor_srw_com_IDirect3DDevice9_CreateTexture(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) noexcept { pending(23); }
uint32_t qor_srw_com_IDirect3DDevice9_GetTexture(uint32_t, uint32_t, uint32_t) noexcept { pending(64); }
uint32_t qor_srw_com_IDirect3DDevice9_SetTexture(uint32_t, uint32_t, uint32_t) noexcept { pending(65); }
}  // extern "C"
