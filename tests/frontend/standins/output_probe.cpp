// A console tool for tests of the process runner (test program).
//
//   --out <n>       write n bytes to standard output (in 64 KiB writes)
//   --err <n>       write n bytes to standard error
//   --to-file <f>   write the --out bytes to file f instead
//   --cwd           print the current folder (UTF-8) and a newline
//   --load <dll>    load a library and keep it loaded
//   --ready <f>     create file f once everything above is done
//   --spawn <cmd>   start <cmd> with this tool's handles inherited, print "spawned <pid>"
//   --sleep <ms>    then sleep
//   --exit <code>   exit code (unsigned 32-bit; default 0)

#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

#include "standin_common.h"

namespace {

bool write_all(HANDLE handle, size_t count) {
    std::string chunk(64 * 1024, '\0');
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>('a' + (i % 26));
    while (count > 0) {
        const DWORD n = static_cast<DWORD>(count < chunk.size() ? count : chunk.size());
        DWORD written = 0;
        if (!WriteFile(handle, chunk.data(), n, &written, nullptr) || written == 0) return false;
        count -= written;
    }
    return true;
}

}  // namespace

int wmain() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    size_t out_bytes = 0;
    size_t err_bytes = 0;
    std::wstring to_file;
    std::wstring ready;
    DWORD sleep_ms = 0;
    uint32_t exit_code = 0;
    bool print_cwd = false;
    std::wstring spawn;
    for (int i = 1; i < argc; ++i) {
        std::wstring a = argv[i];
        auto next = [&]() -> std::wstring { return i + 1 < argc ? argv[++i] : L""; };
        if (a == L"--out")
            out_bytes = std::wcstoull(next().c_str(), nullptr, 10);
        else if (a == L"--err")
            err_bytes = std::wcstoull(next().c_str(), nullptr, 10);
        else if (a == L"--to-file")
            to_file = next();
        else if (a == L"--cwd")
            print_cwd = true;
        else if (a == L"--load")
            LoadLibraryW(next().c_str());
        else if (a == L"--ready")
            ready = next();
        else if (a == L"--spawn")
            spawn = next();
        else if (a == L"--sleep")
            sleep_ms = std::wcstoul(next().c_str(), nullptr, 10);
        else if (a == L"--exit")
            exit_code = static_cast<uint32_t>(std::wcstoul(next().c_str(), nullptr, 10));
    }
    if (print_cwd) standin::write_stdout(standin::to_utf8(standin::current_directory()) + "\n");
    if (err_bytes) write_all(GetStdHandle(STD_ERROR_HANDLE), err_bytes);
    if (out_bytes) {
        if (!to_file.empty()) {
            HANDLE file = CreateFileW(to_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            write_all(file, out_bytes);
            CloseHandle(file);
        } else {
            write_all(GetStdHandle(STD_OUTPUT_HANDLE), out_bytes);
        }
    }
    if (!spawn.empty()) {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(nullptr, spawn.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                           &pi)) {
            standin::write_stdout("spawned " + std::to_string(pi.dwProcessId) + "\n");
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
    }
    if (!ready.empty()) {
        HANDLE file = CreateFileW(ready.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        CloseHandle(file);
    }
    if (sleep_ms) Sleep(sleep_ms);
    ExitProcess(exit_code);
}
