// Surfaces, render targets, draws and states on a scripted native device: one proxy per native
// surface, foreign handles refused before the device, the draw counters and the error budgets.
#include <gtest/gtest.h>
#include <windows.h>
#include <d3d9.h>

#include <cstring>

#include "core/com_vtables.h"
#include "core/event_hub.h"
#include "core/guest_memory.h"
#include "core/proxy_registry.h"
#include "d3d9/device/device_bridge.h"
#include "d3d9/resources/resource_proxies.h"
#include "d3d9_test_support.h"
#include "guest_memory.h"
#include "resource_fakes.h"

namespace {

constexpr uint32_t kOk = 0, kInvalidCall = 0x8876086C;

// Returns the same surface on each call and adds a reference for the caller, as Direct3D does. The
// test must point the device's object field at a FakeSurface beforehand, since the cast is
// unchecked.
HRESULT STDMETHODCALLTYPE get_back_buffer(IDirect3DDevice9* d, UINT, UINT, D3DBACKBUFFER_TYPE,
                                          IDirect3DSurface9** out) {
    ScriptedDevice* s = ScriptedDevice::of(d);
    s->note(18);
    auto* surface = static_cast<FakeSurface*>(s->object);
    surface->AddRef();
    *out = surface;
    return S_OK;
}
// Succeeds whatever surfaces it gets, so an error seen by the test must come from the bridge.
HRESULT STDMETHODCALLTYPE get_rt_data(IDirect3DDevice9* d, IDirect3DSurface9*, IDirect3DSurface9*) {
    ScriptedDevice::of(d)->note(32);
    return S_OK;
}
// Fails with the same code the bridge uses for its own refusals. Only the call count for slot 34
// tells the two apart.
HRESULT STDMETHODCALLTYPE stretch(IDirect3DDevice9* d, IDirect3DSurface9*, const RECT*,
                                  IDirect3DSurface9*, const RECT*, D3DTEXTUREFILTERTYPE) {
    ScriptedDevice::of(d)->note(34);
    return D3DERR_INVALIDCALL;
}
// Uses a different code from stretch, so the code in an event shows which call it came from.
HRESULT STDMETHODCALLTYPE set_rt(IDirect3DDevice9* d, DWORD, IDirect3DSurface9*) {
    ScriptedDevice::of(d)->note(37);
    return D3DERR_NOTAVAILABLE;
}
HRESULT STDMETHODCALLTYPE create_rt(IDirect3DDevice9* d, UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE,
                                    DWORD, BOOL, IDirect3DSurface9** out, HANDLE*) {
    ScriptedDevice::of(d)->note(28);
    *out = nullptr;
    return D3DERR_OUTOFVIDEOMEMORY;
}
// A count of 7 is the one that fails; the other counts used by the test succeed.
HRESULT STDMETHODCALLTYPE draw_indexed(IDirect3DDevice9* d, D3DPRIMITIVETYPE, INT, UINT, UINT, UINT,
                                       UINT primitives) {
    ScriptedDevice::of(d)->note(82);
    return primitives == 7 ? D3DERR_INVALIDCALL : S_OK;
}

// Gives each test a fresh scripted device, its proxy and a block of memory with a 32-bit address.
// cell() is the start of that block, and tests place further outputs at offsets from it.
struct ScriptedSurfaces : ::testing::Test {
    ScriptedDevice fake;
    LowBlock low{0x1000};
    uint32_t device = 0;
    uint32_t cell() const { return low.address(); }
    void SetUp() override {
        ASSERT_TRUE(low.ok());
        device = qor_srw_com_IDirect3DDevice9_wrap(fake.device());
        ASSERT_NE(device, 0u);
    }
};

TEST_F(ScriptedSurfaces, GetBackBufferTwiceGivesOneProxy) {
    FakeSurface back(64, 32, D3DFMT_X8R8G8B8);
    fake.object = &back;
    fake.set(18, &get_back_buffer);
    fake.set(32, &get_rt_data);
    ASSERT_EQ(qor_srw_com_IDirect3DDevice9_GetBackBuffer(device, 0, 0, 0, cell()), kOk);
    const uint32_t first = *guest_ptr(cell());
    // Writes to the next word, so the first handle stays available for the comparison.
    ASSERT_EQ(qor_srw_com_IDirect3DDevice9_GetBackBuffer(device, 0, 0, 0, cell() + 4), kOk);
    EXPECT_EQ(*guest_ptr(cell() + 4), first);
    // One proxy with two guest references, one for each GetBackBuffer call.
    EXPECT_EQ(qor_srw_proxy_guest_count(qor_srw_com_IDirect3DSurface9_registry(), first), 2);
    // The native references from both calls are still held; the count is back at 1 once the guest
    // has released twice.
    EXPECT_EQ(back.refs, 3);
    // Offset 16 keeps the description clear of the two handles stored at 0 and 4.
    EXPECT_EQ(qor_srw_com_IDirect3DSurface9_GetDesc(first, cell() + 16), kOk);
    // Word 6 is byte 24 of D3DSURFACE_DESC, after format, type, usage, pool and the two
    // multisample fields.
    EXPECT_EQ(guest_ptr(cell() + 16)[6], 64u);  // Width
    // A destination that is not a surface proxy never reaches the device.
    EXPECT_EQ(qor_srw_com_IDirect3DDevice9_GetRenderTargetData(device, first, device),
              kInvalidCall);
    EXPECT_EQ(qor_srw_com_IDirect3DDevice9_GetRenderTargetData(device, first, 0x4444),
              kInvalidCall);
    // The scripted function would have returned S_OK and raised this count, so 0 shows that both
    // bad destinations were stopped earlier.
    EXPECT_EQ(fake.count(32), 0);
    EXPECT_EQ(qor_srw_com_IDirect3DDevice9_GetRenderTargetData(device, first, first), kOk);
    qor_srw_com_IDirect3DSurface9_Release(first);
    EXPECT_EQ(qor_srw_proxy_guest_count(qor_srw_com_IDirect3DSurface9_registry(), first), 1);
    qor_srw_com_IDirect3DSurface9_Release(first);
    // -1 is the answer for a handle that is no longer registered, as opposed to a live proxy with
    // a count.
    EXPECT_EQ(qor_srw_proxy_guest_count(qor_srw_com_IDirect3DSurface9_registry(), first), -1);
    EXPECT_EQ(back.refs, 1);
    // A released handle gives 0 instead of a resource type, and the call does not trap.
    EXPECT_EQ(qor_srw_com_IDirect3DSurface9_GetType(first), 0u);
}

TEST_F(ScriptedSurfaces, RenderTargetErrorsShareOneBudget) {
    EventCapture events;
    fake.set(34, &stretch);
    fake.set(37, &set_rt);
    fake.set(28, &create_rt);
    FakeSurface a(128, 64, D3DFMT_A8R8G8B8);
    a.AddRef();
    const uint32_t pa = qor_srw_com_IDirect3DSurface9_wrap(&a);
    // Clearing target 0 fails natively and uses the first event of the budget.
    EXPECT_EQ(qor_srw_com_IDirect3DDevice9_SetRenderTarget(device, 0, 0),
              static_cast<uint32_t>(D3DERR_NOTAVAILABLE));
    // With the failure above, 15 of these fill the budget of 16. The last two, and the
    // SetRenderTarget after the loop, fail without an event.
    for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(qor_srw_com_IDirect3DDevice9_StretchRect(device, pa, 0, 0, 0, D3DTEXF_LINEAR),
                  kInvalidCall);
    }
    EXPECT_EQ(qor_srw_com_IDirect3DDevice9_SetRenderTarget(device, 1, pa),
              static_cast<uint32_t>(D3DERR_NOTAVAILABLE));
    // The budget limits events and not calls: all 17 stretches and both target changes reached the
    // device.
    EXPECT_EQ(fake.count(34), 17);
    EXPECT_EQ(fake.count(37), 2);
    const auto seen = events.named("rt-error");
    ASSERT_EQ(seen.size(), 16u);
    EXPECT_EQ(seen[0].code, static_cast<uint32_t>(D3DERR_NOTAVAILABLE));
    // A null surface is reported with zero size and format.
    EXPECT_EQ(seen[0].detail,
              "{\"method\":\"SetRenderTarget\",\"index\":0,\"null\":true,\"w\":0,\"h\":0,\"fmt\":0,"
              "\"msaa\":0}");
    // The destination is 0, so its fields are zero, while the source fields come from the surface
    // behind the proxy.
    EXPECT_EQ(seen[1].detail,
              "{\"method\":\"StretchRect\",\"filter\":2,\"src_w\":128,\"src_h\":64,\"src_fmt\":21,"
              "\"dst_w\":0,\"dst_h\":0,\"dst_fmt\":0}");
    // Creation reports its attempt whatever the result, and a 0 output stays 0.
    *guest_ptr(cell()) = 0x1234;
    EXPECT_EQ(qor_srw_com_IDirect3DDevice9_CreateRenderTarget(device, 640, 480, D3DFMT_A8R8G8B8, 0,
                                                              0, 0, cell(), 0),
              static_cast<uint32_t>(D3DERR_OUTOFVIDEOMEMORY));
    // The cell held 0x1234 before the call, so 0 proves that the output was written on failure.
    EXPECT_EQ(*guest_ptr(cell()), 0u);
    const auto created = events.named("rt-create");
    // This event still appears after 16 rt-error events, so creation is not charged to that
    // budget.
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].detail, "{\"kind\":\"rt\",\"w\":640,\"h\":480,\"format\":21,\"msaa\":0}");
    // 0x4444 is no surface proxy. The result equals the scripted failure, so the unchanged count
    // of 17 on the next line is the real proof.
    EXPECT_EQ(qor_srw_com_IDirect3DDevice9_StretchRect(device, pa, 0, 0x4444, 0, 0), kInvalidCall);
    EXPECT_EQ(fake.count(34), 17);
}

TEST_F(ScriptedSurfaces, DrawCountersAndDrawErrors) {
    EventCapture events;
    fake.set(82, &draw_indexed);
    // Armed ahead of the draws, so that the snapshot taken later covers them.
    qor_srw_event_frame_trace_arm(1);
    // 4 and 5 lie on either side of the limit for small draws, and 7 makes the scripted draw fail.
    const uint32_t counts[] = {4, 5, 7};
    for (uint32_t primitives : counts) {
        qor_srw_com_IDirect3DDevice9_DrawIndexedPrimitive(device, D3DPT_TRIANGLELIST, 0, 0, 4, 0,
                                                          primitives);
    }
    qor_srw_com_IDirect3DDevice9_DrawPrimitive(device, D3DPT_TRIANGLELIST, 0, 2);  // E_NOTIMPL
    QorSRWFrameTraceSnapshot snapshot{};
    ASSERT_TRUE(qor_srw_event_frame_trace_take(&snapshot));
    EXPECT_EQ(snapshot.indexed_draws, 3u);
    EXPECT_EQ(snapshot.indexed_small_draws, 1u);  // 4 is small, 5 is not
    // 4 + 5 + 7 = 16: the failed draw is counted with its primitives as well.
    EXPECT_EQ(snapshot.indexed_primitives, 16u);
    EXPECT_EQ(snapshot.draw_primitive, 1u);
    const auto errors = events.named("draw-error");
    // The two failures are the indexed draw with 7 primitives and the DrawPrimitive call; the
    // draws with 4 and 5 leave no event.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].code, static_cast<uint32_t>(D3DERR_INVALIDCALL));
    EXPECT_EQ(errors[0].detail, "{\"method\":\"DrawIndexedPrimitive\",\"prim_count\":7}");
    EXPECT_EQ(errors[1].detail, "{\"method\":\"DrawPrimitive\",\"prim_count\":2}");
    // An unknown device handle gives an error code and not a trap.
    EXPECT_EQ(qor_srw_com_IDirect3DDevice9_DrawPrimitive(0x4444, D3DPT_TRIANGLELIST, 0, 2),
              kInvalidCall);
}

}  // namespace
