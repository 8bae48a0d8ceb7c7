#pragma once
// The sandbox GPU mode: decided once per process.

#include <cstdint>

bool qor_srw_sandbox_gpu_mode_enabled() noexcept;
uint32_t qor_srw_sandbox_frame_counter() noexcept;
