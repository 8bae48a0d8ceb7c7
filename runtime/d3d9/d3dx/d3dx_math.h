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

// The bodies behind the exports; floats arrive as their 32-bit patterns.
extern "C" {
uint32_t qor_srw_body_D3DXMatrixInverse(uint32_t out, uint32_t determinant, uint32_t m) noexcept;
uint32_t qor_srw_body_D3DXMatrixMultiply(uint32_t out, uint32_t m1, uint32_t m2) noexcept;
uint32_t qor_srw_body_D3DXMatrixRotationAxis(uint32_t out, uint32_t v, uint32_t angle) noexcept;
uint32_t qor_srw_body_D3DXMatrixRotationQuaternion(uint32_t out, uint32_t q) noexcept;
uint32_t qor_srw_body_D3DXMatrixRotationX(uint32_t out, uint32_t angle) noexcept;
uint32_t qor_srw_body_D3DXMatrixRotationY(uint32_t out, uint32_t angle) noexcept;
uint32_t qor_srw_body_D3DXMatrixRotationZ(uint32_t out, uint32_t angle) noexcept;
uint32_t qor_srw_body_D3DXMatrixScaling(uint32_t out, uint32_t sx, uint32_t sy, uint32_t sz) noexcept;
uint32_t qor_srw_body_D3DXMatrixTranslation(uint32_t out, uint32_t x, uint32_t y, uint32_t z) noexcept;
uint32_t qor_srw_body_D3DXMatrixTranspose(uint32_t out, uint32_t m) noexcept;
uint32_t qor_srw_body_D3DXQuaternionInverse(uint32_t out, uint32_t q) noexcept;
uint32_t qor_srw_body_D3DXQuaternionMultiply(uint32_t out, uint32_t q1, uint32_t q2) noexcept;
uint32_t qor_srw_body_D3DXQuaternionRotationAxis(uint32_t out, uint32_t v, uint32_t angle) noexcept;
uint32_t qor_srw_body_D3DXQuaternionRotationMatrix(uint32_t out, uint32_t m) noexcept;
uint32_t qor_srw_body_D3DXQuaternionSlerp(uint32_t out, uint32_t q1, uint32_t q2, uint32_t t) noexcept;
uint32_t qor_srw_body_D3DXVec3Normalize(uint32_t out, uint32_t v) noexcept;
uint32_t qor_srw_body_D3DXVec3TransformCoord(uint32_t out, uint32_t v, uint32_t m) noexcept;
uint32_t qor_srw_body_D3DXVec3TransformNormal(uint32_t out, uint32_t v, uint32_t m) noexcept;
uint32_t qor_srw_body_D3DXVec4Transform(uint32_t out, uint32_t v, uint32_t m) noexcept;
}
