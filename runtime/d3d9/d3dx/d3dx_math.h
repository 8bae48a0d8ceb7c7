#pragma once
// D3DX maths forwarded to the system's d3dx9_43.dll: the results do not depend on the pointer
// width, so each guest call becomes the same native call with its pointers zero-extended.

#include <windows.h>

#include <cstdint>

// <system folder>\d3dx9_43.dll, or null when it cannot be loaded.
HMODULE qor_srw_d3dx_load_math_provider() noexcept;

// The provider, loaded once per process and never freed; null for the rest of the process when
// the load failed.
HMODULE qor_srw_d3dx_math_provider() noexcept;

// Test seam: replaces the loader. Takes effect only before the first maths call.
void qor_srw_d3dx_set_math_provider_loader(HMODULE (*loader)() noexcept) noexcept;
