#include "file_util.h"

#include <windows.h>

namespace qor::frontend {

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

DWORD attributes_of(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

}  // namespace

// Adds a backslash only where one is missing: "C:\out" and "a.txt" give "C:\out\a.txt", while
// "C:\" gets no second one. An empty first part returns the second unchanged, without a leading
// separator.
std::wstring join_path(const std::wstring& a, std::wstring_view b) {
    if (a.empty()) return std::wstring(b);
    std::wstring out = a;
    if (!is_separator(out.back())) out.push_back(L'\\');
    out.append(b);
    return out;
}

// A path without a separator is returned whole; one that ends in a separator gives an empty name.
std::wstring file_name_of(const std::wstring& path) {
    const size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

bool is_regular_file(const std::wstring& path) {
    const DWORD a = attributes_of(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Unlike is_regular_file, this also refuses reparse points such as symbolic links.
bool is_plain_regular_file(const std::wstring& path) {
    const DWORD a = attributes_of(path);
    return a != INVALID_FILE_ATTRIBUTES &&
           (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

bool is_directory(const std::wstring& path) {
    const DWORD a = attributes_of(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Accepts "C:\x" and "\\server\share". "C:x" and "\x" are refused because they depend on the
// current folder or drive. Setting bit 0x20 lowers an ASCII letter, so one range test covers both
// cases.
bool is_full_path(const std::wstring& path) {
    if (path.size() >= 3 && path[1] == L':' && is_separator(path[2])) {
        const wchar_t drive = path[0] | 0x20;
        return drive >= L'a' && drive <= L'z';
    }
    return path.size() >= 3 && is_separator(path[0]) && is_separator(path[1]) &&
           !is_separator(path[2]);
}

namespace {

// The volume serial number and the two halves of the file index together identify a folder,
// whatever path led to it.
struct FolderIdentity {
    DWORD volume = 0;
    DWORD index_high = 0;
    DWORD index_low = 0;
};

// A directory can be opened only with FILE_FLAG_BACKUP_SEMANTICS. Asking for attributes alone and
// sharing everything keeps the query from clashing with other users of the folder. The id is left
// alone on failure.
bool folder_identity(const std::wstring& path, FolderIdentity& id) {
    // Opening follows links and junctions to the folder itself.
    HANDLE folder = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(folder, &info) != 0 &&
                    (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    CloseHandle(folder);
    if (!ok) return false;
    id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

// Full form, backslashes only, no trailing separator, upper case (file names compare without
// case).
std::wstring comparable_form(const std::wstring& path) {
    std::wstring full = path;
    // With no buffer the call returns the size including the terminator; the second call returns
    // the length without it. So got < n means the text fitted, and otherwise the path is used as
    // given.
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n > 0) {
        std::wstring buffer(n, L'\0');
        const DWORD got = GetFullPathNameW(path.c_str(), n, buffer.data(), nullptr);
        if (got > 0 && got < n) full.assign(buffer.data(), got);
    }
    for (wchar_t& c : full) {
        if (c == L'/') c = L'\\';
    }
    while (full.size() > 3 && full.back() == L'\\') full.pop_back();
    // Trimming above stops at three characters so that "C:\" keeps its backslash. "C:\Games\" and
    // "c:/games" both end as "C:\GAMES".
    if (!full.empty()) CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
    return full;
}

}  // namespace

// Identity settles the question when both folders can be opened, even through a junction or short
// name. If either cannot, for instance because it does not exist yet, the normalized texts are
// compared.
bool same_folder(const std::wstring& a, const std::wstring& b) {
    FolderIdentity x, y;
    if (folder_identity(a, x) && folder_identity(b, y)) {
        return x.volume == y.volume && x.index_high == y.index_high && x.index_low == y.index_low;
    }
    return comparable_form(a) == comparable_form(b);
}

// Creates missing parents first. For "C:\a\b\" the trailing separator is dropped, the parent
// "C:\a" is handled by recursion, whose own parent "C:" is skipped, and then "C:\a\b" is made. An
// existing folder ends the recursion.
void create_directories(const std::wstring& path) {
    if (path.empty() || is_directory(path)) return;
    size_t cut = path.size();
    while (cut > 0 && is_separator(path[cut - 1])) --cut;
    const size_t parent_end = path.find_last_of(L"\\/", cut == 0 ? 0 : cut - 1);
    if (parent_end != std::wstring::npos && parent_end > 0) {
        std::wstring parent = path.substr(0, parent_end);
        // "C:" is a drive, not a folder to create.
        if (!(parent.size() == 2 && parent[1] == L':')) create_directories(parent);
    }
    CreateDirectoryW(path.substr(0, cut).c_str(), nullptr);
}

bool copy_file_overwrite(const std::wstring& from, const std::wstring& to) {
    return CopyFileW(from.c_str(), to.c_str(), FALSE) != 0;
}

namespace {

// A tool that has just ended may hold its working folder or a file for a moment longer.
template <typename Remove>
void remove_with_retry(Remove remove) {
    // Up to 40 tries, 25 ms apart, wait about a second in all. Only a sharing violation is worth
    // repeating; other errors end at once. GetLastError must directly follow the failed removal.
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (remove() || GetLastError() != ERROR_SHARING_VIOLATION) return;
        Sleep(25);
    }
}

}  // namespace

void remove_tree(const std::wstring& path) {
    const DWORD a = attributes_of(path);
    if (a == INVALID_FILE_ATTRIBUTES) return;
    if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        if (a & FILE_ATTRIBUTE_READONLY)
            SetFileAttributesW(path.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
        remove_with_retry([&] { return DeleteFileW(path.c_str()) != 0; });
        return;
    }
    if ((a & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        WIN32_FIND_DATAW entry;
        HANDLE find = FindFirstFileW(join_path(path, L"*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = entry.cFileName;
                if (name == L"." || name == L"..") continue;
                remove_tree(join_path(path, name));
            } while (FindNextFileW(find, &entry));
            FindClose(find);
        }
    }
    remove_with_retry([&] { return RemoveDirectoryW(path.c_str()) != 0; });
}

// The caller's string is replaced only after a complete read; on failure it keeps its old
// contents.
bool read_whole_file(const std::wstring& path, std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(file, &size) != 0;
    std::string data;
    size_t filled = 0;
    if (ok) data.resize(static_cast<size_t>(size.QuadPart));
    while (ok) {
        // Straight into the result, sized once; only a file that grew meanwhile makes it grow
        // (and only then is a second copy made).
        DWORD got = 0;
        if (filled < data.size()) {
            const size_t room = data.size() - filled;
            const DWORD want = room > (1u << 30) ? (1u << 30) : static_cast<DWORD>(room);
            if (!ReadFile(file, data.data() + filled, want, &got, nullptr)) {
                ok = false;
                break;
            }
            // The file ended before its measured size. The resize after the loop cuts off the
            // unfilled rest.
            if (got == 0) break;
            filled += got;
            continue;
        }
        // Reached once the measured size is filled. Usually this read returns zero and confirms
        // the end; an empty file comes straight here.
        char more[1 << 16];
        if (!ReadFile(file, more, sizeof more, &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        data.append(more, got);
        filled += got;
    }
    CloseHandle(file);
    if (!ok) return false;
    data.resize(filled);
    bytes = std::move(data);
    return true;
}

namespace {

bool write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk =
            bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

}  // namespace

bool write_whole_file(const std::wstring& path, std::string_view bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool ok = write_all(file, bytes);
    // CloseHandle stands first so that it runs even after a failed write.
    return CloseHandle(file) && ok;
}

// The old contents stay in place until the new ones are written, flushed and closed under a
// temporary name beside the target. Being in the same folder, the final move is a rename and not a
// copy.
bool replace_file_contents(const std::wstring& path, std::string_view bytes) {
    const std::wstring temporary = path + L".tmp";
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = write_all(file, bytes) && FlushFileBuffers(file);
    // The handle allows no sharing, so it must be closed before the move can take the file.
    ok = CloseHandle(file) && ok;
    ok = ok && MoveFileExW(temporary.c_str(), path.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    // After a failure at any step the temporary is removed, and the target keeps what it had.
    if (!ok) DeleteFileW(temporary.c_str());
    return ok;
}

}  // namespace qor::frontend
