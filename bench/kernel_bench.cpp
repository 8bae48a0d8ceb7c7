// The kernel bridges against the native calls they wrap: critical sections (alone and four
// threads on four sections), an event set and polled, a TLS read, and listing a redirected
// folder of 10,000 files.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_clock.h"
#include "bench_guest_stack.h"
#include "core/api_bodies.h"
#include "core/guest_abi.h"
#include "core/guest_teb.h"
#include "core/low_memory.h"
#include "win32/path_redirection.h"

extern "C" {
void bench_cs_loop();
void bench_event_loop();
void bench_tls_loop();
void bench_find_loop();
}

namespace {

uint32_t low(void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

void row(const char* what, double bridged, double native, double limit) {
    std::printf("%-44s %12.1f %12.1f %7.2fx  (target at most %.1fx: %s)\n", what, bridged, native,
                bridged / native, limit, bridged <= limit * native ? "met" : "missed");
}

}  // namespace

int main() {
    QorBenchGuestStack guest;
    auto* data = static_cast<unsigned char*>(qor_srw_lowmem_alloc(0x10000, PAGE_READWRITE, false, 0));
    std::printf("%-44s %12s %12s %8s\n", "call", "bridged ns", "native ns", "ratio");

    // Critical sections.
    constexpr uint32_t kPairs = 2'000'000;
    qor_srw_body_InitializeCriticalSection(low(data));
    CRITICAL_SECTION native_cs;
    InitializeCriticalSection(&native_cs);
    const double cs_bridged = qor_bench_ns_per_op(kPairs, [&] { guest.run(bench_cs_loop, kPairs, low(data)); });
    const double cs_native = qor_bench_ns_per_op(kPairs, [&] {
        for (uint32_t i = 0; i < kPairs; ++i) {
            EnterCriticalSection(&native_cs);
            LeaveCriticalSection(&native_cs);
        }
    });
    row("EnterCriticalSection + LeaveCriticalSection", cs_bridged, cs_native, 4.0);

    // Four threads, each on a section of its own, against one thread alone.
    for (int t = 1; t < 4; ++t) qor_srw_body_InitializeCriticalSection(low(data) + 0x40 * t);
    std::vector<double> each(4);
    {
        std::vector<std::thread> threads;
        std::atomic<int> ready{0};
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                QorBenchGuestStack own;
                ++ready;
                while (ready.load() < 4) {
                }
                each[t] = qor_bench_ns_per_op(kPairs, [&] { own.run(bench_cs_loop, kPairs, low(data) + 0x40 * t); });
            });
        }
        for (auto& thread : threads) thread.join();
    }
    const double four = *std::max_element(each.begin(), each.end());
    row("  each of 4 threads on 4 sections vs alone", four, cs_bridged, 1.5);
    // The same for native sections, to show what the machine itself gives four threads.
    std::vector<CRITICAL_SECTION> native_four(4);
    for (auto& cs : native_four) InitializeCriticalSection(&cs);
    {
        std::vector<std::thread> threads;
        std::atomic<int> ready{0};
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                alignas(64) CRITICAL_SECTION own;
                InitializeCriticalSection(&own);
                ++ready;
                while (ready.load() < 4) {
                }
                each[t] = qor_bench_ns_per_op(kPairs, [&] {
                    for (uint32_t i = 0; i < kPairs; ++i) {
                        EnterCriticalSection(&own);
                        LeaveCriticalSection(&own);
                    }
                });
                DeleteCriticalSection(&own);
            });
        }
        for (auto& thread : threads) thread.join();
    }
    std::printf("%-44s %12.1f %12.1f %7.2fx  (for comparison)\n", "  native: each of 4 threads vs alone",
                *std::max_element(each.begin(), each.end()), cs_native,
                *std::max_element(each.begin(), each.end()) / cs_native);

    // An event set and polled: two server round trips either way.
    constexpr uint32_t kEvents = 2000;
    const uint32_t event = qor_srw_body_CreateEventA(0, 0, 0, 0);
    HANDLE native_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const double event_bridged = qor_bench_ns_per_op(kEvents, [&] { guest.run(bench_event_loop, kEvents, event); });
    const double event_native = qor_bench_ns_per_op(kEvents, [&] {
        for (uint32_t i = 0; i < kEvents; ++i) {
            SetEvent(native_event);
            WaitForSingleObject(native_event, 0);
        }
    });
    row("SetEvent + WaitForSingleObject(set, 0)", event_bridged, event_native, 1.2);

    // TLS reads.
    constexpr uint32_t kReads = 5'000'000;
    const DWORD slot = TlsAlloc();
    TlsSetValue(slot, reinterpret_cast<void*>(0x1234));
    const double tls_bridged = qor_bench_ns_per_op(kReads, [&] { guest.run(bench_tls_loop, kReads, slot); });
    volatile uintptr_t sink = 0;
    const double tls_native = qor_bench_ns_per_op(kReads, [&] {
        for (uint32_t i = 0; i < kReads; ++i) sink = sink + reinterpret_cast<uintptr_t>(TlsGetValue(slot));
    });
    row("TlsGetValue", tls_bridged, tls_native, 1.5);

    // A redirected folder of 10,000 files.
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring target = std::wstring(temp) + L"qor-kernel-bench-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring source = std::wstring(temp) + L"qor-kernel-bench-source";
    CreateDirectoryW(target.c_str(), nullptr);
    constexpr int kFiles = 10000;
    for (int i = 0; i < kFiles; ++i) {
        const std::wstring file = target + L"\\save_" + std::to_wstring(i) + L".dat";
        HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        CloseHandle(h);
    }
    qor_srw_win_set_save_data_redirect(source, target);
    char pattern[MAX_PATH];
    WideCharToMultiByte(CP_ACP, 0, (source + L"\\*").c_str(), -1, pattern, MAX_PATH, nullptr, nullptr);
    std::strcpy(reinterpret_cast<char*>(data + 0x1000), pattern);
    uint32_t seen = 0;
    constexpr uint32_t kListings = 5;
    char native_pattern[MAX_PATH];
    WideCharToMultiByte(CP_ACP, 0, (target + L"\\*").c_str(), -1, native_pattern, MAX_PATH, nullptr, nullptr);
    uint32_t native_seen = 0;
    auto native_listing = [&] {
        for (uint32_t l = 0; l < kListings; ++l) {
            WIN32_FIND_DATAA found;
            HANDLE h = FindFirstFileA(native_pattern, &found);
            native_seen = 1;
            while (FindNextFileA(h, &found)) ++native_seen;
            FindClose(h);
        }
    };
    native_listing();  // both timings start from a warm folder
    const double find_bridged =
        qor_bench_ns_per_op(kListings, [&] { seen = guest.run(bench_find_loop, kListings, low(data) + 0x1000); });
    const double find_native = qor_bench_ns_per_op(kListings, native_listing);
    std::printf("(listing: %u entries bridged, %u native)\n", seen, native_seen);
    row("list 10,000 redirected files (per listing)", find_bridged, find_native, 1.2);

    for (int i = 0; i < kFiles; ++i) {
        DeleteFileW((target + L"\\save_" + std::to_wstring(i) + L".dat").c_str());
    }
    RemoveDirectoryW(target.c_str());
    return 0;
}
