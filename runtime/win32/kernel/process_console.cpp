// The guest's command line and environment (copies below 4 GiB), process exit and handles, the
// standard handles and the console.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "core/api_bodies.h"
#include "core/event_hub.h"
#include "core/guest_memory.h"
#include "core/handle_table.h"
#include "core/low_heap.h"
#include "win32/kernel/kernel_handles.h"
#include "win32/windows/win_fatal.h"

namespace {

// Holds the low-memory copies of the command line and the environment. The mutex guards all the
// other fields; environment_blocks lists the addresses given out and not yet freed.
struct QorSRWProcessStringArena {
    QorSRWLowHeap heap;
    std::mutex mutex;
    std::unordered_set<uint32_t> environment_blocks;
    char* command_line = nullptr;
    bool ready = false;
};

QorSRWProcessStringArena& qor_srw_win_string_arena() {
    static QorSRWProcessStringArena arena;
    return arena;
}

// Called with the arena mutex held.
bool arena_ready(QorSRWProcessStringArena& arena) noexcept {
    // ready is set only after the heap was built, so a failed attempt is tried again on the next
    // call.
    if (arena.ready) return true;
    try {
        qor_srw_heap_init(&arena.heap, 0, 0, false);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    arena.ready = true;
    return true;
}

// Drops the upper half of the pointer, so callers first check that the whole copy ends within 32
// bits.
uint32_t low32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// The refused flag is needed because INVALID_HANDLE_VALUE is also a legitimate translation, of
// guest 0xFFFFFFFF, and has to reach the native call.
template <typename Call>
uint32_t on_console(uint32_t guest, Call call) noexcept {
    bool refused = false;
    HANDLE native = qor_srw_win_console_handle_to_native(guest, &refused);
    if (refused) return 0;
    return call(native);
}

}  // namespace

extern "C" {

uint32_t qor_srw_body_ExitProcess(uint32_t exit_code) noexcept {
    char detail[48];
    std::snprintf(detail, sizeof detail, "{\"exit_code\":%u}", exit_code);
    // The event goes out first because ExitProcess does not return. Code 0 is reported as
    // lifecycle and any other, such as 3, as crash.
    qor_srw_event_emit(exit_code == 0 ? "lifecycle" : "crash", "guest-exit-process", exit_code,
                       detail);
    ExitProcess(exit_code);
}

uint32_t qor_srw_body_TerminateProcess(uint32_t process, uint32_t exit_code) noexcept {
    HANDLE native = qor_srw_win_process_handle_to_native(process);
    if (native == nullptr) return 0;
    // The guest can name its own process by the pseudo handle or by a real handle, so process ids
    // are compared as well. The event must precede the call, which would end this process, and it
    // counts as a crash even with exit code 0.
    if (native == GetCurrentProcess() || GetProcessId(native) == GetCurrentProcessId()) {
        char detail[64];
        std::snprintf(detail, sizeof detail, "{\"exit_code\":%u,\"self\":true}", exit_code);
        qor_srw_event_emit("crash", "guest-terminate-self", exit_code, detail);
    }
    const BOOL result = TerminateProcess(native, exit_code);
    const DWORD error = GetLastError();
    qor_srw_win_release_translated_handle(native);
    SetLastError(error);
    return static_cast<uint32_t>(result);
}

uint32_t qor_srw_body_GetExitCodeProcess(uint32_t process, uint32_t exit_code) noexcept {
    HANDLE native = qor_srw_win_process_handle_to_native(process);
    if (native == nullptr) return 0;
    const BOOL result =
        GetExitCodeProcess(native, static_cast<DWORD*>(qor_srw_guest_pointer(exit_code)));
    qor_srw_win_release_translated_handle(native);
    return static_cast<uint32_t>(result);
}

uint32_t qor_srw_body_GetCommandLineA() noexcept {
    QorSRWProcessStringArena& arena = qor_srw_win_string_arena();
    std::lock_guard<std::mutex> lock(arena.mutex);
    // The copy is made once and kept, so later calls give the same address, as guests expect of
    // this function. A failed attempt stores nothing and the next call starts again.
    if (arena.command_line == nullptr) {
        if (!arena_ready(arena)) return 0;
        const char* native = GetCommandLineA();
        // Includes the terminating NUL, so both the range check and the copy cover it.
        const size_t length = std::strlen(native) + 1;
        auto* copy = static_cast<char*>(qor_srw_heap_alloc(&arena.heap, length, false));
        if (copy == nullptr) return 0;
        if (reinterpret_cast<uintptr_t>(copy) + length > 0xFFFFFFFFull) {
            qor_srw_heap_free(&arena.heap, copy);
            SetLastError(ERROR_ARITHMETIC_OVERFLOW);
            return 0;
        }
        std::memcpy(copy, native, length);
        arena.command_line = copy;
    }
    return low32(arena.command_line);
}

uint32_t qor_srw_body_GetEnvironmentStringsW() noexcept {
    wchar_t* native = GetEnvironmentStringsW();
    if (native == nullptr) return 0;
    const DWORD error = GetLastError();
    constexpr size_t kMaxCharacters = 0x7FFFFFFD;
    size_t length = 0;  // up to and including the final double NUL
    while (length < kMaxCharacters && !(native[length] == 0 && native[length + 1] == 0)) ++length;
    if (length >= kMaxCharacters) {
        FreeEnvironmentStringsW(native);
        SetLastError(ERROR_ARITHMETIC_OVERFLOW);
        return 0;
    }
    const size_t bytes = (length + 2) * sizeof(wchar_t);
    QorSRWProcessStringArena& arena = qor_srw_win_string_arena();
    uint32_t result = 0;
    // The outcome is collected here and set at the very end, because freeing the native block and
    // the heap work may change the last error.
    DWORD result_error = error;
    {
        std::lock_guard<std::mutex> lock(arena.mutex);
        void* copy = arena_ready(arena) ? qor_srw_heap_alloc(&arena.heap, bytes, false) : nullptr;
        if (copy == nullptr) {
            result_error = ERROR_NOT_ENOUGH_MEMORY;
        } else if (reinterpret_cast<uintptr_t>(copy) + bytes > 0xFFFFFFFFull) {
            qor_srw_heap_free(&arena.heap, copy);
            result_error = ERROR_ARITHMETIC_OVERFLOW;
        } else {
            try {
                // The insert comes before the copy because it can throw. In that case the block is
                // freed and nothing is recorded, so the guest never gets an address that it could
                // not free later.
                arena.environment_blocks.insert(low32(copy));
                std::memcpy(copy, native, bytes);
                result = low32(copy);
            } catch (const std::bad_alloc&) {
                qor_srw_heap_free(&arena.heap, copy);
                result_error = ERROR_NOT_ENOUGH_MEMORY;
            }
        }
    }
    FreeEnvironmentStringsW(native);
    SetLastError(result_error);
    return result;
}

uint32_t qor_srw_body_FreeEnvironmentStringsW(uint32_t block) noexcept {
    QorSRWProcessStringArena& arena = qor_srw_win_string_arena();
    std::lock_guard<std::mutex> lock(arena.mutex);
    auto it = arena.environment_blocks.find(block);
    if (it == arena.environment_blocks.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    arena.environment_blocks.erase(it);
    qor_srw_heap_free(&arena.heap, qor_srw_guest_pointer(block));
    return TRUE;
}

uint32_t qor_srw_body_GetStdHandle(uint32_t which) noexcept {
    HANDLE native = GetStdHandle(which);
    if (native == nullptr) return 0;
    if (native == INVALID_HANDLE_VALUE) return 0xFFFFFFFF;
    // Not closed for a failure here: the process keeps its standard handles.
    const uint32_t guest = qor_srw_win_kernel_handle_register(native, false);
    return guest != 0 ? guest : 0xFFFFFFFF;
}

uint32_t qor_srw_body_SetStdHandle(uint32_t which, uint32_t handle) noexcept {
    return on_console(handle,
                      [&](HANDLE h) { return static_cast<uint32_t>(SetStdHandle(which, h)); });
}

uint32_t qor_srw_body_GetConsoleMode(uint32_t console, uint32_t mode) noexcept {
    return on_console(console, [&](HANDLE h) {
        return static_cast<uint32_t>(
            GetConsoleMode(h, static_cast<DWORD*>(qor_srw_guest_pointer(mode))));
    });
}

uint32_t qor_srw_body_GetFileType(uint32_t file) noexcept {
    // A refused handle gives 0, which is FILE_TYPE_UNKNOWN, with ERROR_INVALID_HANDLE set, the
    // same pair that marks a native failure.
    return on_console(file, [](HANDLE h) { return static_cast<uint32_t>(GetFileType(h)); });
}

uint32_t qor_srw_body_WriteConsoleW(uint32_t console, uint32_t buffer, uint32_t count,
                                    uint32_t written, uint32_t reserved) noexcept {
    return on_console(console, [&](HANDLE h) {
        return static_cast<uint32_t>(WriteConsoleW(
            h, qor_srw_guest_pointer(buffer), count,
            static_cast<DWORD*>(qor_srw_guest_pointer(written)), qor_srw_guest_pointer(reserved)));
    });
}

uint32_t qor_srw_body_SetConsoleCtrlHandler(uint32_t routine, uint32_t add) noexcept {
    // No guest console handler is ever registered, so a guest routine cannot be run.
    if (routine != 0) qor_srw_win_fatal();
    // With a null routine, add decides whether the process ignores Ctrl+C (nonzero) or handles it
    // normally again (zero).
    return static_cast<uint32_t>(SetConsoleCtrlHandler(nullptr, add));
}

}  // extern "C"
