// Child of the maths tests: a first maths call whose provider, or whose export, is missing.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "core/api_bodies.h"
#include "core/fatal_trap.h"
#include "d3d9/d3dx/d3dx_math.h"

namespace {

void report(const char* what, uint32_t, uint32_t) {
    std::printf("fatal: %s\n", what);
    std::fflush(stdout);
    ExitProcess(200);
}

HMODULE no_provider() noexcept { return nullptr; }
// A module without the maths exports.
HMODULE wrong_provider() noexcept { return GetModuleHandleW(L"kernel32.dll"); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    qor_srw_com_set_trap_callback(&report);
    if (std::strcmp(argv[1], "provider") == 0) {
        qor_srw_d3dx_set_math_provider_loader(&no_provider);
    } else if (std::strcmp(argv[1], "export") == 0) {
        qor_srw_d3dx_set_math_provider_loader(&wrong_provider);
    } else {
        return 2;
    }
    static float matrix[16];
    qor_srw_body_D3DXMatrixRotationX(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(matrix)), 0);
    return 3;  // not reached
}
