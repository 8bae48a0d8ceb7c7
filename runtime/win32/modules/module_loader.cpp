// The guest's module loader: 32-bit module handles with a count of the guest's own loads, the
// path policy on wide library paths, and GetProcAddress answering only with the bridge of the
// very system function the guest asked for.

#include <windows.h>

#include <atomic>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "core/api_bodies.h"
#include "core/api_entry.h"
#include "core/event_hub.h"
#include "core/guest_memory.h"
#include "core/handle_table.h"
#include "core/last_error.h"
#include "core/runtime_output.h"
#include "win32/kernel/kernel_handles.h"
#include "win32/modules/module_handles.h"
#include "win32/path_redirection.h"
#include "win32/trace_text.h"
#include "win32/verbose_trace.h"

namespace {

// The table of bridged functions, handed over at start-up: it names every floor's thunks.
std::atomic<const QorSRWApiEntry*> g_api_table{nullptr};
std::atomic<size_t> g_api_table_size{0};

// Gives the guest 32-bit handles for native modules and hands out bridge addresses for their
// exports. A load goes through qor_srw_module_register_loaded, which wraps the module in the
// shared handle table and counts the load under this mutex; the FreeLibrary body accepts only
// handles with a count and drops the table entry once the count reaches zero and the module is
// gone. GetProcAddress first finds the native export, then its bridge by name, then checks that
// the address really comes from a listed system module. Icons, cursors and encoded pointers share
// the table under kinds of their own.
std::mutex& load_count_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Guest module handle -> guest loads not yet freed. Guarded by load_count_mutex().
std::map<uint32_t, uint64_t>& load_counts() {
    // A stored count is at least 1: the entry is created by the first load and erased by the free
    // that brings it to zero. A missing entry therefore means the guest has nothing to free.
    static std::map<uint32_t, uint64_t> counts;
    return counts;
}

// The modules whose bridged functions GetProcAddress may answer for, searched in this order.
// The last two hold the input functions the runtime bridges.
constexpr const wchar_t* kBridgedSystemModules[] = {
    L"kernel32.dll", L"user32.dll", L"gdi32.dll",    L"winmm.dll",     L"ole32.dll",
    L"oleaut32.dll", L"d3d9.dll",   L"d3dx9_43.dll", L"xinput1_3.dll", L"dinput8.dll",
};

constexpr uint32_t kSystemDirectoryMax = 227;
constexpr uint32_t kJoinedPathMax = 260;

HMODULE main_module() noexcept { return GetModuleHandleW(nullptr); }

// When the main module lies above 4 GiB its value cannot be handed over, and it goes through the
// handle table like the others.
bool main_module_fits() noexcept {
    return reinterpret_cast<uintptr_t>(main_module()) <= 0xFFFFFFFFu;
}

// Asks whether the address still belongs to a loaded module. The reference count is left
// unchanged, since a counted query would itself keep the module loaded.
bool module_still_loaded(HMODULE native) noexcept {
    HMODULE found = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(native), &found) != 0;
}

// Drops the table entry only if the native module is really gone; other references in the process
// may keep it loaded, and then its guest handle stays valid. A main module passed through
// unchanged has no entry to drop.
void forget_if_unloaded(uint32_t guest, HMODULE native) noexcept {
    if (guest == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(main_module())) &&
        main_module_fits())
        return;
    if (!module_still_loaded(native))
        qor_srw_handle_remove(qor_srw_handle_table(), guest, kQorHandleModule);
}

// A name with a folder or drive part; bare names are left to the loader's own search.
bool names_a_path(const wchar_t* name) noexcept {
    if (name == nullptr) return false;
    // A colon counts as well, so "C:x.dll" is a path while "d3d9.dll" is not.
    for (const wchar_t* p = name; *p != 0; ++p)
        if (*p == L'\\' || *p == L'/' || *p == L':') return true;
    return false;
}

void write_line(const std::string& head, const std::string& escaped_name) noexcept {
    QorSRWLastErrorKeeper keep;
    try {
        std::string line = head;
        line += escaped_name;
        line += "\"}\n";
        qor_srw_write_stdout(line);
    } catch (const std::bad_alloc&) {}
}

// The full path of `module` in the system folder when that module is loaded from there.
HMODULE loaded_system_module(const wchar_t* module) noexcept {
    wchar_t folder[kJoinedPathMax];
    const UINT length = GetSystemDirectoryW(folder, kJoinedPathMax);
    // When the buffer is too small the function returns the size it needs, which this limit
    // rejects as well. A folder of 227 characters leaves 33 of the 260 for the backslash, the file
    // name and the NUL.
    if (length < 1 || length > kSystemDirectoryMax) return nullptr;
    wchar_t joined[kJoinedPathMax];
    const int n = std::swprintf(joined, kJoinedPathMax, L"%ls\\%ls", folder, module);
    if (n <= 0 || n >= static_cast<int>(kJoinedPathMax)) return nullptr;
    // Only looks the module up; a system module that is not loaded yet stays unloaded.
    HMODULE found = GetModuleHandleW(joined);
    if (found == nullptr) return nullptr;
    wchar_t actual[kJoinedPathMax];
    const DWORD got = GetModuleFileNameW(found, actual, kJoinedPathMax);
    // A result equal to the buffer size means the path was cut off, so 259 is the longest
    // accepted.
    if (got < 1 || got > kJoinedPathMax - 1) return nullptr;
    // Confirms that the module found is the file in the system folder and not one of the same name
    // elsewhere. The comparison ignores case, as Windows paths do.
    if (CompareStringOrdinal(actual, static_cast<int>(got), joined, n, TRUE) != CSTR_EQUAL)
        return nullptr;
    return found;
}

uint32_t wrap_kind(uint64_t native, uint32_t kind) noexcept {
    try {
        const uint32_t guest = qor_srw_handle_register(qor_srw_handle_table(), native, kind);
        if (guest != 0) return guest;
    } catch (const std::bad_alloc&) {}
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
}

}  // namespace

HMODULE qor_srw_module_to_native(uint32_t guest) noexcept {
    HMODULE main = main_module();
    // The size test guards the cast: a main module at 0x140000000 would be cut to 0x40000000 and
    // could be mistaken for a table handle with that value.
    if (main_module_fits() && guest == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(main)))
        return main;
    uint64_t native = 0;
    if (!qor_srw_handle_lookup(qor_srw_handle_table(), guest, kQorHandleModule, &native)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(native));
}

HMODULE qor_srw_module_native_or_null(uint32_t guest) noexcept {
    return guest == 0 ? nullptr : qor_srw_module_to_native(guest);
}

uint32_t qor_srw_module_wrap(HMODULE module) noexcept {
    if (module == nullptr) return 0;
    if (module == main_module() && main_module_fits())
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(module));
    // Registering may change the last error. On success the earlier one is put back; on failure
    // the code set by wrap_kind stays for the caller.
    const DWORD error = GetLastError();
    const uint32_t guest = wrap_kind(reinterpret_cast<uintptr_t>(module), kQorHandleModule);
    if (guest != 0) SetLastError(error);
    return guest;
}

uint32_t qor_srw_module_wrap_resource_handle(HANDLE native, uint32_t kind) noexcept {
    if (native == nullptr) return 0;
    const DWORD error = GetLastError();
    const uint32_t guest = wrap_kind(reinterpret_cast<uintptr_t>(native), kind);
    if (guest != 0) SetLastError(error);
    return guest;
}

uint32_t qor_srw_module_register_loaded(HMODULE module, uint32_t load_error) noexcept {
    if (module == nullptr) return 0;
    // Covers wrapping and counting as one step. The FreeLibrary body holds the same mutex, so it
    // cannot remove the handle between the two.
    std::lock_guard<std::mutex> hold(load_count_mutex());
    // Sets the load's own error as the current one, which the wrap then preserves on success.
    SetLastError(load_error);
    const uint32_t guest = qor_srw_module_wrap(module);
    if (guest == 0) {
        // FreeLibrary may overwrite the reason for the failure, so it is saved across the undo.
        const DWORD error = GetLastError();
        FreeLibrary(module);
        SetLastError(error);
        return 0;
    }
    auto& counts = load_counts();
    // Noted before the increment, because a handle with earlier loads must survive a failure here.
    // Only a handle this call would have counted for the first time may be forgotten.
    const bool known = counts.find(guest) != counts.end();
    try {
        ++counts[guest];
    } catch (const std::bad_alloc&) {
        FreeLibrary(module);
        if (!known) forget_if_unloaded(guest, module);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    return guest;
}

uint64_t qor_srw_module_load_count(uint32_t guest) noexcept {
    std::lock_guard<std::mutex> hold(load_count_mutex());
    auto found = load_counts().find(guest);
    return found == load_counts().end() ? 0 : found->second;
}

void qor_srw_module_log_library_load(const char* ansi_name, const wchar_t* wide_name, bool loaded,
                                     uint32_t error) noexcept {
    if (!qor_srw_win_verbose_trace_enabled()) return;
    QorSRWLastErrorKeeper keep;
    char head[160];
    std::snprintf(head, sizeof head,
                  "{\"diagnostic_only\":true,\"event\":\"source-library-load\",\"loaded\":%s,"
                  "\"error\":%lu,\"name\":\"",
                  loaded ? "true" : "false", static_cast<unsigned long>(error));
    try {
        write_line(head, wide_name != nullptr ? qor_srw_win_trace_escape_w(wide_name)
                                              : qor_srw_win_trace_escape_a(ansi_name));
    } catch (const std::bad_alloc&) {}
}

void qor_srw_module_log_export_unavailable(const char* name, const char* reason) noexcept {
    if (!qor_srw_win_verbose_trace_enabled()) return;
    QorSRWLastErrorKeeper keep;
    char head[160];
    std::snprintf(head, sizeof head,
                  "{\"diagnostic_only\":true,\"event\":\"source-export-unavailable\","
                  "\"reason\":\"%s\",\"name\":\"",
                  reason);
    try {
        write_line(head, qor_srw_win_trace_escape_a(name));
    } catch (const std::bad_alloc&) {}
}

void qor_srw_win_set_api_table(const QorSRWApiEntry* table, size_t count) noexcept {
    g_api_table_size.store(0, std::memory_order_release);
    g_api_table.store(table, std::memory_order_release);
    g_api_table_size.store(table != nullptr ? count : 0, std::memory_order_release);
}

extern "C" {

uint32_t qor_srw_body_LoadLibraryA(uint32_t name) noexcept {
    const char* text = static_cast<const char*>(qor_srw_guest_pointer(name));
    HMODULE module = LoadLibraryA(text);
    const uint32_t guest = qor_srw_module_register_loaded(module, GetLastError());
    const DWORD error = GetLastError();
    qor_srw_module_log_library_load(text != nullptr ? text : "", nullptr, guest != 0, error);
    SetLastError(error);
    return guest;
}

uint32_t qor_srw_body_LoadLibraryW(uint32_t name) noexcept {
    const wchar_t* text = static_cast<const wchar_t*>(qor_srw_guest_pointer(name));
    const wchar_t* shown = text != nullptr ? text : L"";
    HMODULE module = nullptr;
    if (names_a_path(text)) {
        // The protection test builds paths too: it runs inside the guard.
        try {
            if (qor_srw_win_path_is_protected(text)) {
                qor_srw_module_log_library_load(nullptr, shown, false, ERROR_ACCESS_DENIED);
                SetLastError(ERROR_ACCESS_DENIED);
                return 0;
            }
            const std::wstring redirected = qor_srw_win_redirect_path_w(text);
            module = LoadLibraryW(redirected.empty() ? text : redirected.c_str());
        } catch (const std::bad_alloc&) {
            qor_srw_module_log_library_load(nullptr, shown, false, ERROR_NOT_ENOUGH_MEMORY);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
    } else {
        module = LoadLibraryW(text);
    }
    const uint32_t guest = qor_srw_module_register_loaded(module, GetLastError());
    const DWORD error = GetLastError();
    qor_srw_module_log_library_load(nullptr, shown, guest != 0, error);
    SetLastError(error);
    return guest;
}

uint32_t qor_srw_body_FreeLibrary(uint32_t module) noexcept {
    // Held over the native free, the count and the table entry, so a load on another thread cannot
    // register the same module halfway through.
    std::lock_guard<std::mutex> hold(load_count_mutex());
    auto& counts = load_counts();
    auto entry = counts.find(module);
    // A handle the guest merely looked up has no count and is refused, so the guest cannot release
    // references it did not take.
    if (entry == counts.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    HMODULE native = qor_srw_module_to_native(module);
    if (native == nullptr) return 0;
    const BOOL freed = FreeLibrary(native);
    const DWORD error = GetLastError();
    if (freed) {
        // Counted down only after the native free succeeded, so a failed one can be tried again.
        // After two loads the first free leaves 1 and keeps the handle; the second erases the
        // count and may drop the handle.
        if (--entry->second == 0) {
            counts.erase(entry);
            forget_if_unloaded(module, native);
        }
    }
    SetLastError(error);
    return freed ? 1 : 0;
}

uint32_t qor_srw_body_GetModuleHandleA(uint32_t name) noexcept {
    return qor_srw_module_wrap(
        GetModuleHandleA(static_cast<const char*>(qor_srw_guest_pointer(name))));
}

uint32_t qor_srw_body_GetModuleHandleW(uint32_t name) noexcept {
    return qor_srw_module_wrap(
        GetModuleHandleW(static_cast<const wchar_t*>(qor_srw_guest_pointer(name))));
}

uint32_t qor_srw_body_GetModuleFileNameA(uint32_t module, uint32_t buffer, uint32_t size) noexcept {
    HMODULE native = nullptr;
    if (module != 0 && (native = qor_srw_module_to_native(module)) == nullptr) return 0;
    return GetModuleFileNameA(native, static_cast<char*>(qor_srw_guest_pointer(buffer)), size);
}

uint32_t qor_srw_body_GetModuleFileNameW(uint32_t module, uint32_t buffer, uint32_t size) noexcept {
    HMODULE native = nullptr;
    if (module != 0 && (native = qor_srw_module_to_native(module)) == nullptr) return 0;
    return GetModuleFileNameW(native, static_cast<wchar_t*>(qor_srw_guest_pointer(buffer)), size);
}

uint32_t qor_srw_body_GetProcAddress(uint32_t module, uint32_t name) noexcept {
    HMODULE native = qor_srw_module_to_native(module);
    if (native == nullptr) return 0;
    const char* text = static_cast<const char*>(qor_srw_guest_pointer(name));
    const bool by_name = name > 0xFFFF;
    FARPROC found = GetProcAddress(native, text);
    if (found == nullptr) {
        if (by_name) qor_srw_module_log_export_unavailable(text, "native-export-absent");
        return 0;
    }
    const DWORD error = GetLastError();
    const QorSRWApiEntry* entry = nullptr;
    if (by_name) {
        const QorSRWApiEntry* table = g_api_table.load(std::memory_order_acquire);
        const size_t count = g_api_table_size.load(std::memory_order_acquire);
        for (size_t i = 0; table != nullptr && i < count && entry == nullptr; ++i)
            if (std::strcmp(table[i].name, text) == 0) entry = &table[i];
    }
    if (entry == nullptr) {
        if (by_name) qor_srw_module_log_export_unavailable(text, "guest-ABI-bridge-absent");
        SetLastError(ERROR_PROC_NOT_FOUND);
        return 0;
    }
    for (const wchar_t* system : kBridgedSystemModules) {
        HMODULE home = loaded_system_module(system);
        if (home == nullptr || GetProcAddress(home, text) != found) continue;
        if (entry->thunk > 0xFFFFFFFFu) {
            SetLastError(ERROR_ARITHMETIC_OVERFLOW);
            return 0;
        }
        SetLastError(error);
        return static_cast<uint32_t>(entry->thunk);
    }
    qor_srw_module_log_export_unavailable(text, "different-native-export");
    SetLastError(ERROR_PROC_NOT_FOUND);
    return 0;
}

uint32_t qor_srw_body_LoadIconA(uint32_t module, uint32_t name) noexcept {
    HMODULE native = nullptr;
    if (module != 0 && (native = qor_srw_module_to_native(module)) == nullptr) return 0;
    return qor_srw_module_wrap_resource_handle(
        LoadIconA(native, static_cast<const char*>(qor_srw_guest_pointer(name))), kQorHandleIcon);
}

uint32_t qor_srw_body_LoadCursorA(uint32_t module, uint32_t name) noexcept {
    HMODULE native = nullptr;
    if (module != 0 && (native = qor_srw_module_to_native(module)) == nullptr) return 0;
    return qor_srw_module_wrap_resource_handle(
        LoadCursorA(native, static_cast<const char*>(qor_srw_guest_pointer(name))),
        kQorHandleCursor);
}

uint32_t qor_srw_body_EncodePointer(uint32_t value) noexcept {
    void* encoded = EncodePointer(qor_srw_guest_pointer(value));
    return wrap_kind(reinterpret_cast<uintptr_t>(encoded), kQorHandleEncodedPointer);
}

uint32_t qor_srw_body_DecodePointer(uint32_t token) noexcept {
    uint64_t encoded = 0;
    // Only tokens of the encoded-pointer kind are found, so a module or icon handle passed here is
    // rejected.
    if (!qor_srw_handle_lookup(qor_srw_handle_table(), token, kQorHandleEncodedPointer, &encoded)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const uintptr_t decoded =
        reinterpret_cast<uintptr_t>(DecodePointer(reinterpret_cast<void*>(encoded)));
    if (decoded > 0xFFFFFFFFu) {
        SetLastError(ERROR_ARITHMETIC_OVERFLOW);
        return 0;
    }
    return static_cast<uint32_t>(decoded);
}

}  // extern "C"
