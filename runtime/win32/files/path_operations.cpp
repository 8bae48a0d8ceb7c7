// The guest's path operations under the redirects. Those that change what lies at a path are
// judged on the object they would reach. Each guest path is converted to wide text once; without
// a redirect the ANSI function gets the guest's own string, which it converts as we did.

#include <windows.h>

#include <new>
#include <string>

#include "core/api_bodies.h"
#include "core/guest_memory.h"
#include "win32/files/file_handles.h"
#include "win32/kernel/kernel_handles.h"
#include "win32/path_redirection.h"

namespace {

const char* text(uint32_t guest) { return static_cast<const char*>(qor_srw_guest_pointer(guest)); }

bool refuse(DWORD error = ERROR_ACCESS_DENIED) {
    SetLastError(error);
    return false;
}

// Whether a change at this path is allowed; false with the error set when not. A change that
// writes into an existing file is judged as an open for writing.
bool may_change(const QorSRWGuestPathA& path, bool writes_content = false) {
    if (qor_srw_win_path_under_protected_root_w(path.wide_or_null(), path.redirected()) ||
        qor_srw_win_path_crosses_reparse_point_w(path.wide_or_null(), path.redirected()))
        return refuse();
    if (path.redirect_or_wide().empty())
        return refuse(path.guest() == nullptr ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND);
    return qor_srw_win_path_modification_allowed_w(path.redirect_or_wide().c_str(),
                                                   path.redirected(), writes_content);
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
        const QorSRWGuestPathA p(text(path));
        if (!may_change(p)) return 0;
        return p.redirected().empty() ? DeleteFileA(p.guest())
                                      : DeleteFileW(p.redirected().c_str());
    });
}

uint32_t qor_srw_body_RemoveDirectoryA(uint32_t path) noexcept {
    return guarded([&]() -> uint32_t {
        const QorSRWGuestPathA p(text(path));
        if (!may_change(p)) return 0;
        return p.redirected().empty() ? RemoveDirectoryA(p.guest())
                                      : RemoveDirectoryW(p.redirected().c_str());
    });
}

uint32_t qor_srw_body_CreateDirectoryA(uint32_t path, uint32_t security) noexcept {
    return guarded([&]() -> uint32_t {
        const QorSRWGuestPathA p(text(path));
        if (!may_change(p)) return 0;
        QorSRWGuestSecurityAttributes attributes;
        if (!qor_srw_win_convert_security_attributes(&attributes, security)) return 0;
        return p.redirected().empty() ? CreateDirectoryA(p.guest(), attributes.native)
                                      : CreateDirectoryW(p.redirected().c_str(), attributes.native);
    });
}

uint32_t qor_srw_body_CopyFileA(uint32_t existing, uint32_t target,
                                uint32_t fail_if_exists) noexcept {
    return guarded([&]() -> uint32_t {
        const QorSRWGuestPathA from(text(existing));
        const QorSRWGuestPathA to(text(target));
        // Copying out of the installation is allowed; the source is only kept off links.
        if (qor_srw_win_path_crosses_reparse_point_w(from.wide_or_null(), from.redirected()))
            return refuse();
        // A copy onto an existing file writes into it, so another name of that file (a hard
        // link into the installation) would change too. A copy that may not replace never writes
        // into an existing file.
        if (!may_change(to, fail_if_exists == 0)) return 0;
        if (from.redirect_or_wide().empty()) return refuse(ERROR_PATH_NOT_FOUND);
        if (from.redirected().empty() && to.redirected().empty())
            return CopyFileA(from.guest(), to.guest(), fail_if_exists != 0);
        return CopyFileW(from.redirect_or_wide().c_str(), to.redirect_or_wide().c_str(),
                         fail_if_exists != 0);
    });
}

uint32_t qor_srw_body_MoveFileA(uint32_t existing, uint32_t target) noexcept {
    return guarded([&]() -> uint32_t {
        const QorSRWGuestPathA from(text(existing));
        const QorSRWGuestPathA to(text(target));
        if (!may_change(from) || !may_change(to)) return 0;
        if (from.redirected().empty() && to.redirected().empty())
            return MoveFileA(from.guest(), to.guest());
        return MoveFileW(from.redirect_or_wide().c_str(), to.redirect_or_wide().c_str());
    });
}

uint32_t qor_srw_body_GetFileAttributesA(uint32_t path) noexcept {
    return guarded([&]() -> uint32_t {
        const char* guest = text(path);
        const QorSRWGuestPathA p(guest);
        const DWORD attributes = p.redirected().empty()
                                     ? GetFileAttributesA(guest)
                                     : GetFileAttributesW(p.redirected().c_str());
        qor_srw_win_trace_file_open_a(guest, 0, 0, attributes != INVALID_FILE_ATTRIBUTES);
        return attributes;
    });
}

}  // extern "C"
