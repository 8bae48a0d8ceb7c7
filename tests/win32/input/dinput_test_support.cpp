/*
 * Drives the DirectInput bridge from the guest side and supplies native objects to put behind it.
 * Creation calls pass 32-bit arguments through the thunks and read the new object from a zeroed
 * arena cell. FrontWindow owns a real window and its guest handle, and its messages are handled
 * only while its thread pumps. The fakes are plain structs with a hand-filled vtable: a call
 * through a slot lands in a handler, which records its arguments in the struct or answers from
 * fields a test has set.
 */
#include "dinput_test_support.h"

#include <cstring>

#include "core/com_vtables.h"
#include "core/handle_table.h"
#include "win32/input/dinput_internal.h"

namespace {

const IID kIidDirectInput8A = {
    0xBF798030, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};

LRESULT CALLBACK front_proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    return DefWindowProcW(h, msg, w, l);
}

}  // namespace

uint32_t create_direct_input(GuestArena& arena, uint32_t* result) {
    auto* out = arena.take<uint32_t>(4);
    *out = 0;
    // Guest arguments are 32 bits wide, so the module must be loaded below 4 GB for its handle to
    // survive this cast.
    const uint32_t module =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)));
    const uint32_t hr = guest().call(
        qor_srw_win_DirectInput8Create,
        {module, DIRECTINPUT_VERSION, guest_guid(arena, kIidDirectInput8A), g32(out), 0});
    if (result != nullptr) *result = hr;
    // Only 0 counts as success: S_FALSE would also give 0 here, and `result` is how a caller sees
    // the code.
    return hr == 0 ? *out : 0;
}

uint32_t create_device(GuestArena& arena, uint32_t direct_input, const GUID& guid,
                       uint32_t* result) {
    auto* out = arena.take<uint32_t>(4);
    *out = 0;
    const uint32_t hr = method(direct_input, kCreateDevice, {guest_guid(arena, guid), g32(out), 0});
    if (result != nullptr) *result = hr;
    return hr == 0 ? *out : 0;
}

FrontWindow::FrontWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &front_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QorDirectInputTest";
    // The class stays registered after the window is gone, so a second FrontWindow fails here and
    // still finds the class by name below.
    RegisterClassW(&wc);
    hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"directinput", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                            100, 100, 400, 300, nullptr, nullptr, wc.hInstance, nullptr);
    if (hwnd_ != nullptr)
        guest_ = qor_srw_handle_register(qor_srw_handle_table(), reinterpret_cast<uintptr_t>(hwnd_),
                                         kQorHandleWindow);
    to_front();
}

FrontWindow::~FrontWindow() {
    // The guest handle goes first, so the table never maps it to a destroyed window.
    if (guest_ != 0) qor_srw_handle_remove(qor_srw_handle_table(), guest_, kQorHandleWindow);
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    pump();
}

void FrontWindow::to_front() {
    SetForegroundWindow(hwnd_);
    // Windows may refuse the foreground change, so the wait ends after a second either way and the
    // outcome is not reported.
    pump_until(1000, [this] { return GetForegroundWindow() == hwnd_; });
}

void FrontWindow::pump() {
    MSG msg;
    // The null window filter takes messages for every window of this thread, not just this one.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void send_mouse_motion(LONG dx, LONG dy) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dx = dx;
    in.mi.dy = dy;
    in.mi.dwFlags = MOUSEEVENTF_MOVE;
    SendInput(1, &in, sizeof in);
}

void send_key(WORD scan, bool down) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wScan = scan;
    // With KEYEVENTF_SCANCODE the key comes from wScan and wVk is ignored.
    in.ki.dwFlags = KEYEVENTF_SCANCODE | (down ? 0 : KEYEVENTF_KEYUP);
    SendInput(1, &in, sizeof in);
}

namespace {

ULONG STDMETHODCALLTYPE fake_add_ref(LONG* self) {
    // `self` counts in 4-byte LONGs, so + 2 is 8 bytes in: this needs 64-bit pointers and
    // `references` as the second member. From the initial 1, the first call returns 2.
    return static_cast<ULONG>(__sync_add_and_fetch(self + 2, 1));
}
// Both fakes keep their count right after the vtable pointer.
ULONG STDMETHODCALLTYPE fake_release(LONG* self) {
    // Reaching 0 frees nothing; the fake's storage belongs to the test, which can still read the
    // count.
    return static_cast<ULONG>(__sync_sub_and_fetch(self + 2, 1));
}
HRESULT STDMETHODCALLTYPE fake_query(void*, REFIID, void** out) {
    if (out != nullptr) *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE fake_set_data_format(FakeDevice* self, const DIDATAFORMAT* format) {
    self->format_null = format == nullptr;
    // Clearing first means a null format, or one without an object array, leaves no entries from
    // an earlier call.
    self->objects.clear();
    if (format != nullptr) {
        // The copied struct still points at the caller's rgodf array, so the entries are read from
        // `objects` once the call is over.
        self->format = *format;
        if (format->rgodf != nullptr)
            self->objects.assign(format->rgodf, format->rgodf + format->dwNumObjs);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE fake_set_property(FakeDevice* self, REFGUID property,
                                            const DIPROPHEADER* header) {
    // Predefined properties are small integers posing as GUID references, DIPROP_BUFFERSIZE being
    // 1, so only the address is kept; reading through it would fault.
    self->property = reinterpret_cast<uintptr_t>(&property);
    self->header = header;
    // Copies 24 bytes whatever dwSize says, so that many must be readable at `header`.
    if (header != nullptr) std::memcpy(self->header_bytes, header, sizeof self->header_bytes);
    return S_FALSE;
}

HRESULT STDMETHODCALLTYPE fake_set_cooperative_level(FakeDevice* self, HWND window, DWORD flags) {
    self->window = window;
    self->flags = flags;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE fake_get_device_state(FakeDevice* self, DWORD size, void* data) {
    // A buffer under 8 bytes is left untouched, yet `state_result` is returned all the same; a
    // failing result does not stop the write either.
    if (data != nullptr && size >= 8) {
        std::memcpy(data, &self->x, 4);
        std::memcpy(static_cast<char*>(data) + 4, &self->y, 4);
    }
    return self->state_result;
}

HRESULT STDMETHODCALLTYPE fake_create_device(FakeDirectInput* self, REFGUID, uintptr_t* out,
                                             void*) {
    // The cell is filled even when `result` is a failure, and no reference is added to the device.
    if (out != nullptr) *out = self->device;
    return self->result;
}

void* const* fake_device_vtable() {
    // Static storage keeps the table valid for every fake. Slots not set below stay null, so a
    // fake supports only the methods listed here.
    static void* table[32] = {};
    table[0] = reinterpret_cast<void*>(&fake_query);
    table[1] = reinterpret_cast<void*>(&fake_add_ref);
    table[2] = reinterpret_cast<void*>(&fake_release);
    table[6] = reinterpret_cast<void*>(&fake_set_property);
    table[9] = reinterpret_cast<void*>(&fake_get_device_state);
    table[11] = reinterpret_cast<void*>(&fake_set_data_format);
    table[13] = reinterpret_cast<void*>(&fake_set_cooperative_level);
    return table;
}

void* const* fake_direct_input_vtable() {
    static void* table[11] = {};
    table[0] = reinterpret_cast<void*>(&fake_query);
    table[1] = reinterpret_cast<void*>(&fake_add_ref);
    table[2] = reinterpret_cast<void*>(&fake_release);
    table[3] = reinterpret_cast<void*>(&fake_create_device);
    return table;
}

}  // namespace

FakeDevice::FakeDevice() : vtable(fake_device_vtable()) {}
FakeDirectInput::FakeDirectInput() : vtable(fake_direct_input_vtable()) {}

uint32_t wrap_fake_device(FakeDevice* device) {
    // The cast relies on `vtable` being the first member, as in a COM object.
    return qor_srw_dinput8_wrap_device(reinterpret_cast<IDirectInputDevice8A*>(device));
}

uint32_t wrap_fake_direct_input(FakeDirectInput* object) {
    return qor_srw_proxy_wrap(qor_srw_com_IDirectInput8A_registry(),
                              reinterpret_cast<IUnknown*>(object),
                              qor_srw_com_vtable_IDirectInput8A());
}
