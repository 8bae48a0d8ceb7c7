#pragma once
// Guest window procedures and window classes: the registry of guest procedures, the classes and
// subclassed windows that use them, and the one native procedure that runs them.

#include <windows.h>

#include <cstdint>

// One registered guest window procedure.
struct QorSRWGuestWndProc {
    uint64_t code = 0;           // translated procedure, handed to the call gate
    uint32_t fs_base = 0;        // guest thread block loaded while it runs
    uint32_t owner_thread = 0;   // only this thread may run it
    uint32_t guest_address = 0;  // what the guest sees and passes around
};

// Guest images of the 64-bit structures a message points to, kept while the guest handles it.
struct QorSRWStructImage {
    enum Kind : uint32_t { none, minmax, create, windowpos, nccalcsize, devicechange };
    Kind kind = none;
    uint32_t area = 0;          // guest address of the image (data block + 0x80)
    uint8_t original[96] = {};  // the image as first written, to see what the guest changed
};

// The message a guest procedure of this thread is handling; a chain while calls nest.
struct QorSRWCurrentMessage {
    HWND hwnd = nullptr;
    uint32_t message = 0;
    uint64_t wparam = 0;
    uint64_t lparam = 0;
    uint32_t guest_hwnd = 0;
    uint32_t guest_wparam = 0;
    uint32_t guest_lparam = 0;
    QorSRWStructImage* image = nullptr;
    QorSRWCurrentMessage* previous = nullptr;
};

// Data block layout of a message delivered to a guest procedure.
constexpr uint32_t kQorSRWDataWParam = 0x20;
constexpr uint32_t kQorSRWDataLParam = 0x28;
constexpr uint32_t kQorSRWDataArea = 0x80;
constexpr uint32_t kQorSRWDataAreaSize = 4096;

// Start-up: one call per window-procedure slot, on the thread that pumps the guest's messages.
void qor_srw_win_register_guest_wndproc(uint64_t address, uint32_t fs_base) noexcept;
// A copy of the registered procedure at a guest address; false when none is registered.
bool qor_srw_win_find_guest_wndproc(uint32_t guest_address, QorSRWGuestWndProc* out) noexcept;

// 0 stays 0; otherwise a guest handle of the kind, or 0 with ERROR_NOT_ENOUGH_MEMORY.
uint32_t qor_srw_win_wrap_handle(uint64_t native, uint32_t kind) noexcept;
bool qor_srw_win_native_window(uint32_t guest, HWND* out) noexcept;
bool qor_srw_win_is_guest_window(HWND window) noexcept;
bool qor_srw_win_native_hinstance(uint32_t guest, HINSTANCE* out) noexcept;
uint32_t qor_srw_win_class_wndproc(HWND window) noexcept;
// Forgets what the runtime holds for a window that is going away (subclass record, device
// window, guest handle); safe to call more than once.
void qor_srw_win_forget_window(HWND window) noexcept;

uint32_t qor_srw_win_call_guest_wndproc(const QorSRWGuestWndProc& proc, HWND window,
                                        uint32_t message, uint64_t wparam, uint64_t lparam,
                                        uint32_t guest_hwnd, uint32_t guest_wparam,
                                        uint32_t guest_lparam, uint32_t last_error,
                                        QorSRWStructImage* image = nullptr) noexcept;
LRESULT CALLBACK qor_srw_win_guest_window_proc(HWND window, UINT message, WPARAM wparam,
                                               LPARAM lparam);
// The innermost message record of the calling thread, or null.
const QorSRWCurrentMessage* qor_srw_win_current_message() noexcept;

uint32_t qor_srw_win_get_window_long(uint32_t window, int32_t index) noexcept;
uint32_t qor_srw_win_set_window_long(uint32_t window, int32_t index, uint32_t value,
                                     bool wide) noexcept;
