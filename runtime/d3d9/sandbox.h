#pragma once
// The sandbox GPU mode's side of the Direct3D 9 bridge; the decision itself is core's
// (core/sandbox_mode.h).

#include <windows.h>
#include <d3d9.h>

#include <cstddef>
#include <cstdint>

bool qor_srw_sandbox_find_tarnel_dxvk_d3d9(wchar_t* out, size_t size) noexcept;
void qor_srw_sandbox_adjust_present_params(D3DPRESENT_PARAMETERS* params) noexcept;
// The sandbox adjustment without the mode check.
void qor_srw_sandbox_adjust_present_params_always(D3DPRESENT_PARAMETERS* params) noexcept;
void qor_srw_d3d9_set_verbose_trace(uint32_t on) noexcept;
bool qor_srw_d3d9_verbose_trace() noexcept;
void qor_srw_sandbox_print_json_string(const wchar_t* text) noexcept;
