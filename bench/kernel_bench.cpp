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
void bench_last_error_loop();
}

namespace {

// Guest code takes 32-bit addresses, so this is right only for pointers below 4 GiB, such as the
// low-memory data block.
uint32_t low(void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

void row(const char* what, double bridged, double native, double limit) {
    qor_bench_row_at_most(what, bridged, native, "ns", limit);
}

// Each of four threads runs `per_thread(t)` at once; the slowest thread's ns per op.
template <typename Fn>
double four_threads(uint64_t ops, Fn per_thread) {
    std::vector<double> each(4);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < 4) {}
            const double start = qor_bench_now_ns();
            per_thread(t);
            each[t] = (qor_bench_now_ns() - start) / static_cast<double>(ops);
        });
    }
    for (auto& thread : threads) thread.join();
    return *std::max_element(each.begin(), each.end());
}

}  // namespace

int main() {
    QorBenchGuestStack guest;
    auto* data =
        static_cast<unsigned char*>(qor_srw_lowmem_alloc(0x10000, PAGE_READWRITE, false, 0));

    // Critical sections.
    constexpr uint32_t kPairs = 1'000'000;
    qor_srw_body_InitializeCriticalSection(low(data));
    CRITICAL_SECTION native_cs;
    InitializeCriticalSection(&native_cs);
    const QorBenchSides cs = qor_bench_alternate(
        kPairs, [&] { guest.run(bench_cs_loop, kPairs, low(data)); },
        [&] {
            for (uint32_t i = 0; i < kPairs; ++i) {
                EnterCriticalSection(&native_cs);
                LeaveCriticalSection(&native_cs);
            }
        });
    row("EnterCriticalSection + LeaveCriticalSection", cs.ours, cs.peer, 4.0);

    // Four threads, each on a section of its own, against one thread alone, in alternating
    // rounds; the native sections the same way, to show what the machine itself gives.
    for (int t = 1; t < 4; ++t) qor_srw_body_InitializeCriticalSection(low(data) + 0x40 * t);
    std::vector<QorBenchGuestStack> stacks(4);
    const QorBenchSides four = qor_bench_alternate(
        1,
        [&] {
            four_threads(
                kPairs, [&](int t) { stacks[t].run(bench_cs_loop, kPairs, low(data) + 0x40 * t); });
        },
        [&] { guest.run(bench_cs_loop, kPairs, low(data)); }, 5);
    // qor_bench_alternate times the whole four-thread round; the per-thread figure is that time
    // per pair, as every thread runs kPairs.
    row("critical sections: 4 threads on 4 sections vs 1 alone", four.ours / kPairs,
        four.peer / kPairs, 1.5);
    struct alignas(64) Padded {
        CRITICAL_SECTION cs;
    };
    std::vector<Padded> native_four(4);
    for (auto& p : native_four) InitializeCriticalSection(&p.cs);
    auto native_loop = [&](CRITICAL_SECTION* c) {
        for (uint32_t i = 0; i < kPairs; ++i) {
            EnterCriticalSection(c);
            LeaveCriticalSection(c);
        }
    };
    const QorBenchSides native_scaling = qor_bench_alternate(
        1, [&] { four_threads(kPairs, [&](int t) { native_loop(&native_four[t].cs); }); },
        [&] { native_loop(&native_cs); }, 5);
    qor_bench_row("native critical sections: 4 threads vs 1 alone (the machine)",
                  native_scaling.ours / kPairs, native_scaling.peer / kPairs, "ns",
                  "(for comparison)", "info");

    // An event set and polled: two server round trips either way.
    constexpr uint32_t kEvents = 2000;
    const uint32_t event = qor_srw_body_CreateEventA(0, 0, 0, 0);
    HANDLE native_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const QorBenchSides events = qor_bench_alternate(
        kEvents, [&] { guest.run(bench_event_loop, kEvents, event); },
        [&] {
            for (uint32_t i = 0; i < kEvents; ++i) {
                SetEvent(native_event);
                WaitForSingleObject(native_event, 0);
            }
        });
    row("SetEvent + WaitForSingleObject(set, 0)", events.ours, events.peer, 1.2);

    // TLS reads. The native read (about a nanosecond) costs less than a thunk alone, so the
    // target is the native read plus one thunk: SetLastError through its one-argument thunk less
    // the native SetLastError.
    constexpr uint32_t kReads = 2'000'000;
    const DWORD slot = TlsAlloc();
    TlsSetValue(slot, reinterpret_cast<void*>(0x1234));
    volatile uintptr_t sink = 0;
    const QorBenchSides tls = qor_bench_alternate(
        kReads, [&] { guest.run(bench_tls_loop, kReads, slot); },
        [&] {
            for (uint32_t i = 0; i < kReads; ++i)
                sink = sink + reinterpret_cast<uintptr_t>(TlsGetValue(slot));
        });
    const QorBenchSides last_error = qor_bench_alternate(
        kReads, [&] { guest.run(bench_last_error_loop, kReads, 0); },
        [&] {
            for (uint32_t i = 0; i < kReads; ++i) SetLastError(0);
        });
    const double thunk = std::max(0.0, last_error.ours - last_error.peer);
    char tls_target[64];
    std::snprintf(tls_target, sizeof tls_target, "at most native + one thunk (%.1f ns)",
                  tls.peer + thunk);
    qor_bench_row("TlsGetValue", tls.ours, tls.peer, "ns", tls_target,
                  qor_bench_met(tls.ours <= tls.peer + thunk));

    // A redirected folder of 10,000 files.
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring target =
        std::wstring(temp) + L"qor-kernel-bench-" + std::to_wstring(GetCurrentProcessId());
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
    WideCharToMultiByte(CP_ACP, 0, (source + L"\\*").c_str(), -1, pattern, MAX_PATH, nullptr,
                        nullptr);
    std::strcpy(reinterpret_cast<char*>(data + 0x1000), pattern);
    uint32_t seen = 0;
    constexpr uint32_t kListings = 5;
    char native_pattern[MAX_PATH];
    WideCharToMultiByte(CP_ACP, 0, (target + L"\\*").c_str(), -1, native_pattern, MAX_PATH, nullptr,
                        nullptr);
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
    const QorBenchSides find = qor_bench_alternate(
        kListings, [&] { seen = guest.run(bench_find_loop, kListings, low(data) + 0x1000); },
        native_listing, 5);
    std::printf("(listing: %u entries bridged, %u native)\n", seen, native_seen);
    row("list 10,000 redirected files (per listing)", find.ours, find.peer, 1.2);

    for (int i = 0; i < kFiles; ++i) {
        DeleteFileW((target + L"\\save_" + std::to_wstring(i) + L".dat").c_str());
    }
    RemoveDirectoryW(target.c_str());
    return 0;
}
