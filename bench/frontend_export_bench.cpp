// The front end's whole bug-report export of one output folder (bench/report_bench.py puts it
// beside sed -E on the same 20 MiB session file). Prints one line
// "bug-report seconds=<s> bytes=<bytes written>" and removes the report folder again.
//   qor_bench_bug_report_export.exe <output folder>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "bug_report.h"
#include "file_util.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qor_bench_bug_report_export <output folder>\n");
        return 2;
    }
    try {
        const auto start = std::chrono::steady_clock::now();
        const std::wstring folder = qor::frontend::export_bug_report(argv[1], "", "", "", "");
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        unsigned long long bytes = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            bytes += entry.file_size();
        qor::frontend::remove_tree(folder);
        std::printf("bug-report seconds=%.4f bytes=%llu\n", seconds, bytes);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "export failed: %s\n", e.what());
        return 1;
    }
}
