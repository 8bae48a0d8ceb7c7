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
