#pragma once
// Guest calls, real windows, captured events and a scriptable fake native device for the
// Direct3D 9 bridge tests.

#include <windows.h>
#include <d3d9.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "guest_memory.h"

extern "C" {
void guest_invoke_method();
void guest_call_stdcall();
void qor_srw_win_Direct3DCreate9();
}

struct GuestResult {
    uint32_t eax = 0;
    bool balanced = false;  // the callee popped exactly its arguments and the frame held
};

// Calls into the runtime from guest code, with a guest scratch area for structures.
class GuestCaller {
public:
    GuestCaller();
    bool ok() const { return env_.ok() && scratch_.ok(); }
    GuestResult call(uint32_t target, const std::vector<uint32_t>& args);
    GuestResult method(uint32_t object, uint32_t slot, const std::vector<uint32_t>& args);
    // A guest buffer of `size` bytes (bump-allocated from a 1 MiB area, 16-byte aligned).
    uint32_t alloc(uint32_t size, uint8_t fill = 0);
    uint32_t direct3d_create(uint32_t sdk) {
        return call(guest_address_of(&qor_srw_win_Direct3DCreate9), {sdk}).eax;
    }

private:
    GuestEnvironment env_;
    LowBlock scratch_{0x100000};
    uint32_t argv_;
    uint32_t next_;
};

// A visible top-level test window with a given client size, registered as a guest window.
struct TestWindow {
    TestWindow(int client_w, int client_h, DWORD style = WS_OVERLAPPEDWINDOW, DWORD ex_style = 0);
    ~TestWindow();
    HWND hwnd = nullptr;
    uint32_t guest = 0;
};

// Events seen while installed as the event sink.
struct CapturedEvent {
    std::string category, event, detail;
    uint32_t code;
    bool has_detail;
};
class EventCapture {
public:
    EventCapture();
    ~EventCapture();
    std::vector<CapturedEvent> named(const std::string& event) const;
    std::vector<CapturedEvent> all() const;
    void clear();
};

// A native IDirect3DDevice9 whose slots the test scripts; unscripted slots return E_NOTIMPL.
class FakeDevice {
public:
    FakeDevice();
    IDirect3DDevice9* device() { return reinterpret_cast<IDirect3DDevice9*>(&self_); }
    std::vector<HRESULT> cooperative;  // results of TestCooperativeLevel, in turn (last repeats)
    HRESULT present = S_OK;
    HRESULT clear = S_OK;
    HRESULT viewport = S_OK;
    HRESULT scissor = S_OK;
    long refs = 1;
    int presents = 0;
    float last_z = 0;

private:
    struct Self {
        void** vtable;
        FakeDevice* owner;
    };
    void* slots_[119];
    Self self_;
    size_t next_cooperative_ = 0;
    friend struct FakeDeviceSlots;
};

uint32_t read_guest_u32(uint32_t address);
