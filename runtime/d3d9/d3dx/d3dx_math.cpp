/*
 * Forwards the guest's 32-bit D3DX maths calls to the system's 64-bit D3DX library. Each exported
 * body turns guest addresses into pointers and float bits into floats, then calls through a
 * Forward type that holds one function pointer per D3DX function. That pointer resolves itself on
 * first use, through a provider module that is loaded once for all functions. The returned pointer
 * is narrowed back to 32 bits for the guest. A different loader can be installed, but only before
 * the first maths call.
 */
#include "d3d9/d3dx/d3dx_math.h"

#include <atomic>
#include <bit>
#include <cwchar>

#include "core/api_bodies.h"
#include "core/fatal_trap.h"
#include "core/guest_memory.h"

namespace {

// Atomic because it can be replaced from one thread while another makes the first maths call.
std::atomic<HMODULE (*)() noexcept> g_loader{&qor_srw_d3dx_load_math_provider};

// Reinterprets the bits and does not convert the number: 0x3F800000 becomes 1.0f, whereas a
// numeric cast would give 1065353216.0f.
float as_float(uint32_t bits) { return std::bit_cast<float>(bits); }

// Resolved on the first call of each function; a missing provider or export ends the process
// there, since no maths result could be given.
template <typename Fn>
Fn resolve(const char* name) noexcept {
    const HMODULE provider = qor_srw_d3dx_math_provider();
    if (provider == nullptr) qor_srw_com_fatal_trap("D3DXMath(provider)", 0, 0);
    const FARPROC proc = GetProcAddress(provider, name);
    // The provider was found but lacks this name. The check comes before the cast, so a null
    // function is not stored in a Forward pointer.
    if (proc == nullptr) qor_srw_com_fatal_trap("D3DXMath(export)", 0, 0);
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(proc));
}

// Narrows the native return value to a guest address. Null becomes 0, and anything up to
// 0xFFFFFFFF passes unchanged. A higher address would lose its upper bits and point the guest at
// unrelated memory, so it is fatal.
uint32_t guest_result(void* result) noexcept {
    const uintptr_t value = reinterpret_cast<uintptr_t>(result);
    if (value > 0xFFFFFFFFu) qor_srw_com_fatal_trap("D3DXMath(return-pointer)", 0, 0);
    return static_cast<uint32_t>(value);
}

// Each function's pointer starts at a first-call stub that resolves it once (concurrent first
// callers wait for that) and then points the pointer at the native function, so later calls
// are one indirect call.
template <const char* Name, typename... Args>
struct Forward {
    using Fn = void* (*)(Args...);
    static void* first(Args... args) {
        // Name is a template argument, so every function has its own static here, even where two
        // share the same argument types.
        static const Fn resolved = resolve<Fn>(Name);
        // Pairs with the acquire load in call. A thread that read the old pointer just before this
        // store still enters the stub, finds the static ready and gets the same function.
        target.store(resolved, std::memory_order_release);
        return resolved(args...);
    }
    // Starts at the stub, so call needs no null test and no resolved flag.
    static inline std::atomic<Fn> target{&first};
    static uint32_t call(Args... args) noexcept {
        return guest_result(target.load(std::memory_order_acquire)(args...));
    }
};

// Defines a named character array and the Forward alias that uses it. The array is needed because
// a string literal cannot be a template argument. The text after the hash is also the export name
// looked up in the library, so it must be spelled exactly as exported.
#define QOR_D3DX_FORWARD(name, ...)   \
    constexpr char k##name[] = #name; \
    using name##Fwd = Forward<k##name, __VA_ARGS__>;

using P = void*;
using C = const void*;
// The types in this list are the native signatures in argument order. The compiler cannot check
// them against the library, since the address is cast to whatever is written here. Floats must be
// declared as float: the 64-bit Windows convention passes them in other registers than pointers
// and integers.
QOR_D3DX_FORWARD(D3DXMatrixInverse, P, P, C)
QOR_D3DX_FORWARD(D3DXMatrixMultiply, P, C, C)
QOR_D3DX_FORWARD(D3DXMatrixRotationAxis, P, C, float)
QOR_D3DX_FORWARD(D3DXMatrixRotationQuaternion, P, C)
QOR_D3DX_FORWARD(D3DXMatrixRotationX, P, float)
QOR_D3DX_FORWARD(D3DXMatrixRotationY, P, float)
QOR_D3DX_FORWARD(D3DXMatrixRotationZ, P, float)
QOR_D3DX_FORWARD(D3DXMatrixScaling, P, float, float, float)
QOR_D3DX_FORWARD(D3DXMatrixTranslation, P, float, float, float)
QOR_D3DX_FORWARD(D3DXMatrixTranspose, P, C)
QOR_D3DX_FORWARD(D3DXQuaternionInverse, P, C)
QOR_D3DX_FORWARD(D3DXQuaternionMultiply, P, C, C)
QOR_D3DX_FORWARD(D3DXQuaternionRotationAxis, P, C, float)
QOR_D3DX_FORWARD(D3DXQuaternionRotationMatrix, P, C)
QOR_D3DX_FORWARD(D3DXQuaternionSlerp, P, C, C, float)
QOR_D3DX_FORWARD(D3DXVec3Normalize, P, C)
QOR_D3DX_FORWARD(D3DXVec3TransformCoord, P, C, C)
QOR_D3DX_FORWARD(D3DXVec3TransformNormal, P, C, C)
QOR_D3DX_FORWARD(D3DXVec4Transform, P, C, C)

}  // namespace

// Builds the full path of the library in the system directory, so the current directory and the
// program's folder are not searched for it. Returns null on any failure, and the caller in resolve
// turns that into a fatal stop.
HMODULE qor_srw_d3dx_load_math_provider() noexcept {
    wchar_t path[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    // Zero means the call failed. A value of MAX_PATH or more is the size it would have needed,
    // and path then holds no usable text.
    if (length == 0 || length >= MAX_PATH) return nullptr;
    const wchar_t kName[] = L"\\d3dx9_43.dll";
    // Leaves room for the NUL. The name has 13 characters, so the directory may have at most 246:
    // 246 + 13 = 259, plus the NUL, fills the 260 elements.
    if (length + wcslen(kName) >= MAX_PATH) return nullptr;
    wcscat(path, kName);
    // The flag limits the search for the library's own dependencies to the system directory as
    // well.
    return LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// The static makes concurrent first callers wait for a single load. A null result is kept too, so
// a failed load is not repeated.
HMODULE qor_srw_d3dx_math_provider() noexcept {
    static const HMODULE provider = g_loader.load()();
    return provider;
}

// Has no effect once qor_srw_d3dx_math_provider has run, as that result is cached for the life of
// the process.
void qor_srw_d3dx_set_math_provider_loader(HMODULE (*loader)() noexcept) noexcept {
    g_loader.store(loader);
}

// This body and those below share one pattern: arguments keep the native order, addresses go
// through qor_srw_guest_pointer, and floats through as_float. Mixing up the two would either fail
// to compile or, between two addresses, silently swap operands. Here determinant is a second
// output and comes before the input matrix.
extern "C" uint32_t qor_srw_body_D3DXMatrixInverse(uint32_t out, uint32_t determinant,
                                                   uint32_t m) noexcept {
    return D3DXMatrixInverseFwd::call(qor_srw_guest_pointer(out),
                                      qor_srw_guest_pointer(determinant), qor_srw_guest_pointer(m));
}
// No operand is copied, so if the guest uses the same matrix for output and input, the native
// function sees that overlap too. m1 and m2 must keep their order because matrix multiplication is
// not commutative.
extern "C" uint32_t qor_srw_body_D3DXMatrixMultiply(uint32_t out, uint32_t m1,
                                                    uint32_t m2) noexcept {
    return D3DXMatrixMultiplyFwd::call(qor_srw_guest_pointer(out), qor_srw_guest_pointer(m1),
                                       qor_srw_guest_pointer(m2));
}
// v is the address of the axis vector, but angle is the float itself, carried as its 32 bits.
extern "C" uint32_t qor_srw_body_D3DXMatrixRotationAxis(uint32_t out, uint32_t v,
                                                        uint32_t angle) noexcept {
    return D3DXMatrixRotationAxisFwd::call(qor_srw_guest_pointer(out), qor_srw_guest_pointer(v),
                                           as_float(angle));
}
extern "C" uint32_t qor_srw_body_D3DXMatrixRotationQuaternion(uint32_t out, uint32_t q) noexcept {
    return D3DXMatrixRotationQuaternionFwd::call(qor_srw_guest_pointer(out),
                                                 qor_srw_guest_pointer(q));
}
extern "C" uint32_t qor_srw_body_D3DXMatrixRotationX(uint32_t out, uint32_t angle) noexcept {
    return D3DXMatrixRotationXFwd::call(qor_srw_guest_pointer(out), as_float(angle));
}
extern "C" uint32_t qor_srw_body_D3DXMatrixRotationY(uint32_t out, uint32_t angle) noexcept {
    return D3DXMatrixRotationYFwd::call(qor_srw_guest_pointer(out), as_float(angle));
}
extern "C" uint32_t qor_srw_body_D3DXMatrixRotationZ(uint32_t out, uint32_t angle) noexcept {
    return D3DXMatrixRotationZFwd::call(qor_srw_guest_pointer(out), as_float(angle));
}
// All three factors arrive by value, so out is the only address here.
extern "C" uint32_t qor_srw_body_D3DXMatrixScaling(uint32_t out, uint32_t sx, uint32_t sy,
                                                   uint32_t sz) noexcept {
    return D3DXMatrixScalingFwd::call(qor_srw_guest_pointer(out), as_float(sx), as_float(sy),
                                      as_float(sz));
}
extern "C" uint32_t qor_srw_body_D3DXMatrixTranslation(uint32_t out, uint32_t x, uint32_t y,
                                                       uint32_t z) noexcept {
    return D3DXMatrixTranslationFwd::call(qor_srw_guest_pointer(out), as_float(x), as_float(y),
                                          as_float(z));
}
extern "C" uint32_t qor_srw_body_D3DXMatrixTranspose(uint32_t out, uint32_t m) noexcept {
    return D3DXMatrixTransposeFwd::call(qor_srw_guest_pointer(out), qor_srw_guest_pointer(m));
}
extern "C" uint32_t qor_srw_body_D3DXQuaternionInverse(uint32_t out, uint32_t q) noexcept {
    return D3DXQuaternionInverseFwd::call(qor_srw_guest_pointer(out), qor_srw_guest_pointer(q));
}
// The order of q1 and q2 affects the product, so it has to reach the native call unchanged.
extern "C" uint32_t qor_srw_body_D3DXQuaternionMultiply(uint32_t out, uint32_t q1,
                                                        uint32_t q2) noexcept {
    return D3DXQuaternionMultiplyFwd::call(qor_srw_guest_pointer(out), qor_srw_guest_pointer(q1),
                                           qor_srw_guest_pointer(q2));
}
extern "C" uint32_t qor_srw_body_D3DXQuaternionRotationAxis(uint32_t out, uint32_t v,
                                                            uint32_t angle) noexcept {
    return D3DXQuaternionRotationAxisFwd::call(qor_srw_guest_pointer(out), qor_srw_guest_pointer(v),
                                               as_float(angle));
}
extern "C" uint32_t qor_srw_body_D3DXQuaternionRotationMatrix(uint32_t out, uint32_t m) noexcept {
    return D3DXQuaternionRotationMatrixFwd::call(qor_srw_guest_pointer(out),
                                                 qor_srw_guest_pointer(m));
}
// t is the interpolation weight by value and the only argument that is not an address.
extern "C" uint32_t qor_srw_body_D3DXQuaternionSlerp(uint32_t out, uint32_t q1, uint32_t q2,
                                                     uint32_t t) noexcept {
    return D3DXQuaternionSlerpFwd::call(qor_srw_guest_pointer(out), qor_srw_guest_pointer(q1),
                                        qor_srw_guest_pointer(q2), as_float(t));
}
extern "C" uint32_t qor_srw_body_D3DXVec3Normalize(uint32_t out, uint32_t v) noexcept {
    return D3DXVec3NormalizeFwd::call(qor_srw_guest_pointer(out), qor_srw_guest_pointer(v));
}
extern "C" uint32_t qor_srw_body_D3DXVec3TransformCoord(uint32_t out, uint32_t v,
                                                        uint32_t m) noexcept {
    return D3DXVec3TransformCoordFwd::call(qor_srw_guest_pointer(out), qor_srw_guest_pointer(v),
                                           qor_srw_guest_pointer(m));
}
extern "C" uint32_t qor_srw_body_D3DXVec3TransformNormal(uint32_t out, uint32_t v,
                                                         uint32_t m) noexcept {
    return D3DXVec3TransformNormalFwd::call(qor_srw_guest_pointer(out), qor_srw_guest_pointer(v),
                                            qor_srw_guest_pointer(m));
}
// Unlike the two Vec3 transforms above, the result has four components, so out must have room for
// 16 bytes.
extern "C" uint32_t qor_srw_body_D3DXVec4Transform(uint32_t out, uint32_t v, uint32_t m) noexcept {
    return D3DXVec4TransformFwd::call(qor_srw_guest_pointer(out), qor_srw_guest_pointer(v),
                                      qor_srw_guest_pointer(m));
}
