// The guest's path operations under the redirects. Those that change what lies at a path are
// judged on the object they would reach, and the native call gets the very path judged.

#include <windows.h>

#include <new>
#include <string>

#include "core/guest_memory.h"
#include "win32/files/file_handles.h"
#include "win32/kernel/kernel_handles.h"
#include "win32/path_redirection.h"

namespace {

const char* text(uint32_t guest) { return static_cast<const char*>(qor_srw_guest_pointer(guest)); }

// A guest path with its redirect and the wide path a native call uses.
struct GuestPath {
    const char* guest;
    std::wstring redirected;
    std::wstring wide;  // the redirect, or the guest's path in the file-API code page
};

GuestPath resolve(const char* path) {
    GuestPath out{path, qor_srw_win_redirect_full_path_a(path), {}};
    out.wide = out.redirected.empty() ? qor_srw_win_ansi_path_to_wide(path) : out.redirected;
    return out;
}

bool refuse(DWORD error = ERROR_ACCESS_DENIED) {
    SetLastError(error);
    return false;
}

// Whether a change at this path is allowed; false with the error set when not. A change that
// writes into an existing file is judged as an open for writing.
bool may_change(const GuestPath& path, bool writes_content = false) {
    if (qor_srw_win_path_under_protected_root_a(path.guest, path.redirected) ||
        qor_srw_win_path_crosses_reparse_point_a(path.guest, path.redirected))
        return refuse();
    if (path.wide.empty()) return refuse(path.guest == nullptr ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND);
    return qor_srw_win_path_modification_allowed_w(path.wide.c_str(), path.redirected,
                                                   writes_content);
}

template <typename Operation>
uint32_t guarded(Operation operation) noexcept {
    try {
        return operation();
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

}  // namespace

extern "C" {

uint32_t qor_srw_body_DeleteFileA(uint32_t path) noexcept {
    return guarded([&]() -> uint32_t {
        const GuestPath p = resolve(text(path));
        if (!may_change(p)) return 0;
        return DeleteFileW(p.wide.c_str());
    });
}

uint32_t qor_srw_body_RemoveDirectoryA(uint32_t path) noexcept {
    return guarded([&]() -> uint32_t {
        const GuestPath p = resolve(text(path));
        if (!may_change(p)) return 0;
        return RemoveDirectoryW(p.wide.c_str());
    });
}

uint32_t qor_srw_body_CreateDirectoryA(uint32_t path, uint32_t security) noexcept {
    return guarded([&]() -> uint32_t {
        const GuestPath p = resolve(text(path));
        if (!may_change(p)) return 0;
        QorSRWGuestSecurityAttributes attributes;
        if (!qor_srw_win_convert_security_attributes(&attributes, security)) return 0;
        return CreateDirectoryW(p.wide.c_str(), attributes.native);
    });
}

uint32_t qor_srw_body_CopyFileA(uint32_t existing, uint32_t target, uint32_t fail_if_exists) noexcept {
    return guarded([&]() -> uint32_t {
        const GuestPath from = resolve(text(existing));
        const GuestPath to = resolve(text(target));
        // Copying out of the installation is allowed; the source is only kept off links.
        if (qor_srw_win_path_crosses_reparse_point_a(from.guest, from.redirected)) return refuse();
        // A copy onto an existing file writes into it, so another name of that file (a hard
        // link into the installation) would change too. A copy that may not replace never writes
        // into an existing file.
        if (!may_change(to, fail_if_exists == 0)) return 0;
        if (from.wide.empty()) return refuse(ERROR_PATH_NOT_FOUND);
        return CopyFileW(from.wide.c_str(), to.wide.c_str(), fail_if_exists != 0);
    });
}

uint32_t qor_srw_body_MoveFileA(uint32_t existing, uint32_t target) noexcept {
    return guarded([&]() -> uint32_t {
        const GuestPath from = resolve(text(existing));
        const GuestPath to = resolve(text(target));
        if (!may_change(from) || !may_change(to)) return 0;
        return MoveFileW(from.wide.c_str(), to.wide.c_str());
    });
}

uint32_t qor_srw_body_GetFileAttributesA(uint32_t path) noexcept {
    return guarded([&]() -> uint32_t {
        const char* guest = text(path);
        const std::wstring redirected = qor_srw_win_redirect_full_path_a(guest);
        const DWORD attributes = redirected.empty() ? GetFileAttributesA(guest)
                                                    : GetFileAttributesW(redirected.c_str());
        qor_srw_win_trace_file_open_a(guest, 0, 0, attributes != INVALID_FILE_ATTRIBUTES);
        return attributes;
    });
}

}  // extern "C"
