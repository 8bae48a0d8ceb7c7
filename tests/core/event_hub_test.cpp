// The event hub: sink forwarding, caps, buckets and the frame trace. These share process-wide
// state, so each case resets what it uses.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/event_hub.h"
#include "json_check.h"

namespace {

// Owns copies of the strings, so that the checks don't depend on how long the hub's pointers stay
// valid. has_detail keeps a null detail apart from an empty one.
struct Seen {
    std::string category, event, detail;
    uint32_t code;
    bool has_detail;
};
// Global because the sink is a plain function pointer and can't carry a reference to the running
// test.
std::vector<Seen> g_seen;

void record(const char* category, const char* event, uint32_t code, const char* detail) {
    // The order follows the members of Seen, with detail before code, unlike the parameters. A
    // null detail must be replaced, as a std::string can't be built from null.
    g_seen.push_back({category, event, detail != nullptr ? detail : "", code, detail != nullptr});
}

struct EventHub : ::testing::Test {
    // Resets only the recorded events and the sink. Caps, buckets and the frame trace are left to
    // the cases that use them.
    void SetUp() override {
        g_seen.clear();
        qor_srw_event_set_sink(&record);
    }
};

TEST_F(EventHub, NullNamesBecomeRuntimeEvent) {
    qor_srw_event_emit(nullptr, nullptr, 5, nullptr);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].category, "runtime");
    EXPECT_EQ(g_seen[0].event, "event");
    EXPECT_EQ(g_seen[0].code, 5u);
    EXPECT_FALSE(g_seen[0].has_detail);
}

TEST_F(EventHub, BucketsAddAndDrain) {
    // Two slots past the seven buckets, holding a sentinel: asking for more than there are must
    // leave them alone.
    constexpr uint64_t kSentinel = 0x5A5A5A5A5A5A5A5Aull;
    uint64_t ticks[9], counts[9];
    // Draining also empties the buckets, so this removes whatever earlier code in the process has
    // added.
    qor_srw_event_perf_drain(ticks, counts, 7);
    qor_srw_event_perf_add(kQorPerfIo, 100);
    qor_srw_event_perf_add(kQorPerfIo, 50);
    qor_srw_event_perf_add(kQorPerfVm, 7);
    // The valid buckets are 0 to 6, so 7 is the first index out of range.
    qor_srw_event_perf_add(7, 1000);  // ignored
    for (int i = 0; i < 9; ++i) ticks[i] = counts[i] = kSentinel;
    qor_srw_event_perf_drain(ticks, counts, 9);
    // 100 + 50 gives 150 ticks from 2 adds.
    EXPECT_EQ(ticks[kQorPerfIo], 150u);
    EXPECT_EQ(counts[kQorPerfIo], 2u);
    EXPECT_EQ(ticks[kQorPerfVm], 7u);
    EXPECT_EQ(counts[kQorPerfVm], 1u);
    // The five buckets between the two used ones must come back as zero, not as the sentinel: a
    // drain writes empty buckets too.
    for (int i = 1; i < 6; ++i) {
        EXPECT_EQ(ticks[i], 0u) << "bucket " << i;
        EXPECT_EQ(counts[i], 0u) << "bucket " << i;
    }
    for (int i = 7; i < 9; ++i) {
        EXPECT_EQ(ticks[i], kSentinel) << "slot " << i << " is past the buckets";
        EXPECT_EQ(counts[i], kSentinel) << "slot " << i << " is past the buckets";
    }
    // The previous drain must have set the buckets back to zero.
    qor_srw_event_perf_drain(ticks, counts, 7);
    EXPECT_EQ(ticks[kQorPerfIo], 0u);
    EXPECT_EQ(counts[kQorPerfIo], 0u);
}

// A 128-byte DDS header with the given four-character code.
std::vector<unsigned char> dds(const char fourcc[4], uint32_t flags = 0x4) {
    std::vector<unsigned char> data(128, 0);
    std::memcpy(data.data(), "DDS ", 4);
    // Sizes are little-endian 32-bit fields. Their values fit in the low byte, and the rest of the
    // zeroed buffer supplies the upper ones.
    data[4] = 124;
    data[12] = 0x40;  // height 64
    data[16] = 0x80;  // width 128
    data[28] = 8;     // mips
    std::memcpy(&data[80], &flags, 4);
    std::memcpy(&data[84], fourcc, 4);
    // Bits per pixel. With flags 0x40 in place of a four-character code, this is where the 32 in
    // "rgb32" comes from.
    data[88] = 32;
    return data;
}

TEST_F(EventHub, SlowTextureDetailsAreValidJsonAndCapped) {
    struct Case {
        std::vector<unsigned char> data;
        const char* fourcc;
    };
    const Case cases[] = {
        {dds("DXT5"), "\"dds_fourcc\":\"DXT5\""},
        {dds("A\"B\\"), "\"dds_fourcc\":\"A\\\"B\\\\\""},
        {dds("\x01\x02\x03\x04"), "\"dds_fourcc\":\"0x04030201\""},
        {dds("DXT1", 0x40), "\"dds_fourcc\":\"rgb32\""},
        {std::vector<unsigned char>{1, 2, 3}, "\"dds\":false"},
    };
    for (const Case& c : cases) {
        g_seen.clear();
        qor_srw_event_report_slow_texture("D3DXCreateTextureFromFileInMemoryEx", 1000, 0,
                                          c.data.data(), static_cast<uint32_t>(c.data.size()), 1, 2,
                                          3, 4, 5, 6, 7, 8, 9, 10, 11, 12);
        ASSERT_EQ(g_seen.size(), 1u);
        EXPECT_EQ(g_seen[0].event, "slow-tex");
        std::string error;
        EXPECT_TRUE(is_valid_json(g_seen[0].detail, &error)) << g_seen[0].detail << ": " << error;
        EXPECT_NE(g_seen[0].detail.find(c.fourcc), std::string::npos) << g_seen[0].detail;
    }
    EXPECT_NE(g_seen[0].detail.find("\"hdr\":\"none\""), std::string::npos) << "fewer than 4 bytes";

    // 5 sent so far; the cap is 80 per process.
    g_seen.clear();
    for (int i = 0; i < 100; ++i) {
        qor_srw_event_report_slow_texture(nullptr, 1, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 0);
    }
    EXPECT_EQ(g_seen.size(), 75u);
    EXPECT_FALSE(qor_srw_event_perf_is_slow(UINT64_MAX))
        << "nothing is slow once the cap is reached";
}

TEST_F(EventHub, RenderTargetCreationsAreCappedUntilReset) {
    qor_srw_event_reset_rt_create_budget();
    // The last 6 of the 70 reports exceed the cap of 64. The null name is reported as "rt".
    for (int i = 0; i < 70; ++i) qor_srw_event_report_rt_create(nullptr, 8, 8, 21, 0, 0);
    EXPECT_EQ(g_seen.size(), 64u);
    EXPECT_EQ(g_seen[0].detail, "{\"kind\":\"rt\",\"w\":8,\"h\":8,\"format\":21,\"msaa\":0}");
    qor_srw_event_reset_rt_create_budget();
    qor_srw_event_report_rt_create("tex_rt", 1, 1, 1, 1, 0);
    // 64 from before and 1 after the reset.
    EXPECT_EQ(g_seen.size(), 65u);
}

TEST_F(EventHub, FrameTracePasses) {
    EXPECT_FALSE(qor_srw_event_frame_trace_take(nullptr)) << "not armed";
    // Pass 0 below must count 2 draws, which would be 3 if this one were kept.
    qor_srw_event_frame_trace_add_draw(3);  // ignored while idle

    // Armed for two frames. Each successful take uses up one, so the trace is idle again after the
    // second.
    qor_srw_event_frame_trace_arm(2);
    EXPECT_TRUE(qor_srw_event_frame_trace_active());
    qor_srw_event_count(kQorClear);
    qor_srw_event_frame_trace_add_draw(2);  // before the first target switch: pass 0
    // Of the draws with 2 and 9 primitives only the first counts as small.
    qor_srw_event_frame_trace_add_draw(9);
    qor_srw_event_frame_trace_begin_pass(1, 0x70000001, 640, 480, 21);
    qor_srw_event_frame_trace_add_draw(100);
    auto snapshot = std::make_unique<QorSRWFrameTraceSnapshot>();
    ASSERT_TRUE(qor_srw_event_frame_trace_take(snapshot.get()));
    EXPECT_EQ(snapshot->pass_count, 2u);
    EXPECT_EQ(snapshot->passes[0].draws, 2u);
    EXPECT_EQ(snapshot->passes[0].small_draws, 1u);
    EXPECT_EQ(snapshot->passes[0].largest_primitives, 9u);
    EXPECT_EQ(snapshot->passes[1].width, 640u);
    EXPECT_EQ(snapshot->passes[1].total_primitives, 100u);
    EXPECT_EQ(snapshot->clear, 1u);
    EXPECT_EQ(snapshot->large_draw_count, 0u) << "fewer than 26 passes";

    // Second armed frame: 60 switches record 48 passes; large draws listed from pass 26 on.
    for (uint32_t i = 0; i < 60; ++i) {
        qor_srw_event_frame_trace_begin_pass(i, i, 1, 1, 1);
        // With no draw before the first switch there is no implicit pass, so switch i is recorded
        // at index i. Index 47 collects the draws of i = 47 to 59, which are 13.
        qor_srw_event_frame_trace_add_draw(i < 30 ? 5 : 0x20000);
    }
    ASSERT_TRUE(qor_srw_event_frame_trace_take(snapshot.get()));
    EXPECT_EQ(snapshot->pass_count, 48u);
    EXPECT_EQ(snapshot->passes[47].target_index, 47u);
    EXPECT_EQ(snapshot->passes[47].draws, 13u) << "draws after pass 48 go to the last pass";
    // The 26th pass is i = 25, and 25 to 59 makes 35 draws. The first five, up to i = 29, have 5
    // primitives; the next has 0x20000 and is stored as 0xFFFF, the limit of an entry.
    EXPECT_EQ(snapshot->large_draw_count, 35u);
    EXPECT_EQ(snapshot->large_draws[0], 5u);
    EXPECT_EQ(snapshot->large_draws[4], 5u);
    EXPECT_EQ(snapshot->large_draws[5], 0xFFFFu);
    EXPECT_FALSE(qor_srw_event_frame_trace_active());
    EXPECT_FALSE(qor_srw_event_frame_trace_take(snapshot.get()));
}

}  // namespace
