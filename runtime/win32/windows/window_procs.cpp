/*
 * Carries window messages from Windows into 32-bit guest window procedures, and guest calls about
 * classes, window longs and default handling back out. Every guest class is registered with one
 * native procedure, which finds the guest's own by window, then by class, narrows the arguments to
 * 32 bits and runs it on a callback stack. Meanwhile a per-thread record keeps the full values, so
 * that a guest passing the same message on reaches Windows with nothing lost. A guest procedure
 * must be registered before a class or window names it, and runs only on the thread that
 * registered it.
 */
#include "win32/windows/window_procs.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <utility>

#include "core/api_bodies.h"
#include "core/event_hub.h"
#include "core/guest_abi.h"
#include "core/guest_memory.h"
#include "core/handle_table.h"
#include "win32/windows/callback_stacks.h"
#include "win32/windows/message_images.h"
#include "win32/windows/win_fatal.h"
#include "win32/windows/window_hooks.h"

namespace {

// The game's display override and camera, as the higher floors registered them.
const QorSRWWindowDisplayHooks& display() { return qor_srw_win_display_hooks(); }
const QorSRWWindowCameraHooks& camera() { return qor_srw_win_camera_hooks(); }

// The name is kept because the guest may unregister a class by name. It stays empty for a class
// registered by atom.
struct ClassRecord {
    QorSRWGuestWndProc proc;
    std::string name;
};

using ClassKey = std::pair<uint64_t, uint16_t>;  // native module, atom

// The registry, the classes and the subclassed windows share one mutex, never held while guest
// code runs or guest memory is read.
struct WindowRegistries {
    // An SRW lock cannot be taken twice by one thread, so nothing that takes Lock, such as
    // window_entry or class_proc, may be called while it is held.
    SRWLOCK mutex = SRWLOCK_INIT;
    // Keyed by guest address. Classes and windows hold copies of these entries, so registering an
    // address again does not change the copies already made.
    std::map<uint32_t, QorSRWGuestWndProc> procs;
    std::map<ClassKey, ClassRecord> classes;
    // Holds only windows whose procedure the guest replaced through SetWindowLong; the rest are
    // served through their class.
    std::map<uint64_t, QorSRWGuestWndProc> windows;
};

// A static inside a function is built on first use, so a caller in another static initialiser
// finds it ready whatever the order.
WindowRegistries& registries() {
    static WindowRegistries r;
    return r;
}

struct AtLoad {
    AtLoad() { registries(); }
} g_at_load;

// The innermost message the guest is handling on this thread. The records form a chain through
// previous, and each lives in the stack frame of its qor_srw_win_call_guest_wndproc.
thread_local QorSRWCurrentMessage* t_current = nullptr;

// Every change of the registries or of a window's guest handle moves the generation on, which
// empties each thread's one-window cache of the message path's lookups.
std::atomic<uint32_t> g_generation{1};

// The generation here starts at 0 and the shared one at 1, so a new thread's first message misses
// and does the full lookup.
struct WindowCache {
    HWND window = nullptr;
    uint32_t generation = 0;
    QorSRWGuestWndProc proc;
    uint32_t guest = 0;
};
thread_local WindowCache t_window_cache;

void registries_changed() { g_generation.fetch_add(1, std::memory_order_acq_rel); }

// The 32-bit indexes, which the 64-bit headers leave out.
constexpr int32_t kGwlWndProc = -4;
constexpr int32_t kGwlHInstance = -6;
constexpr int32_t kGwlHwndParent = -8;
constexpr int32_t kGwlUserData = -21;

class Lock {
public:
    Lock() { AcquireSRWLockExclusive(&registries().mutex); }
    ~Lock() { ReleaseSRWLockExclusive(&registries().mutex); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

uint64_t executable_module() { return reinterpret_cast<uint64_t>(GetModuleHandleW(nullptr)); }

// Windows records the executable for a class registered without a module.
uint64_t class_module_key(HINSTANCE instance) {
    return instance != nullptr ? reinterpret_cast<uint64_t>(instance) : executable_module();
}

// Rebuilds from a live window the key under which qor_srw_body_RegisterClassExA stored its class.
// Both sides replace a null module with the executable, otherwise such a class would never be
// found.
ClassKey class_key_of(HWND window) {
    const auto module = static_cast<uint64_t>(GetClassLongPtrA(window, GCLP_HMODULE));
    const auto atom = static_cast<uint16_t>(GetClassLongPtrA(window, GCW_ATOM));
    return {module != 0 ? module : executable_module(), atom};
}

// The procedure is copied out under the lock, because the entry may be erased as soon as the lock
// is released.
bool class_proc(HWND window, QorSRWGuestWndProc* out) {
    const ClassKey key = class_key_of(window);
    Lock lock;
    auto found = registries().classes.find(key);
    if (found == registries().classes.end()) return false;
    *out = found->second.proc;
    return true;
}

bool window_entry(HWND window, QorSRWGuestWndProc* out) {
    Lock lock;
    auto found = registries().windows.find(reinterpret_cast<uint64_t>(window));
    if (found == registries().windows.end()) return false;
    *out = found->second;
    return true;
}

WNDPROC runtime_proc() { return &qor_srw_win_guest_window_proc; }

// Asked through the variant that matches the window's character set; the other one may return a
// special handle instead of the address, and comparing it with runtime_proc() would then fail.
LONG_PTR read_native_proc(HWND window) {
    return IsWindowUnicode(window) ? GetWindowLongPtrW(window, GWLP_WNDPROC)
                                   : GetWindowLongPtrA(window, GWLP_WNDPROC);
}

// Writing through the matching variant also keeps the window's character set, which Windows
// changes to suit the function used.
LONG_PTR write_native_proc(HWND window, LONG_PTR proc) {
    return IsWindowUnicode(window) ? SetWindowLongPtrW(window, GWLP_WNDPROC, proc)
                                   : SetWindowLongPtrA(window, GWLP_WNDPROC, proc);
}

// Accepts a value that 32 bits can carry as signed or as unsigned. Both -1 and 0xFFFFFFFF fit and
// narrow to the same word, while 0x100000000 does not fit.
bool fits_lparam(uint64_t value) {
    const auto v = static_cast<int64_t>(value);
    return v >= -0x80000000ll && v < 0x100000000ll;
}

// The guest gets the low 32 bits in either case; the event only records that the upper half
// carried something.
uint32_t result_low(LRESULT result, uint32_t message, const char* event) {
    if (!fits_lparam(static_cast<uint64_t>(result))) {
        char detail[96];
        std::snprintf(detail, sizeof detail, "{\"msg\":\"0x%04x\",\"lresult\":\"0x%llx\"}", message,
                      static_cast<unsigned long long>(result));
        qor_srw_event_emit("window", event, message, detail);
    }
    return static_cast<uint32_t>(result);
}

// The result of these two messages is an icon handle, so callers register it in the handle table
// instead of cutting it to 32 bits.
bool is_icon_message(uint32_t message) { return message == WM_GETICON || message == WM_SETICON; }

// The native values of a guest call that repeats the current message exactly.
const QorSRWCurrentMessage* matching_record(uint32_t hwnd, uint32_t message, uint32_t wparam,
                                            uint32_t lparam) {
    // Only the innermost message is compared, and all four values must agree. If the guest changed
    // even one, the recorded native values no longer describe its call.
    const QorSRWCurrentMessage* m = t_current;
    if (m != nullptr && m->guest_hwnd == hwnd && m->message == message &&
        m->guest_wparam == wparam && m->guest_lparam == lparam) {
        return m;
    }
    return nullptr;
}

void emit_activate_app(uint64_t wparam) {
    const bool active = wparam != 0;
    qor_srw_event_emit("window", "activate-app", active ? 1 : 0,
                       active ? "{\"active\":true}" : "{\"active\":false}");
}

bool is_device_window(HWND window) {
    return display().has_device_window() && display().device_window() == window;
}

// Answers WM_DPICHANGED in place of the guest. The rectangle Windows suggests is only reported in
// the event; in modes 1 and 2 the window is styled again for the override's own target.
LRESULT consume_dpi_change(HWND window, WPARAM wparam, LPARAM lparam) {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t mode = 0;
    if (!display().recorded_target(&width, &height, &mode)) {
        display().target_size(window, &width, &height);
        const auto style = static_cast<uint32_t>(GetWindowLongPtrW(window, GWL_STYLE));
        mode = display().effective_mode((style & WS_CAPTION) == WS_CAPTION);
    }
    RECT rect{};
    GetWindowRect(window, &rect);
    RECT suggested{};
    if (lparam != 0) suggested = *reinterpret_cast<const RECT*>(lparam);
    char detail[256];
    std::snprintf(detail, sizeof detail,
                  "{\"dpi\":%u,\"mode\":\"%s\",\"win_rect\":[%ld,%ld,%ld,%ld],"
                  "\"suggested\":[%ld,%ld,%ld,%ld]}",
                  static_cast<unsigned>(LOWORD(wparam)), display().mode_name(mode), rect.left,
                  rect.top, rect.right, rect.bottom, suggested.left, suggested.top, suggested.right,
                  suggested.bottom);
    qor_srw_event_emit("window", "dpi-changed", LOWORD(wparam), detail);
    if (mode == 1 || mode == 2) display().apply_window_style(window, mode, width, height);
    return 0;
}

}  // namespace

// The address must be nonzero and fit in 32 bits, since that is how the guest names it. The
// calling thread becomes the owner, and a later call on another thread ends in qor_srw_win_fatal.
void qor_srw_win_register_guest_wndproc(uint64_t address, uint32_t fs_base) noexcept {
    if (address == 0 || address > 0xFFFFFFFFull) qor_srw_win_fatal();
    QorSRWGuestWndProc proc;
    proc.code = address;
    proc.fs_base = fs_base;
    proc.owner_thread = GetCurrentThreadId();
    proc.guest_address = static_cast<uint32_t>(address);
    try {
        Lock lock;
        registries().procs[proc.guest_address] = proc;
        registries_changed();
    } catch (const std::bad_alloc&) {
        qor_srw_win_fatal();
    }
}

bool qor_srw_win_find_guest_wndproc(uint32_t guest_address, QorSRWGuestWndProc* out) noexcept {
    Lock lock;
    auto found = registries().procs.find(guest_address);
    if (found == registries().procs.end()) return false;
    // A null out is allowed, which makes the call a plain test for presence.
    if (out != nullptr) *out = found->second;
    return true;
}

// A native 0 gives 0 and leaves the last error alone; a failed registration gives 0 with
// ERROR_NOT_ENOUGH_MEMORY. Callers that must keep an earlier error save it themselves.
uint32_t qor_srw_win_wrap_handle(uint64_t native, uint32_t kind) noexcept {
    if (native == 0) return 0;
    uint32_t guest = 0;
    try {
        guest = qor_srw_handle_register(qor_srw_handle_table(), native, kind);
    } catch (const std::bad_alloc&) {
        guest = 0;
    }
    if (guest == 0) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return guest;
}

// Sets no last error and leaves out untouched on failure, because the error to report differs
// between callers.
bool qor_srw_win_native_window(uint32_t guest, HWND* out) noexcept {
    uint64_t native = 0;
    if (!qor_srw_handle_lookup(qor_srw_handle_table(), guest, kQorHandleWindow, &native)) {
        return false;
    }
    *out = reinterpret_cast<HWND>(native);
    return true;
}

bool qor_srw_win_is_guest_window(HWND window) noexcept {
    if (window == nullptr) return false;
    QorSRWGuestWndProc proc;
    return window_entry(window, &proc) || class_proc(window, &proc);
}

bool qor_srw_win_native_hinstance(uint32_t guest, HINSTANCE* out) noexcept {
    if (guest == 0) {
        *out = nullptr;
        return true;
    }
    // The executable's module is accepted by its plain address, with no table entry. The
    // comparison is made at 64 bits, so it can match only a module loaded below 4 GiB.
    if (guest == executable_module()) {
        *out = reinterpret_cast<HINSTANCE>(static_cast<uint64_t>(guest));
        return true;
    }
    uint64_t native = 0;
    if (!qor_srw_handle_lookup(qor_srw_handle_table(), guest, kQorHandleModule, &native)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    *out = reinterpret_cast<HINSTANCE>(native);
    return true;
}

uint32_t qor_srw_win_class_wndproc(HWND window) noexcept {
    QorSRWGuestWndProc proc;
    // The window's class must have been registered by the guest. Callers make sure by first
    // checking that the runtime procedure is the one installed.
    if (!class_proc(window, &proc)) qor_srw_win_fatal();
    return proc.guest_address;
}

void qor_srw_win_forget_window(HWND window) noexcept {
    if (window == nullptr) return;
    {
        Lock lock;
        registries().windows.erase(reinterpret_cast<uint64_t>(window));
        registries_changed();
    }
    // Called after the lock is released, so the hook is free to call back into functions that take
    // it.
    display().forget_window(window);
    QorSRWHandleTable& table = qor_srw_handle_table();
    const uint32_t guest =
        qor_srw_handle_find_guest(table, reinterpret_cast<uint64_t>(window), kQorHandleWindow);
    if (guest != 0) qor_srw_handle_remove(table, guest, kQorHandleWindow);
    // The cache also holds the guest handle. A thread that filled it between the first change and
    // the removal above would go on using the dead handle without this second step.
    registries_changed();
}

// Null when no guest window procedure is running on this thread. The record sits on the stack of
// the running call, so the pointer must not be kept beyond it.
const QorSRWCurrentMessage* qor_srw_win_current_message() noexcept { return t_current; }

// Runs one guest window procedure and returns its eax. Both forms of the arguments are needed: the
// guest sees the narrow ones, and the record keeps the wide ones for matching_record.
uint32_t qor_srw_win_call_guest_wndproc(const QorSRWGuestWndProc& proc, HWND window,
                                        uint32_t message, uint64_t wparam, uint64_t lparam,
                                        uint32_t guest_hwnd, uint32_t guest_wparam,
                                        uint32_t guest_lparam, uint32_t last_error,
                                        QorSRWStructImage* image) noexcept {
    if (proc.owner_thread != GetCurrentThreadId()) qor_srw_win_fatal();
    // Each call takes a stack block of its own, so a message sent while the guest handles another
    // does not overwrite the outer call's frame.
    const QorSRWCallbackStack stack = qor_srw_win_callback_stack_acquire();
    const uint32_t frame = qor_srw_callback_frame_for_block(stack.block);
    if (frame == 0) qor_srw_win_fatal();

    QorSRWCurrentMessage record;
    record.hwnd = window;
    record.message = message;
    record.wparam = wparam;
    record.lparam = lparam;
    record.guest_hwnd = guest_hwnd;
    record.guest_wparam = guest_wparam;
    record.guest_lparam = guest_lparam;
    record.image = image;
    record.previous = t_current;
    // Pushed before the guest runs and popped after it, so a nested message hides the outer one
    // only for its own duration.
    t_current = &record;

    const uint32_t args[4] = {guest_hwnd, message, guest_wparam, guest_lparam};
    QorSRWGuestCall call;
    call.code = static_cast<uint32_t>(proc.code);
    call.frame = frame;
    call.fs_base = proc.fs_base;
    call.args = args;
    call.arg_count = 4;
    // Set as late as possible, because the stack and frame calls above may change it and the guest
    // should find the value its caller passed.
    SetLastError(last_error);
    const QorSRWGuestCallResult result = qor_srw_guest_invoke(call);
    if (result.status != QorSRWGuestCallStatus::ok) qor_srw_win_fatal();

    t_current = record.previous;
    qor_srw_win_callback_stack_release(stack);
    return result.regs.eax;
}

// The native procedure behind every guest class. Hooks see the message first, then the guest
// procedure is looked up, the arguments are narrowed and the guest runs; afterwards its changes
// are copied back and its last error is restored.
LRESULT CALLBACK qor_srw_win_guest_window_proc(HWND window, UINT message, WPARAM wparam,
                                               LPARAM lparam) {
    switch (message) {
    case WM_INPUT:
        // Raw input goes to the camera and then to the default handler, which does the system's
        // cleanup; the guest's procedure never sees this message.
        camera().raw_input(reinterpret_cast<HRAWINPUT>(lparam));
        return DefWindowProcA(window, message, wparam, lparam);
    case WM_KEYDOWN:
        camera().kbm_activity();
        // The camera may claim a key, in which case the guest is not told about it.
        if (camera().key_down(wparam, lparam)) return 0;
        break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ACTIVATEAPP:
        // Once a device window exists, focus changes of other windows are ignored; until then any
        // guest window counts.
        if (!display().has_device_window() || display().device_window() == window) {
            camera().set_focus(message == WM_SETFOCUS    ? true
                               : message == WM_KILLFOCUS ? false
                                                         : wparam != 0);
        }
        break;
    default:
        break;
    }

    const DWORD last_error = GetLastError();
    WindowCache& cache = t_window_cache;
    // Read before the lookup and stored with its result. If another thread changes the registries
    // in between, the stored number is already out of date and the next message looks again.
    const uint32_t generation = g_generation.load(std::memory_order_acquire);
    if (cache.window != window || cache.generation != generation) {
        QorSRWGuestWndProc found;
        // The window's own entry comes first, because a replaced procedure must win over the one
        // from the class.
        if (!window_entry(window, &found) && !class_proc(window, &found)) qor_srw_win_fatal();
        const uint32_t guest =
            qor_srw_win_wrap_handle(reinterpret_cast<uint64_t>(window), kQorHandleWindow);
        if (guest == 0) qor_srw_win_fatal();
        cache.window = window;
        cache.generation = generation;
        cache.proc = found;
        cache.guest = guest;
    }
    // Copied out of the cache, because messages nested inside the guest's code may refill it for
    // another window.
    const QorSRWGuestWndProc proc = cache.proc;
    const uint32_t guest_hwnd = cache.guest;

    const QorSRWCallbackStack data = qor_srw_win_callback_stack_acquire();
    // The guest reads this block through 32-bit addresses, so all of it must lie below 4 GiB.
    if (data.block == 0 || data.block + kQorSRWCallbackStackSize > 0xFFFFFFFFull) {
        qor_srw_win_fatal();
    }

    // WM_MOUSEWHEEL is left out because its lparam holds screen coordinates, not client ones.
    // Scaling comes before the values are copied below, so the guest and the message record both
    // see the scaled position.
    if (message >= WM_MOUSEFIRST && message <= 0x020D && message != WM_MOUSEWHEEL) {
        camera().kbm_activity();
        if (display().override_active() && is_device_window(window)) {
            lparam = display().scale_mouse_lparam(window, lparam);
        }
    }

    auto* block = reinterpret_cast<uint8_t*>(data.block);
    const auto block_address = static_cast<uint32_t>(data.block);
    // The full values are always stored in the block. One that does not fit is replaced by the
    // address of its slot: a wparam of 0x100000010 reaches the guest as block_address +
    // kQorSRWDataWParam.
    std::memcpy(block + kQorSRWDataWParam, &wparam, 8);
    std::memcpy(block + kQorSRWDataLParam, &lparam, 8);
    const uint32_t guest_wparam = static_cast<uint64_t>(wparam) <= 0xFFFFFFFFull
                                      ? static_cast<uint32_t>(wparam)
                                      : block_address + kQorSRWDataWParam;
    uint32_t guest_lparam = fits_lparam(static_cast<uint64_t>(lparam))
                                ? static_cast<uint32_t>(lparam)
                                : block_address + kQorSRWDataLParam;

    QorSRWStructImage image;
    if (message == WM_GETMINMAXINFO && lparam == 0) qor_srw_win_fatal();
    if (message == WM_DPICHANGED && display().override_active() && is_device_window(window)) {
        consume_dpi_change(window, wparam, lparam);
        // This path returns before the guest is called, so it must give back the data block
        // itself.
        qor_srw_win_callback_stack_release(data);
        return 0;
    }
    // For messages whose lparam points to a structure with an image, the guest is given the
    // address of that image in the data area instead.
    if (qor_srw_win_image_build(&image, message, wparam, lparam, block + kQorSRWDataArea,
                                block_address + kQorSRWDataArea)) {
        guest_lparam = image.area;
    }
    if (message == WM_ACTIVATEAPP) emit_activate_app(wparam);

    const uint32_t eax =
        qor_srw_win_call_guest_wndproc(proc, window, message, wparam, lparam, guest_hwnd,
                                       guest_wparam, guest_lparam, last_error, &image);
    const DWORD error_after = GetLastError();
    if (image.kind != QorSRWStructImage::none) {
        // The guest's changes are written to the native structure first and the override adjusts
        // it afterwards, so the override has the last word on the size limits.
        qor_srw_win_image_copy_back(image, message, wparam, lparam);
        if (message == WM_GETMINMAXINFO && display().override_active() &&
            (GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD) == 0) {
            display().adjust_minmax_info(window, reinterpret_cast<MINMAXINFO*>(lparam));
        }
    }
    // Released only now, because the image just copied back lies inside this block.
    qor_srw_win_callback_stack_release(data);
    // WM_NCDESTROY is the last message a window receives. Dropping its entries any earlier would
    // leave later messages without a guest procedure.
    if (message == WM_NCDESTROY) qor_srw_win_forget_window(window);
    SetLastError(error_after);
    // The result is widened with its sign, so a guest that returns 0xFFFFFFFF gives Windows -1.
    return static_cast<LRESULT>(static_cast<int32_t>(eax));
}

uint32_t qor_srw_win_get_window_long(uint32_t guest_window, int32_t index) noexcept {
    HWND window = nullptr;
    if (!qor_srw_win_native_window(guest_window, &window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (index) {
    case kGwlWndProc: {
        QorSRWGuestWndProc proc;
        // A replaced procedure is reported by its guest address, whatever is installed natively.
        if (window_entry(window, &proc)) return proc.guest_address;
        SetLastError(0);
        const LONG_PTR native = read_native_proc(window);
        if (native == 0) return 0;
        // The runtime procedure must never be shown to the guest, so the class's guest procedure
        // stands in for it.
        if (reinterpret_cast<WNDPROC>(native) == runtime_proc()) {
            return qor_srw_win_class_wndproc(window);
        }
        const DWORD error = GetLastError();
        // A native procedure may lie above 4 GiB, so the guest gets a table handle, which
        // qor_srw_body_CallWindowProcW and SetWindowLong accept in its place.
        const uint32_t guest =
            qor_srw_win_wrap_handle(static_cast<uint64_t>(native), kQorHandleNativeWndProc);
        if (guest != 0) SetLastError(error);
        return guest;
    }
    case kGwlUserData:
        return static_cast<uint32_t>(GetWindowLongPtrW(window, GWLP_USERDATA));
    case kGwlHwndParent:
    case kGwlHInstance:
        // These two are pointer-sized on the 64-bit side and are refused, both here and in the
        // setter.
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    default:
        return static_cast<uint32_t>(GetWindowLongW(window, index));
    }
}

// Replaces one window value and returns the old one. For the window procedure, the new value must
// be either a registered guest address or a handle this runtime gave out for a native procedure.
uint32_t qor_srw_win_set_window_long(uint32_t guest_window, int32_t index, uint32_t value,
                                     bool wide) noexcept {
    HWND window = nullptr;
    if (!qor_srw_win_native_window(guest_window, &window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (index) {
    case kGwlWndProc: {
        SetLastError(0);
        const LONG_PTR current = read_native_proc(window);
        // Zero can be a valid answer, so the last error, cleared just before, tells a failure from
        // a real zero. The writes below use the same test.
        if (current == 0 && GetLastError() != 0) return 0;
        const bool runtime_current = reinterpret_cast<WNDPROC>(current) == runtime_proc();
        uint32_t previous = 0;
        QorSRWGuestWndProc entry;
        if (window_entry(window, &entry)) {
            previous = entry.guest_address;
        } else if (runtime_current) {
            previous = qor_srw_win_class_wndproc(window);
        } else if (current != 0) {
            previous =
                qor_srw_win_wrap_handle(static_cast<uint64_t>(current), kQorHandleNativeWndProc);
            // Gives up before anything has changed, since the guest could not be told which
            // procedure it replaced.
            if (previous == 0) return 0;
        }
        QorSRWGuestWndProc replacement;
        if (qor_srw_win_find_guest_wndproc(value, &replacement)) {
            // The window needs the native write only when it still runs some other procedure, such
            // as one from a system class. For a guest class, changing the map entry is enough.
            if (!runtime_current) {
                SetLastError(0);
                if (write_native_proc(window, reinterpret_cast<LONG_PTR>(runtime_proc())) == 0 &&
                    GetLastError() != 0) {
                    return 0;
                }
            }
            try {
                Lock lock;
                registries().windows[reinterpret_cast<uint64_t>(window)] = replacement;
                registries_changed();
            } catch (const std::bad_alloc&) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return 0;
            }
        } else {
            uint64_t native = 0;
            if (!qor_srw_handle_lookup(qor_srw_handle_table(), value, kQorHandleNativeWndProc,
                                       &native)) {
                // Neither a guest procedure nor a known native one. Installing the bare number
                // would make Windows jump to it on the next message.
                qor_srw_win_fatal();
            }
            SetLastError(0);
            if (write_native_proc(window, static_cast<LONG_PTR>(native)) == 0 &&
                GetLastError() != 0) {
                return 0;
            }
            Lock lock;
            // The window runs native code again, so its entry must go; otherwise the getter would
            // still report the old guest procedure.
            registries().windows.erase(reinterpret_cast<uint64_t>(window));
            registries_changed();
        }
        // A previous value of 0 with a leftover error would look like a failure to the guest.
        SetLastError(0);
        return previous;
    }
    case kGwlUserData: {
        // The 32-bit value is stored zero-extended, so the getter's cut to 32 bits gives back
        // exactly what the guest put in.
        const LONG_PTR old = wide ? SetWindowLongPtrW(window, GWLP_USERDATA, value)
                                  : SetWindowLongPtrA(window, GWLP_USERDATA, value);
        return static_cast<uint32_t>(old);
    }
    case kGwlHwndParent:
    case kGwlHInstance:
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    default:
        // Only the device window's styles are filtered, and only on the way in; the value returned
        // is what Windows really held before.
        if (display().override_active() && is_device_window(window)) {
            if (index == GWL_STYLE) value = display().filter_style(window, value);
            if (index == GWL_EXSTYLE) value = display().filter_ex_style(window, value);
        }
        return static_cast<uint32_t>(wide
                                         ? SetWindowLongW(window, index, static_cast<LONG>(value))
                                         : SetWindowLongA(window, index, static_cast<LONG>(value)));
    }
}

#pragma pack(push, 1)
// The guest's 32-bit layout: twelve fields of four bytes make 48. The native structure has 8-byte
// pointers and handles, so it must be filled field by field and cannot be copied whole.
struct GuestWndClassEx {
    uint32_t cbSize;
    uint32_t style;
    uint32_t lpfnWndProc;
    int32_t cbClsExtra;
    int32_t cbWndExtra;
    uint32_t hInstance;
    uint32_t hIcon;
    uint32_t hCursor;
    uint32_t hbrBackground;
    uint32_t lpszMenuName;
    uint32_t lpszClassName;
    uint32_t hIconSm;
};
#pragma pack(pop)
static_assert(sizeof(GuestWndClassEx) == 48);

namespace {

// Zero is a valid way to say that the class has no icon or cursor, so it succeeds without a
// lookup.
bool lookup_optional(uint32_t guest, uint32_t kind, uint64_t* native) {
    if (guest == 0) {
        *native = 0;
        return true;
    }
    return qor_srw_handle_lookup(qor_srw_handle_table(), guest, kind, native);
}

}  // namespace

extern "C" uint32_t qor_srw_body_RegisterClassExA(uint32_t pointer) noexcept {
    if (pointer == 0) {
        SetLastError(ERROR_NOACCESS);
        return 0;
    }
    GuestWndClassEx guest;
    // Works on a copy, so the values checked below are the ones used even if the guest's memory
    // changes meanwhile, and the guest's structure may have any alignment.
    std::memcpy(&guest, qor_srw_guest_pointer<const void>(pointer), sizeof guest);
    if (guest.cbSize != sizeof(GuestWndClassEx)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    QorSRWGuestWndProc proc;
    // The procedure must already be known, because its thread and fs_base come from that
    // registration and not from the class structure.
    if (!qor_srw_win_find_guest_wndproc(guest.lpfnWndProc, &proc)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    HINSTANCE instance = nullptr;
    uint64_t icon = 0;
    uint64_t cursor = 0;
    uint64_t icon_small = 0;
    // A small number here is a system colour index plus one, not a handle: COLOR_WINDOW + 1 is 6
    // and passes unchanged. Above 31 it must be a GDI handle in the table.
    uint64_t brush = guest.hbrBackground;
    if (!qor_srw_win_native_hinstance(guest.hInstance, &instance) ||
        !lookup_optional(guest.hIcon, kQorHandleIcon, &icon) ||
        !lookup_optional(guest.hCursor, kQorHandleCursor, &cursor) ||
        !lookup_optional(guest.hIconSm, kQorHandleIcon, &icon_small) ||
        (guest.hbrBackground > 31 &&
         !qor_srw_handle_lookup(qor_srw_handle_table(), guest.hbrBackground, kQorHandleGdi,
                                &brush))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const auto* class_name =
        reinterpret_cast<const char*>(static_cast<uintptr_t>(guest.lpszClassName));
    std::string name;
    try {
        // A value up to 0xFFFF is an atom, not a pointer, and must not be read as text.
        if (guest.lpszClassName > 0xFFFF) name = class_name;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }

    WNDCLASSEXA native{};
    native.cbSize = sizeof native;
    native.style = guest.style;
    // The guest's own address is never given to Windows, which would call it as native code; it is
    // kept in the class record instead.
    native.lpfnWndProc = runtime_proc();
    native.cbClsExtra = guest.cbClsExtra;
    native.cbWndExtra = guest.cbWndExtra;
    native.hInstance = instance;
    native.hIcon = reinterpret_cast<HICON>(icon);
    native.hCursor = reinterpret_cast<HCURSOR>(cursor);
    native.hbrBackground = reinterpret_cast<HBRUSH>(brush);
    native.lpszMenuName = reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(guest.lpszMenuName));
    native.lpszClassName = class_name;
    native.hIconSm = reinterpret_cast<HICON>(icon_small);
    const ATOM atom = RegisterClassExA(&native);
    const DWORD error = GetLastError();
    if (atom == 0) return 0;
    try {
        Lock lock;
        // Stored after the native call because the key needs the atom it returns.
        registries().classes[ClassKey{class_module_key(instance), atom}] =
            ClassRecord{proc, std::move(name)};
        registries_changed();
    } catch (const std::bad_alloc&) {
        // A class without a record would lead its first message to qor_srw_win_fatal, so the
        // native registration is taken back.
        UnregisterClassA(reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(atom)), instance);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    SetLastError(error);
    return atom;
}

extern "C" uint32_t qor_srw_body_UnregisterClassA(uint32_t class_name,
                                                  uint32_t guest_instance) noexcept {
    HINSTANCE instance = nullptr;
    if (!qor_srw_win_native_hinstance(guest_instance, &instance)) return 0;
    const auto* name = reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(class_name));
    const BOOL ok = UnregisterClassA(name, instance);
    const DWORD error = GetLastError();
    // Records go only after Windows has agreed. It refuses while a window of the class exists, and
    // that window still needs the record.
    if (ok) {
        std::string wanted;
        bool by_name = class_name > 0xFFFF;
        try {
            if (by_name) wanted = name;
        } catch (const std::bad_alloc&) {
            by_name = false;
        }
        const uint64_t module = class_module_key(instance);
        Lock lock;
        auto& classes = registries().classes;
        // Keys sort by module and then by atom, so starting at atom 0 reaches the module's first
        // class and the loop ends at the next module.
        for (auto it = classes.lower_bound(ClassKey{module, 0});
             it != classes.end() && it->first.first == module;) {
            // Windows compares class names without regard to case, so the records are matched the
            // same way.
            const bool match = by_name ? lstrcmpiA(it->second.name.c_str(), wanted.c_str()) == 0
                                       : it->first.second == class_name;
            it = match ? classes.erase(it) : std::next(it);
        }
        registries_changed();
    }
    SetLastError(error);
    return ok ? 1 : 0;
}

extern "C" uint32_t qor_srw_body_GetWindowLongW(uint32_t window, uint32_t index) noexcept {
    // A negative index arrives as an unsigned word: 0xFFFFFFFC turns back into -4, the window
    // procedure.
    return qor_srw_win_get_window_long(window, static_cast<int32_t>(index));
}

extern "C" uint32_t qor_srw_body_SetWindowLongA(uint32_t window, uint32_t index,
                                                uint32_t value) noexcept {
    return qor_srw_win_set_window_long(window, static_cast<int32_t>(index), value, false);
}

extern "C" uint32_t qor_srw_body_SetWindowLongW(uint32_t window, uint32_t index,
                                                uint32_t value) noexcept {
    return qor_srw_win_set_window_long(window, static_cast<int32_t>(index), value, true);
}

extern "C" uint32_t qor_srw_body_DefWindowProcA(uint32_t guest_window, uint32_t message,
                                                uint32_t wparam, uint32_t lparam) noexcept {
    LRESULT result = 0;
    // When the guest passes on the very message it is handling, the full native values are used;
    // its own 32-bit copies may be mere addresses into the data block.
    if (const QorSRWCurrentMessage* m = matching_record(guest_window, message, wparam, lparam)) {
        const bool imaged = m->image != nullptr && m->image->kind != QorSRWStructImage::none;
        // Default handling works on the native structure. The guest's edits are written to it
        // first, and what Windows changed is read back afterwards, so the guest sees the result in
        // its own copy.
        if (imaged) qor_srw_win_image_to_native(*m->image, m->message, m->wparam, m->lparam);
        result = DefWindowProcA(m->hwnd, message, m->wparam, m->lparam);
        const DWORD error = GetLastError();
        if (imaged) qor_srw_win_image_from_native(*m->image, m->message, m->wparam, m->lparam);
        SetLastError(error);
    } else {
        HWND window = nullptr;
        if (!qor_srw_win_native_window(guest_window, &window)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        char detail[96];
        std::snprintf(detail, sizeof detail,
                      "{\"msg\":\"0x%04x\",\"wparam\":\"0x%08lx\",\"lparam\":\"0x%08lx\"}", message,
                      static_cast<unsigned long>(wparam), static_cast<unsigned long>(lparam));
        const DWORD error = GetLastError();
        qor_srw_event_emit("window", "defproc-fallback", message, detail);
        SetLastError(error);
        // With no record to go by, wparam is widened as unsigned and lparam as signed, so an
        // lparam of 0xFFFFFFFF becomes -1.
        result = DefWindowProcA(window, message, wparam,
                                static_cast<LPARAM>(static_cast<int32_t>(lparam)));
    }
    if (is_icon_message(message) && result != 0) {
        return qor_srw_win_wrap_handle(static_cast<uint64_t>(result), kQorHandleIcon);
    }
    return result_low(result, message, "defproc-lresult-truncated");
}

extern "C" uint32_t qor_srw_body_CallWindowProcW(uint32_t previous, uint32_t guest_window,
                                                 uint32_t message, uint32_t wparam,
                                                 uint32_t lparam) noexcept {
    HWND window = nullptr;
    if (!qor_srw_win_native_window(guest_window, &window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    uint64_t native_wparam = wparam;
    uint64_t native_lparam =
        static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(lparam)));
    // A match replaces the widened guess with the real values. Without one the widened values are
    // used and no structure is translated.
    const QorSRWCurrentMessage* m = matching_record(guest_window, message, wparam, lparam);
    QorSRWStructImage* image = nullptr;
    if (m != nullptr) {
        native_wparam = m->wparam;
        native_lparam = m->lparam;
        if (m->image != nullptr && m->image->kind != QorSRWStructImage::none) image = m->image;
    }
    QorSRWGuestWndProc proc;
    if (qor_srw_win_find_guest_wndproc(previous, &proc)) {
        // The next procedure is also a guest one, so it gets the guest's own values and the same
        // image, with no copying between layouts.
        return qor_srw_win_call_guest_wndproc(proc, window, message, native_wparam, native_lparam,
                                              guest_window, wparam, lparam, GetLastError(), image);
    }
    uint64_t native_proc = 0;
    if (!qor_srw_handle_lookup(qor_srw_handle_table(), previous, kQorHandleNativeWndProc,
                               &native_proc)) {
        // The guest may pass only a registered guest address or a handle that an earlier get or
        // set returned; calling anything else would jump to an arbitrary number.
        qor_srw_win_fatal();
    }
    // Only a native procedure needs the structure in native form, so the image is translated just
    // around this call, and the last error is carried over the second copy.
    if (image != nullptr)
        qor_srw_win_image_to_native(*image, message, native_wparam, native_lparam);
    const LRESULT result = CallWindowProcW(reinterpret_cast<WNDPROC>(native_proc), window, message,
                                           native_wparam, static_cast<LPARAM>(native_lparam));
    const DWORD error = GetLastError();
    if (image != nullptr)
        qor_srw_win_image_from_native(*image, message, native_wparam, native_lparam);
    SetLastError(error);
    if (is_icon_message(message) && result != 0) {
        return qor_srw_win_wrap_handle(static_cast<uint64_t>(result), kQorHandleIcon);
    }
    return result_low(result, message, "callwndproc-lresult-truncated");
}
