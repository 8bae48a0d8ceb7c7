// Report export and attachment benchmarks; bench/report_bench.py runs them against sed, zip -0
// and zlib's crc32 on the same files. Each mode prints one line "<mode> seconds=<s> ...".
//   redact <source> <copy>         redacted copy of a whole file
//   export <source> <copy>         the 8 MiB redacted tail a report takes
//   pack <folder> <file>...        stored ZIP attachments of the files below folder
//   crc <file> <repeats>           CRC-32 of the file's bytes in memory, repeated
//   nop                            nothing (the cost of starting the program)

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crc32.h"
#include "report_files.h"
#include "report_helpers.h"
#include "zip_writer.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int usage() {
    std::fprintf(
        stderr,
        "usage: qor_bench_report redact|export <source> <copy> | pack <folder> <file>... | "
        "crc <file> <repeats> | nop\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    try {
        if (mode == "nop") {
            std::printf("nop seconds=0\n");
            return 0;
        }
        if ((mode == "redact" || mode == "export") && argc == 4) {
            const auto start = std::chrono::steady_clock::now();
            const bool result = mode == "redact"
                                    ? qor::bugreport::copy_redacted_text_file(argv[2], argv[3])
                                    : qor::report::export_log_tail(argv[2], argv[3]);
            std::printf("%s seconds=%.4f result=%d bytes=%llu\n", mode.c_str(),
                        seconds_since(start), result,
                        static_cast<unsigned long long>(std::filesystem::file_size(argv[3])));
            return 0;
        }
        if (mode == "pack" && argc >= 4) {
            std::vector<std::filesystem::path> files(argv + 3, argv + argc);
            const auto start = std::chrono::steady_clock::now();
            const auto archives = qor::bugreport::pack_github_attachments(argv[2], files);
            std::printf("pack seconds=%.4f archives=%zu\n", seconds_since(start), archives.size());
            return 0;
        }
        if (mode == "crc" && argc == 4) {
            std::ifstream in(argv[2], std::ios::binary);
            const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
            const int repeats = std::atoi(argv[3]);
            uint32_t crc = 0;
            const auto start = std::chrono::steady_clock::now();
            for (int r = 0; r < repeats; ++r)
                crc = qor::bugreport::crc32_update(0, bytes.data(), bytes.size());
            const double s = seconds_since(start);
            std::printf("crc seconds=%.4f crc=%08x gbps=%.2f\n", s, crc,
                        static_cast<double>(bytes.size()) * repeats / s / 1e9);
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s failed: %s\n", mode.c_str(), e.what());
        return 1;
    }
    return usage();
}
