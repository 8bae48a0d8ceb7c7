#pragma once
// Calling the DirectInput bridge as translated code does: DirectInput8Create and the guest
// vtables' methods through their thunks, the guest's data formats laid out in guest memory, the
// enumeration callbacks of dinput_fixtures.asm and a window in front that SendInput reaches.

#define DIRECTINPUT_VERSION 0x0800
#include <windows.h>
#include <dinput.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "kernel_test_support.h"

extern "C" {
void di_enum_record();
void di_enum_create();
void di_enum_pop_one();
void di_enum_clobber_ebx();
}

// What the fixture callbacks note, one entry per call (the first eight).
struct EnumRecord {
    uint32_t calls;
    uint32_t stop_at;
    uint32_t size[8];
    uint32_t word36[8];  // DIDEVICEINSTANCEA.dwDevType, DIDEVICEOBJECTINSTANCEA.dwFlags
    uint32_t item[8];
    uint32_t esp[8];
    uint32_t stack_base[8];
    uint32_t stack_limit[8];
    uint32_t guid_word[8];
    uint32_t direct_input;
    uint32_t create_result[8];
    uint32_t created[8];
};
static_assert(sizeof(EnumRecord) == 300, "the fixtures' record layout");

inline uint32_t fixture(void (*code)()) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(code));
}

// Slot `slot` of the guest object's vtable, called with `this` and `rest`.
inline uint32_t method(uint32_t object, uint32_t slot, std::initializer_list<uint32_t> rest = {}) {
    const uint32_t vtable = *reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(object));
    const uint32_t thunk = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(vtable))[slot];
    std::vector<uint32_t> a{object};
    a.insert(a.end(), rest);
    auto fn = reinterpret_cast<GuestThunk>(static_cast<uintptr_t>(thunk));
    switch (a.size()) {
    case 1:
        return guest().call(fn, {a[0]});
    case 2:
        return guest().call(fn, {a[0], a[1]});
    case 3:
        return guest().call(fn, {a[0], a[1], a[2]});
    case 4:
        return guest().call(fn, {a[0], a[1], a[2], a[3]});
    default:
        return guest().call(fn, {a[0], a[1], a[2], a[3], a[4]});
    }
}

// Slots of the two interfaces.
enum : uint32_t {
    kQueryInterface = 0,
    kAddRef = 1,
    kRelease = 2,
    kCreateDevice = 3,
    kEnumDevices = 4,
    kGetDeviceStatus = 5,
    kInitialize = 7,
    kFindDevice = 8,
    kEnumObjects = 4,
    kSetProperty = 6,
    kAcquire = 7,
    kUnacquire = 8,
    kGetDeviceState = 9,
    kSetDataFormat = 11,
    kSetCooperativeLevel = 13,
    kPoll = 25,
};

// A GUID copied into guest memory.
inline uint32_t guest_guid(GuestArena& arena, const GUID& guid) {
    auto* g = arena.take<GUID>(sizeof(GUID));
    *g = guid;
    return g32(g);
}

// The 32-bit image of a native data format (24-byte header, 16-byte objects, the GUIDs copied
// into guest memory as well); its guest address.
inline uint32_t guest_format(GuestArena& arena, const DIDATAFORMAT& native) {
    auto* header = arena.take<uint32_t>(24);
    auto* objects = arena.take<uint32_t>(16 * native.dwNumObjs + 16);
    header[0] = 24;
    header[1] = 16;
    header[2] = native.dwFlags;
    header[3] = native.dwDataSize;
    header[4] = native.dwNumObjs;
    header[5] = g32(objects);
    for (DWORD i = 0; i < native.dwNumObjs; ++i) {
        const DIOBJECTDATAFORMAT& o = native.rgodf[i];
        objects[4 * i] = o.pguid != nullptr ? guest_guid(arena, *o.pguid) : 0;
        objects[4 * i + 1] = o.dwOfs;
        objects[4 * i + 2] = o.dwType;
        objects[4 * i + 3] = o.dwFlags;
    }
    return g32(header);
}

// DirectInput8Create through its thunk for this module; the guest object, or 0 with `result`.
uint32_t create_direct_input(GuestArena& arena, uint32_t* result = nullptr);
// A device of the guest object for `guid`, or 0.
uint32_t create_device(GuestArena& arena, uint32_t direct_input, const GUID& guid,
                       uint32_t* result = nullptr);

// A visible top-level window, registered as a guest window handle, that takes the front.
class FrontWindow {
public:
    FrontWindow();
    ~FrontWindow();
    HWND hwnd() const { return hwnd_; }
    uint32_t guest() const { return guest_; }
    void to_front();
    // Pumps this thread's messages for up to `ms`, returning early once `done` says so.
    template <typename Done>
    bool pump_until(DWORD ms, Done done) {
        const ULONGLONG end = GetTickCount64() + ms;
        for (;;) {
            pump();
            if (done()) return true;
            if (GetTickCount64() >= end) return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }
    void pump();

private:
    HWND hwnd_ = nullptr;
    uint32_t guest_ = 0;
};

void send_mouse_motion(LONG dx, LONG dy);
void send_key(WORD scan, bool down);

// A native device the tests control, wrapped as the bridge wraps a system device: it keeps what
// SetDataFormat, SetProperty and SetCooperativeLevel received, and its GetDeviceState writes
// `x` and `y` as the first two words and returns `state_result`.
struct FakeDevice {
    void* const* vtable;
    LONG references = 1;
    bool format_null = false;
    DIDATAFORMAT format{};
    std::vector<DIOBJECTDATAFORMAT> objects;
    uintptr_t property = 0;
    const DIPROPHEADER* header = nullptr;
    unsigned char header_bytes[24] = {};
    HWND window = nullptr;
    DWORD flags = 0;
    int32_t x = 0, y = 0;
    HRESULT state_result = S_OK;
    FakeDevice();
};
// The guest object for a fake device (the bridge holds its one reference).
uint32_t wrap_fake_device(FakeDevice* device);

// A native DirectInput object whose CreateDevice returns `result` and leaves `device` in the
// caller's cell.
struct FakeDirectInput {
    void* const* vtable;
    LONG references = 1;
    HRESULT result = S_OK;
    uintptr_t device = 0;
    FakeDirectInput();
};
uint32_t wrap_fake_direct_input(FakeDirectInput* object);
