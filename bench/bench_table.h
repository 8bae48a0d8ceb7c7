#pragma once
// The benchmarks' common output: one tab-separated "row" line per figure, which
// scripts/bench.sh gathers from every program into one table, and the median of alternating
// rounds. No Windows headers: the native benchmarks print rows too.

#include <algorithm>
#include <cstdio>
#include <vector>

inline double qor_bench_median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// figure, our side, the peer's side (same unit), the target as text, and whether it holds;
// `met` is "met", "missed" or "info" (a figure shown for information only).
inline void qor_bench_row(const char* figure, double ours, double peer, const char* unit,
                          const char* target, const char* met) {
    char ratio[32] = "-";
    if (peer != 0) std::snprintf(ratio, sizeof ratio, "%.3fx", ours / peer);
    std::printf("row\t%s\t%.4g %s\t%.4g %s\t%s\t%s\t%s\n", figure, ours, unit, peer, unit, ratio,
                target, met);
    std::fflush(stdout);
}

inline const char* qor_bench_met(bool held) { return held ? "met" : "missed"; }

// A ratio target "at most N x the peer" (lower is better).
inline void qor_bench_row_at_most(const char* figure, double ours, double peer, const char* unit,
                                  double limit) {
    char target[48];
    std::snprintf(target, sizeof target, "at most %.2fx", limit);
    qor_bench_row(figure, ours, peer, unit, target, qor_bench_met(ours <= limit * peer));
}

// A ratio target "at least N x the peer" (throughputs: higher is better).
inline void qor_bench_row_at_least(const char* figure, double ours, double peer, const char* unit,
                                   double floor) {
    char target[48];
    std::snprintf(target, sizeof target, "at least %.2fx", floor);
    qor_bench_row(figure, ours, peer, unit, target, qor_bench_met(ours >= floor * peer));
}
