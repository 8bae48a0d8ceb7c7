#include "d3d9_test_support.h"

#include <cstring>

#include "core/event_hub.h"
#include "core/guest_abi.h"
#include "core/handle_table.h"

// The first 4 KiB of the scratch block holds call arguments, room for 1024 words, and alloc hands
// out what follows. scratch_ must stay declared before these two members, since both are computed
// from its address.
GuestCaller::GuestCaller() : argv_(scratch_.address()), next_(scratch_.address() + 0x1000) {}

GuestResult GuestCaller::call(uint32_t target, const std::vector<uint32_t>& args) {
    // Every call reuses this argument area, so its content is good for one call only; structures
    // that must last belong in alloc.
    for (size_t i = 0; i < args.size(); ++i) guest_ptr(argv_)[i] = args[i];
    // The guest routine gets the target, the argument count and the address of the array, and
    // makes the stdcall itself.
    const uint32_t words[3] = {target, static_cast<uint32_t>(args.size()), argv_};
    QorSRWGuestCall c;
    c.code = guest_address_of(&guest_call_stdcall);
    c.frame = env_.frame();
    c.fs_base = env_.fs_base();
    c.args = words;
    c.arg_count = 3;
    const QorSRWGuestCallResult r = qor_srw_guest_invoke(c);
    // Balanced needs both a normal return from the guest and a zero in ecx from the guest routine.
    return GuestResult{r.regs.eax, r.status == QorSRWGuestCallStatus::ok && r.regs.ecx == 0};
}

GuestResult GuestCaller::method(uint32_t object, uint32_t slot, const std::vector<uint32_t>& args) {
    for (size_t i = 0; i < args.size(); ++i) guest_ptr(argv_)[i] = args[i];
    // Works like call, but passes an object and a vtable slot instead of a target. The caller's
    // args leave out the object pointer.
    const uint32_t words[4] = {object, slot, static_cast<uint32_t>(args.size()), argv_};
    QorSRWGuestCall c;
    c.code = guest_address_of(&guest_invoke_method);
    c.frame = env_.frame();
    c.fs_base = env_.fs_base();
    c.args = words;
    c.arg_count = 4;
    const QorSRWGuestCallResult r = qor_srw_guest_invoke(c);
    return GuestResult{r.regs.eax, r.status == QorSRWGuestCallStatus::ok && r.regs.ecx == 0};
}

uint32_t GuestCaller::alloc(uint32_t size, uint8_t fill) {
    const uint32_t at = next_;
    // Rounds the step up to a multiple of 16: 56 bytes move next_ by 64, and 4 bytes by 16.
    // Nothing is given back before the GuestCaller itself goes.
    next_ += (size + 15) & ~15u;
    std::memset(guest_ptr(at), fill, size);
    return at;
}

uint32_t read_guest_u32(uint32_t address) { return *guest_ptr(address); }

namespace {

LRESULT CALLBACK test_window_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    return DefWindowProcW(hwnd, msg, w, l);
}

// The sink is a plain function with no context argument, so the events have to live in globals
// instead of in an EventCapture.
std::mutex g_events_mutex;
std::vector<CapturedEvent> g_events;

void capture(const char* category, const char* event, uint32_t code, const char* detail) {
    std::lock_guard<std::mutex> lock(g_events_mutex);
    g_events.push_back(
        CapturedEvent{category, event, detail != nullptr ? detail : "", code, detail != nullptr});
}

}  // namespace

TestWindow::TestWindow(int client_w, int client_h, DWORD style, DWORD ex_style) {
    // A static initialiser registers the window class once per process; later windows reuse it, as
    // a second registration of the name would fail.
    static const ATOM atom = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = test_window_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"QorD3D9TestWindow";
        return RegisterClassW(&wc);
    }();
    (void)atom;
    RECT r{0, 0, client_w, client_h};
    // Grows the wanted client size by borders and caption. left and top may turn negative, so the
    // window size is taken as a difference.
    AdjustWindowRectEx(&r, style, FALSE, ex_style);
    hwnd = CreateWindowExW(ex_style, L"QorD3D9TestWindow", L"d3d9 test", style, 10, 10,
                           r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
    if (hwnd != nullptr) {
        ShowWindow(hwnd, SW_SHOWNOACTIVATE);
        // guest stays 0 if the window could not be created.
        guest = qor_srw_handle_register(qor_srw_handle_table(), reinterpret_cast<uint64_t>(hwnd),
                                        kQorHandleWindow);
    }
}

TestWindow::~TestWindow() {
    if (hwnd != nullptr) DestroyWindow(hwnd);
}

EventCapture::EventCapture() {
    // Clearing first drops events left over from an earlier capture.
    clear();
    qor_srw_event_set_sink(capture);
}
EventCapture::~EventCapture() { qor_srw_event_set_sink(nullptr); }

// Returns copies made under the lock, so a test can go through them while other threads still add
// events.
std::vector<CapturedEvent> EventCapture::named(const std::string& event) const {
    std::lock_guard<std::mutex> lock(g_events_mutex);
    std::vector<CapturedEvent> out;
    for (const CapturedEvent& e : g_events) {
        if (e.event == event) out.push_back(e);
    }
    return out;
}

std::vector<CapturedEvent> EventCapture::all() const {
    std::lock_guard<std::mutex> lock(g_events_mutex);
    return g_events;
}

void EventCapture::clear() {
    std::lock_guard<std::mutex> lock(g_events_mutex);
    g_events.clear();
}

struct FakeDeviceSlots {
    // device() hands out the address of self_, so the pointer a slot receives is a Self, and its
    // owner leads back to the FakeDevice.
    static FakeDevice* of(void* self) { return static_cast<FakeDevice::Self*>(self)->owner; }
    // On x64 the caller cleans up the arguments, so this one function can fill slots with any
    // parameter list.
    static HRESULT STDMETHODCALLTYPE not_implemented(void*) { return E_NOTIMPL; }
    static HRESULT STDMETHODCALLTYPE query(void*, REFIID, void** out) {
        if (out != nullptr) *out = nullptr;
        return E_NOINTERFACE;
    }
    static ULONG STDMETHODCALLTYPE add_ref(void* self) { return ++of(self)->refs; }
    // Only counts: reaching 0 frees nothing, because the test owns the FakeDevice and may still
    // read refs.
    static ULONG STDMETHODCALLTYPE release(void* self) { return --of(self)->refs; }
    static HRESULT STDMETHODCALLTYPE cooperative(void* self) {
        FakeDevice* d = of(self);
        if (d->cooperative.empty()) return S_OK;
        // With results {A, B} the calls return A, B, B and so on: the index stops at the size, and
        // from then on the last entry is used. An empty list means S_OK.
        const size_t i = d->next_cooperative_ < d->cooperative.size() ? d->next_cooperative_++
                                                                      : d->cooperative.size() - 1;
        return d->cooperative[i];
    }
    static HRESULT STDMETHODCALLTYPE present(void* self, const RECT*, const RECT*, HWND,
                                             const RGNDATA*) {
        of(self)->presents += 1;
        return of(self)->present;
    }
    static HRESULT STDMETHODCALLTYPE clear(void* self, DWORD, const D3DRECT*, DWORD, D3DCOLOR,
                                           float z, DWORD) {
        // The depth is recorded even when the scripted result is a failure.
        of(self)->last_z = z;
        return of(self)->clear;
    }
    static HRESULT STDMETHODCALLTYPE viewport(void* self, const D3DVIEWPORT9*) {
        return of(self)->viewport;
    }
    static HRESULT STDMETHODCALLTYPE scissor(void* self, const RECT*) { return of(self)->scissor; }
};

FakeDevice::FakeDevice() {
    // Every slot is filled first, so a call to an unscripted method returns E_NOTIMPL instead of
    // jumping through an unset pointer.
    for (void*& slot : slots_) slot = reinterpret_cast<void*>(&FakeDeviceSlots::not_implemented);
    slots_[0] = reinterpret_cast<void*>(&FakeDeviceSlots::query);
    slots_[1] = reinterpret_cast<void*>(&FakeDeviceSlots::add_ref);
    slots_[2] = reinterpret_cast<void*>(&FakeDeviceSlots::release);
    slots_[3] = reinterpret_cast<void*>(&FakeDeviceSlots::cooperative);
    // The numbers are the method positions in IDirect3DDevice9: 17 Present, 43 Clear, 47
    // SetViewport, 75 SetScissorRect.
    slots_[17] = reinterpret_cast<void*>(&FakeDeviceSlots::present);
    slots_[43] = reinterpret_cast<void*>(&FakeDeviceSlots::clear);
    slots_[47] = reinterpret_cast<void*>(&FakeDeviceSlots::viewport);
    slots_[75] = reinterpret_cast<void*>(&FakeDeviceSlots::scissor);
    // self_ points into this very object, so a FakeDevice must stay where it was built; a copy
    // would still refer to the original's slots and owner.
    self_.vtable = slots_;
    self_.owner = this;
}
