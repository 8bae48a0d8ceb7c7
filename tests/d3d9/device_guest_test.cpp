// A real device through the guest ABI under Wine and Xvfb: Direct3DCreate9, the IDirect3D9
// slots, CreateDevice on a real window with a guest 56-byte D3DPRESENT_PARAMETERS, Clear, the
// scene brackets, Present, Reset and Release, each called as translated code calls them.
#include <gtest/gtest.h>
#include <windows.h>
#include <initguid.h>
#include <d3d9.h>

#include <cstring>

#include "core/com_vtables.h"
#include "core/handle_table.h"
#include "d3d9/device/device_internal.h"
#include "d3d9/device/present_pacing.h"
#include "d3d9/direct3d9.h"
#include "d3d9/display_settings.h"
#include "d3d9_test_support.h"

#include <algorithm>
#include <vector>

namespace {

namespace d3d {
// Vtable slot numbers of IDirect3D9, in the order d3d9.h declares its methods. Slots 0 to 2 are
// the IUnknown methods and are the same for every COM interface, which lets a later test use
// d3d::QueryInterface and d3d::Release on a device too.
constexpr uint32_t QueryInterface = 0, AddRef = 1, Release = 2, GetAdapterCount = 4,
                   GetAdapterIdentifier = 5, GetAdapterModeCount = 6, EnumAdapterModes = 7,
                   GetAdapterDisplayMode = 8, CheckDeviceType = 9, CheckDeviceFormat = 10,
                   CheckDeviceMultiSampleType = 11, CheckDepthStencilMatch = 12,
                   CheckDeviceFormatConversion = 13, GetDeviceCaps = 14, GetAdapterMonitor = 15,
                   CreateDevice = 16;
}
namespace dev {
// The same for IDirect3DDevice9, limited to the slots that tests here call by name. Some tests
// pass further slots as plain numbers, with the method's name beside them in a table.
constexpr uint32_t QueryInterface = 0, AddRef = 1, Release = 2, TestCooperativeLevel = 3,
                   GetDeviceCaps = 7, GetDisplayMode = 8, GetCreationParameters = 9,
                   GetNumberOfSwapChains = 15, Reset = 16, Present = 17, BeginScene = 41,
                   EndScene = 42, Clear = 43, SetViewport = 47, GetViewport = 48,
                   SetRenderState = 57, GetRenderState = 58, SetScissorRect = 75,
                   GetScissorRect = 76;
}

// D3DERR_INVALIDCALL as the unsigned value the guest sees in EAX.
constexpr uint32_t kInvalidCall = 0x8876086C;
// Alpha, red, green and blue all differ, so swapped channels would show up in the pixel
// comparison.
constexpr uint32_t kColor = 0xFF2040C0;
// D3DERR_DEVICENOTRESET, the level of a device that can be used again after a successful Reset.
constexpr uint32_t kDeviceNotReset = 0x88760869;

// Guest D3DPRESENT_PARAMETERS, 56 bytes.
uint32_t guest_params(GuestCaller& g, uint32_t window, uint32_t w, uint32_t h) {
    // The 8 bytes after the structure keep the 0xEE filler, so a write-back that runs past 56
    // bytes can be detected at offset 56.
    const uint32_t p = g.alloc(56 + 8, 0xEE);
    // Field offset is word index times 4: the device window is word 7 at 28, Windowed word 8 at
    // 32, the refresh rate word 12 at 48 and the interval word 13 at 52. Word 9 turns on the
    // automatic depth buffer, which the Clear with D3DCLEAR_ZBUFFER needs.
    const uint32_t words[14] = {w, h, 22, 1, 0, 0, 1, window, 1, 1, 75, 0, 0, 0x80000000};
    std::memcpy(guest_ptr(p), words, sizeof words);
    return p;
}

// Reads the centre pixel of the native back buffer by copying it to a system-memory surface, which
// can be locked. GetRenderTargetData needs the same size and format on both sides, hence the
// GetDesc first. The result is 0 when any step fails, the same as a black pixel, so callers should
// expect some other colour.
uint32_t back_buffer_pixel(IDirect3DDevice9* device) {
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* copy = nullptr;
    uint32_t pixel = 0;
    D3DSURFACE_DESC desc{};
    if (SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) &&
        SUCCEEDED(back->GetDesc(&desc)) &&
        SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                      D3DPOOL_SYSTEMMEM, &copy, nullptr)) &&
        SUCCEEDED(device->GetRenderTargetData(back, copy))) {
        D3DLOCKED_RECT r{};
        if (SUCCEEDED(copy->LockRect(&r, nullptr, D3DLOCK_READONLY))) {
            // Rows are Pitch bytes apart, which may be more than width * 4. On a 320x240 buffer
            // this is row 120, and the pixel is at byte 4 * 160 = 640 of it. The code assumes 4
            // bytes per pixel.
            const auto* row =
                static_cast<const unsigned char*>(r.pBits) + r.Pitch * (desc.Height / 2);
            std::memcpy(&pixel, row + 4 * (desc.Width / 2), 4);
            copy->UnlockRect();
        }
    }
    // The chain may have stopped before either surface was made, so both are tested. The back
    // buffer reference must go, because a native Reset fails while one is held.
    if (copy != nullptr) copy->Release();
    if (back != nullptr) back->Release();
    return pixel;
}

// GoogleTest builds a new fixture for every test, so each one starts with its own guest caller and
// window. The objects a test creates through g are released by the test itself.
struct RealDevice : ::testing::Test {
    GuestCaller g;
    TestWindow window{320, 240};
    // The window needs both a native handle and a guest one: the guest value is what goes into the
    // present parameters and the CreateDevice arguments.
    void SetUp() override { ASSERT_TRUE(g.ok() && window.hwnd != nullptr && window.guest != 0); }

    // A 320x240 software-vertex-processing device on the test window through the guest's
    // CreateDevice; 0 (and a failed expectation) when it cannot be made.
    uint32_t create_device(uint32_t d3d) {
        // Both the focus window argument and the device window in the structure are the test
        // window's guest handle.
        const uint32_t params = guest_params(g, window.guest, 320, 240);
        const uint32_t out = g.alloc(4);
        const GuestResult r = g.method(
            d3d, d3d::CreateDevice,
            {0, D3DDEVTYPE_HAL, window.guest, D3DCREATE_SOFTWARE_VERTEXPROCESSING, params, out});
        EXPECT_EQ(r.eax, 0u) << std::hex << r.eax;
        // The out cell is read on success alone, so callers can test the result against 0.
        return r.eax == 0 ? read_guest_u32(out) : 0;
    }
};

// Walks one device through its whole life in the order a game would. The order matters: the pixel
// is read between EndScene and Present, and the device is released before the root object that
// made it.
TEST_F(RealDevice, CreateClearPresentResetRelease) {
    const uint32_t d3d = g.direct3d_create(32);
    ASSERT_NE(d3d, 0u);
    EXPECT_EQ(read_guest_u32(d3d), qor_srw_com_vtable_IDirect3D9()) << "vtable in the first u32";

    GuestResult r = g.method(d3d, d3d::GetAdapterCount, {});
    EXPECT_TRUE(r.balanced);
    EXPECT_GE(r.eax, 1u);

    // The guest structure is 1,100 bytes; the four bytes after it are not the method's.
    const uint32_t id = g.alloc(1104, 0xAB);
    // Guest layout: two 512-byte strings, a 32-byte device name and 44 bytes of numbers, 1,100 in
    // all. The x64 native structure is padded to 1,104, so copying it whole would overwrite the
    // last four filler bytes.
    r = g.method(d3d, d3d::GetAdapterIdentifier, {0, 0, id});
    EXPECT_TRUE(r.balanced);
    EXPECT_EQ(r.eax, 0u);
    EXPECT_NE(std::memcmp(guest_ptr(id), "\xAB\xAB\xAB\xAB", 4), 0) << "description not written";
    EXPECT_EQ(read_guest_u32(id + 1100), 0xABABABABu);
    D3DADAPTER_IDENTIFIER9 native_id{};
    // The native object behind the guest handle is asked the same question, and its answer is the
    // reference for the guest copy.
    qor_srw_com_IDirect3D9_native(d3d)->GetAdapterIdentifier(0, 0, &native_id);
    const char* description = reinterpret_cast<const char*>(guest_ptr(id + 512));
    EXPECT_STREQ(description, native_id.Description);
    // 1056 is 512 + 512 + 32, where the numeric fields begin. The 44 bytes are 8 for the driver
    // version, 16 for four ids, 16 for the GUID and 4 for the WHQL level.
    EXPECT_EQ(
        std::memcmp(guest_ptr(id + 1056), reinterpret_cast<const char*>(&native_id) + 1056, 44), 0)
        << "driver version, ids, GUID and WHQL level";

    r = g.method(d3d, d3d::GetAdapterMonitor, {0});
    EXPECT_TRUE(r.balanced);
    uint64_t monitor = 0;
    // The guest gets a 32-bit handle rather than the HMONITOR itself, so it must be looked up in
    // the handle table, with the monitor kind, before it can be compared.
    ASSERT_TRUE(qor_srw_handle_lookup(qor_srw_handle_table(), r.eax, kQorHandleMonitor, &monitor));
    EXPECT_EQ(reinterpret_cast<HMONITOR>(monitor),
              MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));

    const uint32_t mode = g.alloc(16);
    r = g.method(d3d, d3d::GetAdapterDisplayMode, {0, mode});
    EXPECT_TRUE(r.balanced);
    EXPECT_EQ(r.eax, 0u);
    EXPECT_GT(read_guest_u32(mode), 0u) << "display width";

    const uint32_t params = guest_params(g, window.guest, 320, 240);
    // The filler shows that the handle read below was written by the call and was not there
    // before.
    const uint32_t out = g.alloc(4, 0x77);
    r = g.method(
        d3d, d3d::CreateDevice,
        {0, D3DDEVTYPE_HAL, window.guest, D3DCREATE_SOFTWARE_VERTEXPROCESSING, params, out});
    EXPECT_TRUE(r.balanced);
    ASSERT_EQ(r.eax, 0u) << std::hex << r.eax;
    const uint32_t device = read_guest_u32(out);
    ASSERT_NE(device, 0u);
    EXPECT_EQ(read_guest_u32(device), qor_srw_com_vtable_IDirect3DDevice9());
    // CreateDevice writes the parameters back. The window field must return as the guest handle,
    // not as a cut-down native HWND.
    EXPECT_EQ(read_guest_u32(params + 28), window.guest) << "the same guest window back";
    EXPECT_EQ(read_guest_u32(params + 0), 320u);
    EXPECT_EQ(read_guest_u32(params + 4), 240u);
    EXPECT_EQ(read_guest_u32(params + 56), 0xEEEEEEEEu) << "nothing past the 56 bytes";

    // The guest structure is four 32-bit words, while the x64 native one is larger because of its
    // 8-byte HWND. The fifth word stays at 0x55555555 if the fields are converted one by one.
    const uint32_t creation = g.alloc(20, 0x55);
    r = g.method(device, dev::GetCreationParameters, {creation});
    EXPECT_TRUE(r.balanced);
    EXPECT_EQ(r.eax, 0u);
    EXPECT_EQ(read_guest_u32(creation + 0), 0u);
    EXPECT_EQ(read_guest_u32(creation + 4), static_cast<uint32_t>(D3DDEVTYPE_HAL));
    EXPECT_EQ(read_guest_u32(creation + 8), window.guest);
    EXPECT_EQ(read_guest_u32(creation + 12),
              static_cast<uint32_t>(D3DCREATE_SOFTWARE_VERTEXPROCESSING));
    EXPECT_EQ(read_guest_u32(creation + 16), 0x55555555u) << "16 bytes only";

    EXPECT_TRUE(g.method(device, dev::BeginScene, {}).balanced);
    // No rectangles means the whole target. The depth goes in as the bits of a float, 0x3F800000
    // being 1.0.
    r = g.method(device, dev::Clear,
                 {0, 0, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kColor, 0x3F800000, 0});
    EXPECT_TRUE(r.balanced);
    EXPECT_EQ(r.eax, 0u);
    EXPECT_EQ(g.method(device, dev::EndScene, {}).eax, 0u);
    // The top byte is masked off because the back buffer format has no alpha. The check must come
    // before Present, since the discard swap effect leaves the back buffer contents undefined
    // afterwards.
    EXPECT_EQ(back_buffer_pixel(qor_srw_com_IDirect3DDevice9_native(device)) & 0xFFFFFF,
              kColor & 0xFFFFFF);

    // With an automatic depth buffer the state starts out enabled, so reading back 0 shows that
    // the write arrived.
    r = g.method(device, dev::SetRenderState, {D3DRS_ZENABLE, 0});
    EXPECT_TRUE(r.balanced);
    const uint32_t value = g.alloc(4, 0x11);
    EXPECT_EQ(g.method(device, dev::GetRenderState, {D3DRS_ZENABLE, value}).eax, 0u);
    EXPECT_EQ(read_guest_u32(value), 0u);
    // EAX holds a count here, not an HRESULT, so 1 is the good answer for a device with its one
    // implicit swap chain.
    EXPECT_EQ(g.method(device, dev::GetNumberOfSwapChains, {}).eax, 1u);
    EXPECT_EQ(g.method(device, dev::TestCooperativeLevel, {}).eax, 0u);

    r = g.method(device, dev::Present, {0, 0, 0, 0});
    EXPECT_TRUE(r.balanced);
    EXPECT_EQ(r.eax, 0u);
    EXPECT_EQ(qor_srw_d3d9_present_frame_counter(), 1u);

    const uint32_t reset = guest_params(g, window.guest, 320, 240);
    r = g.method(device, dev::Reset, {reset});
    EXPECT_TRUE(r.balanced);
    EXPECT_EQ(r.eax, 0u) << std::hex << r.eax;
    EXPECT_EQ(read_guest_u32(reset + 28), window.guest);
    EXPECT_EQ(qor_srw_d3d9_present_frame_counter(), 0u) << "Reset restarts the frame count";

    r = g.method(device, dev::Release, {});
    EXPECT_TRUE(r.balanced);
    EXPECT_EQ(r.eax, 0u) << "the last native reference";
    // The lookup from guest handle to native object must forget the device once its last reference
    // is gone.
    EXPECT_EQ(qor_srw_com_IDirect3DDevice9_native(device), nullptr);

    // The device has to go first, because a native device holds a reference to the IDirect3D9 that
    // created it.
    EXPECT_EQ(g.method(d3d, d3d::Release, {}).eax, 0u);
    EXPECT_EQ(qor_srw_com_IDirect3D9_native(d3d), nullptr);
}

// Follows one count through the test: 1 after create, 2 after AddRef, 1, 2 after the accepted
// QueryInterface, 1, then 0. The refused queries must not change it, or the last Release would not
// return 0.
TEST_F(RealDevice, ReferenceRulesOfTheRootObject) {
    const uint32_t d3d = g.direct3d_create(32);
    ASSERT_NE(d3d, 0u);
    IDirect3D9* native = qor_srw_com_IDirect3D9_native(d3d);
    ASSERT_NE(native, nullptr);

    EXPECT_EQ(g.method(d3d, d3d::AddRef, {}).eax, 2u);
    EXPECT_EQ(qor_srw_d3d9_root_guest_count(d3d), 2);
    EXPECT_EQ(g.method(d3d, d3d::Release, {}).eax, 1u);

    // Accepted interfaces give the same handle and one more reference; others give 0.
    const uint32_t iid = g.alloc(16);
    const uint32_t out = g.alloc(4, 0x99);
    std::memcpy(guest_ptr(iid), &IID_IDirect3D9, 16);
    GuestResult r = g.method(d3d, d3d::QueryInterface, {iid, out});
    EXPECT_TRUE(r.balanced);
    EXPECT_EQ(r.eax, 0u);
    // A successful query hands back the handle the guest already has, so object identity holds and
    // no second guest object appears.
    EXPECT_EQ(read_guest_u32(out), d3d);
    EXPECT_EQ(qor_srw_d3d9_root_guest_count(d3d), 2);
    EXPECT_EQ(g.method(d3d, d3d::Release, {}).eax, 1u);
    // A valid IID, but one the root object does not implement. The cell is refilled first, so the
    // 0 read back must come from the refused call.
    std::memcpy(guest_ptr(iid), &IID_IDirect3DDevice9, 16);
    *guest_ptr(out) = 0x99999999;
    EXPECT_EQ(g.method(d3d, d3d::QueryInterface, {iid, out}).eax,
              static_cast<uint32_t>(E_NOINTERFACE));
    EXPECT_EQ(read_guest_u32(out), 0u);
    // The missing out pointer decides the answer here: the same IID with a cell gave E_NOINTERFACE
    // just above.
    EXPECT_EQ(g.method(d3d, d3d::QueryInterface, {iid, 0}).eax, static_cast<uint32_t>(E_POINTER));

    // Two Releases after one create: the first frees the object, the second touches nothing.
    EXPECT_EQ(g.method(d3d, d3d::Release, {}).eax, 0u);
    EXPECT_EQ(qor_srw_com_IDirect3D9_native(d3d), nullptr);
    // VirtualQuery reports on the page without touching it, so the freed guest object can be
    // examined without a fault.
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(guest_ptr(d3d), &info, sizeof info);
    EXPECT_NE(info.State, static_cast<DWORD>(MEM_COMMIT)) << "the guest object was not freed";
}

// The fake objects start with the right vtable address, so the calls reach the real method
// entries. What must stop them is the lookup of the handle, in every listed slot of both
// interfaces.
TEST_F(RealDevice, UnknownHandlesAreRefusedBeforeAnyNativeCall) {
    // A block that looks like a guest object but is in neither map.
    const uint32_t fake_root = g.alloc(64);
    *guest_ptr(fake_root) = qor_srw_com_vtable_IDirect3D9();
    const uint32_t fake_device = g.alloc(64);
    *guest_ptr(fake_device) = qor_srw_com_vtable_IDirect3DDevice9();
    // Serves as the out block for all rows, with room for the 1,100-byte identifier, the largest
    // structure asked for here.
    const uint32_t buffer = g.alloc(1200, 0x5A);
    const uint32_t iid = g.alloc(16);
    // An IID that both real objects accept, so the refusal can come from the handle alone.
    std::memcpy(guest_ptr(iid), &IID_IUnknown, 16);
    struct Case {
        uint32_t object, slot;
        std::vector<uint32_t> args;
        // Methods that return an HRESULT give kInvalidCall. Those that return a count or a handle,
        // such as AddRef or GetAdapterMonitor, have no error code and give 0.
        uint32_t expected;
    };
    const Case cases[] = {
        {fake_root, d3d::QueryInterface, {iid, buffer}, kInvalidCall},
        {fake_root, d3d::AddRef, {}, 0},
        {fake_root, d3d::Release, {}, 0},
        {fake_root, d3d::GetAdapterCount, {}, 0},
        {fake_root, d3d::GetAdapterIdentifier, {0, 0, buffer}, kInvalidCall},
        {fake_root, d3d::GetAdapterModeCount, {0, 22}, 0},
        {fake_root, d3d::EnumAdapterModes, {0, 22, 0, buffer}, kInvalidCall},
        {fake_root, d3d::GetAdapterDisplayMode, {0, buffer}, kInvalidCall},
        {fake_root, d3d::CheckDeviceType, {0, 1, 22, 22, 1}, kInvalidCall},
        {fake_root, d3d::CheckDeviceFormat, {0, 1, 22, 0, 3, 21}, kInvalidCall},
        {fake_root, d3d::CheckDeviceMultiSampleType, {0, 1, 22, 1, 4, buffer}, kInvalidCall},
        {fake_root, d3d::CheckDepthStencilMatch, {0, 1, 22, 22, 75}, kInvalidCall},
        {fake_root, d3d::CheckDeviceFormatConversion, {0, 1, 22, 22}, kInvalidCall},
        {fake_root, d3d::GetDeviceCaps, {0, 1, buffer}, kInvalidCall},
        {fake_root, d3d::GetAdapterMonitor, {0}, 0},
        {fake_root, d3d::CreateDevice, {0, 1, 0, 0x20, 0, buffer}, kInvalidCall},
        {fake_device, dev::QueryInterface, {iid, buffer}, kInvalidCall},
        {fake_device, dev::AddRef, {}, 0},
        {fake_device, dev::Release, {}, 0},
        {fake_device, dev::TestCooperativeLevel, {}, kInvalidCall},
        {fake_device, dev::GetDeviceCaps, {buffer}, kInvalidCall},
        {fake_device, dev::GetDisplayMode, {0, buffer}, kInvalidCall},
        {fake_device, dev::GetCreationParameters, {buffer}, kInvalidCall},
        {fake_device, dev::GetNumberOfSwapChains, {}, 0},
        {fake_device, dev::Reset, {buffer}, kInvalidCall},
        {fake_device, dev::Present, {0, 0, 0, 0}, kInvalidCall},
        {fake_device, dev::BeginScene, {}, kInvalidCall},
        {fake_device, dev::EndScene, {}, kInvalidCall},
        {fake_device, dev::Clear, {0, 0, 1, 0, 0, 0}, kInvalidCall},
        {fake_device, dev::SetViewport, {buffer}, kInvalidCall},
        {fake_device, dev::GetViewport, {buffer}, kInvalidCall},
        {fake_device, dev::SetRenderState, {7, 0}, kInvalidCall},
        {fake_device, dev::GetRenderState, {7, buffer}, kInvalidCall},
        {fake_device, dev::SetScissorRect, {buffer}, kInvalidCall},
        {fake_device, dev::GetScissorRect, {buffer}, kInvalidCall},
    };
    for (const Case& c : cases) {
        // The rows have no names, so the trace identifies a failing one by its interface and slot
        // number.
        SCOPED_TRACE(testing::Message()
                     << (c.object == fake_root ? "IDirect3D9" : "IDirect3DDevice9") << " slot "
                     << c.slot);
        const uint32_t before = read_guest_u32(buffer + 4);
        const GuestResult r = g.method(c.object, c.slot, c.args);
        EXPECT_TRUE(r.balanced);
        EXPECT_EQ(r.eax, c.expected) << std::hex << r.eax;
        EXPECT_EQ(read_guest_u32(buffer + 4), before) << "guest memory written";
    }
}

TEST_F(RealDevice, CreateDeviceRefusesUnknownWindows) {
    const uint32_t d3d = g.direct3d_create(32);
    ASSERT_NE(d3d, 0u);
    const uint32_t out = g.alloc(4, 0x33);
    // The unknown handle sits in the structure while the focus window is good. The second call
    // turns this round, with a bad focus window and no structure, so both places are checked.
    const uint32_t params = guest_params(g, 0x7FFFFFF0, 320, 240);
    EXPECT_EQ(g.method(d3d, d3d::CreateDevice, {0, 1, window.guest, 0x20, params, out}).eax,
              kInvalidCall);
    EXPECT_EQ(g.method(d3d, d3d::CreateDevice, {0, 1, 0x7FFFFFF0, 0x20, 0, out}).eax, kInvalidCall);
    // An unknown window is refused earlier than a null parameter block, which another test here
    // expects to clear the cell.
    EXPECT_EQ(read_guest_u32(out), 0x33333333u) << "refused before the out cell is touched";
    // No out pointer: refused rather than handed to the platform.
    const uint32_t good = guest_params(g, window.guest, 320, 240);
    EXPECT_EQ(g.method(d3d, d3d::CreateDevice, {0, 1, window.guest, 0x20, good, 0}).eax,
              kInvalidCall);
    // Reaching 0 shows that the refused creates left no reference behind on the root object.
    EXPECT_EQ(g.method(d3d, d3d::Release, {}).eax, 0u);
}

// Real Presents paced to the limit: the median spacing is the configured interval (Xvfb has no
// vertical blank, so the pacing alone sets it), and no limit means no waiting.
TEST_F(RealDevice, PresentsArePacedToTheLimit) {
    const uint32_t d3d = g.direct3d_create(32);
    ASSERT_NE(d3d, 0u);
    const uint32_t device = create_device(d3d);
    ASSERT_NE(device, 0u);
    LARGE_INTEGER f;
    // Ticks per second of the counter. It is fixed while the system runs, so one query serves all
    // the measurements.
    QueryPerformanceFrequency(&f);
    struct Case {
        double fps;
        double interval;  // ticks
    };
    // At 10,000,000 ticks per second the expected gaps are about 166,389 ticks for the limit of 60
    // and 69,444 for 144. The 60 row is reckoned at 60.1, which is about 0.17 percent from an
    // exact 60 and well inside the 2 percent tolerance.
    const Case cases[] = {{60, f.QuadPart / 60.1}, {144, f.QuadPart / 144.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fps);
        qor_srw_d3d9_set_fps_limit(c.fps);
        std::vector<int64_t> stamps;
        for (int i = 0; i < 40; ++i) {
            ASSERT_EQ(g.method(device, dev::Present, {0, 0, 0, 0}).eax, 0u);
            LARGE_INTEGER now;
            QueryPerformanceCounter(&now);
            stamps.push_back(now.QuadPart);
        }
        std::vector<int64_t> gaps;
        // The first ten gaps are dropped so that the pacing can settle after the limit changes. 40
        // stamps then leave 29 gaps, i = 11 to 39.
        for (size_t i = 11; i < stamps.size(); ++i) gaps.push_back(stamps[i] - stamps[i - 1]);
        // The median is element 14 of the 29. Unlike a mean, it is not shifted by a few frames
        // that the scheduler delayed. nth_element puts that one element in its sorted place
        // without sorting the rest.
        std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
        const double median = static_cast<double>(gaps[gaps.size() / 2]);
        EXPECT_NEAR(median, c.interval, c.interval * 0.02);
    }
    // 0 turns the limit off. The setting is not tied to a device, so this also keeps the 144 limit
    // from carrying over into later tests.
    qor_srw_d3d9_set_fps_limit(0);
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    for (int i = 0; i < 20; ++i) g.method(device, dev::Present, {0, 0, 0, 0});
    QueryPerformanceCounter(&end);
    // The bound is 20 / 144 of a second, about 139 ms for all twenty calls.
    EXPECT_LT(static_cast<double>(end.QuadPart - start.QuadPart), 20 * f.QuadPart / 144.0)
        << "without a limit twenty Presents take less than twenty 144 Hz frames";
    g.method(device, dev::Release, {});
    g.method(d3d, d3d::Release, {});
}

// Null guest pointers reach methods that refuse them; nothing crashes.
TEST_F(RealDevice, NullPointersAreRefused) {
    const uint32_t d3d = g.direct3d_create(32);
    ASSERT_NE(d3d, 0u);
    const uint32_t device = create_device(d3d);
    ASSERT_NE(device, 0u);
    struct Case {
        uint32_t object, slot;
        std::vector<uint32_t> args;
    };
    // Every out or in pointer in these rows is 0 and the other arguments are plausible, so the
    // null is what has to be refused.
    const Case cases[] = {
        {d3d, d3d::GetAdapterIdentifier, {0, 0, 0}},
        {d3d, d3d::EnumAdapterModes, {0, 22, 0, 0}},
        {d3d, d3d::GetAdapterDisplayMode, {0, 0}},
        {d3d, d3d::GetDeviceCaps, {0, 1, 0}},
        {d3d, d3d::QueryInterface, {0, 0}},
        {device, dev::QueryInterface, {0, 0}},
        {device, dev::GetCreationParameters, {0}},
        {device, dev::GetDeviceCaps, {0}},
        {device, dev::GetDisplayMode, {0, 0}},
        {device, dev::GetViewport, {0}},
        {device, dev::GetRenderState, {7, 0}},
        {device, dev::GetScissorRect, {0}},
        {device, dev::SetViewport, {0}},
        {device, dev::SetScissorRect, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.object == d3d ? "IDirect3D9" : "IDirect3DDevice9")
                                        << " slot " << c.slot);
        const GuestResult r = g.method(c.object, c.slot, c.args);
        EXPECT_TRUE(r.balanced);
        // Any failure code will do, because the methods differ: QueryInterface, for one, does not
        // fail with the code the others use.
        EXPECT_NE(r.eax, 0u);
    }
    g.method(device, dev::Release, {});
    g.method(d3d, d3d::Release, {});
}

// A riid the guest cannot read: both root objects answer E_POINTER with the cell cleared; a null
// riid is no interface.
TEST_F(RealDevice, RootQueryInterfaceChecksTheGuestIid) {
    const uint32_t d3d = g.direct3d_create(32);
    ASSERT_NE(d3d, 0u);
    const uint32_t device = create_device(d3d);
    ASSERT_NE(device, 0u);
    // A committed page followed by a decommitted one.
    LowBlock block(0x20000);
    ASSERT_TRUE(block.ok());
    ASSERT_TRUE(
        VirtualFree(reinterpret_cast<void*>(static_cast<uintptr_t>(block.address() + 0x10000)),
                    0x10000, MEM_DECOMMIT));
    struct Case {
        const char* name;
        uint32_t riid, expected;
    };
    // An IID is 16 bytes and all of them must be readable. The straddling row has 8 good bytes and
    // then 8 bad ones, so checking the first byte would not be enough. The last row starts 8 bytes
    // below 4 GiB, so its end lies beyond the guest space.
    const Case cases[] = {
        {"null", 0, static_cast<uint32_t>(E_NOINTERFACE)},
        {"unmapped low page", 0x10, static_cast<uint32_t>(E_POINTER)},
        {"decommitted", block.address() + 0x10100, static_cast<uint32_t>(E_POINTER)},
        {"straddles into decommitted", block.address() + 0x10000 - 8,
         static_cast<uint32_t>(E_POINTER)},
        {"top of the guest space", 0xFFFFFFF8u, static_cast<uint32_t>(E_POINTER)},
    };
    const uint32_t cell = g.alloc(4);
    for (uint32_t object : {d3d, device}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << (object == d3d ? "IDirect3D9 " : "IDirect3DDevice9 ") << c.name);
            *guest_ptr(cell) = 0x55555555;
            // QueryInterface is slot 0 on both interfaces, so the IDirect3D9 constant serves for
            // the device as well.
            const GuestResult r = g.method(object, d3d::QueryInterface, {c.riid, cell});
            EXPECT_TRUE(r.balanced);
            EXPECT_EQ(r.eax, c.expected) << std::hex << r.eax;
            EXPECT_EQ(read_guest_u32(cell), 0u);
        }
        // A readable IID still answers as before.
        const uint32_t iid = g.alloc(16);
        std::memcpy(guest_ptr(iid), &IID_IUnknown, 16);
        EXPECT_EQ(g.method(object, d3d::QueryInterface, {iid, cell}).eax, 0u);
        EXPECT_EQ(read_guest_u32(cell), object);
        // Gives back the reference the successful query added, so that the final Releases still
        // free both objects.
        g.method(object, d3d::Release, {});
    }
    g.method(device, dev::Release, {});
    g.method(d3d, d3d::Release, {});
}

// Nulls the platform's runtime would read or write through (it does under Wine, where Windows
// refuses them): each is answered D3DERR_INVALIDCALL before the native call, the rest of the
// call's work still done.
TEST_F(RealDevice, NullsThePlatformWouldFollowAreRefusedFirst) {
    // Declared before the first call so that the events of the refused create are recorded as
    // well.
    EventCapture events;
    const uint32_t d3d = g.direct3d_create(32);
    ASSERT_NE(d3d, 0u);
    const uint32_t out = g.alloc(4, 0x77);
    GuestResult r =
        g.method(d3d, d3d::CreateDevice,
                 {0, D3DDEVTYPE_HAL, window.guest, D3DCREATE_SOFTWARE_VERTEXPROCESSING, 0, out});
    EXPECT_TRUE(r.balanced);
    EXPECT_EQ(r.eax, kInvalidCall) << std::hex << r.eax;
    // The window is known here, so the call gets far enough to clear the cell from 0x77777777
    // before it is refused.
    EXPECT_EQ(read_guest_u32(out), 0u) << "the out cell is still cleared";
    // Both events are still sent for a refused create, and the fields taken from the missing
    // structure read as 0.
    auto begin = events.named("create-device-begin");
    ASSERT_EQ(begin.size(), 1u);
    EXPECT_EQ(
        begin[0].detail,
        "{\"guest_w\":0,\"guest_h\":0,\"guest_windowed\":0,\"msaa\":0,\"override_active\":false}");
    auto created = events.named("create-device");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].code, kInvalidCall);
    // The flags come from the call's own argument, not from the structure, so they survive: 0x20
    // is D3DCREATE_SOFTWARE_VERTEXPROCESSING.
    EXPECT_EQ(
        created[0].detail,
        "{\"width\":0,\"height\":0,\"windowed\":0,\"refresh_hz\":0,\"interval\":\"0x00000000\","
        "\"flags\":\"0x00000020\"}");

    const uint32_t params = guest_params(g, window.guest, 320, 240);
    ASSERT_EQ(g.method(d3d, d3d::CreateDevice,
                       {0, D3DDEVTYPE_HAL, window.guest, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                        params, out})
                  .eax,
              0u);
    const uint32_t device = read_guest_u32(out);
    // An arbitrary non-zero deadline, so that the 0 read after the refused Reset must have been
    // put there by it.
    qor_srw_d3d9_set_pacing_deadline(12345);
    // Drops the events of the two creates, leaving the list to the Reset.
    events.clear();
    r = g.method(device, dev::Reset, {0});
    EXPECT_TRUE(r.balanced);
    EXPECT_EQ(r.eax, kInvalidCall) << std::hex << r.eax;
    EXPECT_EQ(qor_srw_d3d9_pacing_deadline(), 0) << "the pacing still restarts";
    auto reset = events.named("reset");
    ASSERT_EQ(reset.size(), 1u);
    EXPECT_EQ(reset[0].code, kInvalidCall);
    EXPECT_EQ(reset[0].detail, "{\"null_params\":true}");
    EXPECT_EQ(g.method(device, dev::TestCooperativeLevel, {}).eax, 0u) << "the device is untouched";

    // Objects to lock, made the ordinary way.
    const uint32_t cell = g.alloc(4);
    // The three creates share one out cell, so each handle is read before the next call overwrites
    // it. These objects serve the lock rows of the table below.
    ASSERT_EQ(g.method(device, 23, {8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, cell, 0}).eax,
              0u);
    const uint32_t texture = read_guest_u32(cell);
    ASSERT_EQ(g.method(device, 26, {64, 0, 0, D3DPOOL_MANAGED, cell, 0}).eax, 0u);
    const uint32_t vertices = read_guest_u32(cell);
    ASSERT_EQ(g.method(device, 27, {64, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, cell, 0}).eax, 0u);
    const uint32_t indices = read_guest_u32(cell);
    // POSITION as FLOAT3 in stream 0, then D3DDECL_END.
    const uint32_t elements = g.alloc(16);
    // Two 8-byte vertex elements: 16-bit stream and offset, then one byte each for type, method,
    // usage and usage index. The end marker has stream 0xFF, stored low byte first.
    const uint8_t declaration[16] = {0,
                                     0,
                                     0,
                                     0,
                                     D3DDECLTYPE_FLOAT3,
                                     0,
                                     D3DDECLUSAGE_POSITION,
                                     0,
                                     0xFF,
                                     0,
                                     0,
                                     0,
                                     D3DDECLTYPE_UNUSED,
                                     0,
                                     0,
                                     0};
    std::memcpy(guest_ptr(elements), declaration, sizeof declaration);
    // vs_1_1: dcl_position v0; mov oPos, v0. ps_1_1: mov r0, v0.
    const uint32_t vs = g.alloc(32), ps = g.alloc(32);
    // The first token names the stage and version: 0xFFFE for vertex and 0xFFFF for pixel shaders,
    // with 0x0101 for 1.1. 0x0000FFFF ends the program.
    const uint32_t vs_tokens[8] = {0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000,
                                   0x00000001, 0xC00F0000, 0x90E40000, 0x0000FFFF};
    const uint32_t ps_tokens[5] = {0xFFFF0101, 0x00000001, 0x800F0000, 0x90E40000, 0x0000FFFF};
    std::memcpy(guest_ptr(vs), vs_tokens, sizeof vs_tokens);
    std::memcpy(guest_ptr(ps), ps_tokens, sizeof ps_tokens);
    // Each call would succeed with an out pointer (checked first), and is refused without one.
    struct Case {
        const char* name;
        uint32_t object, slot;
        std::vector<uint32_t> with_out;  // the out argument given as `cell`
        // Zero-based position of the out argument in with_out. For CreateTexture it is 6, after
        // width, height, levels, usage, format and pool.
        size_t out_index;
    };
    const Case cases[] = {
        {"CreateTexture", device, 23, {8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, cell, 0}, 6},
        {"CreateVertexBuffer", device, 26, {64, 0, 0, D3DPOOL_MANAGED, cell, 0}, 4},
        {"CreateIndexBuffer", device, 27, {64, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, cell, 0}, 4},
        {"CreateRenderTarget", device, 28, {16, 16, D3DFMT_A8R8G8B8, 0, 0, 0, cell, 0}, 6},
        {"CreateDepthStencilSurface", device, 29, {16, 16, D3DFMT_D24S8, 0, 0, 0, cell, 0}, 6},
        {"CreateOffscreenPlainSurface",
         device,
         36,
         {16, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, cell, 0},
         4},
        {"CreateVertexDeclaration", device, 86, {elements, cell}, 1},
        {"CreateVertexShader", device, 91, {vs, cell}, 1},
        {"CreatePixelShader", device, 106, {ps, cell}, 1},
        {"IDirect3DTexture9::LockRect", texture, 19, {0, cell, 0, 0}, 1},
        {"IDirect3DVertexBuffer9::Lock", vertices, 11, {0, 0, cell, 0}, 2},
        {"IDirect3DIndexBuffer9::Lock", indices, 11, {0, 0, cell, 0}, 2},
    };
    // Room for a guest locked rectangle, a 32-bit pitch and a 32-bit pointer. The buffer locks
    // write just a pointer.
    const uint32_t locked = g.alloc(8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows on the device create an object, while rows on the texture or a buffer lock one. The
        // two kinds need different cleanup before the second call.
        const bool lock = c.object != device;
        std::vector<uint32_t> args = c.with_out;
        if (lock) args[c.out_index] = locked;
        r = g.method(c.object, c.slot, args);
        // Without this success the later refusal would prove nothing, since some other argument
        // might have been the cause.
        ASSERT_EQ(r.eax, 0u) << std::hex << r.eax;
        if (lock) {
            // Slot 19 is LockRect, undone by slot 20 with the level; slot 11 is a buffer's Lock,
            // undone by slot 12 without arguments. The unlock must come first, because a second
            // LockRect on a locked level fails by itself and would hide the reason tested here.
            EXPECT_EQ(g.method(c.object, c.slot == 19 ? 20 : 12,
                               c.slot == 19 ? std::vector<uint32_t>{0} : std::vector<uint32_t>{})
                          .eax,
                      0u);
        } else {
            g.method(read_guest_u32(cell), 2, {});  // Release
        }
        // The one argument that differs from the call that just succeeded.
        args[c.out_index] = 0;
        r = g.method(c.object, c.slot, args);
        EXPECT_TRUE(r.balanced);
        EXPECT_EQ(r.eax, kInvalidCall) << std::hex << r.eax;
    }
    // Nothing was left locked by the refused locks.
    EXPECT_EQ(g.method(texture, 19, {0, locked, 0, 0}).eax, 0u);
    EXPECT_EQ(g.method(texture, 20, {0}).eax, 0u);
    // The occlusion-support probe keeps its null.
    r = g.method(device, 118, {D3DQUERYTYPE_EVENT, 0});
    EXPECT_TRUE(r.balanced);
    EXPECT_EQ(r.eax, 0u) << std::hex << r.eax;
    // These go before the device because a native resource holds a reference to the device that
    // made it.
    for (uint32_t object : {texture, vertices, indices}) g.method(object, 2, {});
    g.method(device, dev::Release, {});
    g.method(d3d, d3d::Release, {});
}

// An exclusive device whose Reset asks for a mode the screen lacks: the failure comes back to
// the game, and the cooperative level then reports the device as not reset.
TEST_F(RealDevice, AFailedExclusiveResetIsReportedByTheCooperativeLevel) {
    const uint32_t d3d = g.direct3d_create(32);
    ASSERT_NE(d3d, 0u);
    const uint32_t mode = g.alloc(16);
    ASSERT_EQ(g.method(d3d, d3d::GetAdapterDisplayMode, {0, mode}).eax, 0u);
    // Exclusive fullscreen needs a mode the adapter has, so size and refresh rate come from the
    // current display mode. Its words are width, height, refresh rate and format, the rate being
    // at offset 8.
    const uint32_t params =
        guest_params(g, window.guest, read_guest_u32(mode), read_guest_u32(mode + 4));
    *guest_ptr(params + 32) = 0;  // Windowed
    *guest_ptr(params + 48) = read_guest_u32(mode + 8);
    *guest_ptr(params + 52) = 0;
    const uint32_t out = g.alloc(4);
    const uint32_t hr = g.method(d3d, d3d::CreateDevice,
                                 {0, D3DDEVTYPE_HAL, window.guest,
                                  D3DCREATE_SOFTWARE_VERTEXPROCESSING, params, out})
                            .eax;
    ASSERT_EQ(hr, 0u) << std::hex << hr;
    const uint32_t device = read_guest_u32(out);
    // The level before: the change after the reset is judged against it.
    ASSERT_EQ(g.method(device, dev::TestCooperativeLevel, {}).eax, 0u);
    // Starts after the create and the first level check, so what it records belongs to the Reset
    // and what follows.
    EventCapture events;
    // The test depends on the screen having no 2560x1440 mode at 60 Hz. On a larger screen this
    // Reset could succeed.
    const uint32_t reset = guest_params(g, window.guest, 2560, 1440);
    *guest_ptr(reset + 32) = 0;
    *guest_ptr(reset + 48) = 60;
    const GuestResult r = g.method(device, dev::Reset, {reset});
    EXPECT_TRUE(r.balanced);
    EXPECT_NE(r.eax, 0u) << "no 2560 x 1440 mode";
    const auto resets = events.named("reset");
    ASSERT_EQ(resets.size(), 1u);
    // The event must carry the very code the guest got, so a log and the game tell the same story.
    EXPECT_EQ(resets[0].code, r.eax);
    // The device is then not reset, or, on a driver that keeps it, still usable: either way the
    // guest gets the native answer, and only a change from the usable level is reported, once.
    const uint32_t level = g.method(device, dev::TestCooperativeLevel, {}).eax;
    EXPECT_EQ(level, static_cast<uint32_t>(
                         qor_srw_com_IDirect3DDevice9_native(device)->TestCooperativeLevel()));
    // Collects one entry per event, whatever its name, so a repeated or a wrongly named report
    // makes the comparison below fail.
    std::vector<std::string> changes;
    for (const char* name :
         {"device-lost", "device-not-reset", "device-recovered", "coop-level-changed"}) {
        for (const auto& e : events.named(name)) {
            changes.push_back(name);
            EXPECT_EQ(e.code, level) << name;
        }
    }
    if (level == 0) {
        // The message is built just when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(changes.empty()) << changes.front();
    } else {
        // Requires exactly one event. Its name follows the level: device-not-reset for
        // kDeviceNotReset and device-lost for any other failure.
        EXPECT_EQ(changes, std::vector<std::string>{level == kDeviceNotReset ? "device-not-reset"
                                                                             : "device-lost"});
    }
    g.method(device, dev::Release, {});
    g.method(d3d, d3d::Release, {});
}

// A windowed request turned into exclusive fullscreen by the display override: the guest sees
// the size the device has, but keeps its own Windowed and refresh rate; Reset goes through the
// override again and the guest sync runs both times.
TEST_F(RealDevice, TheOverrideRewritesCreateAndResetButTheGuestKeepsItsWindowedFlag) {
    const uint32_t d3d = g.direct3d_create(32);
    ASSERT_NE(d3d, 0u);
    const uint32_t mode = g.alloc(16);
    ASSERT_EQ(g.method(d3d, d3d::GetAdapterDisplayMode, {0, mode}).eax, 0u);
    const uint32_t sw = read_guest_u32(mode), sh = read_guest_u32(mode + 4);
    // Asks for fullscreen at the current desktop size, a mode the adapter has, so the native
    // create can succeed on the test screen.
    const QorSRWDisplaySettings fullscreen{0, 3, sw, sh, 0, 0};
    // Must come before CreateDevice, which consults these settings while it prepares the
    // parameters.
    qor_srw_display_apply_settings(&fullscreen, nullptr);
    EventCapture events;
    const uint32_t params = guest_params(g, window.guest, 320, 240);
    const uint32_t out = g.alloc(4);
    GuestResult r = g.method(
        d3d, d3d::CreateDevice,
        {0, D3DDEVTYPE_HAL, window.guest, D3DCREATE_SOFTWARE_VERTEXPROCESSING, params, out});
    EXPECT_EQ(r.eax, 0u) << std::hex << r.eax;
    const uint32_t device = read_guest_u32(out);
    // The guest asked for 320x240 and finds the size of the real device in its own structure, so
    // it can lay out its drawing for that.
    EXPECT_EQ(read_guest_u32(params + 0), sw);
    EXPECT_EQ(read_guest_u32(params + 4), sh);
    EXPECT_EQ(read_guest_u32(params + 32), 1u) << "the guest's own Windowed";
    EXPECT_EQ(read_guest_u32(params + 48), 0u) << "the guest's own refresh rate";
    EXPECT_EQ(read_guest_u32(params + 52), static_cast<uint32_t>(D3DPRESENT_INTERVAL_IMMEDIATE))
        << "vsync off";
    const auto begin = events.named("create-device-begin");
    ASSERT_EQ(begin.size(), 1u);
    // This event shows the request as the guest made it, windowed at 320x240, with the override
    // marked as active. The create-device event below shows what the device really got, windowed
    // 0.
    EXPECT_EQ(begin[0].detail,
              "{\"guest_w\":320,\"guest_h\":240,\"guest_windowed\":1,\"msaa\":0,\"override_"
              "active\":true}");
    const auto created = events.named("create-device");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_NE(created[0].detail.find("\"windowed\":0"), std::string::npos) << created[0].detail;

    // Without a device the Reset part is skipped, but the root object is still released and the
    // settings restored.
    if (device != 0) {
        // A size different from the first request, so the second event can be told from a repeat
        // of the first by its guest_w of 640.
        const uint32_t again = guest_params(g, window.guest, 640, 480);
        r = g.method(device, dev::Reset, {again});
        EXPECT_EQ(r.eax, 0u) << std::hex << r.eax;
        EXPECT_EQ(read_guest_u32(again + 0), sw);
        EXPECT_EQ(read_guest_u32(again + 32), 1u);
        const auto applied = events.named("display-override-apply");
        // One event from CreateDevice and one from Reset. The first must name the fullscreen mode
        // and the second must be marked as a reset.
        ASSERT_EQ(applied.size(), 2u);
        EXPECT_NE(applied[0].detail.find("\"effective_mode\":\"fullscreen\""), std::string::npos);
        EXPECT_NE(applied[1].detail.find("\"guest_w\":640"), std::string::npos)
            << applied[1].detail;
        EXPECT_NE(applied[1].detail.find("\"is_reset\":true"), std::string::npos);
        uint32_t pw = 0, ph = 0;
        EXPECT_TRUE(qor_srw_display_get_previous_target_size(&pw, &ph));
        // The recorded target is the size the override chose, not the 640x480 the guest asked for
        // last.
        EXPECT_EQ(pw, sw);
        g.method(device, dev::Release, {});
    }
    g.method(d3d, d3d::Release, {});
    // The settings are not tied to a device and outlive this test, so they are put back to keep
    // later tests from getting fullscreen devices.
    const QorSRWDisplaySettings vanilla{0, 0, 0, 0, -1, 0};
    qor_srw_display_apply_settings(&vanilla, nullptr);
}

}  // namespace
