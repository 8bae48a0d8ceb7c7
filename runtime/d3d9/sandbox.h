#pragma once
// Sandbox GPU mode of the Direct3D 9 loader, as the patches and the start-up ask about it.

#include <cstdint>

bool qor_srw_sandbox_gpu_mode_enabled() noexcept;
uint32_t qor_srw_sandbox_frame_counter() noexcept;
