#pragma once
// Shared pieces of the window tests: the guest fixtures, a recorded event sink, guest classes
// and windows on the real user32.

#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>
#include <vector>

#include "guest_memory.h"

extern "C" {
void guest_wndproc_a();
void guest_wndproc_b();
void guest_wndproc_bad_pop();
void guest_wndproc_canary();
void guest_message_loop();
void guest_call_export();

struct GuestLogEntry {
    uint32_t proc;
    uint32_t hwnd;
    uint32_t message;
    uint32_t wparam;
    uint32_t lparam;
    uint32_t spare[3];
};
extern GuestLogEntry guest_log[256];
extern uint32_t guest_log_count;
extern uint32_t guest_return_value;
extern uint32_t guest_defproc_message;
extern uint32_t guest_defproc_delta;
extern uint32_t guest_write_message;
extern uint32_t guest_write_offset;
extern uint32_t guest_write_value;
extern uint32_t guest_nest_message;
extern uint32_t guest_loop_hwnd;
extern uint32_t guest_loop_dispatched;
extern uint32_t guest_loop_result;
extern uint32_t guest_loop_tamper;
}

// The fixtures' switches back to doing nothing but logging.
void reset_guest_fixtures();
// The last logged entry for a message, or null.
const GuestLogEntry* last_logged(uint32_t message);
uint32_t logged_count(uint32_t message);

struct RecordedEvent {
    std::string category;
    std::string event;
    uint32_t code;
    std::string detail;
};
void start_recording_events();
std::vector<RecordedEvent> recorded_events(const char* event);

// A guest stack and thread block, with both fixture procedures registered on this thread.
GuestEnvironment& guest_world();

// Registers a class for a guest procedure through the runtime (hInstance as the guest gives it)
// and returns its atom; the guest WNDCLASSEXA lives in low memory.
uint32_t register_guest_class(const char* name, void (*proc)(), uint32_t instance = 0);
// A native window of that class, created natively, and its guest handle.
struct TestWindow {
    HWND native = nullptr;
    uint32_t guest = 0;
};
TestWindow create_test_window(const char* class_name, DWORD style = WS_OVERLAPPEDWINDOW,
                              HINSTANCE instance = nullptr);

// The data blocks of the guest's nested sends, outermost first, and the wParam that asks for
// `depth` more nested sends.
extern std::vector<uint32_t> g_nest_data_blocks;
// Name and class of the guest's WM_CREATE image, when WM_CREATE is the nesting message.
extern std::string g_create_strings[2];
WPARAM nest_wparam(uint64_t depth);

// Calls an export through its entry thunk from guest code; the guest stack must come back
// balanced (the thunk pops exactly the arguments given).
uint32_t call_export(void (*thunk)(), std::initializer_list<uint32_t> args);

// A copy of text in low memory, for pointers the guest passes.
uint32_t low_string(const char* text);
