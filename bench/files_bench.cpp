// The file bridges against the native calls: a warm ReadFile of 4 KiB and 64 KiB through the
// thunk, opening, reading and closing 2,000 small files through the game-data redirect, and a
// whole-file view of 64 MiB, all through the entry thunks. Each bridged call works on a private
// duplicate of the guest's handle (a DuplicateHandle and a CloseHandle, each a Wine server round
// trip here); so every figure is shown against the native call alone and against the native call
// with the same duplicate pairs, the target being on the second. The three sides alternate in
// rounds; each figure is the median of its rounds.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "bench_guest_stack.h"
#include "core/api_bodies.h"
#include "core/guest_abi.h"
#include "core/guest_teb.h"
#include "core/low_memory.h"
#include "win32/files/file_handles.h"
#include "win32/kernel/kernel_handles.h"
#include "win32/path_redirection.h"

extern "C" {
void bench_read_loop();
}

namespace {

// Keeps only the lower 32 bits, so the result is a usable address only when the memory lies below
// 4 GiB. Callers here pass pointers into blocks from qor_srw_lowmem_alloc, never a stack or
// ordinary heap address.
uint32_t low(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// `paired` is the native work with the same duplicate pairs the bridge makes: the target is
// on it; the native call alone is shown beside it.
void row(const char* what, double bridged, double native, double paired, double limit,
         double alone_limit = 0) {
    char figure[128];
    std::snprintf(figure, sizeof figure, "%s vs native with the duplicate pairs", what);
    qor_bench_row_at_most(figure, bridged / 1e3, paired / 1e3, "us", limit);
    std::snprintf(figure, sizeof figure, "  %s vs the native call alone", what);
    if (alone_limit > 0) {
        qor_bench_row_at_most(figure, bridged / 1e3, native / 1e3, "us", alone_limit);
    } else {
        qor_bench_row(figure, bridged / 1e3, native / 1e3, "us",
                      "(no target: the pairs are server round trips)", "info");
    }
}

struct Three {
    double bridged, plain, paired;
};

// Nanoseconds per op of the three sides in alternating rounds: the medians.
template <typename A, typename B, typename C>
Three alternate3(uint64_t ops, A a, B b, C c, int rounds = 7) {
    std::vector<double> x, y, z;
    for (int round = 0; round < rounds; ++round) {
        x.push_back(qor_bench_ns_per_op_once(ops, a));
        y.push_back(qor_bench_ns_per_op_once(ops, b));
        z.push_back(qor_bench_ns_per_op_once(ops, c));
    }
    return {qor_bench_median(x), qor_bench_median(y), qor_bench_median(z)};
}

HANDLE dup(HANDLE h) {
    HANDLE d = nullptr;
    DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &d, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    return d;
}

// Replaces an existing file of that name. A size of 0 writes nothing and leaves an empty file.
bool write_bytes(const std::wstring& path, size_t size) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    // One buffer of at most 1 MiB is reused for each write, so a 700-byte file takes a single
    // write of 700 bytes and the 64 MiB file takes 64 writes of 1 MiB.
    std::vector<char> bytes(std::min<size_t>(size, 1 << 20), 'x');
    size_t left = size;
    while (left > 0) {
        DWORD done = 0;
        const DWORD n = static_cast<DWORD>(std::min(left, bytes.size()));
        WriteFile(f, bytes.data(), n, &done, nullptr);
        left -= n;
    }
    CloseHandle(f);
    return true;
}

}  // namespace

int main() {
    if (!qor_srw_lowmem_init()) return 1;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring root =
        std::wstring(temp) + L"qor_files_bench_" + std::to_wstring(GetCurrentProcessId());
    const std::wstring install = root + L"\\install";
    const std::wstring data = install + L"\\data";
    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW(install.c_str(), nullptr);
    CreateDirectoryW(data.c_str(), nullptr);
    qor_srw_win_set_game_directory_redirect(root + L"\\game", data);

    // Cost of the per-call duplicate and close.
    HANDLE self = CreateFileW((data + L"\\pair").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
    std::vector<double> pairs;
    for (int round = 0; round < 5; ++round) {
        pairs.push_back(qor_bench_ns_per_op_once(2000, [&] {
            for (int i = 0; i < 2000; ++i) {
                HANDLE d = nullptr;
                DuplicateHandle(GetCurrentProcess(), self, GetCurrentProcess(), &d, 0, FALSE,
                                DUPLICATE_SAME_ACCESS);
                CloseHandle(d);
            }
        }));
    }
    CloseHandle(self);
    std::printf("duplicate + close pair: %.1f ns\n", qor_bench_median(pairs));

    QorBenchGuestStack guest;
    char* buffer = static_cast<char*>(qor_srw_lowmem_alloc(0x10000, PAGE_READWRITE, false, 0));
    uint32_t* block =
        static_cast<uint32_t*>(qor_srw_lowmem_alloc(0x1000, PAGE_READWRITE, false, 0));
    for (size_t size : {size_t{4096}, size_t{65536}}) {
        const std::wstring path = data + L"\\read_" + std::to_wstring(size);
        write_bytes(path, size);
        HANDLE native = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        std::wstring guest_path = root + L"\\game\\read_" + std::to_wstring(size);
        wchar_t* low_path =
            static_cast<wchar_t*>(qor_srw_lowmem_alloc(0x1000, PAGE_READWRITE, false, 0));
        wcscpy(low_path, guest_path.c_str());
        const uint32_t file = qor_srw_body_CreateFileW(low(low_path), GENERIC_READ, FILE_SHARE_READ,
                                                       0, OPEN_EXISTING, 0, 0);
        block[0] = file;
        block[1] = low(buffer);
        block[2] = static_cast<uint32_t>(size);
        block[3] = low(block + 8);
        const uint32_t n = 300;
        const Three t = alternate3(
            n, [&] { guest.run(bench_read_loop, n, low(block)); },
            [&] {
                for (uint32_t i = 0; i < n; ++i) {
                    DWORD done = 0;
                    SetFilePointer(native, 0, nullptr, FILE_BEGIN);
                    ReadFile(native, buffer, static_cast<DWORD>(size), &done, nullptr);
                }
            },
            [&] {
                for (uint32_t i = 0; i < n; ++i) {
                    DWORD done = 0;
                    HANDLE d = dup(native);
                    SetFilePointer(d, 0, nullptr, FILE_BEGIN);
                    CloseHandle(d);
                    d = dup(native);
                    ReadFile(d, buffer, static_cast<DWORD>(size), &done, nullptr);
                    CloseHandle(d);
                }
            });
        char what[64];
        std::snprintf(what, sizeof what, "warm rewind + ReadFile %zu KiB", size / 1024);
        row(what, t.bridged, t.plain, t.paired, 1.5);
        qor_srw_body_CloseHandle(file);
        CloseHandle(native);
    }

    // Level load: 2,000 small files.
    const int files = 2000;
    wchar_t* low_path =
        static_cast<wchar_t*>(qor_srw_lowmem_alloc(0x1000, PAGE_READWRITE, false, 0));
    uint32_t* done = block + 8;
    for (int i = 0; i < files; ++i) write_bytes(data + L"\\level_" + std::to_wstring(i), 700);
    const Three level = alternate3(
        files,
        [&] {
            for (int i = 0; i < files; ++i) {
                wcscpy(low_path, (root + L"\\game\\level_" + std::to_wstring(i)).c_str());
                const uint32_t f = guest.call(
                    qor_srw_win_CreateFileW,
                    {low(low_path), GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0});
                guest.call(qor_srw_win_ReadFile, {f, low(buffer), 4096, low(done), 0});
                guest.call(qor_srw_win_CloseHandle, {f});
            }
        },
        [&] {
            for (int i = 0; i < files; ++i) {
                wcscpy(low_path, (data + L"\\level_" + std::to_wstring(i)).c_str());
                HANDLE f = CreateFileW(low_path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
                DWORD got = 0;
                ReadFile(f, buffer, 4096, &got, nullptr);
                CloseHandle(f);
            }
        },
        [&] {
            for (int i = 0; i < files; ++i) {
                wcscpy(low_path, (data + L"\\level_" + std::to_wstring(i)).c_str());
                HANDLE f = CreateFileW(low_path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
                DWORD got = 0;
                HANDLE d = dup(f);
                ReadFile(d, buffer, 4096, &got, nullptr);
                CloseHandle(d);
                CloseHandle(f);
            }
        },
        3);
    row("level load: open + read + close of 2,000 files", level.bridged, level.plain, level.paired,
        1.5);

    // A 64 MiB whole-file view.
    const std::wstring big = data + L"\\big";
    write_bytes(big, 64u << 20);
    HANDLE big_file =
        CreateFileW(big.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE mapping = CreateFileMappingW(big_file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    uint32_t guest_mapping = 0;
    {
        HANDLE copy = nullptr;
        DuplicateHandle(GetCurrentProcess(), mapping, GetCurrentProcess(), &copy, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        std::lock_guard<std::mutex> hold(qor_srw_win_kernel_handle_mutex());
        guest_mapping = qor_srw_win_kernel_handle_register(copy);
    }
    const int views = 50;
    const Three view = alternate3(
        views,
        [&] {
            for (int i = 0; i < views; ++i) {
                const uint32_t v =
                    guest.call(qor_srw_win_MapViewOfFile, {guest_mapping, FILE_MAP_READ, 0, 0, 0});
                guest.call(qor_srw_win_UnmapViewOfFile, {v});
            }
        },
        [&] {
            for (int i = 0; i < views; ++i)
                UnmapViewOfFile(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
        },
        [&] {
            for (int i = 0; i < views; ++i) {
                HANDLE d = dup(mapping);
                UnmapViewOfFile(MapViewOfFile(d, FILE_MAP_READ, 0, 0, 0));
                CloseHandle(d);
            }
        });
    row("64 MiB whole-file view + unmap", view.bridged, view.plain, view.paired, 2.0, 2.0);
    CloseHandle(mapping);
    CloseHandle(big_file);

    for (int i = 0; i < files; ++i) DeleteFileW((data + L"\\level_" + std::to_wstring(i)).c_str());
    for (const wchar_t* name : {L"\\pair", L"\\read_4096", L"\\read_65536", L"\\big"})
        DeleteFileW((data + name).c_str());
    RemoveDirectoryW(data.c_str());
    RemoveDirectoryW(install.c_str());
    RemoveDirectoryW(root.c_str());
    return 0;
}
