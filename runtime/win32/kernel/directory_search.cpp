// The current directory, full paths and the FindFirstFileA family over the path redirects.
#include <windows.h>

#include <cstring>
#include <map>
#include <new>
#include <string>

#include "core/api_bodies.h"
#include "core/event_hub.h"
#include "core/guest_memory.h"
#include "core/handle_table.h"
#include "core/last_error.h"
#include "core/runtime_output.h"
#include "win32/kernel/find_search.h"
#include "win32/kernel/kernel_handles.h"
#include "win32/path_redirection.h"
#include "win32/trace_text.h"
#include "win32/verbose_trace.h"

namespace {

// Maps a guest handle to its open search. FindClose takes this mutex while holding a search's own,
// so no code may lock a search while it holds this one.
struct FindRegistry {
    std::mutex mutex;
    std::map<uint32_t, std::shared_ptr<QorSRWSearch>> searches;
};

FindRegistry& qor_srw_win_find_registry() {
    static FindRegistry registry;
    return registry;
}

const char* guest_text(uint32_t guest) {
    return static_cast<const char*>(qor_srw_guest_pointer(guest));
}

// Builds the whole line before writing it, and drops the line when memory runs out, so tracing
// cannot fail the guest's call.
void trace_directory_change(const char* path, BOOL result, DWORD error) noexcept {
    char head[160];
    const int n = std::snprintf(head, sizeof head,
                                "{\"diagnostic_only\":true,\"event\":\"source-directory-change\","
                                "\"result\":%d,\"error\":%lu,\"path\":\"",
                                result, static_cast<unsigned long>(error));
    std::string line;
    try {
        line.assign(head, n > 0 ? static_cast<size_t>(n) : 0);
        line += qor_srw_win_trace_escape_a(path);
        line += "\"}\n";
    } catch (const std::bad_alloc&) {
        return;
    }
    qor_srw_write_stdout(line);
}

// The redirect in the file APIs' code page; false (with the error) when it cannot be written
// there exactly.
bool redirect_to_ansi(const std::wstring& redirect, std::string* out) noexcept {
    // The A file functions read names in this code page, so the redirect must be converted to the
    // same one.
    const UINT code_page = AreFileApisANSI() ? GetACP() : GetOEMCP();
    // For UTF-8, Windows accepts neither this flag nor the used-default pointer, so both are left
    // out. For other code pages the flag stops look-alike characters from being substituted, which
    // would name a different path.
    const DWORD flags = code_page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL used_default = FALSE;
    BOOL* used = code_page == CP_UTF8 ? nullptr : &used_default;
    // The length of -1 includes the terminator in the count: a 4-character path in single-byte
    // characters gives 5. The string therefore ends in an extra null and is meant to be read
    // through c_str().
    const int n =
        WideCharToMultiByte(code_page, flags, redirect.c_str(), -1, nullptr, 0, nullptr, used);
    if (n <= 0) return false;
    if (used_default) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    try {
        out->assign(static_cast<size_t>(n), '\0');
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    if (WideCharToMultiByte(code_page, flags, redirect.c_str(), -1, out->data(), n, nullptr,
                            used) != n) {
        return false;
    }
    if (used_default) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    return true;
}

}  // namespace

// Runs when the last shared pointer goes. It closes the native search only if FindClose has not
// done so, which covers a search that could not be registered.
QorSRWSearch::~QorSRWSearch() {
    if (native != INVALID_HANDLE_VALUE && !closed) {
        QorSRWLastErrorKeeper keep;
        FindClose(native);
    }
}

// Returns a shared pointer, so a concurrent FindClose cannot destroy the search in the caller's
// hands. The caller must still lock the search's mutex and test closed.
std::shared_ptr<QorSRWSearch> qor_srw_win_find_search(uint32_t guest) noexcept {
    FindRegistry& registry = qor_srw_win_find_registry();
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        auto it = registry.searches.find(guest);
        if (it != registry.searches.end()) return it->second;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return {};
}

extern "C" {

uint32_t qor_srw_body_GetCurrentDirectoryA(uint32_t length, uint32_t buffer) noexcept {
    // Reports the directory as Windows holds it, so after a redirected change the guest sees the
    // redirect's target.
    return GetCurrentDirectoryA(length, static_cast<char*>(qor_srw_guest_pointer(buffer)));
}

uint32_t qor_srw_body_GetFullPathNameA(uint32_t name, uint32_t length, uint32_t buffer,
                                       uint32_t file_part) noexcept {
    char* out = static_cast<char*>(qor_srw_guest_pointer(buffer));
    if (file_part == 0) return GetFullPathNameA(guest_text(name), length, out, nullptr);
    auto* guest_part = static_cast<uint32_t*>(qor_srw_guest_pointer(file_part));
    // The native call writes an 8-byte pointer, which would overrun the guest's 4-byte word, so it
    // goes to a local. The local starts with the guest's value, which is thus kept if the call
    // does not set it.
    char* part = static_cast<char*>(qor_srw_guest_pointer(*guest_part));
    const DWORD result = GetFullPathNameA(guest_text(name), length, out, &part);
    if (reinterpret_cast<uintptr_t>(part) > 0xFFFFFFFFull) {
        SetLastError(ERROR_ARITHMETIC_OVERFLOW);
        return 0;
    }
    *guest_part = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(part));
    return result;
}

uint32_t qor_srw_body_SetCurrentDirectoryA(uint32_t path) noexcept {
    const char* text = guest_text(path);
    std::wstring redirect;
    try {
        redirect = qor_srw_win_redirect_path_a(text);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    // An empty redirect means the guest's own path is used. A redirect goes to the wide call and
    // needs no conversion.
    const BOOL result =
        redirect.empty() ? SetCurrentDirectoryA(text) : SetCurrentDirectoryW(redirect.c_str());
    // Read before tracing, which may change it, and restored for the guest afterwards.
    const DWORD error = GetLastError();
    if (qor_srw_win_verbose_trace_enabled()) trace_directory_change(text, result, error);
    SetLastError(error);
    return static_cast<uint32_t>(result);
}

// The A call is kept even for a redirect, because the guest expects the ANSI form of the find
// data. That is why the redirect is converted rather than passed as wide text.
uint32_t qor_srw_body_FindFirstFileA(uint32_t pattern, uint32_t data) noexcept {
    const char* text = guest_text(pattern);
    std::string converted;
    // May come to point into converted, which is declared outside the try block so that it lasts
    // until the search is opened.
    const char* effective = text;
    try {
        const std::wstring redirect = qor_srw_win_redirect_path_a(text);
        if (!redirect.empty()) {
            if (!redirect_to_ansi(redirect, &converted)) return 0xFFFFFFFF;
            effective = converted.c_str();
        }
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0xFFFFFFFF;
    }
    std::shared_ptr<QorSRWSearch> search;
    try {
        // Allocated before the native search is opened, so the native handle has an owner from the
        // start.
        search = std::make_shared<QorSRWSearch>();
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0xFFFFFFFF;
    }
    search->native =
        FindFirstFileA(effective, static_cast<WIN32_FIND_DATAA*>(qor_srw_guest_pointer(data)));
    if (search->native == INVALID_HANDLE_VALUE) return 0xFFFFFFFF;
    const DWORD error = GetLastError();
    FindRegistry& registry = qor_srw_win_find_registry();
    uint32_t guest = 0;
    try {
        guest = qor_srw_handle_register(qor_srw_handle_table(),
                                        reinterpret_cast<uint64_t>(search->native), kQorHandleFind);
        // A zero handle is a failed registration and takes the same clean-up path as an allocation
        // failure.
        if (guest == 0) throw std::bad_alloc();
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.searches[guest] = search;
    } catch (const std::bad_alloc&) {
        // The native search closes with the last reference.
        if (guest != 0) qor_srw_handle_remove(qor_srw_handle_table(), guest, kQorHandleFind);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0xFFFFFFFF;
    }
    SetLastError(error);
    return guest;
}

uint32_t qor_srw_body_FindNextFileA(uint32_t find, uint32_t data) noexcept {
    std::shared_ptr<QorSRWSearch> search = qor_srw_win_find_search(find);
    if (!search) return FALSE;
    std::lock_guard<std::mutex> lock(search->mutex);
    // Another thread may have closed the search between the look-up and the lock.
    if (search->closed) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return FindNextFileA(search->native,
                         static_cast<WIN32_FIND_DATAA*>(qor_srw_guest_pointer(data)));
}

uint32_t qor_srw_body_FindClose(uint32_t find) noexcept {
    // Declared before the lock guard and so destroyed after it: the mutex still exists when the
    // guard unlocks it, even though the registry entry is gone.
    std::shared_ptr<QorSRWSearch> search = qor_srw_win_find_search(find);
    if (!search) return FALSE;
    std::lock_guard<std::mutex> lock(search->mutex);
    if (search->closed) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // On failure the search stays open and registered.
    if (!FindClose(search->native)) return FALSE;
    const DWORD error = GetLastError();
    // Tells the destructor and threads waiting for this mutex that the native handle is gone.
    search->closed = true;
    {
        FindRegistry& registry = qor_srw_win_find_registry();
        std::lock_guard<std::mutex> registry_lock(registry.mutex);
        // The entry and the handle go under one lock. A new search given the same handle value
        // must wait to insert itself, so its entry cannot be the one erased here.
        registry.searches.erase(find);
        qor_srw_handle_remove(qor_srw_handle_table(), find, kQorHandleFind);
    }
    SetLastError(error);
    return TRUE;
}

}  // extern "C"
