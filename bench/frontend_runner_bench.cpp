// The process runner draining a tool's output, beside the same tool writing the same bytes to a
// file, and beside a native (Linux) pipe carrying as many bytes on the same machine: the
// runner's cost is mostly Wine's pipe. The sides alternate in rounds; the medians.
//   qor_bench_runner.exe <tool> <work folder> [megabytes, default 100]

#include <cstdlib>
#include <string>
#include <vector>

#include "frontend_bench_util.h"
#include "helpers.h"

using namespace fe_bench;

namespace {

double run_to_file(const std::wstring& command) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = command;
    const double t = now_seconds();
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi)) {
        return -1;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    const double seconds = now_seconds() - t;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return seconds;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: qor_bench_runner <tool> <work folder> [megabytes]\n");
        return 2;
    }
    const std::wstring tool = argv[1];
    const std::wstring work = argv[2];
    const size_t megabytes = argc > 3 ? std::wcstoul(argv[3], nullptr, 10) : 100;
    const std::wstring bytes = std::to_wstring(megabytes * 1024 * 1024);
    make_dirs(work);
    const std::wstring base = L"\"" + tool + L"\" " + bytes;

    std::printf("process runner, %zu MB of tool output (median of 3 alternating rounds)\n",
                megabytes);
    std::vector<double> ours_r, file_r, pipe_r;
    size_t captured = 0;
    const std::string linux_pipe =
        "head -c " + std::to_string(megabytes * 1024 * 1024) + " /dev/zero | cat > /dev/null";
    for (int i = 0; i < 3; ++i) {
        std::string output;
        uint32_t code = 1;
        double t = now_seconds();
        qor::frontend::run_captured_process(base, L"", output, code);
        ours_r.push_back(now_seconds() - t);
        captured = output.size();
        file_r.push_back(run_to_file(base + L" \"" + work + L"\\output.txt\""));
        t = now_seconds();
        run_unix_shell(linux_pipe);
        pipe_r.push_back(now_seconds() - t);
    }
    const double ours = qor_bench_median(ours_r), file = qor_bench_median(file_r),
                 pipe = qor_bench_median(pipe_r);
    row("run_captured_process (pipe drained)", ours, static_cast<double>(megabytes));
    row("the tool writing to a file", file, static_cast<double>(megabytes));
    row("a Linux pipe of as many bytes (head | cat)", pipe, static_cast<double>(megabytes));
    std::printf("  captured %zu of %zu bytes\n", captured, megabytes * 1024 * 1024);
    char what[96];
    std::snprintf(what, sizeof what, "process runner, %zu MB, vs the tool writing to a file",
                  megabytes);
    qor_bench_row_at_most(what, ours, file, "s", 1.5);
    std::snprintf(what, sizeof what, "  process runner, %zu MB, vs a native Linux pipe", megabytes);
    qor_bench_row(what, ours, pipe, "s", "(Wine's pipe against the machine's)", "info");
    return captured == megabytes * 1024 * 1024 ? 0 : 1;
}
