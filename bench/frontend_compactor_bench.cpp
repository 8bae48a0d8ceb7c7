// Assembly compactor on generated segment files, side by side with an equivalent awk
// one-liner and a plain cat of the same files.
//   qor_bench_compactor.exe generate <work folder> <megabytes>
//   qor_bench_compactor.exe run <work folder>
// Run in a process of its own, so that the peak working set is the compactor's.

#include <cstdlib>
#include <string>

#include "build_steps.h"
#include "frontend_bench_util.h"

using namespace fe_bench;

namespace {

// Segment files as the translator writes them: mostly one value per "db" line, with labels,
// comments and other data lines in between.
double generate(const std::wstring& stage, size_t megabytes) {
    make_dirs(stage);
    write_file(stage + L"\\qor-srw-x64.asm", "; main\n");
    const size_t files = 20;
    const size_t per_file = megabytes * 1024 * 1024 / files;
    size_t total = 0;
    uint32_t x = 12345;
    for (size_t f = 0; f < files; ++f) {
        std::string text;
        text.reserve(per_file + 64);
        size_t line = 0;
        while (text.size() < per_file) {
            x = x * 1103515245u + 12345u;
            if (line % 4096 == 0)
                text += "seg" + std::to_string(f) + "_" + std::to_string(line) + ":\n";
            else if (line % 997 == 0)
                text += "; data block\n";
            else if (line % 1499 == 0)
                text += "dd 0x" + std::to_string(x % 100000) + "\n";
            else
                text += "db " + std::to_string((x >> 16) % 256) + "\n";
            ++line;
        }
        wchar_t name[32];
        swprintf(name, 32, L"seg%04zu.inc", f);
        write_file(stage + L"\\" + name, text);
        total += text.size();
    }
    return static_cast<double>(total) / (1024.0 * 1024.0);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: qor_bench_compactor generate|run <work folder> [megabytes]\n");
        return 2;
    }
    const std::wstring mode = argv[1];
    const std::wstring work = argv[2];
    const std::wstring stage = work + L"\\stage";
    const std::wstring compact = stage + L"\\compact";
    if (mode == L"generate") {
        const size_t megabytes = argc > 3 ? std::wcstoul(argv[3], nullptr, 10) : 500;
        std::printf("generated %.0f MB\n", generate(stage, megabytes));
        return 0;
    }
    double size_mb = 0;
    {
        WIN32_FIND_DATAW e;
        HANDLE f = FindFirstFileW((stage + L"\\seg*.inc").c_str(), &e);
        if (f != INVALID_HANDLE_VALUE) {
            do
                size_mb += static_cast<double>(e.nFileSizeLow +
                                               (static_cast<uint64_t>(e.nFileSizeHigh) << 32)) /
                           (1024.0 * 1024.0);
            while (FindNextFileW(f, &e));
            FindClose(f);
        }
    }
    const double base_mib = peak_working_set_mib();
    // Warm the page cache the same way for everyone.
    const std::string ustage = unix_path(stage);
    const std::string uwork = unix_path(work);
    run_unix_shell("cat " + shell_quote(ustage) + "/seg*.inc > /dev/null");

    std::printf("assembly compactor, %.0f MB of segment files in 20 files\n", size_mb);
    const std::string awk =
        "awk 'FNR==1 && n {printf \"\\n\"; n=0} {sub(/\\r$/, \"\")} /^;/ {next} "
        "/^db [0-9]+[ \\t]*$/ {if (n) printf \",%s\", $2; else printf \"db %s\", $2; "
        "if (++n == 256) {printf \"\\n\"; n=0}; next} "
        "{if (n) {printf \"\\n\"; n=0}; print} END {if (n) printf \"\\n\"}' ";
    // The three sides in alternating rounds: the medians.
    std::vector<double> ours_r, awk_r, cat_r;
    bool ok = true;
    int awk_status = 0, cat_status = 0;
    for (int round = 0; round < 3; ++round) {
        double t = now_seconds();
        ok = qor::frontend::compact_assembly(stage, compact) && ok;
        ours_r.push_back(now_seconds() - t);
        t = now_seconds();
        awk_status |= run_unix_shell(awk + shell_quote(ustage) + "/seg*.inc > " +
                                     shell_quote(uwork) + "/awk.out");
        awk_r.push_back(now_seconds() - t);
        t = now_seconds();
        cat_status |= run_unix_shell("cat " + shell_quote(ustage) + "/seg*.inc > " +
                                     shell_quote(uwork) + "/cat.out");
        cat_r.push_back(now_seconds() - t);
    }
    const double ours = qor_bench_median(ours_r), awk_seconds = qor_bench_median(awk_r);
    const double cat_seconds = qor_bench_median(cat_r);
    const double peak_mib = peak_working_set_mib();
    const int same = run_unix_shell("cat " + shell_quote(unix_path(compact)) +
                                    "/seg*.inc | cmp -s - " + shell_quote(uwork) + "/awk.out");

    row("compact_assembly", ours, size_mb);
    row("awk one-liner (same rewrite)", awk_seconds, size_mb);
    row("cat (copy only)", cat_seconds, size_mb);
    std::printf("  result ok: %s; awk exit %d, cat exit %d; awk output identical: %s\n",
                ok ? "yes" : "NO", awk_status, cat_status, same == 0 ? "yes" : "NO");
    char what[96];
    std::snprintf(what, sizeof what, "compactor, %.0f MB, vs awk", size_mb);
    qor_bench_row_at_most(what, ours, awk_seconds, "s", 0.1);
    std::snprintf(what, sizeof what, "compactor, %.0f MB, vs cat", size_mb);
    qor_bench_row_at_most(what, ours, cat_seconds, "s", 1 / 0.33);
    std::snprintf(what, sizeof what, "compactor, %.0f MB: peak working set vs before", size_mb);
    qor_bench_row(what, peak_mib, base_mib, "MiB", "flat, under 64 MiB",
                  qor_bench_met(peak_mib < 64));
    return ok ? 0 : 1;
}
