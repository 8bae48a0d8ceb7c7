/*
 * Lets a test steer and observe a fake build tool through environment variables. A tool first
 * records its run with log_invocation, then asks injected_failure whether it has to fail, and does
 * its real work only when the answer is false. That order keeps injected failures in the log too.
 * Text is held as UTF-16 for the Windows calls and turned into UTF-8 just before it is written
 * out.
 */
#pragma once
// Shared by the stand-ins of the outside build tools (test programs only).
//
//   STANDIN_LOG=<file>               each run appends "<tool>\t<cwd>\t<command line>\n" (UTF-8)
//   STANDIN_<TOOL>_FAIL=<code>:<n>[:<unit>]
//                                    write n bytes (unit repeated, default "0123456789") to
//                                    standard output and exit with <code>, doing nothing else
//   STANDIN_CAPTURE_DIR=<folder>     the forwarders keep a copy of what they printed there

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace standin {

inline std::string to_utf8(const std::wstring& text) {
    if (text.empty()) return {};
    // The first call only measures. Passing the explicit length keeps the terminator out of the
    // count, so the result needs no trimming.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

inline std::wstring env(const wchar_t* name) {
    wchar_t buffer[32768];
    DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    // A return of 32768 or more is the size needed, not a length, and the buffer then holds no
    // usable text. Unset, empty and oversized variables all come back as an empty string.
    if (n == 0 || n >= 32768) return {};
    return std::wstring(buffer, n);
}

inline std::wstring current_directory() {
    wchar_t buffer[32768];
    DWORD n = GetCurrentDirectoryW(32768, buffer);
    return std::wstring(buffer, n);
}

inline bool append_file(const std::wstring& path, const std::string& bytes) {
    // Append access without general write access puts each write at the current end of the file,
    // and the sharing flags let several tools hold the log open together.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

inline void write_stdout(const std::string& bytes) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    size_t done = 0;
    // A write may take fewer bytes than offered, so the loop continues from what was accepted and
    // gives up on an error or a write of nothing.
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(out, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written,
                       nullptr) ||
            written == 0) {
            return;
        }
        done += written;
    }
}

inline void log_invocation(const wchar_t* tool) {
    std::wstring log = env(L"STANDIN_LOG");
    if (log.empty()) return;
    append_file(log, to_utf8(std::wstring(tool) + L"\t" + current_directory() + L"\t" +
                             GetCommandLineW() + L"\n"));
}

// The failure asked for through STANDIN_<TOOL>_FAIL; false when none was asked for.
inline bool injected_failure(const wchar_t* variable, uint32_t& exit_code) {
    std::wstring request = env(variable);
    if (request.empty()) return false;
    size_t colon = request.find(L':');
    // The number parser stops at the first colon. For "5:12:ab" the code is 5, the count 12 and
    // the unit "ab", giving six copies; a bare "5" prints nothing and exits with 5.
    exit_code = static_cast<uint32_t>(std::wcstoul(request.c_str(), nullptr, 10));
    size_t count =
        colon == std::wstring::npos ? 0 : std::wcstoul(request.c_str() + colon + 1, nullptr, 10);
    size_t second =
        colon == std::wstring::npos ? std::wstring::npos : request.find(L':', colon + 1);
    std::string unit =
        second == std::wstring::npos ? "0123456789" : to_utf8(request.substr(second + 1));
    std::string output;
    while (output.size() < count) output += unit;
    // Whole units overshoot the count: 25 bytes of the ten-byte default are built as 30 and cut
    // back here.
    output.resize(count);
    write_stdout(output);
    return true;
}

}  // namespace standin
