// A child process for the OLE scenarios that end the process, chosen by the first argument.
#include <windows.h>

#include <cstring>
#include <string>

#include "kernel_test_support.h"

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const std::string mode = argv[1];
    guest().call(qor_srw_win_OleInitialize, {0});
    GuestArena arena;
    uint32_t* out = arena.take<uint32_t>(4);
    if (guest().call(qor_srw_win_CreateStreamOnHGlobal, {0, 1, g32(out)}) != 0) return 3;
    const uint32_t stream = *out;
    if (mode == "unsupported-iid") {
        auto* iid = arena.take<GUID>(16);
        *iid = {0x7BF80981, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};
        guest().call(qor_srw_win_OleLoadPicture, {stream, 0, 0, g32(iid), g32(out)});
        return 2;
    }
    if (mode == "stat-default") {
        const uint32_t vtable = *reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(stream));
        const uint32_t stat = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(vtable))[12];
        guest().call(reinterpret_cast<GuestThunk>(static_cast<uintptr_t>(stat)),
                     {stream, g32(arena.take<char>(72)), 0});
        return 2;
    }
    return 1;
}
