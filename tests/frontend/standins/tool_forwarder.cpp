// Stand-in for nasm.exe or lld-link.exe (test program): forwards its command line to the Linux
// tool of the same name under Wine. Windows paths become Unix paths and, for the linker, slash
// options become dash options, as Linux lld-link wants them. The tool's output goes through a
// file, since a Linux child is not connected to the pipe, and is then copied to this program's
// standard output; the exit code is the tool's.
//
// Built twice: STANDIN_LINKER defined for lld-link.exe, undefined for nasm.exe.

#include "standin_common.h"

#include <shellapi.h>

#include <vector>

namespace {

#ifdef STANDIN_LINKER
constexpr wchar_t kTool[] = L"lld-link";
constexpr char kUnixTool[] = "lld-link";
constexpr wchar_t kFailVariable[] = L"STANDIN_LLD_FAIL";
#else
constexpr wchar_t kTool[] = L"nasm";
constexpr char kUnixTool[] = "nasm";
constexpr wchar_t kFailVariable[] = L"STANDIN_NASM_FAIL";
#endif

using SpawnFn = LONG(__cdecl*)(char* const argv[], int wait);
using UnixNameFn = char*(__cdecl*)(const wchar_t* dos);

UnixNameFn unix_name_fn() {
    static auto fn = reinterpret_cast<UnixNameFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    return fn;
}

std::string unix_path(const std::wstring& windows_path) {
    char* name = unix_name_fn()(windows_path.c_str());
    if (name == nullptr) return standin::to_utf8(windows_path);
    std::string out = name;
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

bool is_windows_absolute(const std::wstring& arg) {
    return arg.size() >= 3 && arg[1] == L':' && (arg[2] == L'\\' || arg[2] == L'/');
}

// A Windows path with its trailing separator kept as '/'.
std::string convert_path(std::wstring path) {
    bool trailing = false;
    while (path.size() > 3 && (path.back() == L'/' || path.back() == L'\\')) {
        path.pop_back();
        trailing = true;
    }
    std::string out = unix_path(path);
    if (trailing) out += '/';
    return out;
}

std::string convert_argument(std::wstring arg) {
#ifdef STANDIN_LINKER
    if (!arg.empty() && arg[0] == L'/') arg[0] = L'-';
    const size_t colon = arg.find(L':');
    if (arg.size() > 1 && arg[0] == L'-' && colon != std::wstring::npos &&
        is_windows_absolute(arg.substr(colon + 1))) {
        return standin::to_utf8(arg.substr(0, colon + 1)) + convert_path(arg.substr(colon + 1));
    }
#endif
    if (is_windows_absolute(arg)) return convert_path(arg);
    return standin::to_utf8(arg);
}

std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string read_file(const std::wstring& path) {
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

}  // namespace

int wmain() {
    standin::log_invocation(kTool);
    uint32_t code = 0;
    if (standin::injected_failure(kFailVariable, code)) return static_cast<int>(code);

    auto spawn = reinterpret_cast<SpawnFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "__wine_unix_spawnvp")));
    if (spawn == nullptr || unix_name_fn() == nullptr) {
        standin::write_stdout("tool stand-in: needs Wine\n");
        return 90;
    }

    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::string script =
        "cd " + shell_quote(unix_path(standin::current_directory())) + " && exec " + kUnixTool;
    for (int i = 1; i < argc; ++i) script += " " + shell_quote(convert_argument(argv[i]));
    LocalFree(argv);

    wchar_t temp_dir[MAX_PATH];
    wchar_t temp_file[MAX_PATH];
    GetTempPathW(MAX_PATH, temp_dir);
    GetTempFileNameW(temp_dir, L"stn", 0, temp_file);
    script += " > " + shell_quote(unix_path(temp_file)) + " 2>&1";

    std::string sh = "/bin/sh";
    std::string dash_c = "-c";
    char* unix_argv[] = {sh.data(), dash_c.data(), script.data(), nullptr};
    const LONG status = spawn(unix_argv, 1);

    const std::string output = read_file(temp_file);
    DeleteFileW(temp_file);
    standin::write_stdout(output);
    const std::wstring capture = standin::env(L"STANDIN_CAPTURE_DIR");
    if (!capture.empty()) {
        const std::wstring path = capture + L"\\" + kTool + L".out";
        DeleteFileW(path.c_str());
        standin::append_file(path, output);
    }
    return static_cast<int>(status);
}
