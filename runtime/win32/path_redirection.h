#pragma once
// The path policy of every guest file bridge: the save-data and game-data redirects, the
// write-protected game installation and the user's own saves, and the guard against links
// inside the managed folders.
//
// The redirect pairs and the protected root are set once at start-up, before guest code runs,
// and only read afterwards (no lock).
//
// Judging a path's text alone is not enough to protect a file: device and "\\?\" forms, short
// names, aliases of a drive and links all reach the same object under another name. A bridge
// that may modify a file therefore goes through qor_srw_win_open_file_checked_w or
// qor_srw_win_path_modification_allowed_w, which judge the object actually reached.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

void qor_srw_win_set_save_data_redirect(const std::wstring& source, const std::wstring& target);
// Also sets the protected root: the parent folder of the game target (the installation).
void qor_srw_win_set_game_directory_redirect(const std::wstring& source,
                                             const std::wstring& target);

// The values as stored (lexically normal, no trailing backslash); empty when not set.
struct QorSRWPathPolicy {
    std::wstring save_source, save_target, game_source, game_target, protected_root;
};
QorSRWPathPolicy qor_srw_win_path_policy();

// The prefix rule of every test here: `path` is `root` or continues it with a backslash,
// compared ordinally ignoring case. An empty root matches nothing.
bool qor_srw_win_path_at_or_under(const std::wstring& path, const std::wstring& root);
// The final path of an open file or folder in DOS form (no "\\?\" prefix); empty on failure,
// with the query's error in `error` when given (ERROR_MORE_DATA also when the buffer never
// sufficed).
std::wstring qor_srw_win_final_path(HANDLE handle, DWORD* error = nullptr);
// Test seam: a stand-in for GetFinalPathNameByHandleW in every final-path query of the policy
// (null restores the system's); returns the previous one.
using QorSRWFinalPathQuery = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
QorSRWFinalPathQuery qor_srw_win_set_final_path_query(QorSRWFinalPathQuery query) noexcept;
// A full path with its longest existing prefix replaced by that prefix's final path and the
// rest appended in normal form; nothing when a prefix exists but cannot be resolved.
std::optional<std::wstring> qor_srw_win_resolve_weakly(const std::wstring& full_path);

// Guest ANSI path in the code page of the file APIs; empty for NULL, empty or unconvertible.
std::wstring qor_srw_win_ansi_path_to_wide(const char* path);
// How many conversions qor_srw_win_ansi_path_to_wide has made in this process (for the tests
// that a bridge converts a path once).
uint64_t qor_srw_win_ansi_path_conversions() noexcept;

// A guest ANSI path as one bridge call uses it: converted to wide text at most once (on first
// use), and its redirect. The guest's own bytes stay for the ANSI function and the trace line.
class QorSRWGuestPathA {
public:
    explicit QorSRWGuestPathA(const char* guest);
    const char* guest() const { return guest_; }
    // The conversion in the file-API code page; empty for NULL, empty or unconvertible.
    const std::wstring& wide() const;
    // The conversion for the policy's wide forms, which take NULL for a NULL guest path.
    const wchar_t* wide_or_null() const { return guest_ == nullptr ? nullptr : wide().c_str(); }
    // The redirected full path, or empty when nothing is redirected.
    const std::wstring& redirected() const { return redirected_; }
    // The redirect when there is one, else the conversion.
    const std::wstring& redirect_or_wide() const {
        return redirected_.empty() ? wide() : redirected_;
    }

private:
    const char* guest_;
    mutable std::optional<std::wstring> wide_;
    std::wstring redirected_;
};
// GetFullPathNameW; empty for NULL, empty or failure.
std::wstring qor_srw_win_full_path_w(const wchar_t* path);
// A full path with the first matching pair applied; empty when none applies.
std::wstring qor_srw_win_apply_redirect(const std::wstring& full_path);

// Guest path -> redirected full path, or empty when nothing is redirected.
std::wstring qor_srw_win_redirect_full_path_a(const char* path);
std::wstring qor_srw_win_redirect_full_path_w(const wchar_t* path);
std::wstring qor_srw_win_redirect_path_a(const char* path);
std::wstring qor_srw_win_redirect_path_w(const wchar_t* path);

// Whether the effective path (the redirect when there is one) lies at or under the protected
// root, short names expanded. The isolated save folder stays writable even when the output
// folder lies inside the installation.
bool qor_srw_win_path_under_protected_root_a(const char* path, const std::wstring& redirected);
bool qor_srw_win_path_under_protected_root_w(const wchar_t* path, const std::wstring& redirected);

// Whether the path or its redirect passes through a reparse point at or below a managed root.
bool qor_srw_win_path_crosses_reparse_point_a(const char* path, const std::wstring& redirected);
bool qor_srw_win_path_crosses_reparse_point_w(const wchar_t* path, const std::wstring& redirected);

// For the module loader: under the protected root or through a reparse point.
bool qor_srw_win_path_is_protected(const wchar_t* path);

// Whether an open with these arguments can change the file system (MAXIMUM_ALLOWED counts as
// write access, since it grants it wherever the caller may write).
bool qor_srw_win_open_may_modify(DWORD access, DWORD disposition, DWORD flags);

// CreateFileW for a guest path and its redirect. An open that may modify is refused with
// ERROR_ACCESS_DENIED when its path is a device, "\\?\", UNC or stream form, lies under the
// protected root, crosses a reparse point, or when the object it reaches (or, for a new file,
// the folder it would be created in) lies in the installation or the user's own save folder,
// or is a file with more than one link. Otherwise the object judged is opened by its final
// path, and its identity checked again.
HANDLE qor_srw_win_open_file_checked_w(const wchar_t* path, const std::wstring& redirected,
                                       DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                                       DWORD disposition, DWORD flags, HANDLE template_file);

// The same judgement for a path operation that changes what lies at the path (delete, move,
// directory creation and removal, copy destination). With `writes_content` (a copy onto an
// existing file writes into that file) a file with more than one link is refused too, as for an
// open for writing. False with ERROR_ACCESS_DENIED (or the error of looking at the path) when
// refused.
bool qor_srw_win_path_modification_allowed_w(const wchar_t* path, const std::wstring& redirected,
                                             bool writes_content = false);
