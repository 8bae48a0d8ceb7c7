#pragma once
// Timing, memory and Linux peers for the front-end benchmarks (Windows programs run under
// Wine: a peer tool runs through Wine's Unix spawn, timed the same way as our own code).

#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_table.h"

namespace fe_bench {

// The frequency is fixed while the system runs, so it is read once. The start point is arbitrary:
// only the difference of two results means anything. At 10,000,000 ticks a second, 25,000,000
// ticks give 2.5 s.
inline double now_seconds() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The peak never falls during the life of the process, so a step shows up only if it goes beyond
// everything before it. Read it before and straight after the step.
inline double peak_working_set_mib() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return static_cast<double>(counters.PeakWorkingSetSize) / (1024.0 * 1024.0);
}

inline double working_set_mib() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return static_cast<double>(counters.WorkingSetSize) / (1024.0 * 1024.0);
}

inline std::string unix_path(const std::wstring& path) {
    using Fn = char*(__cdecl*)(const wchar_t*);
    static auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (fn == nullptr) return {};
    char* name = fn(path.c_str());
    if (name == nullptr) return {};
    std::string out = name;
    // The name was allocated on the process heap by Wine and belongs to the caller, so it is
    // copied first and then freed here.
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

// Runs a shell command line on the Linux side and waits; returns its exit status or -1.
inline int run_unix_shell(const std::string& script) {
    using Fn = LONG(__cdecl*)(char* const argv[], int wait);
    static auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "__wine_unix_spawnvp")));
    if (fn == nullptr) return -1;
    // argv needs writable, null-terminated strings, and these locals keep them alive until the
    // call returns.
    std::string sh = "/bin/sh", c = "-c", s = script;
    char* argv[] = {sh.data(), c.data(), s.data(), nullptr};
    // The 1 makes the call wait, so a caller's elapsed time covers the whole command, shell start
    // included.
    return static_cast<int>(fn(argv, 1));
}

// Within single quotes only the quote itself is special, so each one closes the text, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
inline std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char ch : text) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

inline void make_dirs(const std::wstring& path) {
    for (size_t i = 3; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == L'\\')
            CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
    }
}

inline bool write_file(const std::wstring& path, const std::string& bytes) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 30));
        if (!WriteFile(f, bytes.data() + done, chunk, &n, nullptr) || n == 0) break;
        done += n;
    }
    CloseHandle(f);
    return done == bytes.size();
}

inline void row(const char* what, double seconds, double megabytes) {
    std::printf("  %-44s %8.3f s  %9.1f MB/s\n", what, seconds, megabytes / seconds);
}

}  // namespace fe_bench
