#include "temp_dir.h"

#include <windows.h>

#include <atomic>

#include "child_process.h"

namespace {
std::atomic<int> g_counter{0};
}

TempDir::TempDir(const std::wstring& name) {
    const std::wstring root = test_bin_dir() + L"work\\";
    CreateDirectoryW(root.c_str(), nullptr);
    // The process id separates test programs running at once, and the counter separates folders
    // within one process, even those of the same name.
    path_ = root + name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(g_counter++) + L"\\";
    // Process ids are reused, so a run that ended without its destructors may have left this very
    // folder.
    remove_tree(path_);
    CreateDirectoryW(path_.c_str(), nullptr);
}

TempDir::~TempDir() { remove_tree(path_); }

bool TempDir::copy_in(const std::wstring& file, const std::wstring& as) const {
    const bool absolute = file.size() > 1 && file[1] == L':';
    const std::wstring source = absolute ? file : test_bin_dir() + file;
    std::wstring name = as;
    // With no separator, npos + 1 wraps to 0 and the whole string is the name.
    if (name.empty()) name = source.substr(source.find_last_of(L"\\/") + 1);
    return CopyFileW(source.c_str(), (path_ + name).c_str(), FALSE) != FALSE;
}

bool TempDir::write(const std::wstring& relative, const std::string& bytes) const {
    // CREATE_ALWAYS empties an existing file, but missing parent folders are not created.
    HANDLE file = CreateFileW((path_ + relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

bool TempDir::make_dir(const std::wstring& relative) const {
    return CreateDirectoryW((path_ + relative).c_str(), nullptr) != FALSE;
}

std::string TempDir::read(const std::wstring& relative) const {
    return read_file_bytes(path_ + relative);
}

std::vector<std::wstring> TempDir::list(const std::wstring& relative_folder,
                                        const std::wstring& pattern) const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((path_ + relative_folder + L"\\" + pattern).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

// Also true when the path's attributes cannot be read, as for one already gone.
bool remove_tree(const std::wstring& path) {
    std::wstring folder = path;
    if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    // A junction or directory link is removed itself, without descending, so its target's contents
    // survive.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // DeleteFileW refuses read-only files, so the attribute is cleared first.
        SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(folder.c_str())
                                                       : DeleteFileW(folder.c_str());
    }
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            if (name != L"." && name != L"..") remove_tree(folder + L"\\" + name);
        } while (FindNextFileW(find, &data));
        // The search handle must be closed first, as it keeps the folder open. Failed deletions
        // inside show up below, because a folder that isn't empty cannot be removed.
        FindClose(find);
    }
    return RemoveDirectoryW(folder.c_str()) != FALSE;
}
