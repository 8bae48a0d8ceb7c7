#include "d3dx_math.h"

#include <atomic>
#include <bit>
#include <cwchar>

#include "api_table.h"

namespace {

std::atomic<HMODULE (*)() noexcept> g_loader{&qor_srw_d3dx_load_math_provider};

void* host(uint32_t guest) { return reinterpret_cast<void*>(static_cast<uintptr_t>(guest)); }
float as_float(uint32_t bits) { return std::bit_cast<float>(bits); }

// Resolved on the first call of each function; a missing provider or export ends the process
// there, since no maths result could be given.
template <typename Fn>
Fn resolve(const char* name) noexcept {
    const HMODULE provider = qor_srw_d3dx_math_provider();
    if (provider == nullptr) qor_srw_com_fatal_trap("D3DXMath(provider)", 0, 0);
    const FARPROC proc = GetProcAddress(provider, name);
    if (proc == nullptr) qor_srw_com_fatal_trap("D3DXMath(export)", 0, 0);
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(proc));
}

uint32_t guest_result(void* result) noexcept {
    const uintptr_t value = reinterpret_cast<uintptr_t>(result);
    if (value > 0xFFFFFFFFu) qor_srw_com_fatal_trap("D3DXMath(return-pointer)", 0, 0);
    return static_cast<uint32_t>(value);
}

using PP = void* (*)(void*, const void*);
using PPP = void* (*)(void*, const void*, const void*);
using PF = void* (*)(void*, float);
using PPF = void* (*)(void*, const void*, float);
using PFFF = void* (*)(void*, float, float, float);
using PPPF = void* (*)(void*, const void*, const void*, float);

}  // namespace

HMODULE qor_srw_d3dx_load_math_provider() noexcept {
    wchar_t path[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    const wchar_t kName[] = L"\\d3dx9_43.dll";
    if (length + wcslen(kName) >= MAX_PATH) return nullptr;
    wcscat(path, kName);
    return LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

HMODULE qor_srw_d3dx_math_provider() noexcept {
    static const HMODULE provider = g_loader.load()();
    return provider;
}

void qor_srw_d3dx_set_math_provider_loader(HMODULE (*loader)() noexcept) noexcept { g_loader.store(loader); }

#define QOR_D3DX_FN(type, name) static const type fn = resolve<type>(#name)

extern "C" uint32_t qor_srw_body_D3DXMatrixInverse(uint32_t out, uint32_t determinant, uint32_t m) noexcept {
    QOR_D3DX_FN(PPP, D3DXMatrixInverse);
    return guest_result(fn(host(out), host(determinant), host(m)));
}
extern "C" uint32_t qor_srw_body_D3DXMatrixMultiply(uint32_t out, uint32_t m1, uint32_t m2) noexcept {
    QOR_D3DX_FN(PPP, D3DXMatrixMultiply);
    return guest_result(fn(host(out), host(m1), host(m2)));
}
extern "C" uint32_t qor_srw_body_D3DXMatrixRotationAxis(uint32_t out, uint32_t v, uint32_t angle) noexcept {
    QOR_D3DX_FN(PPF, D3DXMatrixRotationAxis);
    return guest_result(fn(host(out), host(v), as_float(angle)));
}
extern "C" uint32_t qor_srw_body_D3DXMatrixRotationQuaternion(uint32_t out, uint32_t q) noexcept {
    QOR_D3DX_FN(PP, D3DXMatrixRotationQuaternion);
    return guest_result(fn(host(out), host(q)));
}
extern "C" uint32_t qor_srw_body_D3DXMatrixRotationX(uint32_t out, uint32_t angle) noexcept {
    QOR_D3DX_FN(PF, D3DXMatrixRotationX);
    return guest_result(fn(host(out), as_float(angle)));
}
extern "C" uint32_t qor_srw_body_D3DXMatrixRotationY(uint32_t out, uint32_t angle) noexcept {
    QOR_D3DX_FN(PF, D3DXMatrixRotationY);
    return guest_result(fn(host(out), as_float(angle)));
}
extern "C" uint32_t qor_srw_body_D3DXMatrixRotationZ(uint32_t out, uint32_t angle) noexcept {
    QOR_D3DX_FN(PF, D3DXMatrixRotationZ);
    return guest_result(fn(host(out), as_float(angle)));
}
extern "C" uint32_t qor_srw_body_D3DXMatrixScaling(uint32_t out, uint32_t sx, uint32_t sy, uint32_t sz) noexcept {
    QOR_D3DX_FN(PFFF, D3DXMatrixScaling);
    return guest_result(fn(host(out), as_float(sx), as_float(sy), as_float(sz)));
}
extern "C" uint32_t qor_srw_body_D3DXMatrixTranslation(uint32_t out, uint32_t x, uint32_t y, uint32_t z) noexcept {
    QOR_D3DX_FN(PFFF, D3DXMatrixTranslation);
    return guest_result(fn(host(out), as_float(x), as_float(y), as_float(z)));
}
extern "C" uint32_t qor_srw_body_D3DXMatrixTranspose(uint32_t out, uint32_t m) noexcept {
    QOR_D3DX_FN(PP, D3DXMatrixTranspose);
    return guest_result(fn(host(out), host(m)));
}
extern "C" uint32_t qor_srw_body_D3DXQuaternionInverse(uint32_t out, uint32_t q) noexcept {
    QOR_D3DX_FN(PP, D3DXQuaternionInverse);
    return guest_result(fn(host(out), host(q)));
}
extern "C" uint32_t qor_srw_body_D3DXQuaternionMultiply(uint32_t out, uint32_t q1, uint32_t q2) noexcept {
    QOR_D3DX_FN(PPP, D3DXQuaternionMultiply);
    return guest_result(fn(host(out), host(q1), host(q2)));
}
extern "C" uint32_t qor_srw_body_D3DXQuaternionRotationAxis(uint32_t out, uint32_t v, uint32_t angle) noexcept {
    QOR_D3DX_FN(PPF, D3DXQuaternionRotationAxis);
    return guest_result(fn(host(out), host(v), as_float(angle)));
}
extern "C" uint32_t qor_srw_body_D3DXQuaternionRotationMatrix(uint32_t out, uint32_t m) noexcept {
    QOR_D3DX_FN(PP, D3DXQuaternionRotationMatrix);
    return guest_result(fn(host(out), host(m)));
}
extern "C" uint32_t qor_srw_body_D3DXQuaternionSlerp(uint32_t out, uint32_t q1, uint32_t q2, uint32_t t) noexcept {
    QOR_D3DX_FN(PPPF, D3DXQuaternionSlerp);
    return guest_result(fn(host(out), host(q1), host(q2), as_float(t)));
}
extern "C" uint32_t qor_srw_body_D3DXVec3Normalize(uint32_t out, uint32_t v) noexcept {
    QOR_D3DX_FN(PP, D3DXVec3Normalize);
    return guest_result(fn(host(out), host(v)));
}
extern "C" uint32_t qor_srw_body_D3DXVec3TransformCoord(uint32_t out, uint32_t v, uint32_t m) noexcept {
    QOR_D3DX_FN(PPP, D3DXVec3TransformCoord);
    return guest_result(fn(host(out), host(v), host(m)));
}
extern "C" uint32_t qor_srw_body_D3DXVec3TransformNormal(uint32_t out, uint32_t v, uint32_t m) noexcept {
    QOR_D3DX_FN(PPP, D3DXVec3TransformNormal);
    return guest_result(fn(host(out), host(v), host(m)));
}
extern "C" uint32_t qor_srw_body_D3DXVec4Transform(uint32_t out, uint32_t v, uint32_t m) noexcept {
    QOR_D3DX_FN(PPP, D3DXVec4Transform);
    return guest_result(fn(host(out), host(v), host(m)));
}
