// What Wine cannot show, through a scripted native device: lost devices, failing state calls,
// the device map's cache under concurrent readers and the re-wrap of a known device.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/com_vtables.h"
#include "core/event_hub.h"
#include "d3d9/device/device_internal.h"
#include "d3d9/device/present_pacing.h"
#include "d3d9/display_override.h"
#include "d3d9/display_settings.h"
#include "d3d9_test_support.h"
#include "json_check.h"

namespace {

// D3DERR_DEVICELOST and D3DERR_DEVICENOTRESET as the unsigned values a guest finds in eax. The
// fake is scripted with the SDK names, so comparing with these shows that the HRESULT crosses to
// the guest unchanged.
constexpr uint32_t kDeviceLost = 0x88760868, kNotReset = 0x88760869;

// Wraps a scripted native device into a guest handle and calls it by vtable slot, as a guest
// would: 0 QueryInterface, 1 AddRef, 2 Release, 3 TestCooperativeLevel, 17 Present, 43 Clear, 47
// SetViewport, 75 SetScissorRect. Tests set a result on `fake`, call through `g`, then look at eax
// and the captured events.
struct FakeDeviceTest : ::testing::Test {
    GuestCaller g;
    FakeDevice fake;
    // Stays 0 if SetUp stops early. googletest still runs TearDown then, so the count query must
    // cope with handle 0.
    uint32_t device = 0;
    void SetUp() override {
        ASSERT_TRUE(g.ok());
        device = qor_srw_com_IDirect3DDevice9_wrap(fake.device());
        ASSERT_NE(device, 0u);
    }
    // Releases until the guest count reaches 0 because tests end with different counts: a re-wrap
    // or an AddRef leaves more than the one reference SetUp took.
    void TearDown() override {
        while (qor_srw_d3d9_device_guest_count(device) > 0) g.method(device, 2, {});
    }
};

TEST_F(FakeDeviceTest, CooperativeLevelChangesAreReportedOncePerChange) {
    EventCapture events;
    // One scripted result per call. The first S_OK matches the healthy state and reports nothing,
    // the second DEVICELOST repeats the first, so five calls give three events.
    fake.cooperative = {S_OK, D3DERR_DEVICELOST, D3DERR_DEVICELOST, D3DERR_DEVICENOTRESET, S_OK};
    std::vector<uint32_t> results;
    for (int i = 0; i < 5; ++i) results.push_back(g.method(device, 3, {}).eax);
    EXPECT_EQ(results, (std::vector<uint32_t>{0, kDeviceLost, kDeviceLost, kNotReset, 0}));
    std::vector<std::string> names;
    for (const CapturedEvent& e : events.all()) {
        // Events of other categories may be captured as well; the filter keeps them out of the
        // exact comparison.
        if (e.category == "d3d9") names.push_back(e.event);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"device-lost", "device-not-reset", "device-recovered"}));
    const auto lost = events.named("device-lost");
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].code, kDeviceLost);
    EXPECT_FALSE(lost[0].has_detail);
}

// The budget is one per process, shared by the three methods.
TEST_F(FakeDeviceTest, StateErrorsOfClearViewportAndScissorStopAfterSixteen) {
    // The count of 16 below holds only while nothing earlier in the process has spent part of the
    // shared budget. A new test that provokes state errors in this binary would change it.
    EventCapture events;
    fake.clear = fake.viewport = fake.scissor = D3DERR_INVALIDCALL;
    const uint32_t vp = g.alloc(24);
    // A D3DVIEWPORT9 as six 32-bit words: X, Y, width, height, MinZ 0.0 and MaxZ 1.0, whose float
    // bits are 0x3F800000.
    const uint32_t v[6] = {1, 2, 640, 480, 0, 0x3F800000};
    std::memcpy(guest_ptr(vp), v, sizeof v);
    const uint32_t rc = g.alloc(16);
    // The negative left edge shows that the event prints RECT members as signed numbers.
    const int32_t r[4] = {-5, 6, 700, 800};
    std::memcpy(guest_ptr(rc), r, sizeof r);
    EXPECT_EQ(g.method(device, 47, {vp}).eax, 0x8876086Cu);
    g.method(device, 47, {0});
    EXPECT_EQ(g.method(device, 75, {rc}).eax, 0x8876086Cu);
    g.method(device, 75, {0});
    // Four failures came before, so these are numbers 5 to 17. The last one is past the budget and
    // must still return the error to the guest: the limit applies to events, not to results.
    for (int i = 0; i < 13; ++i) {
        // Arguments are count, rects, flags, color, Z and stencil. 0x3E800000 is the bit pattern
        // of 0.25f; converting it as an integer would give a huge Z instead.
        EXPECT_EQ(g.method(device, 43, {2, 0, 1, 0, 0x3E800000, 0}).eax, 0x8876086Cu);
    }
    EXPECT_EQ(fake.last_z, 0.25f) << "Z is passed bit for bit as a float";
    g.method(device, 47, {vp});
    const auto errors = events.named("state-error");
    ASSERT_EQ(errors.size(), 16u) << "17 failures, then one more";
    EXPECT_EQ(errors[0].code, 0x8876086Cu);
    EXPECT_EQ(errors[0].detail, "{\"method\":\"SetViewport\",\"X\":1,\"Y\":2,\"W\":640,\"H\":480}");
    EXPECT_EQ(errors[1].detail, "{\"method\":\"SetViewport\",\"null\":true}");
    EXPECT_EQ(errors[2].detail,
              "{\"method\":\"SetScissorRect\",\"L\":-5,\"T\":6,\"R\":700,\"B\":800}");
    EXPECT_EQ(errors[3].detail, "{\"method\":\"SetScissorRect\",\"null\":true}");
    EXPECT_EQ(errors[4].detail, "{\"method\":\"Clear\",\"count\":2,\"flags\":\"0x00000001\"}");
}

TEST_F(FakeDeviceTest, DeviceLostOnEveryPresentGivesOnePresentError) {
    EventCapture events;
    fake.present = D3DERR_DEVICELOST;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(g.method(device, 17, {0, 0, 0, 0}).eax, kDeviceLost);
    // Repeated failures are still passed to the native device; just the reporting is reduced to
    // the first of the run.
    EXPECT_EQ(fake.presents, 5);
    const auto errors = events.named("present-error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, kDeviceLost);
    EXPECT_FALSE(errors[0].has_detail);
    // A failure drops the pacing deadline, so the next good Present starts from the current time,
    // and sets the grace that keeps three Presents from being judged as hitches.
    EXPECT_EQ(qor_srw_d3d9_pacing_deadline(), 0);
    EXPECT_EQ(qor_srw_d3d9_hitch_grace(), 3);
    // One success ends the run of failures, which makes the next failure reportable again.
    fake.present = S_OK;
    EXPECT_EQ(g.method(device, 17, {0, 0, 0, 0}).eax, 0u);
    fake.present = D3DERR_DEVICELOST;
    g.method(device, 17, {0, 0, 0, 0});
    EXPECT_EQ(events.named("present-error").size(), 2u) << "a new failure after a success";
}

TEST_F(FakeDeviceTest, PresentRefusesAnUnknownOverrideWindow) {
    // The third argument is the override window. A handle that cannot be resolved gives
    // D3DERR_INVALIDCALL before the native Present is reached, hence the zero count below.
    EXPECT_EQ(g.method(device, 17, {0, 0, 0x7FFFFFF1, 0}).eax, 0x8876086Cu);
    EXPECT_EQ(fake.presents, 0);
}

TEST_F(FakeDeviceTest, ReWrapOfAKnownDeviceRaisesItsCountAndRestartsTheFrameCounter) {
    g.method(device, 17, {0, 0, 0, 0});
    g.method(device, 17, {0, 0, 0, 0});
    EXPECT_EQ(qor_srw_d3d9_present_frame_counter(), 2u);
    // Taken after SetUp's wrap, so the comparison covers just the second wrap. Guest references
    // are counted apart from native ones.
    const long refs = fake.refs;
    EXPECT_EQ(qor_srw_com_IDirect3DDevice9_wrap(fake.device()), device);
    EXPECT_EQ(qor_srw_d3d9_device_guest_count(device), 2);
    EXPECT_EQ(fake.refs, refs) << "no native AddRef on a re-wrap";
    EXPECT_EQ(qor_srw_d3d9_present_frame_counter(), 0u);
}

TEST_F(FakeDeviceTest, QueryInterfaceAndAddRefOnTheDevice) {
    const uint32_t iid = g.alloc(16);
    // Starts nonzero, so the zero read later proves that the refused query cleared the out
    // pointer.
    const uint32_t out = g.alloc(4, 0x42);
    // IID_IDirect3DDevice9, the device's own interface. Even this query goes to the native object,
    // whose refusal decides the result.
    const GUID device_iid = {
        0xD0223B96, 0xBF7A, 0x43FD, {0x92, 0xBD, 0xA4, 0x3B, 0x0D, 0x82, 0xB9, 0xEB}};
    std::memcpy(guest_ptr(iid), &device_iid, 16);
    // The fake refuses natively: the guest count stays.
    EXPECT_EQ(g.method(device, 0, {iid, out}).eax, static_cast<uint32_t>(E_NOINTERFACE));
    EXPECT_EQ(read_guest_u32(out), 0u);
    EXPECT_EQ(qor_srw_d3d9_device_guest_count(device), 1);
    // AddRef and Release return the guest count after the change: 1 to 2, then back to 1.
    EXPECT_EQ(g.method(device, 1, {}).eax, 2u);
    EXPECT_EQ(qor_srw_d3d9_device_guest_count(device), 2);
    EXPECT_EQ(g.method(device, 2, {}).eax, 1u);
}

TEST(DeviceMap, ReadersNeverPairOneDevicesHandleWithAnothersPointer) {
    FakeDevice a, b;
    const uint32_t ha = qor_srw_com_IDirect3DDevice9_wrap(a.device());
    ASSERT_NE(ha, 0u);
    EXPECT_EQ(qor_srw_com_IDirect3DDevice9_native(ha), a.device()) << "one device: the cache";
    std::atomic<uint32_t> hb{0};
    std::atomic<bool> stop{false};
    // Readers count mismatches instead of asserting; the main thread judges the totals after the
    // join.
    std::atomic<int> mixed{0}, reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // `a` stays wrapped for the whole loop, so its handle must resolve to `a` at any
                // moment, whether the map holds one device or two.
                if (qor_srw_com_IDirect3DDevice9_native(ha) != a.device()) mixed.fetch_add(1);
                const uint32_t h = hb.load();
                IDirect3DDevice9* p = h != 0 ? qor_srw_com_IDirect3DDevice9_native(h) : nullptr;
                // Null is allowed: the writer may release `b` between the load of `hb` and the
                // lookup. A non-null pointer other than `b` means that a handle was paired with
                // the wrong device.
                if (p != nullptr && p != b.device()) mixed.fetch_add(1);
                reads.fetch_add(1);
            }
        });
    }
    // Each round takes the map from one device to two and back, the transitions at which a cached
    // handle and pointer could be seen half updated.
    for (int round = 0; round < 300; ++round) {
        const uint32_t h = qor_srw_com_IDirect3DDevice9_wrap(b.device());
        hb.store(h);
        EXPECT_EQ(qor_srw_com_IDirect3DDevice9_native(h), b.device());
        // The handle is withdrawn before the Release, which narrows the window for stale lookups
        // but cannot close it, as a reader may already hold the value.
        hb.store(0);
        qor_srw_com_IDirect3DDevice9_Release(h);
    }
    stop.store(true);
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(mixed.load(), 0);
    // Without at least one completed read, zero mismatches would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(qor_srw_com_IDirect3DDevice9_native(ha), a.device()) << "after a release: the other";
    qor_srw_com_IDirect3DDevice9_Release(ha);
    EXPECT_EQ(qor_srw_com_IDirect3DDevice9_native(ha), nullptr);
}

}  // namespace

namespace {

TEST_F(FakeDeviceTest, AnArmedTraceGivesOneFrameTraceAndTheTenthFrameAGeometryCheck) {
    EventCapture events;
    qor_srw_event_frame_trace_arm(1);
    // Counts made before the Present belong to the frame it ends, so they appear in its trace as
    // dip 7 and clr 2.
    qor_srw_event_count(kQorDrawIndexed, 7);
    qor_srw_event_count(kQorClear, 2);
    EXPECT_EQ(g.method(device, 17, {0, 0, 0, 0}).eax, 0u);
    EXPECT_EQ(g.method(device, 17, {0, 0, 0, 0}).eax, 0u);
    const auto traces = events.named("frame-trace");
    ASSERT_EQ(traces.size(), 1u) << "armed for one frame";
    EXPECT_TRUE(is_valid_json(traces[0].detail)) << traces[0].detail;
    // rfind with position 0 tests for a prefix; the members after `clr` are left open.
    EXPECT_EQ(traces[0].detail.rfind(
                  "{\"frame\":1,\"dip\":7,\"dips\":0,\"prims\":0,\"rt\":0,\"clr\":2,", 0),
              0u)
        << traces[0].detail;

    // With the override on, frame 10 checks the device window's geometry; without, nothing.
    TestWindow window(320, 240);
    // Two Presents have already run, so these eight bring the frame counter to ten.
    for (int i = 2; i < 10; ++i) g.method(device, 17, {0, 0, 0, 0});
    EXPECT_TRUE(events.named("geometry-check").empty()) << "vanilla: no check";
    qor_srw_com_IDirect3DDevice9_wrap(fake.device());  // restarts the count
    const QorSRWDisplaySettings borderless{0, 1, 0, 0, -1, 0};
    qor_srw_display_apply_settings(&borderless, nullptr);
    qor_srw_display_set_device_window(window.hwnd);
    // The re-wrap set the counter to 0, so the tenth Present here is frame 10 and gives the single
    // check.
    for (int i = 0; i < 10; ++i) g.method(device, 17, {0, 0, 0, 0});
    const auto checks = events.named("geometry-check");
    ASSERT_EQ(checks.size(), 1u);
    std::string phase;
    ASSERT_TRUE(json_member(checks[0].detail, "phase", &phase));
    EXPECT_EQ(phase, "present-f10");
    // The settings are applied without naming a device and so outlast this test; later tests need
    // the override off again.
    const QorSRWDisplaySettings vanilla{0, 0, 0, 0, -1, 0};
    qor_srw_display_apply_settings(&vanilla, nullptr);
}

}  // namespace
