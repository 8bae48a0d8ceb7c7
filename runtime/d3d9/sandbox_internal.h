#pragma once
// Parts of the sandbox mode that only the Direct3D 9 bridge and its tests use.

#include <windows.h>
#include <d3d9.h>

#include <cstdint>

// The configured sandbox d3d9 path (empty unless the decision read one).
const wchar_t* qor_srw_sandbox_d3d9_path() noexcept;
// The desktop-name rule: begins with "tarnel", case ignored.
bool qor_srw_sandbox_desktop_name_matches(const wchar_t* name) noexcept;
// The sandbox adjustment without the mode check.
void qor_srw_sandbox_adjust_present_params_always(D3DPRESENT_PARAMETERS* params) noexcept;
// Counts one sandbox Present and returns the new count.
uint64_t qor_srw_sandbox_count_present() noexcept;
bool qor_srw_d3d9_verbose_trace() noexcept;
