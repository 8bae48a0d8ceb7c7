#include "core/startup/game_paths.h"

#include "core/env_switches.h"
#include "core/runtime_output.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/runtime_files.h"
#include "core/settings.h"
#include "core/settings_keys.h"
#include "win32/path_redirection.h"

namespace {

// FOLDERID_Documents, declared here so that no GUID library is needed.
constexpr GUID kDocumentsFolder = {
    0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};

std::wstring join(const std::wstring& folder, const wchar_t* rest) {
    if (folder.empty() || folder.back() == L'\\' || folder.back() == L'/') return folder + rest;
    return folder + L"\\" + rest;
}

std::wstring documents_folder() {
    PWSTR path = nullptr;
    std::wstring out;
    if (SUCCEEDED(SHGetKnownFolderPath(kDocumentsFolder, 0, nullptr, &path)) && path != nullptr) {
        out = path;
    }
    CoTaskMemFree(path);
    return out;
}

bool is_missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Attributes of a path: nothing when it does not exist; false on another error.
bool query_attributes(const std::wstring& path, std::optional<DWORD>* attributes) {
    const DWORD a = GetFileAttributesW(path.c_str());
    if (a != INVALID_FILE_ATTRIBUTES) {
        *attributes = a;
        return true;
    }
    attributes->reset();
    return is_missing(GetLastError());
}

// Creates a folder and every missing parent.
bool create_folders(const std::wstring& path) {
    std::wstring full = qor_srw_win_full_path_w(path.c_str());
    while (!full.empty() && full.back() == L'\\') full.pop_back();
    if (full.empty()) return false;
    const size_t root = std::filesystem::path(full).root_path().wstring().size();
    for (size_t at = root;; ++at) {
        at = full.find(L'\\', at);
        const std::wstring prefix = at == std::wstring::npos ? full : full.substr(0, at);
        // Existing folders are passed over first: a share's root cannot be created.
        const DWORD existing = GetFileAttributesW(prefix.c_str());
        if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY)) {
            if (at == std::wstring::npos) return true;
            continue;
        }
        if (!CreateDirectoryW(prefix.c_str(), nullptr)) {
            if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
            const DWORD a = GetFileAttributesW(prefix.c_str());
            if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return false;
        }
        if (at == std::wstring::npos) return true;
    }
}

// The final path of what a path reaches; nothing when it cannot be opened.
std::optional<std::wstring> final_path_of(const std::wstring& path) {
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    std::wstring final_path = qor_srw_win_final_path(handle);
    CloseHandle(handle);
    if (final_path.empty()) return std::nullopt;
    return final_path;
}

// The name a save is copied under until it is whole; one per folder, as a start copies one file
// at a time. A killed start leaves it behind, and the next one removes it.
constexpr wchar_t kTemporaryName[] = L"~qor-save-copy.partial";
constexpr DWORD kCopyPiece = 64 * 1024;

QorSRWSaveCopyFault g_copy_fault = nullptr;

// Whether the test seam ends the copy here, as a killed process would: nothing is cleaned up.
bool killed_at(uint64_t copied) { return g_copy_fault != nullptr && g_copy_fault(copied); }

class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle() { close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    void close() {
        if (valid()) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

// Removes what a killed copy left under the temporary name (a link there is removed, never
// followed); false when something holds the name and cannot be removed.
bool remove_leftover(const std::wstring& temporary) {
    if (DeleteFileW(temporary.c_str())) return true;
    return is_missing(GetLastError());
}

struct SaveCopy {
    std::wstring source, isolated;                    // as built
    std::wstring resolved_source, resolved_isolated;  // links resolved

    enum class Step { done, skipped, failed };

    // A folder of the copy, made when missing; one that leads out of the copy (a link) is
    // skipped with everything below it.
    Step ensure_folder(const std::wstring& folder) const {
        if (!create_folders(folder)) return Step::failed;
        const DWORD a = GetFileAttributesW(folder.c_str());
        if (a == INVALID_FILE_ATTRIBUTES) return Step::failed;
        if (a & FILE_ATTRIBUTE_REPARSE_POINT) return Step::skipped;
        const std::optional<std::wstring> final_path = final_path_of(folder);
        if (!final_path) return Step::failed;
        return qor_srw_win_path_at_or_under(*final_path, resolved_isolated) ? Step::done
                                                                            : Step::skipped;
    }

    // One save file, unless the copy has that name already. A file whose final path leaves
    // the save folder is a link (links to files carry no reparse attribute everywhere) and
    // stays out.
    Step copy_file(const std::wstring& from, const std::wstring& to) const {
        const std::optional<std::wstring> final_path = final_path_of(from);
        if (!final_path) return Step::failed;
        if (!qor_srw_win_path_at_or_under(*final_path, resolved_source)) return Step::skipped;
        std::optional<DWORD> existing;
        if (!query_attributes(to, &existing)) return Step::failed;
        if (existing) return Step::skipped;
        return copy_whole(from, to);
    }

    // Written under the folder's temporary name, flushed and then renamed without replacing
    // anything: a start killed at any moment leaves no name that holds part of a save, since
    // an existing name is never copied again.
    static Step copy_whole(const std::wstring& from, const std::wstring& to) {
        const std::wstring temporary = qor_srw_parent_folder(to) + L"\\" + kTemporaryName;
        if (!remove_leftover(temporary)) return Step::failed;
        FileHandle source(CreateFileW(from.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!source.valid()) return Step::failed;
        FILETIME written_at{};
        if (!GetFileTime(source.get(), nullptr, nullptr, &written_at)) return Step::failed;
        // CREATE_NEW: a name that appeared meanwhile, or a dangling link, is never written
        // through.
        FileHandle copy(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!copy.valid()) return Step::failed;
        uint64_t copied = 0;
        if (killed_at(copied)) return Step::failed;
        std::vector<char> piece(kCopyPiece);
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(source.get(), piece.data(), kCopyPiece, &got, nullptr)) {
                return discard(copy, temporary);
            }
            if (got == 0) break;
            DWORD put = 0;
            if (!WriteFile(copy.get(), piece.data(), got, &put, nullptr) || put != got) {
                return discard(copy, temporary);
            }
            copied += got;
            if (killed_at(copied)) return Step::failed;
        }
        if (!SetFileTime(copy.get(), nullptr, nullptr, &written_at) ||
            !FlushFileBuffers(copy.get())) {
            return discard(copy, temporary);
        }
        copy.close();
        if (killed_at(copied)) return Step::failed;
        if (!MoveFileExW(temporary.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
            const DWORD error = GetLastError();
            DeleteFileW(temporary.c_str());
            // The name appeared meanwhile: what holds it stays.
            return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? Step::skipped
                                                                               : Step::failed;
        }
        return Step::done;
    }

    static Step discard(FileHandle& copy, const std::wstring& temporary) {
        copy.close();
        DeleteFileW(temporary.c_str());
        return Step::failed;
    }

    // Walks the source folder without recursion (the depth is the user's) and without
    // entering links.
    bool copy_tree() const {
        std::vector<std::wstring> pending{std::wstring()};
        while (!pending.empty()) {
            const std::wstring relative = std::move(pending.back());
            pending.pop_back();
            if (!remove_leftover(isolated + relative + L"\\" + kTemporaryName)) return false;
            WIN32_FIND_DATAW entry{};
            HANDLE find = FindFirstFileExW((source + relative + L"\\*").c_str(), FindExInfoBasic,
                                           &entry, FindExSearchNameMatch, nullptr, 0);
            if (find == INVALID_HANDLE_VALUE) {
                if (GetLastError() == ERROR_FILE_NOT_FOUND) continue;
                return false;
            }
            bool ok = true;
            do {
                const std::wstring name = entry.cFileName;
                if (name == L"." || name == L"..") continue;
                // The copy's own name for a file not yet whole is never a save.
                if (CompareStringOrdinal(name.c_str(), -1, kTemporaryName, -1, TRUE) ==
                    CSTR_EQUAL) {
                    continue;
                }
                const std::wstring child = relative + L"\\" + name;
                const DWORD a = entry.dwFileAttributes;
                if (a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) continue;
                const Step step = (a & FILE_ATTRIBUTE_DIRECTORY)
                                      ? ensure_folder(isolated + child)
                                      : copy_file(source + child, isolated + child);
                if (step == Step::failed) {
                    ok = false;
                    break;
                }
                if ((a & FILE_ATTRIBUTE_DIRECTORY) && step == Step::done) pending.push_back(child);
            } while (FindNextFileW(find, &entry));
            const DWORD error = ok ? GetLastError() : ERROR_SUCCESS;
            FindClose(find);
            if (!ok || error != ERROR_NO_MORE_FILES) return false;
        }
        return true;
    }
};

// Whether no folder on the way to a full path, nor what it names, is a link or a junction.
bool reached_without_links(const std::wstring& full) {
    const size_t root = std::filesystem::path(full).root_path().wstring().size();
    if (root == 0 || root > full.size()) return false;
    for (size_t at = root;; ++at) {
        at = full.find(L'\\', at);
        const std::wstring prefix = at == std::wstring::npos ? full : full.substr(0, at);
        const DWORD a = GetFileAttributesW(prefix.c_str());
        if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
        if (at == std::wstring::npos) return true;
    }
}

// The long form of an existing path; empty on failure.
std::wstring long_form(const std::wstring& path) {
    std::vector<wchar_t> buffer(path.size() + 1);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD n =
            GetLongPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return std::wstring(buffer.data(), n);
        buffer.resize(n + 1);
    }
    return {};
}

std::wstring utf8_to_wide(const std::string& text) {
    if (text.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// The installation folder from the variable or the settings file; empty when neither names
// one. False when one of them cannot be read.
bool configured_game_directory(const std::wstring& exe_dir, std::wstring* candidate) {
    const wchar_t* variable = qor::env::kGameDirectory.wide;
    const DWORD size = GetEnvironmentVariableW(variable, nullptr, 0);
    if (size > 1) {
        std::vector<wchar_t> value(size);
        const DWORD n = GetEnvironmentVariableW(variable, value.data(), size);
        if (n == 0 || n >= size) return false;
        candidate->assign(value.data(), n);
        return true;
    }
    const std::wstring ini = exe_dir + L"\\" QOR_SETTINGS_FILE_NAME;
    DWORD error = 0;
    const QorSRWFileKind kind = qor_srw_file_kind(ini, &error);
    if (kind == QorSRWFileKind::error) return false;
    if (kind != QorSRWFileKind::regular) return true;
    std::optional<std::string> value;
    const bool read = qor_srw_read_lines(
        ini,
        [&](std::string_view line) {
            value = qor_srw_paths_game_dir_value(line);
            return !value.has_value();
        },
        &error);
    if (!read) return false;
    if (value) *candidate = utf8_to_wide(*value);
    return true;
}

}  // namespace

bool qor_srw_paths_isolate_save_data_for(const std::wstring& documents,
                                         const std::wstring& exe_path) noexcept {
    try {
        if (documents.empty() || exe_path.empty()) return false;
        SaveCopy copy;
        copy.source = join(documents, L"QOR\\SaveData");
        const std::wstring exe_dir = qor_srw_parent_folder(exe_path);
        if (exe_dir.empty()) return false;
        copy.isolated = exe_dir + L"\\runtime-data\\SaveData";

        // Judged before the copy's folder is made, so that nothing is ever created inside the
        // user's saves: a copy there would copy itself and be written there.
        const std::optional<std::wstring> source =
            qor_srw_win_resolve_weakly(qor_srw_win_full_path_w(copy.source.c_str()));
        const std::optional<std::wstring> isolated =
            qor_srw_win_resolve_weakly(qor_srw_win_full_path_w(copy.isolated.c_str()));
        if (!source || !isolated) return false;
        if (qor_srw_win_path_at_or_under(*isolated, *source)) return false;
        if (!create_folders(copy.isolated)) return false;
        // Resolved again now that it exists: a link on the way counts from here.
        const std::optional<std::wstring> made =
            qor_srw_win_resolve_weakly(qor_srw_win_full_path_w(copy.isolated.c_str()));
        if (!made || qor_srw_win_path_at_or_under(*made, *source)) return false;
        copy.resolved_source = *source;
        copy.resolved_isolated = *made;

        std::optional<DWORD> attributes;
        if (!query_attributes(copy.source, &attributes)) return false;
        if (attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY) && !copy.copy_tree()) {
            return false;
        }

        qor_srw_win_set_save_data_redirect(copy.source, copy.isolated);
        qor_srw_write_stdout(kQorSRWIsolatedSaveDataLine);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool qor_srw_paths_isolate_save_data() noexcept {
    try {
        const std::wstring documents = documents_folder();
        if (documents.empty()) return false;
        return qor_srw_paths_isolate_save_data_for(documents, qor_srw_exe_path());
    } catch (const std::exception&) {
        return false;
    }
}

bool qor_srw_paths_locate_game_directory_for(const std::wstring& exe_path) noexcept {
    try {
        const std::wstring exe_dir = qor_srw_parent_folder(exe_path);
        if (exe_dir.empty()) return false;
        std::wstring candidate;
        if (!configured_game_directory(exe_dir, &candidate)) return false;
        if (candidate.empty()) {
            std::optional<DWORD> beside;
            if (!query_attributes(exe_dir + L"\\GameData", &beside)) return false;
            if (beside && (*beside & FILE_ATTRIBUTE_DIRECTORY)) candidate = exe_dir;
        }
        if (candidate.empty()) return false;

        const std::wstring data = qor_srw_win_full_path_w(join(candidate, L"GameData").c_str());
        if (data.empty()) return false;
        HANDLE handle = CreateFileW(data.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return false;
        BY_HANDLE_FILE_INFORMATION info{};
        const bool have_info = GetFileInformationByHandle(handle, &info) != FALSE;
        DWORD final_error = ERROR_SUCCESS;
        std::wstring resolved = qor_srw_win_final_path(handle, &final_error);
        CloseHandle(handle);
        if (!have_info || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
        if (resolved.empty()) {
            // Some systems name no final path of about 264 characters or more, whatever the
            // buffer: a folder reached through no link is then its own full path, long names
            // expanded. Through a link the installation stays unknown.
            if (final_error != ERROR_MORE_DATA) return false;
            if (!reached_without_links(data)) return false;
            resolved = long_form(data);
            if (resolved.empty()) return false;
        }
        qor_srw_win_set_game_directory_redirect(exe_dir + L"\\GameData", resolved);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool qor_srw_paths_locate_game_directory() noexcept {
    try {
        const std::wstring exe = qor_srw_exe_path();
        return !exe.empty() && qor_srw_paths_locate_game_directory_for(exe);
    } catch (const std::exception&) {
        return false;
    }
}

void qor_srw_paths_set_save_copy_fault(QorSRWSaveCopyFault fault) noexcept { g_copy_fault = fault; }
