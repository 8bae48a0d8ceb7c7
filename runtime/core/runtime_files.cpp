/*
 * Finds the executable, classifies paths and reads text files for the start-up. The reader passes
 * raw chunks to a line splitter, which calls back once per line.
 */
#include "core/runtime_files.h"

#include <vector>

#include "core/settings.h"

std::wstring qor_srw_exe_path() {
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A result equal to the buffer size means the path was cut short, so it counts as a failure.
    if (n == 0 || n >= buffer.size()) return {};
    return std::wstring(buffer.data(), n);
}

// "C:\game\a.exe" gives "C:\game"; a bare file name gives an empty string.
std::wstring qor_srw_parent_folder(const std::wstring& path) {
    const size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

QorSRWFileKind qor_srw_file_kind(const std::wstring& path, DWORD* error) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD e = GetLastError();
        if (error != nullptr) *error = e;
        // These codes mean that nothing is there; others, such as access denied, leave the
        // question open.
        switch (e) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_NETPATH:
        case ERROR_NETNAME_DELETED:
        case ERROR_INVALID_NAME:
        case ERROR_DIRECTORY:
            return QorSRWFileKind::missing;
        default:
            return QorSRWFileKind::error;
        }
    }
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
        return QorSRWFileKind::other;
    }
    return QorSRWFileKind::regular;
}

// Stopping early still returns true. The error pointer must not be null, and it is written only on
// failure.
bool qor_srw_read_lines(const std::wstring& path, const std::function<bool(std::string_view)>& line,
                        DWORD* error) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return false;
    }
    bool stopped = false;
    QorSRWLineSplitter splitter([&](std::string_view text) {
        // The splitter still works through the rest of its chunk after a stop, so the flag keeps
        // those lines from the callback.
        if (!stopped && !line(text)) stopped = true;
    });
    std::vector<char> chunk(64 * 1024);
    bool ok = true;
    while (!stopped) {
        DWORD got = 0;
        if (!ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
            *error = GetLastError();
            ok = false;
            break;
        }
        if (got == 0) {
            // Delivers a last line that has no LF.
            splitter.finish();
            break;
        }
        splitter.feed(std::string_view(chunk.data(), got));
    }
    CloseHandle(file);
    return ok;
}
