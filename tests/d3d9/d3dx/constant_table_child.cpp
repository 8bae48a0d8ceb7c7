// Child of the constant-table tests: uses that end the process through the fatal trap. The
// trap text goes to standard output before the exit with 200.
#include <windows.h>

#include <cstring>
#include <string>

#include "constant_table_fixture.h"
#include "core/fatal_trap.h"
#include "d3d9/d3dx/constant_table.h"
#include "d3d9_test_support.h"

// Runs one scenario named by the first argument, each meant to hit the fatal trap inside a guest
// constant-table call. The trap callback is installed before the guest caller exists, so a trap
// met at any later step is printed and ends the process with 200. Some scenarios use real tables
// built from the fixture's shader, the rest a fake native table whose fields are bent first. Exit
// codes 2 to 5 mean the scenario was unknown or its setup failed, and 6 that the call came back.
extern "C" void qor_srw_win_D3DXGetShaderConstantTable();

namespace {

void report(const char* what, uint32_t, uint32_t) {
    const std::string line = std::string("trap:") + (what != nullptr ? what : "(null)") + "\n";
    DWORD written = 0;
    // Written straight to the handle, so nothing waits in a stdio buffer when ExitProcess ends the
    // process, and the newline stays a single byte for the parent's exact comparison.
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()),
              &written, nullptr);
    ExitProcess(200);
}

uint32_t real_table(GuestCaller& g) {
    const std::vector<uint32_t> tokens = constant_table_shader();
    const uint32_t shader = g.alloc(static_cast<uint32_t>(tokens.size() * 4));
    std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(shader)), tokens.data(),
                tokens.size() * 4);
    const uint32_t out = g.alloc(4);
    if (g.call(guest_address_of(&qor_srw_win_D3DXGetShaderConstantTable), {shader, out}).eax != 0)
        return 0;
    return read_guest_u32(out);
}

uint32_t text(GuestCaller& g, const char* s) {
    const uint32_t at = g.alloc(static_cast<uint32_t>(std::strlen(s) + 1));
    std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(at)), s, std::strlen(s) + 1);
    return at;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    qor_srw_com_set_trap_callback(&report);
    GuestCaller g;
    if (!g.ok()) return 3;
    const std::string scenario = argv[1];
    const uint32_t descs = g.alloc(48 * 4);
    const uint32_t n = g.alloc(4);
    *guest_ptr(n) = 1;
    if (scenario.rfind("foreign-handle", 0) == 0) {
        const uint32_t a = real_table(g);
        const uint32_t b = real_table(g);
        if (a == 0 || b == 0 || a == b) return 4;
        const uint32_t tint = g.method(a, 9, {0, text(g, "Tint")}).eax;
        if (tint == 0) return 5;
        if (scenario == "foreign-handle")
            g.method(b, 9, {tint, text(g, "x")});
        else
            g.method(b, 6, {tint, descs, n});
        return 6;
    }
    if (scenario == "buffer-pointer" || scenario == "set-float" ||
        scenario == "set-matrix-transpose-pointer-array") {
        const uint32_t table = real_table(g);
        if (table == 0) return 4;
        const uint32_t slot = scenario == "buffer-pointer" ? 3 : scenario == "set-float" ? 17 : 26;
        g.method(table, slot, {0, 0, 0, 0});
        return 6;
    }
    static FakeConstantTable fake;
    const uint32_t table = qor_srw_com_ID3DXConstantTable_wrap(&fake);
    if (table == 0) return 4;
    if (scenario == "view-growth") {
        if (g.method(table, 6, {0, descs, n}).eax != 0) return 5;
        fake.bytes = 32;  // the same default value, now said to be longer
        g.method(table, 6, {0, descs, n});
    } else if (scenario == "descriptor-count") {
        fake.count = 0x10001;
        g.method(table, 6, {0, descs, n});
    } else if (scenario == "changed-count") {
        fake.count = 1;
        fake.filled = 3;    // claims three, writes what the call allowed
        *guest_ptr(n) = 3;  // more than the table has: the call must still allow only one
        g.method(table, 6, {0, descs, n});
    } else if (scenario == "query-mode") {
        fake.probe_fails = true;
        g.method(table, 6, {0, descs, n});
    } else {
        return 2;
    }
    return 6;
}
