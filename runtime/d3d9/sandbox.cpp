// The sandbox GPU mode's side of the Direct3D 9 bridge: the backend d3d9 path on the sandbox
// desktop, the sandbox presentation parameters and the bridge's standard-output lines.
#include "d3d9/sandbox.h"

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <new>

#include "core/env_switches.h"
#include "core/runtime_output.h"
#include "core/sandbox_mode.h"
#include "d3d9/json_output.h"

namespace {

// Caps the buffer length given to GetEnvironmentVariableW, which takes a DWORD, so a larger size_t
// is not cut down by the cast.
constexpr DWORD kPathChars = 32768;
std::atomic<uint32_t> g_verbose{0};

// True for the exact text "1". The call returns the length without the terminator, so "10" gives
// 2, an unset variable gives 0, and a value too long for the buffer gives the size it would need;
// none of these equals 1.
bool env_is_one(const wchar_t* name) {
    wchar_t value[16];
    return GetEnvironmentVariableW(name, value, 16) == 1 && value[0] == L'1';
}

}  // namespace

// Tries the path from the environment first, then folders above the executable. Given a usable
// buffer, `out` is an empty string whenever the result is false.
bool qor_srw_sandbox_find_tarnel_dxvk_d3d9(wchar_t* out, size_t size) noexcept {
    if (out == nullptr || size == 0) return false;
    out[0] = 0;
    if (!env_is_one(qor::env::kTarnelDxvkBackend.wide) || !qor_srw_sandbox_is_tarnel_desktop()) {
        return false;
    }
    const DWORD limit = size > kPathChars ? kPathChars : static_cast<DWORD>(size);
    const DWORD n = GetEnvironmentVariableW(qor::env::kSandboxD3d9Dll.wide, out, limit);
    // On a short buffer the call returns the size needed, which is not below `limit`, so a cut-off
    // path is never tested.
    if (n > 0 && n < limit && qor_srw_sandbox_is_usable_d3d9_path(out)) return true;
    out[0] = 0;
    wchar_t exe[1040];
    const DWORD exe_n = GetModuleFileNameW(nullptr, exe, 1040);
    if (exe_n == 0 || exe_n >= 1040) return false;
    // The first pass cuts the executable's name, later ones a parent folder. C:\a\b\app.exe
    // searches under C:\a\b, C:\a and C:, then stops for lack of a backslash.
    for (int i = 0; i < 6; ++i) {
        wchar_t* cut = wcsrchr(exe, L'\\');
        if (cut == nullptr) break;
        *cut = 0;
        wchar_t candidate[1200];
        const int made =
            swprintf(candidate, 1200, L"%ls\\tools\\sandbox-dxvk-x64\\dxvk_d3d9.dll", exe);
        // Keeps the wcscpy below within `out`, terminator included. It goes on instead of failing
        // because a higher folder gives a shorter path.
        if (made <= 0 || static_cast<size_t>(made) >= size) continue;
        if (qor_srw_sandbox_is_usable_d3d9_path(candidate)) {
            wcscpy(out, candidate);
            return true;
        }
    }
    return false;
}

void qor_srw_sandbox_adjust_present_params(D3DPRESENT_PARAMETERS* params) noexcept {
    if (params == nullptr || !qor_srw_sandbox_gpu_mode_enabled()) return;
    qor_srw_sandbox_adjust_present_params_always(params);
}

// Does not test for null; the caller must, as the mode-checked variant does.
void qor_srw_sandbox_adjust_present_params_always(D3DPRESENT_PARAMETERS* params) noexcept {
    params->Windowed = TRUE;
    // Direct3D 9 requires a refresh rate of 0 for windowed presentation.
    params->FullScreen_RefreshRateInHz = 0;
    // Each zero dimension is filled on its own: a request of 0 x 600 with an 800 x 500 client area
    // becomes 800 x 600. An empty client area, or no window, falls back to 1280 and 720.
    if (params->BackBufferWidth == 0 || params->BackBufferHeight == 0) {
        RECT client{};
        const bool have = params->hDeviceWindow != nullptr &&
                          GetClientRect(params->hDeviceWindow, &client) != FALSE;
        const LONG cw = have ? client.right - client.left : 0;
        const LONG ch = have ? client.bottom - client.top : 0;
        if (params->BackBufferWidth == 0) params->BackBufferWidth = cw > 0 ? cw : 1280;
        if (params->BackBufferHeight == 0) params->BackBufferHeight = ch > 0 ? ch : 720;
    }
    if (params->BackBufferFormat == D3DFMT_UNKNOWN) params->BackBufferFormat = D3DFMT_X8R8G8B8;
}

void qor_srw_d3d9_set_verbose_trace(uint32_t on) noexcept { g_verbose.store(on); }

bool qor_srw_d3d9_verbose_trace() noexcept { return g_verbose.load() != 0; }

// The function is noexcept, so a failed allocation that got past the catch would end the process.
void qor_srw_sandbox_print_json_string(const wchar_t* text) noexcept {
    try {
        qor_srw_write_stdout(qor_srw_d3d9_json_escape_wide(text));
    } catch (const std::bad_alloc&) {
        // Written as empty, as a text that cannot be converted is.
    }
}
