// Writes <bytes> bytes to standard output, or to <file>, in 64 KiB writes (benchmark helper).
//   qor_bench_output_tool.exe <bytes> [<file>]

#include <windows.h>

#include <cstdlib>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    size_t left = std::wcstoull(argv[1], nullptr, 10);
    HANDLE out = argc > 2 ? CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr)
                          : GetStdHandle(STD_OUTPUT_HANDLE);
    std::string chunk(64 * 1024, 'x');
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>(i % 80 == 79 ? '\n' : 'a' + i % 26);
    while (left > 0) {
        DWORD n = static_cast<DWORD>(left < chunk.size() ? left : chunk.size());
        DWORD written = 0;
        if (!WriteFile(out, chunk.data(), n, &written, nullptr) || written == 0) return 1;
        left -= written;
    }
    if (argc > 2) CloseHandle(out);
    return 0;
}
