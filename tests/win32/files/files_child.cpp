// A child process for the file bridge scenarios that end the process: one per run, chosen by
// the first argument.
#include <windows.h>

#include <string>

#include "kernel_test_support.h"
#include "win32/files/file_handles.h"

extern "C" {
// Only the addresses of these two are used here, handed to the bridge as completion callbacks.
void ft_completion();
void ft_completion_bad_pop();
}

namespace {

// Opens the running executable, a file sure to exist and be readable. ReadFileEx needs a handle
// opened with FILE_FLAG_OVERLAPPED.
uint32_t open_self(GuestArena& arena) {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return guest().call(qor_srw_win_CreateFileA,
                        {g32(arena.text(path)), GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, 0});
}

}  // namespace

// Exit code 2 means that the call meant to end the process returned. 1 is a missing or unknown
// mode, 3 a failed open and 4 a read that was not started.
int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const std::string mode = argv[1];
    GuestArena arena;
    const uint32_t file = open_self(arena);
    if (file == 0xFFFFFFFF) return 3;
    char* buffer = arena.take<char>(16);
    uint32_t* overlapped = arena.take<uint32_t>(20);
    if (mode == "unregistered") {
        guest().call(qor_srw_win_ReadFileEx,
                     {file, g32(buffer), 4, g32(overlapped), guest_address_of(&ft_completion)});
        return 2;
    }
    if (mode == "bad-pop") {
        qor_srw_win_register_io_completion(guest_address_of(&ft_completion_bad_pop));
        if (guest().call(qor_srw_win_ReadFileEx, {file, g32(buffer), 4, g32(overlapped),
                                                  guest_address_of(&ft_completion_bad_pop)}) != 1)
            return 4;
        // Completion routines run only during an alertable wait, so the callback is called from
        // inside this sleep.
        guest().call(qor_srw_win_SleepEx, {INFINITE, TRUE});
        return 2;
    }
    if (mode == "register-high") {
        // One past 0xFFFFFFFF, the first address that does not fit in 32 bits.
        qor_srw_win_register_io_completion(0x100000000ull);
        return 2;
    }
    return 1;
}
