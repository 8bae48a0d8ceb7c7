// Frame pacing, the FPS setter and the hitch rule on a test clock.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/com_vtables.h"
#include "d3d9/device/device_internal.h"
#include "d3d9/device/present_pacing.h"
#include "d3d9_test_support.h"

namespace {

// Time moves only when the code under test sleeps or pauses.
class TestClock final : public QorSRWPacingClock {
public:
    // At 10 MHz the default pause of 1000 ticks is 0.1 ms. A frequency of 0 makes the frequency
    // query fail.
    explicit TestClock(int64_t frequency, int64_t pause_ticks = 1000)
        : f_(frequency), pause_ticks_(pause_ticks) {}
    bool frequency(int64_t* f) override {
        *f = f_;
        return f_ != 0;
    }
    bool now(int64_t* n) override {
        *n = now_;
        return true;
    }
    // Records the request and moves time by exactly that long: 8 ms at 10 MHz adds 80,000 ticks.
    void sleep_ms(uint32_t ms) override {
        sleeps.push_back(ms);
        now_ =
            jump_after_sleep != 0 ? jump_after_sleep : now_ + static_cast<int64_t>(ms) * f_ / 1000;
    }
    // Each pause must move time, or a loop spinning towards a deadline would never end.
    void pause() override {
        ++pauses;
        now_ += pause_ticks_;
    }
    void set(int64_t n) { now_ = n; }
    int64_t value() const { return now_; }
    std::vector<uint32_t> sleeps;
    int pauses = 0;
    // If nonzero, a sleep sets the time to this absolute value instead of adding its duration.
    int64_t jump_after_sleep = 0;

private:
    int64_t f_;
    int64_t pause_ticks_;
    int64_t now_ = 0;
};

constexpr int64_t kF = 10'000'000;  // 0.1 us ticks
constexpr int64_t kI = 166389;      // 10e6 / 60.1 + 0.5, truncated
// A start well away from 0, because a deadline of 0 means that there is none.
constexpr int64_t kD = 1'000'000'000;

TEST(Pacing, OnePacedPresent) {
    struct Case {
        const char* name;
        int64_t deadline, now;
        std::vector<uint32_t> sleeps;
        int pauses;
        int64_t next;
    };
    // A deadline less than one interval late advances by one interval, which keeps the cadence:
    // 83,194 ticks late, the next is 83,195 away. Once the advanced deadline would itself be past,
    // the next is counted from now, as at 1.5 intervals.
    const Case cases[] = {
        {"no deadline yet", 0, kD, {}, 0, kD + kI},
        {"three intervals late: dropped", kD, kD + 3 * kI, {}, 0, kD + 4 * kI},
        {"exactly two intervals late: kept", kD, kD + 2 * kI, {}, 0, kD + 2 * kI + kI},
        {"half an interval late: the old deadline advances", kD, kD + kI / 2, {}, 0, kD + kI},
        {"1.5 intervals late: from now", kD, kD + 3 * kI / 2, {}, 0, kD + 3 * kI / 2 + kI},
        {"on time", kD, kD, {}, 0, kD + kI},
        // 10 ms early: sleep to 1.25 ms before (8 ms), then 0.75 ms rounds up to 1 ms, then
        // the last 1 ms spins in 0.1 ms pauses.
        {"10 ms early", kD, kD - 100000, {8, 1}, 10, kD + kI},
        {"within the spin window", kD, kD - 5000, {}, 5, kD + kI},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestClock clock(kF);
        clock.set(c.now);
        // The deadline goes in as an argument and the next one comes back, so with a fresh clock
        // the cases share no state.
        EXPECT_EQ(qor_srw_d3d9_pace(clock, kI, c.deadline), c.next);
        EXPECT_EQ(clock.sleeps, c.sleeps);
        EXPECT_EQ(clock.pauses, c.pauses);
    }
}

TEST(Pacing, SleepsNeverWrapOrReachInfinite) {
    TestClock clock(kF);
    // Half the maximum, so that deadline plus interval still fits in int64_t.
    const int64_t distant = std::numeric_limits<int64_t>::max() / 2;
    clock.set(0);
    // The first sleep lands on the deadline, which lets the wait finish after one request.
    clock.jump_after_sleep = distant;
    qor_srw_d3d9_pace(clock, distant, distant);
    ASSERT_FALSE(clock.sleeps.empty());
    // The wait is about 4.6e14 ms, far beyond 32 bits. It is capped one below 0xFFFFFFFF, which
    // Sleep takes as INFINITE.
    EXPECT_EQ(clock.sleeps[0], 0xFFFFFFFEu);
}

TEST(Pacing, IntervalForAnFpsLimit) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double fps;
        int64_t frequency, interval;
    };
    // Limits from 59.5 to 60.5 are all paced at 60.1; 59.49 is used as given, 10e6 / 59.49 + 0.5
    // truncating to 168095. Interval 0 means no pacing and covers limits that are not positive or
    // not finite, a bad frequency, and 1e-300, whose interval would overflow int64_t. At 1e9 the
    // result is raised to one tick, since 0 would turn pacing off.
    const Case cases[] = {
        {60, kF, kI}, {59.5, kF, kI}, {60.5, kF, kI},  {59.49, kF, 168095}, {144, kF, 69444},
        {0, kF, 0},   {-30, kF, 0},   {60, 0, 0},      {60, -5, 0},         {nan, kF, 0},
        {inf, kF, 0}, {-inf, kF, 0},  {1e-300, kF, 0}, {1e9, kF, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fps " << c.fps << " at " << c.frequency);
        EXPECT_EQ(qor_srw_d3d9_interval_for(c.fps, c.frequency), c.interval);
    }
}

TEST(Pacing, TheSetterClearsTheDeadlineAndUsesTheClock) {
    TestClock clock(kF);
    // Installed before the limit is set, because the setter derives the interval from this clock's
    // frequency: 10e6 / 144 gives 69444.
    qor_srw_d3d9_set_pacing_clock(&clock);
    qor_srw_d3d9_set_pacing_deadline(12345);
    qor_srw_d3d9_set_fps_limit(144);
    EXPECT_EQ(qor_srw_d3d9_pacing_interval(), 69444);
    // The old deadline was made for another interval, so a new limit starts without one.
    EXPECT_EQ(qor_srw_d3d9_pacing_deadline(), 0);
    qor_srw_d3d9_set_fps_limit(0);
    EXPECT_EQ(qor_srw_d3d9_pacing_interval(), 0);
    // Must run before `clock` leaves scope, as the pacing code was given a pointer to this local.
    qor_srw_d3d9_set_pacing_clock(nullptr);
}

TEST(Hitch, ReportsAreSpacedAndCapped) {
    const double ms = 0.0001;  // per tick at 10 MHz
    const int64_t t = 10'000'000'000;
    QorSRWHitchState state;
    double frame_ms = 0;
    // Three 60 ms hitches 100 ms apart: one report; then one 250 ms after it.
    EXPECT_TRUE(qor_srw_d3d9_judge_hitch(state, t - 600000, t, ms, &frame_ms));
    EXPECT_DOUBLE_EQ(frame_ms, 60.0);
    EXPECT_FALSE(qor_srw_d3d9_judge_hitch(state, t + 400000, t + 1000000, ms, &frame_ms));
    EXPECT_FALSE(qor_srw_d3d9_judge_hitch(state, t + 1400000, t + 2000000, ms, &frame_ms));
    // Spacing counts from the last report, not the last hitch. The suppressed hitch was just 50 ms
    // ago, but the report was 250 ms ago, and exactly 250 ms is enough.
    EXPECT_TRUE(qor_srw_d3d9_judge_hitch(state, t + 1900000, t + 2500000, ms, &frame_ms));
    EXPECT_EQ(state.reports, 2u);

    // A new state, as the spacing kept in the first one would hide the threshold under test.
    QorSRWHitchState fresh;
    EXPECT_TRUE(qor_srw_d3d9_judge_hitch(fresh, t, t + 500000, ms, &frame_ms)) << "exactly 50.0 ms";
    QorSRWHitchState below;
    EXPECT_FALSE(qor_srw_d3d9_judge_hitch(below, t, t + 499999, ms, &frame_ms));
    // A previous time of 0 means no earlier frame; taken as a time it would give a 1000 s hitch.
    EXPECT_FALSE(qor_srw_d3d9_judge_hitch(below, 0, t, ms, &frame_ms)) << "no previous frame";

    QorSRWHitchState capped;
    int64_t now = t;
    // Hitches 300 ms apart are clear of the spacing rule, so the cap alone stops the last five.
    for (int i = 0; i < 205; ++i, now += 3000000) {
        qor_srw_d3d9_judge_hitch(capped, now - 600000, now, ms, &frame_ms);
    }
    EXPECT_EQ(capped.reports, 200u);
}

// Present's own flow: the grace after a Reset, a hitch after it, and no pacing at fps 0.
TEST(Hitch, GraceAfterResetThenOneReport) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    TestClock clock(f.QuadPart);
    clock.set(f.QuadPart * 100);
    qor_srw_d3d9_set_pacing_clock(&clock);
    qor_srw_d3d9_set_fps_limit(0);
    GuestCaller g;
    ASSERT_TRUE(g.ok());
    FakeDevice fake;
    const uint32_t device = qor_srw_com_IDirect3DDevice9_wrap(fake.device());
    ASSERT_NE(device, 0u);
    EventCapture events;
    // Grants the grace of three Presents that the loop then uses up.
    qor_srw_d3d9_restart_pacing();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(g.method(device, 17, {0, 0, 0, 0}).eax, 0u);
        // Moves time after the Present, so the fourth one sees a 60 ms gap to the third and is the
        // first to be judged.
        clock.set(clock.value() + f.QuadPart * 60 / 1000);
    }
    const auto hitches = events.named("frame-hitch");
    ASSERT_EQ(hitches.size(), 1u) << "three graced Presents, then one judged";
    EXPECT_EQ(hitches[0].category, "perf");
    EXPECT_EQ(hitches[0].code, 60u);
    EXPECT_EQ(hitches[0].detail.rfind("{\"frame_ms\":60.0,", 0), 0u) << hitches[0].detail;
    // A failed Present restores the grace: three more successes go unjudged.
    fake.present = D3DERR_DEVICELOST;
    g.method(device, 17, {0, 0, 0, 0});
    fake.present = S_OK;
    clock.set(clock.value() + f.QuadPart);  // well past the report spacing
    for (int i = 0; i < 3; ++i) {
        g.method(device, 17, {0, 0, 0, 0});
        // 80 ms is above the 50 ms threshold, so only the grace can keep these Presents silent.
        clock.set(clock.value() + f.QuadPart * 80 / 1000);
    }
    EXPECT_EQ(events.named("frame-hitch").size(), 1u) << "graced after the failure";
    // The grace is used up and the gap is again 80 ms, so judging resumes with a second report.
    g.method(device, 17, {0, 0, 0, 0});
    EXPECT_EQ(events.named("frame-hitch").size(), 2u);
    EXPECT_TRUE(clock.sleeps.empty()) << "fps 0 never waits";
    EXPECT_EQ(clock.pauses, 0);
    qor_srw_com_IDirect3DDevice9_Release(device);
    qor_srw_d3d9_set_pacing_clock(nullptr);
}

}  // namespace
