/*
 * Provides what the front-end tests share: UTF-8 conversion, file tree work, folder snapshots,
 * child runs of the front end and readers for what a build leaves behind. Tests usually take a
 * folder from scratch_dir(), copy the fixtures into it with copy_tree() and start the program
 * through run_headless(), which builds the arguments for run_front_end(). Wine is detected at run
 * time by looking up its own exports, because links there are made and removed by Linux commands.
 * Most file helpers ignore failures, so a test has to check the result it depends on.
 */
#include "frontend_test_util.h"

#include <gtest/gtest.h>

#include <vector>

namespace fe_test {

std::wstring fe_dir() { return test_bin_dir() + L"frontend\\"; }
std::wstring fixture_package() { return fe_dir() + L"package"; }
std::wstring fixture_game() { return fe_dir() + L"game"; }

std::wstring w(const std::string& utf8) {
    // The API rejects a length of zero, so empty text returns before the call.
    if (utf8.empty()) return {};
    // The first call only measures. As the length is passed explicitly, no terminating null is
    // counted and n is exactly the string's size.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string u8(const std::wstring& text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

bool exists(const std::wstring& path) {
    // True for files and folders alike.
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_dir(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    // The failure value has all bits set, the directory bit included, so it must be ruled out
    // before the bit is tested.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

using UnixSpawn = long(__cdecl*)(char* const argv[], int wait);
using UnixFileName = char*(__cdecl*)(const wchar_t* path);

// Null when ntdll does not export the function, that is, outside Wine; callers also use this as
// their test for Wine.
UnixSpawn unix_spawn() {
    return reinterpret_cast<UnixSpawn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "__wine_unix_spawnvp")));
}

// The Linux path of a Windows path under Wine; empty elsewhere.
std::string unix_path(const std::wstring& path) {
    const auto to_unix = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = to_unix ? to_unix(path.c_str()) : nullptr;
    std::string out = name ? name : "";
    // The name was allocated on the process heap, so it is copied into the string first and then
    // given back with HeapFree.
    if (name) HeapFree(GetProcessHeap(), 0, name);
    return out;
}

// Takes the arguments by value because the call wants writable char pointers. argv points into
// those strings and ends with a null; the vector must not change until the call returns. Success
// means exit code 0 after waiting for the command.
bool run_unix(std::vector<std::string> args) {
    const UnixSpawn spawn = unix_spawn();
    if (spawn == nullptr) return false;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return spawn(argv.data(), 1) == 0;
}

}  // namespace

// Deletes a file, a link or a folder with its contents, depth first. A path that does not exist is
// no error, and failures are not reported.
void remove_tree(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return;
    // This test must come before the directory test: a link to a folder carries both attributes,
    // and descending into it would empty the folder it points at.
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) {
        // The link itself, never what it points at; Wine removes its links only from Linux.
        if (!RemoveDirectoryW(path.c_str()) && !DeleteFileW(path.c_str()) &&
            unix_spawn() != nullptr) {
            const std::string link = unix_path(path);
            if (!link.empty()) run_unix({"/bin/rm", "-f", link});
        }
        return;
    }
    if (a & FILE_ATTRIBUTE_DIRECTORY) {
        WIN32_FIND_DATAW e;
        HANDLE f = FindFirstFileW((path + L"\\*").c_str(), &e);
        if (f != INVALID_HANDLE_VALUE) {
            do {
                std::wstring n = e.cFileName;
                if (n != L"." && n != L"..") remove_tree(path + L"\\" + n);
            } while (FindNextFileW(f, &e));
            // The search handle must be closed before the folder is removed, as an open handle
            // keeps the folder in use.
            FindClose(f);
        }
        RemoveDirectoryW(path.c_str());
    } else {
        // DeleteFileW refuses read-only files, so the attributes are reset first.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
    }
}

void copy_tree(const std::wstring& from, const std::wstring& to) {
    // Creates only the last level, so the parent of `to` must exist. An existing folder is kept
    // and merged into, with files of the same name overwritten.
    CreateDirectoryW(to.c_str(), nullptr);
    WIN32_FIND_DATAW e;
    HANDLE f = FindFirstFileW((from + L"\\*").c_str(), &e);
    if (f == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring n = e.cFileName;
        // Following "." or ".." would recurse without end.
        if (n == L"." || n == L"..") continue;
        if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            copy_tree(from + L"\\" + n, to + L"\\" + n);
        } else {
            CopyFileW((from + L"\\" + n).c_str(), (to + L"\\" + n).c_str(), FALSE);
        }
    } while (FindNextFileW(f, &e));
    FindClose(f);
}

// Callable only while a test runs, since the folder is named after it, as in
// "HeadlessBuild.UnsafeAndOddInputs". Leftovers of an earlier run are removed at the start, so the
// last run's files stay on disk.
std::wstring scratch_dir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::wstring base = fe_dir() + L"scratch";
    CreateDirectoryW(base.c_str(), nullptr);
    std::wstring dir = base + L"\\" + w(std::string(info->test_suite_name()) + "." + info->name());
    remove_tree(dir);
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

bool write_bytes(const std::wstring& path, const std::string& bytes) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(f);
    // A short write counts as failure too.
    return ok && written == bytes.size();
}

namespace {

// `folder` stays fixed while `relative` grows, so keys start with a backslash, as in
// "\GameData\shader.dat".
void snapshot_into(const std::wstring& folder, const std::wstring& relative,
                   std::map<std::wstring, std::string>& entries) {
    WIN32_FIND_DATAW e;
    HANDLE f = FindFirstFileW((folder + relative + L"\\*").c_str(), &e);
    if (f == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring n = e.cFileName;
        if (n == L"." || n == L"..") continue;
        const std::wstring rel = relative + L"\\" + n;
        // Checked first so that a linked folder is recorded but not entered.
        if (e.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            entries[rel] = "<link>";
        } else if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            entries[rel] = "<folder>";
            snapshot_into(folder, rel, entries);
        } else {
            entries[rel] = read_file_bytes(folder + rel);
        }
    } while (FindNextFileW(f, &e));
    FindClose(f);
}

}  // namespace

// The map sorts its keys, so two snapshots compare equal whatever order the file system lists
// entries in. A missing folder gives the same empty map as an empty one.
std::map<std::wstring, std::string> snapshot_tree(const std::wstring& folder) {
    std::map<std::wstring, std::string> entries;
    snapshot_into(folder, L"", entries);
    return entries;
}

bool make_folder_link(const std::wstring& target, const std::wstring& link) {
    if (unix_spawn() == nullptr) {
        return CreateSymbolicLinkW(link.c_str(), target.c_str(),
                                   SYMBOLIC_LINK_FLAG_DIRECTORY |
                                       SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
    }
    const std::string from = unix_path(target), to = unix_path(link);
    // -fn: a link left by an earlier run is replaced, not followed.
    return !from.empty() && !to.empty() && run_unix({"/bin/ln", "-sfn", from, to}) && exists(link);
}

ChildResult run_front_end(const std::wstring& package, const std::wstring& arguments,
                          const Environment& environment, const std::wstring& working_directory) {
    ChildOptions options;
    options.working_directory = working_directory;
    options.environment = environment;
    options.timeout_ms = 110000;
    // Only the program path is quoted here; callers quote their own arguments.
    return run_child(quoted(package + L"\\QOR_x64_Recompiler.exe") + L" " + arguments, options);
}

ChildResult run_headless(const std::wstring& package, const std::wstring& game,
                         const std::wstring& out, const std::wstring& ready,
                         const Environment& environment, const std::wstring& working_directory) {
    std::wstring args = L"--headless-test " + quoted(game) + L" " + quoted(out);
    // The ready object is a positional third argument, so it is left out entirely when empty.
    if (!ready.empty()) args += L" " + quoted(ready);
    return run_front_end(package, args, environment, working_directory);
}

// Each line holds tool, folder and command line, split at the first two tabs; further tabs stay in
// the command line. Lines with fewer than two tabs are skipped.
std::vector<ToolCall> read_tool_log(const std::wstring& path) {
    std::vector<ToolCall> calls;
    std::string text = read_file_bytes(path);
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        // A last line without a newline is still read.
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(start, nl - start);
        start = nl + 1;
        size_t t1 = line.find('\t');
        size_t t2 = line.find('\t', t1 + 1);
        if (t1 == std::string::npos || t2 == std::string::npos) continue;
        calls.push_back(
            {line.substr(0, t1), line.substr(t1 + 1, t2 - t1 - 1), line.substr(t2 + 1)});
    }
    return calls;
}

// Offset 0x3C holds the position of the PE header. The signature and file header take 24 bytes,
// with the section count at +6 and the optional header's size at +20; the 40-byte section headers
// follow the optional header. An image too short for the header gives no names.
std::vector<std::string> pe_section_names(const std::string& image) {
    std::vector<std::string> names;
    if (image.size() < 0x40) return names;
    uint32_t pe = *reinterpret_cast<const uint32_t*>(&image[0x3C]);
    if (pe + 24 > image.size()) return names;
    uint16_t count = *reinterpret_cast<const uint16_t*>(&image[pe + 6]);
    uint16_t optional = *reinterpret_cast<const uint16_t*>(&image[pe + 20]);
    for (uint16_t i = 0; i < count; ++i) {
        size_t at = pe + 24 + optional + 40u * i;
        if (at + 40 > image.size()) break;
        // A name field is 8 bytes and has no terminator when full, hence the bounded length.
        names.emplace_back(image.c_str() + at, strnlen(image.c_str() + at, 8));
    }
    return names;
}

// Tests address these 13 lines by count and index, so adding or moving one changes which step a
// number such as 10 stands for.
std::vector<std::string> full_build_log() {
    return {
        "[INFO] Source binary: VORANTH KELDRIX.exe",
        "[1/6] Running Tovel/SR (srw-x64.exe) static translation...",
        "[OK] Static translation complete.",
        "[2/6] Compacting assembly segments...",
        "[OK] Assembly segments compacted.",
        "[3/6] Assembling x64 COFF object with NASM (~1-3 minutes)...",
        "[OK] NASM assembled qor-srw-x64.obj.",
        "[4/6] Binding external symbols to the runtime's exports...",
        // The stand-in translator's one import the runtime lacks (CreateProcessA).
        "[OK] Bound 1 external symbols.",
        "[5/6] Linking native x64 executable with portable LLVM lld-link (NO Visual Studio)...",
        "[OK] Linked qor_x64.exe + deployed qor_x64_runtime.dll successfully!",
        "[6/6] Copying local shader.dat / shader2.dat and creating launcher...",
        "[SUCCESS] Native x64 DX9 build ready! Click 'PLAY QOR x64' to start.",
    };
}

std::string joined_lines(const std::vector<std::string>& lines, size_t count) {
    std::string text;
    // A count beyond the list is cut to its length, and every line gets its newline.
    for (size_t i = 0; i < count && i < lines.size(); ++i) text += lines[i] + "\n";
    return text;
}

}  // namespace fe_test
