/*
 * Maps paths below the save and game source folders to their target folders, and decides whether a
 * path or the object behind it may be modified. The setters fill g_policy, which the redirect and
 * check functions read. A check takes the original path together with its redirected form, where
 * an empty redirected string means that the original is used. Opens that only read go straight to
 * CreateFileW. Opens that may modify pass checks on the text, then a judgement of the object
 * reached, and the handle they yield is examined again before it is returned. Refusals are
 * reported through the thread's last error.
 */
#include "win32/path_redirection.h"

#include <atomic>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <vector>

namespace {

struct PathPolicy {
    // Absolute folders without a trailing backslash, as the prefix test in
    // qor_srw_win_path_at_or_under needs; an empty string means that the folder is not set.
    QorSRWPathPolicy text;
    // The same folders as the system names them (links resolved), for judging opened objects.
    std::wstring save_source_final, save_target_final, protected_root_final;
};

// Plain strings without a lock, so a setter must not run while another thread redirects or checks
// a path.
PathPolicy g_policy;

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A drive root loses its backslash too: "C:\" becomes "C:", which is fine for comparing but names
// something else when opened. qor_srw_win_resolve_weakly puts the backslash back for that reason.
std::wstring strip_trailing_backslashes(std::wstring path) {
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    return path;
}

// Works on the text alone and touches no file: "C:/a/../b" becomes "C:\b". The prefix test and the
// searches for the last component know only the backslash, so a slash left in place would make
// them miss a folder boundary.
std::wstring lexically_normal(const std::wstring& path) {
    std::wstring out = std::filesystem::path(path).lexically_normal().wstring();
    for (wchar_t& c : out) {
        if (c == L'/') c = L'\\';
    }
    return out;
}

// "\\?\C:\x" -> "C:\x", "\\?\UNC\host\share" -> "\\host\share".
std::wstring without_verbatim_prefix(const std::wstring& path) {
    // This test must come first, because "\\?\" also begins the UNC form; in the other order
    // "\\?\UNC\host\share" would become "UNC\host\share".
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
    return path;
}

// Counts the root with its backslash, so "C:\x" gives 3. Loops that shorten a path compare against
// it to avoid cutting into the root.
size_t root_length(const std::wstring& path) {
    return std::filesystem::path(path).root_path().wstring().size();
}

// Links are followed, so the handle stands for the object finally reached. Backup semantics are
// needed to open folders, and asking for attributes alone with full sharing keeps this look from
// disturbing others who use the file.
HANDLE open_for_attributes(const std::wstring& path) {
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Replaceable through qor_srw_win_set_final_path_query; verbatim_final_path is the place that
// calls it.
QorSRWFinalPathQuery g_final_path_query = GetFinalPathNameByHandleW;
std::atomic<uint64_t> g_ansi_conversions{0};

// The final path as the system gives it ("\\?\" form); empty on failure, with the query's error
// in `error` when asked for.
std::wstring verbatim_final_path(HANDLE handle, DWORD* error = nullptr) {
    // On success the query returns the length without the terminator, and on a short buffer the
    // size it needs, so a result not below the buffer size means "grow and ask again". Repeating
    // the call covers a name that becomes longer in between, and the limit of three keeps the loop
    // finite.
    std::vector<wchar_t> buffer(512);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD n = g_final_path_query(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) {
            if (error != nullptr) *error = GetLastError();
            return {};
        }
        if (n < buffer.size()) return std::wstring(buffer.data(), n);
        buffer.resize(n + 1);
    }
    if (error != nullptr) *error = ERROR_MORE_DATA;
    return {};
}

// Nothing at that path (for a share: no such server or share).
bool is_not_found(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_BAD_NETPATH || error == ERROR_BAD_NET_NAME;
}

// A name the file APIs would not take as a plain path below a drive: device and "\\?\" forms,
// UNC paths (a loopback share reaches local files), the NT "\??\" prefix and stream names.
bool is_refused_form(const std::wstring& path) {
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) return true;
    if (path.size() >= 4 && is_separator(path[0]) && path[1] == L'?' && path[2] == L'?' &&
        is_separator(path[3])) {
        return true;
    }
    // A colon is accepted only as the second character after a letter. "C:\a.txt" passes, while
    // "C:\a.txt:s" is refused for the colon at index 8.
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != L':') continue;
        const bool drive = i == 1 && ((path[0] >= L'A' && path[0] <= L'Z') ||
                                      (path[0] >= L'a' && path[0] <= L'z'));
        if (!drive) return true;
    }
    return false;
}

// The long form of the longest prefix that exists, with the rest appended unchanged.
std::wstring expand_short_names(const std::wstring& full_path) {
    // No object lies at a longer path, and some systems' long-name query faults on one.
    constexpr size_t kLongestPath = 32767;
    if (full_path.size() > kLongestPath) return full_path;
    std::wstring head = full_path;
    std::wstring tail;
    const size_t root = root_length(full_path);
    std::vector<wchar_t> buffer(512);
    for (;;) {
        DWORD n = GetLongPathNameW(head.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n >= buffer.size()) {
            buffer.resize(n + 1);
            n = GetLongPathNameW(head.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        }
        if (n > 0 && n < buffer.size()) return std::wstring(buffer.data(), n) + tail;
        if (!is_not_found(GetLastError())) return full_path;
        const size_t cut = head.find_last_of(L'\\');
        // For "C:\x" the last backslash is at 2 and the root length is 3, so the walk stops before
        // it would ask about a bare "C:".
        if (cut == std::wstring::npos || cut < root) return full_path;
        tail = head.substr(cut) + tail;
        head.resize(cut);
    }
}

bool under_any(const std::wstring& path, std::initializer_list<const std::wstring*> roots) {
    for (const std::wstring* root : roots) {
        if (qor_srw_win_path_at_or_under(path, *root)) return true;
    }
    return false;
}

// Whether an object at this final (DOS-form) path must not be modified: it lies in the
// installation or the user's own save folder, and not in the isolated save copy.
bool final_path_is_protected(const std::wstring& path) {
    const PathPolicy& p = g_policy;
    // The save copy is tested first because it may lie inside the protected root, where the second
    // test would refuse it. Each folder is compared in its configured and its resolved form, since
    // a final path has its links already resolved.
    if (under_any(path, {&p.text.save_target, &p.save_target_final})) return false;
    return under_any(path, {&p.text.protected_root, &p.protected_root_final, &p.text.save_source,
                            &p.save_source_final});
}

// A folder that cannot be resolved gives an empty string, which qor_srw_win_path_at_or_under never
// matches, so just the configured form then counts in the comparison.
std::wstring resolved_or_empty(const std::wstring& path) {
    if (path.empty()) return {};
    return qor_srw_win_resolve_weakly(path).value_or(std::wstring());
}

// Checks on the path text before anything is opened; 0 or the error to fail with.
DWORD check_modifying_path(const wchar_t* path, const std::wstring& redirected,
                           std::wstring* effective) {
    if (path == nullptr) return ERROR_PATH_NOT_FOUND;
    *effective = qor_srw_win_full_path_w(redirected.empty() ? path : redirected.c_str());
    if (effective->empty()) return ERROR_PATH_NOT_FOUND;
    // Both forms are needed. The original shows a prefix that a redirect would hide, and the full
    // path shows what the system makes of a plain name, for example "NUL" becoming "\\.\NUL".
    if (is_refused_form(path) || is_refused_form(*effective)) return ERROR_ACCESS_DENIED;
    if (qor_srw_win_path_under_protected_root_w(path, redirected)) return ERROR_ACCESS_DENIED;
    if (qor_srw_win_path_crosses_reparse_point_w(path, redirected)) return ERROR_ACCESS_DENIED;
    return 0;
}

// The info is filled only when the object exists; open_modifying later compares it with the file
// it really opened.
struct Judgement {
    bool exists = false;
    std::wstring final_path;  // "\\?\" form: the object, or the new file's path in its folder
    BY_HANDLE_FILE_INFORMATION info{};
};

// Judges the object the path reaches, or for a missing one the folder it would be made in;
// 0 when it may be modified, else the error to fail with.
DWORD judge_object(const std::wstring& path, bool file_content, Judgement* out) {
    HANDLE handle = open_for_attributes(path);
    if (handle != INVALID_HANDLE_VALUE) {
        out->exists = true;
        out->final_path = verbatim_final_path(handle);
        // Path and identity are taken from one handle, so they describe the same object even if
        // the name is changed meanwhile.
        const bool have_info = GetFileInformationByHandle(handle, &out->info) != FALSE;
        CloseHandle(handle);
        if (out->final_path.empty() || !have_info) return ERROR_ACCESS_DENIED;
        if (final_path_is_protected(without_verbatim_prefix(out->final_path))) {
            return ERROR_ACCESS_DENIED;
        }
        // Another name of the same file may lie anywhere on the volume, also in a protected
        // folder.
        const bool directory = (out->info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool guarding =
            !g_policy.text.protected_root.empty() || !g_policy.text.save_source.empty();
        // The final path shows just one of a file's names, so a link count above 1 is enough to
        // refuse a write to its content. Folders are exempt, as are callers that pass false for
        // file_content and when neither protected folder is set.
        if (guarding && file_content && !directory && out->info.nNumberOfLinks > 1) {
            return ERROR_ACCESS_DENIED;
        }
        return 0;
    }
    const DWORD error = GetLastError();
    // Only a missing last component leads on to the folder. A missing folder gives
    // ERROR_PATH_NOT_FOUND, which goes to the caller unchanged.
    if (error != ERROR_FILE_NOT_FOUND) return error;

    const size_t cut = path.find_last_of(L'\\');
    // A path that ends in a backslash has no file name that could be created.
    if (cut == std::wstring::npos || cut + 1 == path.size()) return ERROR_INVALID_NAME;
    std::wstring folder = path.substr(0, cut);
    // For "C:\x" the cut leaves "C:", shorter than the root length of 3, so the backslash is kept
    // and the root folder "C:\" is opened instead of the drive's current folder.
    if (folder.size() < root_length(path)) folder = path.substr(0, cut + 1);
    const std::wstring name = path.substr(cut + 1);
    handle = open_for_attributes(folder);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    std::wstring folder_final = verbatim_final_path(handle);
    CloseHandle(handle);
    if (folder_final.empty()) return ERROR_ACCESS_DENIED;
    // A drive root already ends in a backslash and other folders do not; without this test the
    // joined path would get two or none.
    if (folder_final.back() != L'\\') folder_final += L'\\';
    out->exists = false;
    out->final_path = folder_final + name;
    if (final_path_is_protected(without_verbatim_prefix(out->final_path))) {
        return ERROR_ACCESS_DENIED;
    }
    return 0;
}

// A file index is unique only within its volume, so the serial number has to match as well.
bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// Lets a refusal look to the caller like a failed CreateFileW.
HANDLE fail(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

HANDLE open_modifying(const wchar_t* path, const std::wstring& redirected, DWORD access,
                      DWORD share, SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags,
                      HANDLE template_file) {
    std::wstring effective;
    if (const DWORD error = check_modifying_path(path, redirected, &effective)) return fail(error);

    // Twice at most: a name that appears between the judgement and the creation is judged again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Judgement judged;
        if (const DWORD error = judge_object(effective, true, &judged)) return fail(error);

        if (judged.exists) {
            if (disposition == CREATE_NEW) return fail(ERROR_FILE_EXISTS);
            // Opens the judged final path instead of the caller's text, so links in the original
            // path are not walked a second time.
            HANDLE file = CreateFileW(judged.final_path.c_str(), access, share, security,
                                      disposition, flags, template_file);
            if (file == INVALID_HANDLE_VALUE) return file;
            // A successful CREATE_ALWAYS or OPEN_ALWAYS reports ERROR_ALREADY_EXISTS here. It is
            // saved because the identity check below may overwrite it, and restored before
            // returning.
            const DWORD open_error = GetLastError();
            BY_HANDLE_FILE_INFORMATION now{};
            // The name may have come to mean another file since the judgement, so the handle is
            // given out only if volume and index still match.
            if (!GetFileInformationByHandle(file, &now) || !same_file(now, judged.info)) {
                CloseHandle(file);
                return fail(ERROR_ACCESS_DENIED);
            }
            SetLastError(open_error);
            return file;
        }

        // These two dispositions never create a file, so a missing one ends here with the error
        // CreateFileW would give.
        if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
            return fail(ERROR_FILE_NOT_FOUND);
        }
        // CREATE_NEW never writes through a name that already exists, even a dangling link.
        HANDLE file = CreateFileW(judged.final_path.c_str(), access, share, security, CREATE_NEW,
                                  flags, template_file);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            // Somebody made the name after it was judged missing. Dispositions that accept an
            // existing file go round once more and judge it; CREATE_NEW reports the clash.
            if (error == ERROR_FILE_EXISTS && disposition != CREATE_NEW) continue;
            return fail(error);
        }
        // The folder may have been moved or replaced before the creation, so the place where the
        // file really landed is tested too, and a file in a protected folder is removed again.
        const std::wstring made = verbatim_final_path(file);
        if (made.empty() || final_path_is_protected(without_verbatim_prefix(made))) {
            CloseHandle(file);
            if (!made.empty()) DeleteFileW(made.c_str());
            return fail(ERROR_ACCESS_DENIED);
        }
        // Tells a caller that used CREATE_ALWAYS or OPEN_ALWAYS that the file is new, as opposed
        // to ERROR_ALREADY_EXISTS above.
        SetLastError(ERROR_SUCCESS);
        return file;
    }
    // The name exists but reaches nothing that can be judged (a dangling link).
    return fail(ERROR_ACCESS_DENIED);
}

}  // namespace

// Compares without regard to case and only at a folder boundary. With root "C:\Game",
// "c:\game\data" matches because index 7 holds a backslash, while "C:\Games" has an "s" there and
// does not. An empty root matches nothing, which is how unset folders drop out of the checks.
bool qor_srw_win_path_at_or_under(const std::wstring& path, const std::wstring& root) {
    if (root.empty() || path.size() < root.size()) return false;
    if (CompareStringOrdinal(path.data(), static_cast<int>(root.size()), root.data(),
                             static_cast<int>(root.size()), TRUE) != CSTR_EQUAL) {
        return false;
    }
    return path.size() == root.size() || path[root.size()] == L'\\';
}

std::wstring qor_srw_win_final_path(HANDLE handle, DWORD* error) {
    return without_verbatim_prefix(verbatim_final_path(handle, error));
}

// Null brings back the system function. The former query is returned so that a caller can restore
// it.
QorSRWFinalPathQuery qor_srw_win_set_final_path_query(QorSRWFinalPathQuery query) noexcept {
    const QorSRWFinalPathQuery previous = g_final_path_query;
    g_final_path_query = query != nullptr ? query : GetFinalPathNameByHandleW;
    return previous;
}

// Resolves the longest existing part and appends the rest. If "C:\link" leads to "D:\real" and
// "new" does not exist, "C:\link\new" gives "D:\real\new". The result has no trailing backslash,
// and nullopt means that an existing part could not be opened or named.
std::optional<std::wstring> qor_srw_win_resolve_weakly(const std::wstring& full_path) {
    const std::wstring normal = lexically_normal(full_path);
    const size_t root = root_length(normal);
    std::wstring head = strip_trailing_backslashes(normal);
    std::wstring tail;
    for (;;) {
        // A bare drive ("C:") names its current folder, so a root is always opened as "C:\".
        const std::wstring probe = head.size() < root ? normal.substr(0, root) : head;
        HANDLE handle = open_for_attributes(probe);
        if (handle != INVALID_HANDLE_VALUE) {
            const std::wstring final_path = qor_srw_win_final_path(handle);
            CloseHandle(handle);
            if (final_path.empty()) return std::nullopt;
            return strip_trailing_backslashes(final_path) + tail;
        }
        if (!is_not_found(GetLastError())) return std::nullopt;
        const size_t cut = head.find_last_of(L'\\');
        if (probe.size() <= root || cut == std::wstring::npos) {
            return strip_trailing_backslashes(normal);  // nothing of it exists
        }
        tail = head.substr(cut) + tail;
        head.resize(cut);
    }
}

void qor_srw_win_set_save_data_redirect(const std::wstring& source, const std::wstring& target) {
    g_policy.text.save_source = strip_trailing_backslashes(lexically_normal(source));
    g_policy.text.save_target = strip_trailing_backslashes(lexically_normal(target));
    // Resolved once, here, from the text set just above; links changed later are not noticed until
    // the redirect is set again.
    g_policy.save_source_final = resolved_or_empty(g_policy.text.save_source);
    g_policy.save_target_final = resolved_or_empty(g_policy.text.save_target);
}

// Besides the pair itself this sets the protected root, which is derived from the target and not
// from the source. An empty target leaves it empty and so turns off the tests against it.
void qor_srw_win_set_game_directory_redirect(const std::wstring& source,
                                             const std::wstring& target) {
    const std::wstring normal_target = lexically_normal(target);
    g_policy.text.game_source = strip_trailing_backslashes(lexically_normal(source));
    g_policy.text.game_target = strip_trailing_backslashes(normal_target);
    g_policy.text.protected_root =
        strip_trailing_backslashes(std::filesystem::path(normal_target).parent_path().wstring());
    g_policy.protected_root_final = resolved_or_empty(g_policy.text.protected_root);
}

QorSRWPathPolicy qor_srw_win_path_policy() { return g_policy.text; }

uint64_t qor_srw_win_ansi_path_conversions() noexcept {
    // Relaxed order is enough because the counter guards no other data.
    return g_ansi_conversions.load(std::memory_order_relaxed);
}

std::wstring qor_srw_win_ansi_path_to_wide(const char* path) {
    if (path == nullptr || *path == 0) return {};
    g_ansi_conversions.fetch_add(1, std::memory_order_relaxed);
    // The ANSI file functions use the same choice of code page, so the wide path names the same
    // file they would open.
    const UINT code_page = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    wchar_t buffer[512];
    int n = MultiByteToWideChar(code_page, 0, path, -1, buffer, 512);
    // The count includes the terminator because the length was given as -1: "abc" yields 4, and 3
    // characters are kept.
    if (n > 0) return std::wstring(buffer, static_cast<size_t>(n - 1));
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
    n = MultiByteToWideChar(code_page, 0, path, -1, nullptr, 0);
    if (n <= 0) return {};
    std::vector<wchar_t> exact(static_cast<size_t>(n));
    if (MultiByteToWideChar(code_page, 0, path, -1, exact.data(), n) != n) return {};
    return std::wstring(exact.data(), static_cast<size_t>(n - 1));
}

std::wstring qor_srw_win_full_path_w(const wchar_t* path) {
    if (path == nullptr || *path == 0) return {};
    wchar_t buffer[512];
    const DWORD n = GetFullPathNameW(path, 512, buffer, nullptr);
    if (n == 0) return {};
    // Success returns the length without the terminator, a short buffer the size with it. A result
    // of 512 therefore means that the path did not fit.
    if (n < 512) return std::wstring(buffer, n);
    std::vector<wchar_t> large(n);
    const DWORD m = GetFullPathNameW(path, n, large.data(), nullptr);
    // The current folder may change between the two calls and lengthen a relative path; that
    // counts as a failure, not as a truncated path.
    if (m == 0 || m >= n) return {};
    return std::wstring(large.data(), m);
}

// Returns an empty string when no redirect applies. With source "C:\Save" and target "D:\Copy",
// "C:\Save\a\1.dat" becomes "D:\Copy\a\1.dat". The save pair is tried first, so it wins when the
// save folder lies inside the game folder.
std::wstring qor_srw_win_apply_redirect(const std::wstring& full_path) {
    const QorSRWPathPolicy& p = g_policy.text;
    if ((p.save_source.empty() && p.game_source.empty()) || full_path.empty()) return {};
    if (qor_srw_win_path_at_or_under(full_path, p.save_source)) {
        return p.save_target + full_path.substr(p.save_source.size());
    }
    if (qor_srw_win_path_at_or_under(full_path, p.game_source)) {
        return p.game_target + full_path.substr(p.game_source.size());
    }
    return {};
}

std::wstring qor_srw_win_redirect_full_path_w(const wchar_t* path) {
    const QorSRWPathPolicy& p = g_policy.text;
    if (path == nullptr || (p.save_source.empty() && p.game_source.empty())) return {};
    return qor_srw_win_apply_redirect(qor_srw_win_full_path_w(path));
}

QorSRWGuestPathA::QorSRWGuestPathA(const char* guest) : guest_(guest) {
    const QorSRWPathPolicy& p = g_policy.text;
    // Without a redirect pair nothing is converted here: an open that only reads and is not
    // redirected hands the guest's own string to the ANSI function.
    if (guest == nullptr || (p.save_source.empty() && p.game_source.empty())) return;
    if (!wide().empty()) redirected_ = qor_srw_win_redirect_full_path_w(wide().c_str());
}

const std::wstring& QorSRWGuestPathA::wide() const {
    // Converts on first use and keeps the result, even an empty one, so a failed conversion is not
    // repeated.
    if (!wide_) wide_ = qor_srw_win_ansi_path_to_wide(guest_);
    return *wide_;
}

std::wstring qor_srw_win_redirect_full_path_a(const char* path) {
    return QorSRWGuestPathA(path).redirected();
}

std::wstring qor_srw_win_redirect_path_w(const wchar_t* path) {
    return qor_srw_win_redirect_full_path_w(path);
}

std::wstring qor_srw_win_redirect_path_a(const char* path) {
    return qor_srw_win_redirect_full_path_a(path);
}

bool qor_srw_win_path_under_protected_root_w(const wchar_t* path, const std::wstring& redirected) {
    const PathPolicy& p = g_policy;
    if (p.text.protected_root.empty() || path == nullptr) return false;
    const std::wstring tested =
        qor_srw_win_full_path_w(redirected.empty() ? path : redirected.c_str());
    if (tested.empty()) return false;
    // The text may contain short names that the configured folder does not, so both spellings are
    // compared.
    const std::wstring long_form = expand_short_names(tested);
    auto under = [&](const std::wstring& root) {
        return qor_srw_win_path_at_or_under(tested, root) ||
               qor_srw_win_path_at_or_under(long_form, root);
    };
    // The isolated save copy stays writable when the output folder lies in the installation.
    if (under(p.text.save_target)) return false;
    return under(p.text.protected_root);
}

bool qor_srw_win_path_under_protected_root_a(const char* path, const std::wstring& redirected) {
    // Returning early here also avoids a conversion, and with it a count, when no root is set.
    if (g_policy.text.protected_root.empty() || path == nullptr) return false;
    const std::wstring wide = qor_srw_win_ansi_path_to_wide(path);
    return !wide.empty() && qor_srw_win_path_under_protected_root_w(wide.c_str(), redirected);
}

// Looks for links, junctions and the like from a configured folder downwards, on the original path
// and on the redirected one. Components above the folder are not looked at, and a path outside all
// the folders gives false.
bool qor_srw_win_path_crosses_reparse_point_w(const wchar_t* path, const std::wstring& redirected) {
    std::vector<std::wstring> tested;
    if (path != nullptr) tested.push_back(qor_srw_win_full_path_w(path));
    if (!redirected.empty()) tested.push_back(qor_srw_win_full_path_w(redirected.c_str()));
    const QorSRWPathPolicy& p = g_policy.text;
    auto is_reparse_point = [](const std::wstring& prefix) {
        const DWORD attributes = GetFileAttributesW(prefix.c_str());
        // A component that does not exist has no attributes and counts as no reparse point, so
        // paths to new files pass.
        return attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    };
    for (const std::wstring& full : tested) {
        if (full.empty()) continue;
        for (const std::wstring* root :
             {&p.protected_root, &p.save_source, &p.save_target, &p.game_source, &p.game_target}) {
            if (!qor_srw_win_path_at_or_under(full, *root)) continue;
            if (is_reparse_point(*root)) return true;
            // With root "D:\Game" and path "D:\Game\data\a.bin" the search starts at 8 and finds
            // the backslash at 12, which tests "D:\Game\data". The whole path has no backslash
            // after it and is tested below.
            for (size_t at = full.find(L'\\', root->size() + 1); at != std::wstring::npos;
                 at = full.find(L'\\', at + 1)) {
                if (is_reparse_point(full.substr(0, at))) return true;
            }
            if (full.size() > root->size() && is_reparse_point(full)) return true;
        }
    }
    return false;
}

bool qor_srw_win_path_crosses_reparse_point_a(const char* path, const std::wstring& redirected) {
    const std::wstring wide = qor_srw_win_ansi_path_to_wide(path);
    // An original that is empty or cannot be converted is passed as null, which leaves the
    // redirected path as the one tested.
    return qor_srw_win_path_crosses_reparse_point_w(wide.empty() ? nullptr : wide.c_str(),
                                                    redirected);
}

bool qor_srw_win_path_is_protected(const wchar_t* path) {
    if (path == nullptr) return false;
    const std::wstring redirected = qor_srw_win_redirect_path_w(path);
    return qor_srw_win_path_under_protected_root_w(path, redirected) ||
           qor_srw_win_path_crosses_reparse_point_w(path, redirected);
}

bool qor_srw_win_open_may_modify(DWORD access, DWORD disposition, DWORD flags) {
    constexpr DWORD kModifyingAccess = 0x500D0116 | MAXIMUM_ALLOWED;
    // A disposition other than OPEN_EXISTING can create or empty a file even when only read access
    // is asked for.
    return (access & kModifyingAccess) != 0 || disposition != OPEN_EXISTING ||
           (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
}

HANDLE qor_srw_win_open_file_checked_w(const wchar_t* path, const std::wstring& redirected,
                                       DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                                       DWORD disposition, DWORD flags, HANDLE template_file) {
    try {
        // Reading is allowed in protected folders, so these opens skip the checks and just follow
        // the redirect.
        if (!qor_srw_win_open_may_modify(access, disposition, flags)) {
            if (path == nullptr && redirected.empty()) return fail(ERROR_PATH_NOT_FOUND);
            return CreateFileW(redirected.empty() ? path : redirected.c_str(), access, share,
                               security, disposition, flags, template_file);
        }
        return open_modifying(path, redirected, access, share, security, disposition, flags,
                              template_file);
    } catch (const std::exception&) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

// Gives the same verdict as a checked open but leaves nothing open, so it holds only for the
// moment of the call. A missing file is allowed if its folder exists and is not protected. The
// last error is set only on refusal.
bool qor_srw_win_path_modification_allowed_w(const wchar_t* path, const std::wstring& redirected,
                                             bool writes_content) {
    try {
        std::wstring effective;
        DWORD error = check_modifying_path(path, redirected, &effective);
        Judgement judged;
        if (error == 0) error = judge_object(effective, writes_content, &judged);
        if (error != 0) {
            SetLastError(error);
            return false;
        }
        return true;
    } catch (const std::exception&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
}
