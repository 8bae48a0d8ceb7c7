/*
 * Makes and removes the scratch folders, files and links that path tests work on, and can make
 * final-path lookups fail below a chosen folder. Under Wine, symbolic links and tree removal go
 * through Linux programs started by an ntdll export; elsewhere Win32 calls do that work. The
 * failing lookup keeps its root, error and counter in file-level variables, because the hooked
 * function takes no context argument. A second FinalPathFailure therefore overwrites the settings
 * of the first.
 */
#include "paths_test_support.h"

#include "win32/path_redirection.h"

#include <windows.h>

#include <vector>

#include "child_process.h"

namespace {

std::wstring g_failing_root;
DWORD g_failing_error = ERROR_MORE_DATA;
int g_refused = 0;

// Has the signature of GetFinalPathNameByHandleW so that it can be installed in its place. The
// path is first fetched into a buffer of its own, so a caller's short buffer cannot hide that an
// object lies under the root.
DWORD WINAPI failing_final_path(HANDLE handle, LPWSTR buffer, DWORD size, DWORD flags) {
    std::vector<wchar_t> real(32768);
    const DWORD n = GetFinalPathNameByHandleW(handle, real.data(), 32768, flags);
    // Zero is a failure and 32768 or more means the path did not fit. There is nothing to compare
    // then, so the caller gets the result and error of a real call.
    if (n == 0 || n >= 32768) return GetFinalPathNameByHandleW(handle, buffer, size, flags);
    std::wstring path(real.data(), n);
    if (path.rfind(L"\\\\?\\", 0) == 0) path = path.substr(4);
    if (qor_srw_win_path_at_or_under(path, g_failing_root)) {
        ++g_refused;
        SetLastError(g_failing_error);
        return 0;
    }
    return GetFinalPathNameByHandleW(handle, buffer, size, flags);
}

using UnixSpawn = long(__cdecl*)(char* const argv[], int wait);
using UnixFileName = char*(__cdecl*)(const wchar_t* path);

// Looked up at run time because ntdll has this export only under Wine; running_on_wine uses the
// same lookup as its test.
UnixSpawn unix_spawn() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr ? nullptr
                            : reinterpret_cast<UnixSpawn>(reinterpret_cast<void*>(
                                  GetProcAddress(ntdll, "__wine_unix_spawnvp")));
}

// Runs a Linux program and waits for it; true when it exits with 0.
bool run_unix(std::vector<std::string> args) {
    UnixSpawn spawn = unix_spawn();
    if (spawn == nullptr) return false;
    std::vector<char*> argv;
    // The pointers lead into args, which is this function's own copy and outlives the call.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return spawn(argv.data(), 1) == 0;
}

// Deletes depth first. A missing path counts as removed. Results for children are not collected,
// but one that stays makes RemoveDirectoryW fail on its non-empty parent.
bool remove_tree_windows(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return true;
    // DeleteFileW refuses a read-only file, so the attribute has to go first.
    if (a & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileW(path.c_str()) != FALSE;
    // A directory link is not listed: RemoveDirectoryW takes away the link itself, while
    // descending would delete what its target holds.
    if (!(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW entry;
        HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = entry.cFileName;
                if (name != L"." && name != L"..") remove_tree_windows(path + L"\\" + name);
            } while (FindNextFileW(find, &entry));
            FindClose(find);
        }
    }
    return RemoveDirectoryW(path.c_str()) != FALSE;
}

// The folder stays fixed while relative grows from empty, so keys begin with a backslash: below
// C:\t, the file C:\t\a\b.txt gets the key \a\b.txt.
void snapshot_into(const std::wstring& folder, const std::wstring& relative,
                   std::map<std::wstring, std::string>* out) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + relative + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring child = relative + L"\\" + name;
        // Tested before the directory flag, because a directory link carries both and would
        // otherwise be walked into.
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            (*out)[child] = "<link>";
        } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            (*out)[child] = "<folder>";
            snapshot_into(folder, child, out);
        } else {
            std::string bytes;
            (*out)[child] = read_file(folder + child, &bytes) ? bytes : "<unreadable>";
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

}  // namespace

ScratchDir::ScratchDir(const std::wstring& name) {
    // The process id keeps test processes that run side by side apart; within one process, objects
    // alive together need different names.
    path_ =
        test_bin_dir() + L"paths-scratch\\" + name + L"-" + std::to_wstring(GetCurrentProcessId());
    // An earlier process with the same id may have left its folder behind.
    remove_tree(path_);
    make_folders(path_);
}

ScratchDir::~ScratchDir() { remove_tree(path_); }

bool make_folders(const std::wstring& path) {
    const size_t cut = path.find_last_of(L'\\');
    // CreateDirectoryW makes one level, so parents come first. For C:\a\b the cuts are 4 and then
    // 2, which ends the recursion before the bare drive.
    if (cut != std::wstring::npos && cut > 2) make_folders(path.substr(0, cut));
    return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool write_file(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

bool read_file(const std::wstring& path, std::string* bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bytes->clear();
    char buffer[4096];
    DWORD got = 0;
    bool ok = true;
    // Success with zero bytes marks the end of the file and leaves ok true; a failed read ends the
    // loop with ok false.
    while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != FALSE) && got > 0) {
        bytes->append(buffer, got);
    }
    CloseHandle(file);
    return ok;
}

bool file_exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool running_on_wine() { return unix_spawn() != nullptr; }

std::string unix_path_of(const std::wstring& path) {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    auto to_unix = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void*>(GetProcAddress(kernel32, "wine_get_unix_file_name")));
    if (to_unix == nullptr) return {};
    char* name = to_unix(path.c_str());
    if (name == nullptr) return {};
    std::string out = name;
    // Wine allocates the name on the process heap and leaves freeing it to the caller.
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

bool make_symlink(const std::wstring& target, const std::wstring& link, bool directory) {
    if (running_on_wine()) {
        const std::string from = unix_path_of(target);
        const std::string to = unix_path_of(link);
        // With -n, an existing link to a folder is replaced; without it, ln would put the new link
        // inside that folder.
        return !from.empty() && !to.empty() && run_unix({"ln", "-sfn", from, to});
    }
    const DWORD flags = (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) |
                        0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    return CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) != FALSE;
}

bool make_hardlink(const std::wstring& target, const std::wstring& link) {
    return CreateHardLinkW(link.c_str(), target.c_str(), nullptr) != FALSE;
}

bool remove_tree(const std::wstring& path) {
    if (running_on_wine()) {
        // Only ever below the build tree's tests folder.
        std::string bin = unix_path_of(test_bin_dir());
        while (!bin.empty() && bin.back() == '/') bin.pop_back();
        // With a bin folder of /b/tests/bin, only paths that begin with /b/tests/ reach rm. The
        // added slash keeps out a sibling such as /b/tests2, and the size check an empty folder,
        // whose prefix would be a bare slash that every absolute path matches.
        const size_t cut = bin.find_last_of('/');
        const std::string tests_folder = cut == std::string::npos ? "" : bin.substr(0, cut);
        const std::string unix_path = unix_path_of(path);
        if (tests_folder.size() < 2 || unix_path.rfind(tests_folder + "/", 0) != 0) return false;
        return run_unix({"rm", "-rf", unix_path});
    }
    return remove_tree_windows(path);
}

std::map<std::wstring, std::string> snapshot_tree(const std::wstring& folder) {
    std::map<std::wstring, std::string> out;
    snapshot_into(folder, L"", &out);
    return out;
}

std::string narrow(const std::wstring& text) {
    std::string out;
    // Works per UTF-16 unit, so a character outside the basic plane gives two question marks.
    for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

void clear_policy() {
    qor_srw_win_set_save_data_redirect(L"", L"");
    qor_srw_win_set_game_directory_redirect(L"", L"");
}

FinalPathFailure::FinalPathFailure(const std::wstring& root, DWORD error) {
    g_failing_root = root;
    g_failing_error = error;
    g_refused = 0;
    // Installed last, so that the first query already finds the root, error and counter set.
    qor_srw_win_set_final_path_query(failing_final_path);
}

FinalPathFailure::~FinalPathFailure() {
    // The hook is replaced before the root is cleared, so it does not run with an emptied root.
    qor_srw_win_set_final_path_query(nullptr);
    g_failing_root.clear();
}

int FinalPathFailure::refused() const { return g_refused; }
