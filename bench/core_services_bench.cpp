// Handle and proxy look-ups (alone and with four readers), the low heap against the process
// heap, and four threads writing telemetry lines.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "guest_abi.h"
#include "guest_heap_api.h"
#include "guest_teb.h"
#include "handle_table.h"
#include "low_heap.h"
#include "low_memory.h"
#include "proxy_registry.h"
#include "telemetry.h"

extern "C" void bench_guest_heap_loop();

namespace {

double now_ns() {
    static const double ns_per_tick = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return 1e9 / static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) * ns_per_tick;
}

template <typename Fn>
double ns_per_op(uint64_t ops, Fn fn) {
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        const double start = now_ns();
        fn();
        best = std::min(best, (now_ns() - start) / static_cast<double>(ops));
    }
    return best;
}

// Each reader does `ops` look-ups; returns the mean ns per look-up seen by one reader.
template <typename Lookup>
double with_readers(int readers, uint64_t ops, Lookup lookup) {
    std::vector<double> results(readers);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&, r] {
            ++ready;
            while (ready.load() < readers) {
            }
            results[r] = ns_per_op(ops, [&] { lookup(r, ops); });
        });
    }
    for (auto& t : threads) t.join();
    double sum = 0;
    for (double v : results) sum += v;
    return sum / readers;
}

class NullObject : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

}  // namespace

int main() {
    constexpr uint64_t kLookups = 4'000'000;
    constexpr int kHandles = 1024;

    QorSRWHandleTable table;
    std::vector<uint32_t> handles;
    for (int i = 0; i < kHandles; ++i) {
        handles.push_back(qor_srw_handle_register(table, 0x10000ull * (i + 1), kQorHandleWindow));
    }
    auto handle_lookups = [&](int seed, uint64_t ops) {
        uint64_t native = 0, sink = 0;
        uint32_t x = 2463534242u + seed;
        for (uint64_t i = 0; i < ops; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            qor_srw_handle_lookup(table, handles[x % kHandles], kQorHandleWindow, &native);
            sink += native;
        }
        if (sink == 1) std::puts("");
    };

    QorSRWProxyRegistry registry;
    qor_srw_proxy_registry_init(&registry);
    std::vector<NullObject> objects(kHandles);
    std::vector<uint32_t> proxies;
    for (auto& object : objects) proxies.push_back(qor_srw_proxy_wrap(&registry, &object, 0x1000));
    auto proxy_lookups = [&](int seed, uint64_t ops) {
        uintptr_t sink = 0;
        uint32_t x = 88675123u + seed;
        for (uint64_t i = 0; i < ops; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            sink += reinterpret_cast<uintptr_t>(qor_srw_proxy_native(&registry, proxies[x % kHandles]));
        }
        if (sink == 1) std::puts("");
    };

    std::printf("%-40s %10s\n", "look-up", "ns/op");
    const double handle_alone = ns_per_op(kLookups, [&] { handle_lookups(0, kLookups); });
    const double handle_four = with_readers(4, kLookups, handle_lookups);
    const double proxy_alone = ns_per_op(kLookups, [&] { proxy_lookups(0, kLookups); });
    const double proxy_four = with_readers(4, kLookups, proxy_lookups);
    std::printf("%-40s %10.1f\n", "handle table, one thread", handle_alone);
    std::printf("%-40s %10.1f\n", "handle table, each of 4 readers", handle_four);
    std::printf("%-40s %10.1f\n", "proxy registry, one thread", proxy_alone);
    std::printf("%-40s %10.1f\n", "proxy registry, each of 4 readers", proxy_four);
    std::printf("target (under 30 ns alone; 4 readers within 4x of alone): %s\n",
                handle_alone < 30 && proxy_alone < 30 && handle_four < 4 * handle_alone &&
                        proxy_four < 4 * proxy_alone
                    ? "met"
                    : "missed");

    constexpr uint64_t kPairs = 2'000'000;
    QorSRWLowHeap heap(0, 0, false);
    const double low = ns_per_op(kPairs, [&] {
        for (uint64_t i = 0; i < kPairs; ++i) {
            void* p = qor_srw_heap_alloc(&heap, 16 + (i & 255), false);
            qor_srw_heap_free(&heap, p);
        }
    });

    // The guest's own calls: HeapAlloc and HeapFree through their entry thunks.
    void* stack = qor_srw_lowmem_alloc(0x10000, PAGE_READWRITE, false, 0);
    QorSRWGuestTebHolder teb;
    qor_srw_teb_create(&teb, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stack)),
                       static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stack)) + 0x10000, nullptr, 0, 0);
    const uint32_t guest_heap = qor_srw_body_GetProcessHeap();
    const double guest = ns_per_op(kPairs, [&] {
        QorSRWGuestRegisters regs{};
        regs.ecx = static_cast<uint32_t>(kPairs);
        regs.edx = guest_heap;
        regs.eflags = kQorSRWGuestInitialFlags;
        qor_srw_guest_call_gate(&regs, reinterpret_cast<uintptr_t>(&bench_guest_heap_loop),
                                qor_srw_callback_frame_for_block(reinterpret_cast<uintptr_t>(stack)),
                                qor_srw_teb_guest_address(&teb));
    });

    HANDLE process_heap = GetProcessHeap();
    const double native = ns_per_op(kPairs, [&] {
        for (uint64_t i = 0; i < kPairs; ++i) {
            void* p = HeapAlloc(process_heap, 0, 16 + (i & 255));
            HeapFree(process_heap, 0, p);
        }
    });
    std::printf("\n%-40s %10s %10s %8s\n", "alloc + free pair, 16-271 bytes", "ns", "native", "ratio");
    std::printf("%-40s %10.1f %10.1f %8.2f\n", "low heap, called directly", low, native, low / native);
    std::printf("%-40s %10.1f %10.1f %8.2f\n", "guest HeapAlloc/HeapFree via thunks", guest, native,
                guest / native);
    std::printf("target (guest calls at most 1.5x the process heap): %s\n",
                guest / native <= 1.5 ? "met" : "missed");

    // Telemetry: four threads, 10,000 lines each, into the bench's own folder.
    if (!qor_srw_telemetry_init()) {
        std::puts("telemetry could not start");
        return 1;
    }
    const double start = now_ns();
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
            char detail[160];
            for (int i = 0; i < 10000; ++i) {
                std::snprintf(detail, sizeof detail, "{\"thread\":%d,\"i\":%d,\"pad\":\"%064d\"}", t, i, i);
                qor_srw_telemetry_emit("bench", "line", static_cast<uint32_t>(i), detail);
            }
        });
    }
    for (auto& w : writers) w.join();
    const double ms = (now_ns() - start) / 1e6;
    const wchar_t* path = qor_srw_telemetry_state().latest_path;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (file != INVALID_HANDLE_VALUE && ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        bytes.append(buffer, got);
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    size_t lines = 0, whole = 0, start_of_line = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n') continue;
        ++lines;
        if (bytes.compare(start_of_line, 7, "{\"ts\":\"") == 0 && i > start_of_line && bytes[i - 1] == '}') ++whole;
        start_of_line = i + 1;
    }
    std::printf("\ntelemetry: 4 threads x 10,000 lines in %.0f ms (%.1f us per line); %zu of %zu lines whole\n",
                ms, ms * 1000 / 40000, whole, lines);
    return whole == lines && lines == 40001 ? 0 : 1;
}
