#pragma once
// The sandbox GPU mode: decided once per process from the environment and the thread's desktop;
// while on, the runtime renders through the configured d3d9 library, prints diagnostic lines to
// standard output and leaves the display override, pacing and camera hooks off.

#include <windows.h>
#include <d3d9.h>

#include <cstddef>
#include <cstdint>

bool qor_srw_sandbox_gpu_mode_enabled() noexcept;
bool qor_srw_sandbox_is_tarnel_desktop() noexcept;
bool qor_srw_sandbox_is_usable_d3d9_path(const wchar_t* path) noexcept;
bool qor_srw_sandbox_find_tarnel_dxvk_d3d9(wchar_t* out, size_t size) noexcept;
void qor_srw_sandbox_adjust_present_params(D3DPRESENT_PARAMETERS* params) noexcept;
uint64_t qor_srw_sandbox_frame_counter() noexcept;
void qor_srw_d3d9_set_verbose_trace(uint32_t on) noexcept;
void qor_srw_sandbox_print_json_string(const wchar_t* text) noexcept;
