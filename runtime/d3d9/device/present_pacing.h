#pragma once
// Frame pacing and the hitch rule of Present, over a small clock interface so that the rules
// can be driven by a test clock.

#include <cstdint>

class QorSRWPacingClock {
public:
    virtual ~QorSRWPacingClock() = default;
    virtual bool frequency(int64_t* ticks_per_second) = 0;
    virtual bool now(int64_t* ticks) = 0;
    virtual void sleep_ms(uint32_t ms) = 0;
    virtual void pause() = 0;
};

// QueryPerformanceCounter, Sleep and the processor pause.
QorSRWPacingClock& qor_srw_d3d9_system_clock() noexcept;
// Replaces the clock Present and the FPS setter use; null restores the system clock.
void qor_srw_d3d9_set_pacing_clock(QorSRWPacingClock* clock) noexcept;

void qor_srw_d3d9_set_fps_limit(double fps) noexcept;
int64_t qor_srw_d3d9_pacing_interval() noexcept;
int64_t qor_srw_d3d9_pacing_deadline() noexcept;
void qor_srw_d3d9_set_pacing_deadline(int64_t deadline) noexcept;
int32_t qor_srw_d3d9_hitch_grace() noexcept;

// The interval for an fps at a frequency: 0 (pacing off) for fps <= 0, a frequency that is
// not positive, a non-finite fps or an interval that does not fit 63 bits.
int64_t qor_srw_d3d9_interval_for(double fps, int64_t frequency) noexcept;
// Waits for `deadline` and returns the next one (the rule of one paced Present).
int64_t qor_srw_d3d9_pace(QorSRWPacingClock& clock, int64_t interval, int64_t deadline) noexcept;

// The hitch rule after the grace: whether a frame ending at t2 after one ending at previous_end
// is reported, given the reports so far. Updates last_report and reports when it is.
struct QorSRWHitchState {
    int64_t last_report = 0;
    uint32_t reports = 0;
};
bool qor_srw_d3d9_judge_hitch(QorSRWHitchState& state, int64_t previous_end, int64_t t2,
                              double ms_per_tick, double* frame_ms) noexcept;

double qor_srw_d3d9_ms_per_qpc_tick() noexcept;
