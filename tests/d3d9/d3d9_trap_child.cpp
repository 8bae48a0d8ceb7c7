// Scenarios that end their process through the fatal trap, run as children of the trap
// tests: the trap text goes to standard output before the exit with 200.
#include <windows.h>
#include <d3d9.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/com_vtables.h"
#include "core/fatal_trap.h"
#include "core/guest_memory.h"
#include "d3d9/device/device_bridge.h"
#include "d3d9_test_support.h"

namespace {

void report(const char* what, uint32_t, uint32_t) {
    const std::string line = std::string("trap:") + (what != nullptr ? what : "(null)") + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()),
              &written, nullptr);
    ExitProcess(200);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    qor_srw_com_set_trap_callback(report);
    const std::string scenario = argv[1];
    GuestCaller g;
    if (!g.ok()) return 3;
    FakeDevice fake;
    const uint32_t device = qor_srw_com_IDirect3DDevice9_wrap(fake.device());
    if (scenario == "register-software-device" || scenario == "adapter-group") {
        const uint32_t d3d = g.direct3d_create(32);
        if (d3d == 0) return 4;
        if (scenario == "register-software-device") {
            g.method(d3d, 3, {0});
        } else {
            TestWindow window(64, 64);
            const uint32_t out = g.alloc(4);
            g.method(d3d, 16, {0, 1, window.guest, 0x200 | 0x20, 0, out});
        }
    } else if (scenario == "device-trap") {
        g.method(device, 44, {2, 0});  // SetTransform
    } else if (scenario == "invalid-slot") {
        qor_srw_com_IDirect3DDevice9_invalid_slot(119, 0, 0);
    }
    return 1;  // the scenario came back
}
