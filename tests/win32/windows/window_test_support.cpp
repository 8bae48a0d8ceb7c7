#include "window_test_support.h"

#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include "core/api_bodies.h"
#include "core/event_hub.h"
#include "core/guest_abi.h"
#include "core/handle_table.h"
#include "core/low_memory.h"
#include "win32/windows/window_procs.h"

namespace {

std::mutex g_events_mutex;
std::vector<RecordedEvent> g_events;

// Copies the texts, so the caller's pointers need not outlive the call; null becomes "" because a
// std::string cannot be built from null.
void record(const char* category, const char* event, uint32_t code, const char* detail) {
    std::lock_guard<std::mutex> lock(g_events_mutex);
    g_events.push_back({category ? category : "", event ? event : "", code, detail ? detail : ""});
}

}  // namespace

std::vector<uint32_t> g_nest_data_blocks;
std::string g_create_strings[2];

// The guest's nested send. Its wParam does not fit 32 bits (depth | 1 << 32), so the guest
// holds the address of its spilled copy, which lies in the data block of its message: that
// block is noted, and the message sent again while the depth is above 0.
extern "C" uint32_t test_nest_native(uint32_t guest_hwnd, uint32_t message, uint32_t spilled) {
    if (message == WM_CREATE) {
        // The strings of the guest's CREATESTRUCT image, while the guest holds them.
        const QorSRWCurrentMessage* m = qor_srw_win_current_message();
        const auto* image =
            reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(m->guest_lparam));
        g_create_strings[0] = reinterpret_cast<const char*>(static_cast<uintptr_t>(image[9]));
        g_create_strings[1] = reinterpret_cast<const char*>(static_cast<uintptr_t>(image[10]));
        return 0;
    }
    uint64_t value = 0;
    std::memcpy(&value, reinterpret_cast<const void*>(static_cast<uintptr_t>(spilled)), 8);
    g_nest_data_blocks.push_back(spilled & ~0xFFFFu);
    const uint64_t depth = value & 0xFFFF;
    if (depth == 0) return 0;
    HWND native = nullptr;
    if (!qor_srw_win_native_window(guest_hwnd, &native)) return 0xBAD;
    return static_cast<uint32_t>(SendMessageA(native, message, nest_wparam(depth - 1), 0));
}

// The set bit keeps even depth 0 too wide for 32 bits. Depth must stay within 0xFFFF, the part the
// receiver reads back.
WPARAM nest_wparam(uint64_t depth) { return static_cast<WPARAM>(depth | 0x100000000ull); }

// The log, its count and the noted blocks are left as they are, so tests see earlier messages too.
void reset_guest_fixtures() {
    guest_return_value = 0;
    guest_defproc_message = 0xFFFFFFFF;
    guest_defproc_delta = 0;
    guest_write_message = 0xFFFFFFFF;
    guest_write_offset = 0;
    guest_write_value = 0;
    guest_nest_message = 0xFFFFFFFF;
    guest_loop_hwnd = 0;
    guest_loop_tamper = 0;
}

const GuestLogEntry* last_logged(uint32_t message) {
    const uint32_t count = guest_log_count;
    for (uint32_t i = 0; i < 256 && i < count; ++i) {
        // Walks back from the newest entry through a ring of 256: with a count of 300 the first
        // slot read is 299 & 255 = 43. The pointer refers to the ring itself, so later messages
        // can overwrite the entry.
        const GuestLogEntry& e = guest_log[(count - 1 - i) & 255];
        if (e.message == message) return &e;
    }
    return nullptr;
}

uint32_t logged_count(uint32_t message) {
    uint32_t n = 0;
    const uint32_t count = guest_log_count;
    // Slot order is irrelevant for counting, but only the last 256 messages are still there to be
    // counted.
    for (uint32_t i = 0; i < 256 && i < count; ++i) {
        if (guest_log[i].message == message) ++n;
    }
    return n;
}

void start_recording_events() {
    {
        // The inner scope releases the lock before the sink is installed, as record takes the same
        // non-recursive mutex.
        std::lock_guard<std::mutex> lock(g_events_mutex);
        g_events.clear();
    }
    qor_srw_event_set_sink(&record);
}

std::vector<RecordedEvent> recorded_events(const char* event) {
    std::lock_guard<std::mutex> lock(g_events_mutex);
    std::vector<RecordedEvent> found;
    for (const RecordedEvent& e : g_events) {
        if (e.event == event) found.push_back(e);
    }
    return found;
}

GuestEnvironment& guest_world() {
    static GuestEnvironment* env = [] {
        qor_srw_lowmem_init();  // blocks below 4 GiB are then counted
        auto* e = new GuestEnvironment();
        qor_srw_win_register_guest_wndproc(guest_address_of(&guest_wndproc_a), e->fs_base());
        qor_srw_win_register_guest_wndproc(guest_address_of(&guest_wndproc_b), e->fs_base());
        qor_srw_win_register_guest_wndproc(guest_address_of(&guest_wndproc_bad_pop), e->fs_base());
        qor_srw_win_register_guest_wndproc(guest_address_of(&guest_wndproc_canary), e->fs_base());
        return e;
    }();
    return *env;
}

uint32_t call_export(void (*thunk)(), std::initializer_list<uint32_t> args) {
    GuestEnvironment& env = guest_world();
    static uint32_t* list =
        static_cast<uint32_t*>(qor_srw_lowmem_alloc(0x10000, PAGE_READWRITE, false, 0));
    uint32_t n = 0;
    for (uint32_t a : args) list[n++] = a;
    const uint32_t call_args[3] = {guest_address_of(thunk), n, guest_address_of(list)};
    QorSRWGuestCall call;
    call.code = guest_address_of(&guest_call_export);
    call.frame = env.frame();
    call.fs_base = env.fs_base();
    call.args = call_args;
    call.arg_count = 3;
    const QorSRWGuestCallResult result = qor_srw_guest_invoke(call);
    EXPECT_EQ(result.status, QorSRWGuestCallStatus::ok) << "the thunk pops what it was given";
    return result.regs.eax;
}

uint32_t low_string(const char* text) {
    const size_t length = std::strlen(text) + 1;
    void* block =
        qor_srw_lowmem_alloc(0x10000 > length ? 0x10000 : length, PAGE_READWRITE, false, 0);
    std::memcpy(block, text, length);
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block));
}

uint32_t register_guest_class(const char* name, void (*proc)(), uint32_t instance) {
    guest_world();
    static uint32_t* wndclass = nullptr;
    if (wndclass == nullptr) {
        wndclass = static_cast<uint32_t*>(qor_srw_lowmem_alloc(0x10000, PAGE_READWRITE, false, 0));
    }
    // The block is reused, so fields of the previous class are cleared. The 48 bytes are the
    // twelve words of a 32-bit WNDCLASSEXA: 2 is the procedure, 5 the instance, 10 the class name.
    std::memset(wndclass, 0, 48);
    wndclass[0] = 48;
    wndclass[2] = guest_address_of(proc);
    wndclass[5] = instance;
    wndclass[10] = low_string(name);
    return qor_srw_body_RegisterClassExA(guest_address_of(wndclass));
}

TestWindow create_test_window(const char* class_name, DWORD style, HINSTANCE instance) {
    TestWindow w;
    // The window procedure already runs inside this call, for messages such as WM_CREATE. If
    // creation fails, both handles stay zero.
    w.native = CreateWindowExA(0, class_name, "test", style, 10, 10, 300, 200, nullptr, nullptr,
                               instance, nullptr);
    if (w.native != nullptr) {
        w.guest = qor_srw_win_wrap_handle(reinterpret_cast<uint64_t>(w.native), kQorHandleWindow);
    }
    return w;
}
