#pragma once
// The clock the runtime benchmarks time with: nanoseconds from the performance counter.

#include <windows.h>

inline double qor_bench_now_ns() {
    static const double ns_per_tick = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return 1e9 / static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) * ns_per_tick;
}

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench_table.h"

// Nanoseconds per operation of the least disturbed of three timed runs of `fn` (`ops` each).
template <typename Fn>
double qor_bench_ns_per_op(uint64_t ops, Fn fn) {
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        const double start = qor_bench_now_ns();
        fn();
        best = std::min(best, (qor_bench_now_ns() - start) / static_cast<double>(ops));
    }
    return best;
}

// Nanoseconds per operation of one timed run of `fn` (`ops` operations).
template <typename Fn>
double qor_bench_ns_per_op_once(uint64_t ops, Fn fn) {
    const double start = qor_bench_now_ns();
    fn();
    return (qor_bench_now_ns() - start) / static_cast<double>(ops);
}

struct QorBenchSides {
    double ours;
    double peer;
};

// Both sides of a comparison in alternating rounds (ours, peer, ours, peer, ...), each round one
// batch of `ops` operations timed as a whole, so that neither the clock's 100 ns step nor a
// swing of the machine between two blocks decides the figure: the medians, nanoseconds per op.
template <typename Ours, typename Peer>
QorBenchSides qor_bench_alternate(uint64_t ops, Ours ours, Peer peer, int rounds = 9) {
    std::vector<double> a, b;
    for (int round = 0; round < rounds; ++round) {
        double start = qor_bench_now_ns();
        ours();
        a.push_back((qor_bench_now_ns() - start) / static_cast<double>(ops));
        start = qor_bench_now_ns();
        peer();
        b.push_back((qor_bench_now_ns() - start) / static_cast<double>(ops));
    }
    return {qor_bench_median(a), qor_bench_median(b)};
}
