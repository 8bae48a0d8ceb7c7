// Handle and proxy look-ups (alone, and by eight readers while a ninth thread writes) beside a
// plain array read and a locked hash map, the low heap against the process heap, and four
// threads writing telemetry lines.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench_clock.h"
#include "core/api_bodies.h"
#include "core/guest_abi.h"
#include "core/guest_heap_api.h"
#include "core/guest_teb.h"
#include "core/handle_table.h"
#include "core/low_heap.h"
#include "core/low_memory.h"
#include "core/proxy_registry.h"
#include "core/telemetry.h"

// Entered through the call gate with the number of pairs in ECX and the guest heap in EDX.
extern "C" void bench_guest_heap_loop();

namespace {

// Keeps the fastest of three rounds, so fn runs three times and must be repeatable.
template <typename Fn>
double ns_per_op(uint64_t ops, Fn fn) {
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        const double start = qor_bench_now_ns();
        fn();
        best = std::min(best, (qor_bench_now_ns() - start) / static_cast<double>(ops));
    }
    return best;
}

// Each reader does `ops` look-ups; returns the mean ns per look-up seen by one reader.
template <typename Lookup>
double with_readers(int readers, uint64_t ops, Lookup lookup) {
    // Sized before the threads start. Each reader writes only its own element, and the elements
    // are read after the joins, so no lock is needed.
    std::vector<double> results(readers);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&, r] {
            ++ready;
            // Spins until every reader has arrived, so that none of them measures a stretch with
            // fewer competitors than intended.
            while (ready.load() < readers) {}
            // The reader's number goes in as the seed, so the threads walk through different index
            // sequences.
            results[r] = ns_per_op(ops, [&] { lookup(r, ops); });
        });
    }
    for (auto& t : threads) t.join();
    double sum = 0;
    for (double v : results) sum += v;
    return sum / readers;
}

// A COM object whose reference count never moves. It lives in a vector in main, so releasing a
// proxy can never delete it.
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
    constexpr int kReaders = 8;
    constexpr double kWritesPerSecond = 10000;

    // The same random indices for every kind of table.
    auto indices = [](uint32_t& x) {
        // One xorshift step on the caller's own state, which must not be zero because zero would
        // repeat forever. The seeds used here, 2463534242 plus 0 to 7, are not zero. With 1024
        // entries the remainder is simply the low ten bits.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x % kHandles;
    };

    // The bound: a plain array read.
    std::vector<uint64_t> plain(kHandles);
    for (int i = 0; i < kHandles; ++i) plain[i] = 0x10000ull * (i + 1);
    auto plain_lookups = [&](int seed, uint64_t ops) {
        uint64_t sink = 0;
        uint32_t x = 2463534242u + seed;
        for (uint64_t i = 0; i < ops; ++i) sink += plain[indices(x)];
        // Using the sum keeps the compiler from dropping the loop. Every value is a multiple of
        // 0x10000, so the sum is never 1 and nothing is printed.
        if (sink == 1) std::puts("");
    };
    // Writes nothing, but gives the array the same signature as the other tables, so measure can
    // run its ninth thread in the same way.
    auto plain_writer = [&](uint64_t) {};

    // The usual choice: a hash map under a reader-writer lock.
    std::shared_mutex locked_lock;
    std::unordered_map<uint32_t, uint64_t> locked;
    std::vector<uint32_t> locked_keys;
    for (int i = 0; i < kHandles; ++i) {
        locked_keys.push_back(kQorSRWFirstGuestHandle + i);
        locked.emplace(kQorSRWFirstGuestHandle + i, 0x10000ull * (i + 1));
    }
    auto locked_lookups = [&](int seed, uint64_t ops) {
        uint64_t sink = 0;
        uint32_t x = 2463534242u + seed;
        for (uint64_t i = 0; i < ops; ++i) {
            const uint32_t key = locked_keys[indices(x)];
            // Taken once per look-up rather than around the loop, so each operation pays for the
            // lock and the writer can get in between.
            std::shared_lock<std::shared_mutex> hold(locked_lock);
            auto found = locked.find(key);
            if (found != locked.end()) sink += found->second;
        }
        if (sink == 1) std::puts("");
    };
    auto locked_writer = [&](uint64_t n) {
        const uint32_t key = 0x78000000u + static_cast<uint32_t>(n);
        {
            std::unique_lock<std::shared_mutex> hold(locked_lock);
            locked.emplace(key, n);
        }
        // A second, separate exclusive lock: insertion and removal are two operations, as register
        // and remove are for the handle table.
        std::unique_lock<std::shared_mutex> hold(locked_lock);
        locked.erase(key);
    };

    QorSRWHandleTable table;
    std::vector<uint32_t> handles;
    for (int i = 0; i < kHandles; ++i) {
        handles.push_back(qor_srw_handle_register(table, 0x10000ull * (i + 1), kQorHandleWindow));
    }
    auto handle_lookups = [&](int seed, uint64_t ops) {
        uint64_t native = 0, sink = 0;
        uint32_t x = 2463534242u + seed;
        for (uint64_t i = 0; i < ops; ++i) {
            qor_srw_handle_lookup(table, handles[indices(x)], kQorHandleWindow, &native);
            sink += native;
        }
        if (sink == 1) std::puts("");
    };
    auto handle_writer = [&](uint64_t n) {
        // The readers' native values end at 0x10000 x 1024 = 0x4000000, so values from 0x100000000
        // upwards never coincide with them. The entry is removed at once, which keeps the number
        // of live handles steady.
        const uint32_t guest = qor_srw_handle_register(table, 0x100000000ull + n, kQorHandleKernel);
        qor_srw_handle_remove(table, guest, kQorHandleKernel);
    };

    QorSRWProxyRegistry registry;
    qor_srw_proxy_registry_init(&registry);
    // Both vectors get their full size here and never grow, so the object addresses given to the
    // registry stay valid.
    std::vector<NullObject> objects(kHandles), churn(64);
    std::vector<uint32_t> proxies;
    for (auto& object : objects) proxies.push_back(qor_srw_proxy_wrap(&registry, &object, 0x1000));
    auto proxy_lookups = [&](int seed, uint64_t ops) {
        uintptr_t sink = 0;
        uint32_t x = 2463534242u + seed;
        for (uint64_t i = 0; i < ops; ++i) {
            sink +=
                reinterpret_cast<uintptr_t>(qor_srw_proxy_native(&registry, proxies[indices(x)]));
        }
        if (sink == 1) std::puts("");
    };
    auto proxy_writer = [&](uint64_t n) {
        // Cycles through 64 objects apart from the readers' ones. Each proxy is released before
        // the next wrap, so one object never has two of these at a time.
        const uint32_t proxy = qor_srw_proxy_wrap(&registry, &churn[n % churn.size()], 0x1000);
        qor_srw_proxy_release(&registry, proxy);
    };

    // The look-up times are ns per operation; shared is the mean over the eight readers.
    struct Row {
        const char* name;
        double alone, shared, writes_per_second;
    };
    std::vector<Row> rows;
    auto measure = [&](const char* name, auto lookups, auto writer) {
        Row row{name, 0, 0, 0};
        // Measured before the writer thread exists, so this figure is free of any contention.
        row.alone = ns_per_op(kLookups, [&] { lookups(0, kLookups); });
        std::atomic<bool> stop{false};
        // A plain integer is enough because only the writer thread uses it.
        uint64_t written = 0;
        // A ninth thread registers and removes entries at a steady rate, catching up after
        // each sleep, for as long as the readers run.
        std::thread churner([&] {
            const double start = qor_bench_now_ns();
            while (!stop.load()) {
                // The number of writes that should have happened by now: 5000 after half a second
                // at 10,000 per second. Working from the elapsed time makes up for a Sleep(1) that
                // lasts longer than a millisecond.
                const double due = (qor_bench_now_ns() - start) * 1e-9 * kWritesPerSecond;
                while (written < due) writer(written++);
                Sleep(1);
            }
            // Written on the ninth thread; the join below makes it visible before the row is
            // copied into rows.
            row.writes_per_second = written / ((qor_bench_now_ns() - start) * 1e-9);
        });
        row.shared = with_readers(kReaders, kLookups, lookups);
        stop.store(true);
        churner.join();
        rows.push_back(row);
    };
    // The order of these four calls matters, because the rows are picked out by index further
    // down.
    measure("plain array read (the bound)", plain_lookups, plain_writer);
    measure("shared_mutex + unordered_map", locked_lookups, locked_writer);
    measure("handle table", handle_lookups, handle_writer);
    measure("proxy registry", proxy_lookups, proxy_writer);

    std::printf("%-32s %12s %22s %14s\n", "look-up, ns/op", "one thread", "each of 8 + 1 writer",
                "writes/s");
    for (const Row& row : rows) {
        // Comparing the name pointers is enough, since only the first row holds that pointer. Its
        // writer counts calls without writing anything, so the rate is shown as 0.
        std::printf("%-32s %12.2f %22.2f %14.0f\n", row.name, row.alone, row.shared,
                    row.name == rows[0].name ? 0.0 : row.writes_per_second);
    }
    // References into the vector are valid here because no row is added after this point.
    const Row& handle = rows[2];
    const Row& proxy = rows[3];
    const Row& bound = rows[0];
    const Row& mutexed = rows[1];
    for (const Row* r : {&handle, &proxy}) {
        char what[96];
        std::snprintf(what, sizeof what, "%s look-up alone vs a plain array read", r->name);
        // The verdict is the absolute 5 ns limit; the array figure only feeds the ratio column.
        qor_bench_row(what, r->alone, bound.alone, "ns", "at most 5 ns",
                      qor_bench_met(r->alone <= 5));
        std::snprintf(what, sizeof what,
                      "%s look-up, each of 8 readers + 1 writer, vs a plain array read", r->name);
        qor_bench_row(what, r->shared, bound.shared, "ns", "at most 5 ns",
                      qor_bench_met(r->shared <= 5));
    }
    qor_bench_row("  shared_mutex + unordered_map, each of 8 readers, vs a plain array read",
                  mutexed.shared, bound.shared, "ns", "(for comparison)", "info");

    constexpr uint64_t kPairs = 2'000'000;
    QorSRWLowHeap heap(0, 0, false);
    auto low_pairs = [&] {
        for (uint64_t i = 0; i < kPairs; ++i) {
            // i & 255 runs through 0 to 255, so the sizes cycle from 16 to 271 bytes. The native
            // loop uses the same formula, and the two must stay alike for the ratio to mean
            // anything.
            void* p = qor_srw_heap_alloc(&heap, 16 + (i & 255), false);
            qor_srw_heap_free(&heap, p);
        }
    };

    // The guest's own calls: HeapAlloc and HeapFree through their entry thunks.
    void* stack = qor_srw_lowmem_alloc(0x10000, PAGE_READWRITE, false, 0);
    QorSRWGuestTebHolder teb;
    qor_srw_teb_create(&teb, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stack)),
                       static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stack)) + 0x10000, nullptr,
                       0, 0);
    const uint32_t guest_heap = qor_srw_body_GetProcessHeap();
    auto guest_pairs = [&] {
        // Built anew for each run because the gate hands the guest's results back in this
        // structure.
        QorSRWGuestRegisters regs{};
        regs.ecx = static_cast<uint32_t>(kPairs);
        regs.edx = guest_heap;
        regs.eflags = kQorSRWGuestInitialFlags;
        qor_srw_guest_call_gate(
            &regs, reinterpret_cast<uintptr_t>(&bench_guest_heap_loop),
            qor_srw_callback_frame_for_block(reinterpret_cast<uintptr_t>(stack)),
            qor_srw_teb_guest_address(&teb));
    };

    HANDLE process_heap = GetProcessHeap();
    auto native_pairs = [&] {
        for (uint64_t i = 0; i < kPairs; ++i) {
            void* p = HeapAlloc(process_heap, 0, 16 + (i & 255));
            HeapFree(process_heap, 0, p);
        }
    };
    // Taken in alternating rounds, so that a change of load on the machine falls on all three
    // alike: the medians.
    std::vector<double> lows, guests, natives;
    // An odd number of rounds makes the median one of the measured values instead of a mean of
    // two.
    for (int round = 0; round < 7; ++round) {
        natives.push_back(qor_bench_ns_per_op_once(kPairs, native_pairs));
        lows.push_back(qor_bench_ns_per_op_once(kPairs, low_pairs));
        guests.push_back(qor_bench_ns_per_op_once(kPairs, guest_pairs));
    }
    const double low = qor_bench_median(lows), guest = qor_bench_median(guests),
                 native = qor_bench_median(natives);
    std::printf("\n%-40s %10s %10s %8s\n", "alloc + free pair, 16-271 bytes", "ns", "native",
                "ratio");
    std::printf("%-40s %10.1f %10.1f %8.2f\n", "low heap, called directly", low, native,
                low / native);
    std::printf("%-40s %10.1f %10.1f %8.2f\n", "guest HeapAlloc/HeapFree via thunks", guest, native,
                guest / native);
    qor_bench_row_at_most("guest HeapAlloc + HeapFree through the thunks vs the process heap",
                          guest, native, "ns", 1.3);
    qor_bench_row("  low heap called directly vs the process heap", low, native, "ns",
                  "(for information)", "info");

    // Telemetry: four threads, 10,000 lines each, into the bench's own folder.
    if (!qor_srw_telemetry_init()) {
        std::puts("telemetry could not start");
        return 1;
    }
    const double start = qor_bench_now_ns();
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, since the loop changes it while the earlier threads are running.
        writers.emplace_back([t] {
            char detail[160];
            for (int i = 0; i < 10000; ++i) {
                // The zero-padded number fills 64 characters, so the text is at most 94 characters
                // long and fits in the 160-byte buffer without being cut.
                std::snprintf(detail, sizeof detail, "{\"thread\":%d,\"i\":%d,\"pad\":\"%064d\"}",
                              t, i, i);
                qor_srw_telemetry_emit("bench", "line", static_cast<uint32_t>(i), detail);
            }
        });
    }
    for (auto& w : writers) w.join();
    // Covers starting and joining the threads as well as the writing. Dividing by 40,000 lines
    // gives elapsed time per line, not the time one thread spends in a call.
    const double ms = (qor_bench_now_ns() - start) / 1e6;
    const wchar_t* path = qor_srw_telemetry_state().latest_path;
    // Write sharing is needed in case the file is still open for writing; without it the open
    // would then fail.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    // If the file cannot be opened, bytes stays empty and the line count of 0 fails the final
    // check.
    while (file != INVALID_HANDLE_VALUE && ReadFile(file, buffer, sizeof buffer, &got, nullptr) &&
           got > 0) {
        bytes.append(buffer, got);
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    size_t lines = 0, whole = 0, start_of_line = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n') continue;
        ++lines;
        // Lines torn or mixed by concurrent writers would lose the expected start or the closing
        // brace. The i > start_of_line test keeps an empty line from being judged by the byte
        // before it.
        if (bytes.compare(start_of_line, 7, "{\"ts\":\"") == 0 && i > start_of_line &&
            bytes[i - 1] == '}')
            ++whole;
        start_of_line = i + 1;
    }
    std::printf(
        "\ntelemetry: 4 threads x 10,000 lines in %.0f ms (%.1f us per line); %zu of %zu lines "
        "whole\n",
        ms, ms * 1000 / 40000, whole, lines);
    // Success needs every line whole and exactly 40,001 of them, one more than the four threads
    // emit. Missed speed targets do not change the exit code.
    return whole == lines && lines == 40001 ? 0 : 1;
}
