/*
 * Runs the guest's message loop on the native queue. A successful peek narrows the native message
 * to 28 bytes for the guest and keeps both forms in a per-thread ring keyed by the guest address.
 * Translate and dispatch find the pair there and hand Windows the native form, so a MSG must be
 * peeked on the same thread and stay unchanged until then. Values too wide for 32 bits become
 * tokens or end the process. The cursor and window calls go to Windows, with a shared in-process
 * cursor position used when a sandbox denies access.
 */
#include "win32/windows/message_pump.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "core/api_bodies.h"
#include "core/event_hub.h"
#include "core/guest_memory.h"
#include "core/handle_table.h"
#include "core/json_escape.h"
#include "core/runtime_output.h"
#include "core/sandbox_mode.h"
#include "win32/windows/cursor_calls.h"
#include "win32/windows/window_procs.h"

namespace {

#pragma pack(push, 1)
// Seven 32-bit fields without padding, so the memcmp in find_tracked compares field bytes and
// nothing indeterminate.
struct GuestMsg {
    uint32_t hwnd;
    uint32_t message;
    uint32_t wparam;
    uint32_t lparam;
    uint32_t time;
    int32_t x;
    int32_t y;
};
#pragma pack(pop)
static_assert(sizeof(GuestMsg) == 28);

constexpr int kRingSlots = 64;
constexpr uint32_t kTokenBase = 0x7F540000;

// Pairs what the guest was given with what Windows delivered. Dispatch does not free a slot: it
// lasts until its address is peeked again or the ring evicts it, so one MSG can be translated and
// then dispatched.
struct TrackedMessage {
    uint32_t guest_address;  // 0: free
    GuestMsg guest;
    MSG native;
};

// Thread-local and allocation-free: PeekMessageA runs on every turn of the guest's loop.
struct MessageRing {
    TrackedMessage slots[kRingSlots];
    uint32_t token_counter;
    uint32_t ring_counter;
};
// Zero-initialised, so a new thread starts with free slots. A MSG peeked on one thread is
// untracked on another, and dispatching it there ends the process.
thread_local MessageRing t_ring;

// System timer callbacks already reported, shared by the dispatching threads under the mutex. Once
// 64 are stored, a further one is not remembered and is reported at each dispatch.
struct TimerCallbacks {
    std::mutex mutex;
    uint64_t seen[64] = {};
    uint32_t count = 0;
};
TimerCallbacks& timer_callbacks() {
    static TimerCallbacks t;
    return t;
}

struct VirtualCursor {
    std::mutex mutex;
    int32_t x = 640;
    int32_t y = 360;
};
VirtualCursor& virtual_cursor() {
    static VirtualCursor c;
    return c;
}

// A value fits when it is the sign or zero extension of 32 bits: 0xFFFFFFFFFFFFFFFF is -1 and
// narrows to 0xFFFFFFFF, while 0x100000000 is wide.
bool wide_lparam(uint64_t value) {
    const auto v = static_cast<int64_t>(value);
    return v < -0x80000000ll || v >= 0x100000000ll;
}

bool fits_result(LRESULT result) { return !wide_lparam(static_cast<uint64_t>(result)); }

// The first token is 0x7F540001; the counter's low 16 bits wrap, so 0x7F540000 follows 0x7F54FFFF.
// Tokens are not looked up here: the native value is recovered through the slot, so a repeated
// token does no harm to dispatch.
uint32_t next_token(MessageRing& ring) {
    ++ring.token_counter;
    return kTokenBase + (ring.token_counter & 0xFFFF);
}

// The tracked slot of a guest MSG that is still exactly as PeekMessageA wrote it.
TrackedMessage* find_tracked(uint32_t msg) {
    if (msg == 0) return nullptr;
    GuestMsg now;
    std::memcpy(&now, qor_srw_guest_pointer<const void>(msg), sizeof now);
    for (TrackedMessage& slot : t_ring.slots) {
        // The first slot with this address decides, which relies on PeekMessageA keeping one slot
        // per address. One changed byte gives null, and the callers then end the process.
        if (slot.guest_address == msg) {
            return std::memcmp(&slot.guest, &now, sizeof now) == 0 ? &slot : nullptr;
        }
    }
    return nullptr;
}

bool module_of(uint64_t address, HMODULE* module) {
    // The reference count stays unchanged, so no FreeLibrary is owed, but the handle does not keep
    // the module loaded either. The call fails for addresses outside loaded modules, such as
    // generated code.
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(address), module) != 0;
}

constexpr DWORD kExecuteBits =
    PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

void report_timer_callback(uint64_t callback, bool system) {
    char module_name[260] = {};
    HMODULE module = nullptr;
    if (module_of(callback, &module)) {
        if (GetModuleFileNameA(module, module_name, sizeof module_name) == 0) module_name[0] = 0;
    }
    char head[128];
    std::snprintf(head, sizeof head,
                  "{\"event\":\"native-timer-callback-provenance\",\"callback\":\"0x%llx\","
                  "\"module\":\"",
                  static_cast<unsigned long long>(callback));
    // The callers are noexcept, so an escaping bad_alloc would terminate the process; here the
    // report is dropped and the dispatch goes on.
    try {
        std::string line = head;
        line += qor_srw_json_escape(QorSRWJsonForm::kQuotes, module_name);
        line += "\"}\n";
        line +=
            system
                ? "{\"event\":\"timer-callback-code-domain\",\"native_amd64_system_module\":true}\n"
                : "{\"event\":\"timer-callback-code-domain\",\"native_amd64_system_module\":false}"
                  "\n";
        qor_srw_write_stdout(line);
    } catch (const std::bad_alloc&) {}
}

// Guest handle 0 is valid and becomes a null HWND. An unknown handle sets
// ERROR_INVALID_WINDOW_HANDLE, so callers can return 0 at once and leave the error for the guest.
bool window_or_null(uint32_t guest, HWND* out) {
    if (guest == 0) {
        *out = nullptr;
        return true;
    }
    if (qor_srw_win_native_window(guest, out)) return true;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
}

}  // namespace

HMODULE qor_srw_win_runtime_module() noexcept {
    HMODULE module = nullptr;
    module_of(reinterpret_cast<uint64_t>(&qor_srw_win_runtime_module), &module);
    return module;
}

// Decides by exclusion: the address must lie in a loaded module other than the executable and this
// runtime, on an executable image page, and that module's headers must be 64-bit AMD64. No path or
// name is compared.
bool qor_srw_win_is_native_system_code(uint64_t address) noexcept {
    if (address == 0) return false;
    HMODULE module = nullptr;
    if (!module_of(address, &module)) return false;
    if (module == GetModuleHandleW(nullptr) || module == qor_srw_win_runtime_module()) return false;
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(reinterpret_cast<LPCVOID>(address), &info, sizeof info) == 0) return false;
    if (info.Type != MEM_IMAGE || info.AllocationBase != module ||
        (info.Protect & kExecuteBits) == 0) {
        return false;
    }
    const auto* base = reinterpret_cast<const uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    return nt->Signature == IMAGE_NT_SIGNATURE &&
           nt->FileHeader.Machine == IMAGE_FILE_MACHINE_AMD64 &&
           nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
}

// Decides whether a message may carry values wider than the guest's. A timer with a callback
// depends on that callback alone; otherwise a native window procedure or a guest window is enough.
// What remains is judged by number: 0x000F passes, 0x8001 and WM_TIMER do not.
bool qor_srw_win_message_is_native_safe(const MSG& msg) noexcept {
    if (msg.message == WM_TIMER && msg.lParam != 0) {
        return qor_srw_win_is_native_system_code(static_cast<uint64_t>(msg.lParam));
    }
    if (msg.hwnd != nullptr) {
        SetLastError(0);
        // The accessor must match the window's character set; the other one may return a
        // conversion handle instead of the procedure's address, which the module lookup could not
        // place.
        const LONG_PTR proc = IsWindowUnicode(msg.hwnd) ? GetWindowLongPtrW(msg.hwnd, GWLP_WNDPROC)
                                                        : GetWindowLongPtrA(msg.hwnd, GWLP_WNDPROC);
        if (qor_srw_win_is_native_system_code(static_cast<uint64_t>(proc))) return true;
    }
    if (qor_srw_win_is_guest_window(msg.hwnd)) return true;
    if (msg.message == WM_TIMER) return false;
    return msg.message < 0x0400 || (msg.message >= 0xC000 && msg.message <= 0xFFFF);
}

// The reason goes into the JSON unescaped, so pass plain text without quotes or backslashes.
// Callers rely on this not returning: they use the slot or handle afterwards without another
// check.
void qor_srw_win_fail_message_projection(const char* reason, uint32_t message, uint64_t wparam,
                                         uint64_t lparam, uint64_t hwnd) noexcept {
    const char* r = reason != nullptr ? reason : "";
    char detail[256];
    std::snprintf(
        detail, sizeof detail,
        "{\"reason\":\"%s\",\"message\":\"0x%04x\",\"hwnd\":\"0x%llx\",\"wparam\":\"0x%llx\","
        "\"lparam\":\"0x%llx\"}",
        r, message, static_cast<unsigned long long>(hwnd), static_cast<unsigned long long>(wparam),
        static_cast<unsigned long long>(lparam));
    qor_srw_event_emit("crash", "unimplemented-message-projection", message, detail);
    char line[160];
    const int n =
        std::snprintf(line, sizeof line,
                      "{\"failure\":\"unimplemented-message-projection\",\"reason\":\"%s\","
                      "\"message\":%u}\n",
                      r, message);
    // snprintf returns the untruncated length, so a result of 200 must be cut to the 159
    // characters the buffer really holds.
    if (n > 0)
        qor_srw_write_stdout(
            std::string_view(line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1));
    ExitProcess(200);
}

extern "C" uint32_t qor_srw_body_PeekMessageA(uint32_t msg, uint32_t guest_window,
                                              uint32_t filter_min, uint32_t filter_max,
                                              uint32_t remove) noexcept {
    if (msg == 0) qor_srw_win_fail_message_projection("NULL-output-not-enabled", 0, 0, 0, 0);
    HWND window = nullptr;
    // PeekMessage takes HWND -1 to mean thread messages only. It is not a table handle, and zero
    // extension would give 0x00000000FFFFFFFF, so it is sign-extended here.
    if (guest_window == 0xFFFFFFFF) {
        window = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
    } else if (!window_or_null(guest_window, &window)) {
        return 0;
    }
    MSG native{};
    const BOOL result = PeekMessageA(&native, window, filter_min, filter_max, remove);
    // Saved at once because the checks and the handle registration below can change the last error
    // the guest should see.
    const DWORD error = GetLastError();
    if (result == 0) {
        SetLastError(error);
        return 0;
    }
    const auto wparam = static_cast<uint64_t>(native.wParam);
    const auto lparam = static_cast<uint64_t>(native.lParam);
    // Unlike lParam, wParam gets no sign-extension allowance: 0xFFFFFFFFFFFFFFFF counts as wide
    // and needs a token.
    const bool wide_w = wparam > 0xFFFFFFFFull;
    const bool wide_l = wide_lparam(lparam);
    if ((wide_w || wide_l) && !qor_srw_win_message_is_native_safe(native)) {
        qor_srw_win_fail_message_projection(
            wide_w ? "native-wparam-too-wide" : "native-lparam-too-wide", native.message, wparam,
            lparam, reinterpret_cast<uint64_t>(native.hwnd));
    }
    MessageRing& ring = t_ring;
    GuestMsg guest{};
    guest.message = native.message;
    guest.wparam = wide_w ? next_token(ring) : static_cast<uint32_t>(wparam);
    guest.lparam = wide_l ? next_token(ring) : static_cast<uint32_t>(lparam);
    if (native.hwnd != nullptr) {
        uint32_t handle = 0;
        try {
            handle = qor_srw_handle_register(
                qor_srw_handle_table(), reinterpret_cast<uint64_t>(native.hwnd), kQorHandleWindow);
        } catch (const std::bad_alloc&) {
            handle = 0;
        }
        // Handing out hwnd 0 would make a window message look like a thread message, so a failed
        // registration ends the process instead.
        if (handle == 0) {
            qor_srw_win_fail_message_projection("window-handle-projection-exhausted",
                                                native.message, wparam, lparam,
                                                reinterpret_cast<uint64_t>(native.hwnd));
        }
        guest.hwnd = handle;
    }
    guest.time = native.time;
    guest.x = native.pt.x;
    guest.y = native.pt.y;

    TrackedMessage* slot = nullptr;
    for (TrackedMessage& s : ring.slots) {
        // Reusing the slot of the same address keeps addresses unique in the ring; a loop with a
        // single MSG stays in one slot.
        if (s.guest_address == msg) {
            slot = &s;
            break;
        }
    }
    if (slot == nullptr) {
        for (TrackedMessage& s : ring.slots) {
            if (s.guest_address == 0) {
                slot = &s;
                break;
            }
        }
    }
    if (slot == nullptr) {
        // With 64 addresses tracked, a new one evicts slots in turn: 0, 1, up to 63, then 0 again.
        // The mask needs kRingSlots to be a power of two.
        slot = &ring.slots[ring.ring_counter & (kRingSlots - 1)];
        ++ring.ring_counter;
    }
    slot->guest_address = msg;
    slot->guest = guest;
    slot->native = native;
    std::memcpy(qor_srw_guest_pointer<void>(msg), &guest, sizeof guest);
    SetLastError(error);
    return static_cast<uint32_t>(result);
}

extern "C" uint32_t qor_srw_body_TranslateMessage(uint32_t msg) noexcept {
    const DWORD error = GetLastError();
    TrackedMessage* slot = find_tracked(msg);
    if (slot == nullptr)
        qor_srw_win_fail_message_projection("untracked-or-modified-message", 0, 0, 0, 0);
    SetLastError(error);
    return TranslateMessage(&slot->native) ? 1 : 0;
}

extern "C" uint32_t qor_srw_body_DispatchMessageA(uint32_t msg) noexcept {
    const DWORD error = GetLastError();
    TrackedMessage* slot = find_tracked(msg);
    if (slot == nullptr)
        qor_srw_win_fail_message_projection("untracked-or-modified-message", 0, 0, 0, 0);
    // Copied by value because the window procedure may peek again during the dispatch and
    // overwrite this slot, while the fields are still read afterwards.
    const MSG native = slot->native;
    // Windows calls a timer's lParam directly instead of the window procedure, so the address must
    // be native code before DispatchMessageA runs.
    if (native.message == WM_TIMER && native.lParam != 0) {
        const auto callback = static_cast<uint64_t>(native.lParam);
        const bool system = qor_srw_win_is_native_system_code(callback);
        bool known = false;
        if (system) {
            TimerCallbacks& list = timer_callbacks();
            std::lock_guard<std::mutex> lock(list.mutex);
            // The callback is stored while known stays false, so its first dispatch still reports
            // it and the next one is silent. The lock is released before the output.
            for (uint32_t i = 0; i < list.count; ++i) known = known || list.seen[i] == callback;
            if (!known && list.count < 64) list.seen[list.count++] = callback;
        }
        if (!known) {
            report_timer_callback(callback, system);
            if (!system) {
                qor_srw_win_fail_message_projection("timer-callback-ABI-not-enabled",
                                                    native.message, native.wParam, callback,
                                                    reinterpret_cast<uint64_t>(native.hwnd));
            }
        }
    }
    SetLastError(error);
    const LRESULT result = DispatchMessageA(&native);
    const DWORD after = GetLastError();
    // A wide result from an accepted message is logged and cut to its low half: 0x100000002
    // reaches the guest as 2.
    if (!fits_result(result)) {
        if (!qor_srw_win_message_is_native_safe(native)) {
            qor_srw_win_fail_message_projection("native-message-result-too-wide", native.message,
                                                native.wParam, static_cast<uint64_t>(native.lParam),
                                                reinterpret_cast<uint64_t>(native.hwnd));
        }
        char detail[96];
        std::snprintf(detail, sizeof detail, "{\"msg\":\"0x%04x\",\"lresult\":\"0x%llx\"}",
                      native.message, static_cast<unsigned long long>(result));
        qor_srw_event_emit("window", "dispatch-lresult-truncated", native.message, detail);
    }
    SetLastError(after);
    return static_cast<uint32_t>(result);
}

extern "C" uint32_t qor_srw_body_GetCursorPos(uint32_t point) noexcept {
    // POINT is two 32-bit integers in both worlds, so Windows can write straight into guest
    // memory.
    auto* p = qor_srw_guest_pointer<POINT>(point);
    if (qor_srw_win_cursor_calls().get_cursor_pos(p)) return 1;
    // Only a denied call in sandbox mode uses the virtual cursor and clears the error; other
    // failures reach the guest unchanged.
    if (GetLastError() == ERROR_ACCESS_DENIED && qor_srw_sandbox_gpu_mode_enabled()) {
        if (p != nullptr) {
            VirtualCursor& c = virtual_cursor();
            std::lock_guard<std::mutex> lock(c.mutex);
            p->x = c.x;
            p->y = c.y;
        }
        SetLastError(0);
        return 1;
    }
    return 0;
}

extern "C" uint32_t qor_srw_body_SetCursorPos(uint32_t x, uint32_t y) noexcept {
    if (qor_srw_win_cursor_calls().set_cursor_pos(static_cast<int32_t>(x),
                                                  static_cast<int32_t>(y))) {
        return 1;
    }
    if (GetLastError() == ERROR_ACCESS_DENIED && qor_srw_sandbox_gpu_mode_enabled()) {
        VirtualCursor& c = virtual_cursor();
        {
            std::lock_guard<std::mutex> lock(c.mutex);
            // Stored without clamping to a screen; 0xFFFFFFF6 becomes -10.
            c.x = static_cast<int32_t>(x);
            c.y = static_cast<int32_t>(y);
        }
        SetLastError(0);
        return 1;
    }
    return 0;
}

extern "C" uint32_t qor_srw_body_ClientToScreen(uint32_t guest_window, uint32_t point) noexcept {
    HWND window = nullptr;
    if (!window_or_null(guest_window, &window)) return 0;
    return ClientToScreen(window, qor_srw_guest_pointer<POINT>(point)) ? 1 : 0;
}

extern "C" uint32_t qor_srw_body_SetForegroundWindow(uint32_t guest_window) noexcept {
    HWND window = nullptr;
    if (!window_or_null(guest_window, &window)) return 0;
    return SetForegroundWindow(window) ? 1 : 0;
}

extern "C" uint32_t qor_srw_body_UpdateWindow(uint32_t guest_window) noexcept {
    HWND window = nullptr;
    if (!window_or_null(guest_window, &window)) return 0;
    // UpdateWindow sends WM_PAINT straight to the window procedure, so guest code can run before
    // this returns.
    return UpdateWindow(window) ? 1 : 0;
}
