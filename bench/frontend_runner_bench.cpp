// The process runner draining a tool's output, side by side with the same tool writing the same
// bytes to a file.
//   qor_bench_runner.exe <tool> <work folder> [megabytes, default 100]

#include <cstdlib>
#include <string>

#include "frontend_bench_util.h"
#include "helpers.h"

using namespace fe_bench;

namespace {

// Times one child process from just before CreateProcessW until its handle is signalled, so
// startup and exit count as part of the figure. Returns -1 when the process cannot be created.
double run_to_file(const std::wstring& command) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into its command-line buffer, so it gets a mutable copy.
    std::wstring cmd = command;
    const double t = now_seconds();
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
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

    std::printf("process runner, %zu MB of tool output (best of 3)\n", megabytes);
    double ours = 1e9, file = 1e9;
    size_t captured = 0;
    for (int i = 0; i < 3; ++i) {
        // Declared inside the loop, so the captured size is that of one run and not a sum over
        // three.
        std::string output;
        uint32_t code = 1;
        const double t = now_seconds();
        qor::frontend::run_captured_process(base, L"", output, code);
        ours = std::min(ours, now_seconds() - t);
        captured = output.size();
        // A second argument makes the output tool write to that file instead of standard output;
        // the quotes keep a path with spaces in one piece.
        file = std::min(file, run_to_file(base + L" \"" + work + L"\\output.txt\""));
    }
    row("run_captured_process (pipe drained)", ours, static_cast<double>(megabytes));
    row("the tool writing to a file", file, static_cast<double>(megabytes));
    std::printf("  captured %zu of %zu bytes; ratio %.2f (target <= 1.5)\n", captured, megabytes * 1024 * 1024,
                ours / file);
    // The exit code depends on the byte count of the last run, not on the ratio: 100 megabytes
    // must give 104,857,600 bytes.
    return captured == megabytes * 1024 * 1024 ? 0 : 1;
}
