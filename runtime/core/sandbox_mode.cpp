// The sandbox GPU mode decision, made once per process from the environment and the thread's
// desktop, and the count of its Presents: the window, message and input bridges read both.
#include "core/sandbox_mode.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cwchar>

#include "core/env_switches.h"

namespace {

constexpr DWORD kPathChars = 32768;
wchar_t g_sandbox_path[kPathChars];
bool g_sandbox_on = false;
// Makes concurrent first callers wait for one decision; the desktop checked is that of the thread
// that runs it.
INIT_ONCE g_decision = INIT_ONCE_STATIC_INIT;
std::atomic<uint64_t> g_sandbox_presents{0};

// Only the exact text "1" counts; "10", "true" or an unset variable do not.
bool env_is_one(const wchar_t* name) {
    wchar_t value[16];
    return GetEnvironmentVariableW(name, value, 16) == 1 && value[0] == L'1';
}

BOOL CALLBACK decide(PINIT_ONCE, PVOID, PVOID*) {
    if (!env_is_one(qor::env::kSandboxGpuMode.wide)) return TRUE;
    const DWORD n =
        GetEnvironmentVariableW(qor::env::kSandboxD3d9Dll.wide, g_sandbox_path, kPathChars);
    // For a value that does not fit, the call returns the size needed and leaves the buffer
    // undefined, so the path is emptied.
    if (n == 0 || n >= kPathChars) {
        g_sandbox_path[0] = 0;
        return TRUE;
    }
    if (!qor_srw_sandbox_is_usable_d3d9_path(g_sandbox_path)) return TRUE;
    g_sandbox_on = qor_srw_sandbox_is_tarnel_desktop();
    return TRUE;
}

}  // namespace

bool qor_srw_sandbox_gpu_mode_enabled() noexcept {
    // The callback returns TRUE on every path, including "off", so a failure here can only come
    // from the call itself.
    if (!InitOnceExecuteOnce(&g_decision, decide, nullptr, nullptr)) abort();
    return g_sandbox_on;
}

// Does not trigger the decision: the path is empty until the mode has been queried once.
const wchar_t* qor_srw_sandbox_d3d9_path() noexcept { return g_sandbox_path; }

bool qor_srw_sandbox_desktop_name_matches(const wchar_t* name) noexcept {
    // The comparison reads exactly six characters, so shorter names must be refused first.
    // "Tarnel2" matches, "tarn" does not.
    if (name == nullptr || wcslen(name) < 6) return false;
    return CompareStringOrdinal(name, 6, L"tarnel", 6, TRUE) == CSTR_EQUAL;
}

bool qor_srw_sandbox_is_tarnel_desktop() noexcept {
    HDESK desk = GetThreadDesktop(GetCurrentThreadId());
    if (desk == nullptr) return false;
    wchar_t name[256] = {};  // 512 bytes
    DWORD needed = 0;
    // One character is held back from the size, so the zeroed buffer stays terminated.
    if (!GetUserObjectInformationW(desk, UOI_NAME, name, sizeof name - sizeof(wchar_t), &needed)) {
        return false;
    }
    return qor_srw_sandbox_desktop_name_matches(name);
}

bool qor_srw_sandbox_is_usable_d3d9_path(const wchar_t* path) noexcept {
    if (path == nullptr || path[0] == 0) return false;
    const size_t length = wcslen(path);
    // A drive needs a separator after the colon: "C:d3d9.dll" depends on the current folder and is
    // refused.
    const bool drive = length > 2 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
    const bool unc = path[0] == L'\\' && path[1] == L'\\';
    if (!drive && !unc) return false;
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return false;
    }
    wchar_t system[260];
    const UINT n = GetSystemDirectoryW(system, 260);
    // Refuses files under the system folder. The separator test at n keeps a sibling folder whose
    // name merely starts the same, such as "System32x", from matching.
    if (n >= 1 && n <= 259 && n < length && path[n] == L'\\' &&
        CompareStringOrdinal(path, static_cast<int>(n), system, static_cast<int>(n), TRUE) ==
            CSTR_EQUAL) {
        return false;
    }
    return true;
}

uint64_t qor_srw_sandbox_frame_counter() noexcept { return g_sandbox_presents.load(); }

// fetch_add returns the old value, so the first Present gets 1.
uint64_t qor_srw_sandbox_count_present() noexcept { return g_sandbox_presents.fetch_add(1) + 1; }
