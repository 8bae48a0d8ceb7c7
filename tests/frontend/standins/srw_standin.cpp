// Stand-in for the static translator srw-x64.exe (test program). Checks its command line and
// working folder as the build starts it, then writes the prepared translation kept beside it
// (folder "translation") into its working folder.
//
//   STANDIN_SRW_FAIL=<code>:<n>[:<unit>]  fail as described in standin_common.h
//   STANDIN_SRW_SKIP=<file name>          leave this one file out
//   STANDIN_SRW_UNRESOLVED=1              the assembly calls a symbol nobody defines
//   STANDIN_SRW_GATE=<file>               wait (up to two minutes) until the file exists, so a
//                                         test can act while a build is running
//
// The assembly also refers to CreateProcessA, an import the runtime lacks (it has a trap in the
// package's src\host\missing_names.h), as translated code does.

#include "standin_common.h"

#include <shellapi.h>

namespace {

std::wstring own_folder() {
    wchar_t path[32768];
    DWORD n = GetModuleFileNameW(nullptr, path, 32768);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L"\\/"));
}

}  // namespace

int wmain() {
    standin::log_invocation(L"srw-x64");
    if (const std::wstring gate = standin::env(L"STANDIN_SRW_GATE"); !gate.empty()) {
        for (int i = 0; i < 1200 && GetFileAttributesW(gate.c_str()) == INVALID_FILE_ATTRIBUTES;
             ++i)
            Sleep(100);
    }
    uint32_t code = 0;
    if (standin::injected_failure(L"STANDIN_SRW_FAIL", code)) return static_cast<int>(code);

    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 3 || std::wstring(argv[1]) != L"source.exe" ||
        std::wstring(argv[2]) != L"qor-srw-x64.asm") {
        standin::write_stdout("srw-x64 stand-in: expected 'source.exe qor-srw-x64.asm'\n");
        return 2;
    }
    if (GetFileAttributesW(L"source.exe") == INVALID_FILE_ATTRIBUTES) {
        standin::write_stdout("srw-x64 stand-in: source.exe is not in the working folder\n");
        return 2;
    }

    const std::wstring from = own_folder() + L"\\translation\\";
    const std::wstring skip = standin::env(L"STANDIN_SRW_SKIP");
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((from + L"*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return 3;
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (skip == entry.cFileName) continue;
        if (!CopyFileW((from + entry.cFileName).c_str(), entry.cFileName, FALSE)) return 4;
    } while (FindNextFileW(find, &entry));
    FindClose(find);

    std::string options = "; written by the stand-in translator\n";
    options += "%define STANDIN_MISSING_IMPORT CreateProcessA\n";
    if (standin::env(L"STANDIN_SRW_UNRESOLVED") == L"1") options += "%define STANDIN_UNRESOLVED\n";
    HANDLE file = CreateFileW(L"seg_zz_options.inc", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, options.data(), static_cast<DWORD>(options.size()), &written, nullptr);
    CloseHandle(file);
    standin::write_stdout("srw-x64 stand-in: translation written\n");
    return 0;
}
