// The profile clock and the CPU profile of programs and functions.
//
// Every frame push and pop of the interpreter reads the clock and updates
// the profile, so the common cases are inline here; the clock's anchoring
// and calibration and the time base live in interpret_profile.cc.
#ifndef INTERPRET_PROFILE_H
#define INTERPRET_PROFILE_H

#include <cmath>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "exec.h"

// ---------------------------------------------------------------------------
// The clock
//
// gettimeofday on every push and pop would cost more than many a function
// body.  On x86 with an invariant time-stamp counter a reading is the last
// wall-clock anchor plus the counter ticks since then, scaled by a rate
// measured against gettimeofday over at least 10 ms.  A reading more than
// a millisecond of ticks past its anchor takes a new anchor (one
// gettimeofday) instead, so the error of a reading is the rate's error over
// at most that span: well under the microsecond resolution of
// gettimeofday.  Until the rate is known, and on other machines, every
// reading is gettimeofday.
//
// A reading is one counter read, one subtraction, one comparison and a
// multiply-add.  The interpreter takes one for a frame transition only now
// and then, and puts the transitions between two readings in proportion to
// the instructions run (see the frame routines in interpret.cc).
//
// Invariant: the values returned never decrease, except that a step back of
// the wall clock by more than a millisecond is followed (as plain
// gettimeofday readings would follow it).  Within one anchor the readings
// are a monotonic function of the counter; a new anchor never starts below
// the last reading the old one can have given (see anchor_clock).

#if defined(__x86_64__) || defined(__i386__)

struct tsc_clock {
    uint64_t anchor_tsc;      // counter at the last anchor
    double anchor_seconds;    // the reading at that counter value
    double seconds_per_tick;  // 0 while unknown
    uint64_t max_ticks;       // ticks an anchor may be extrapolated (0 while the rate is unknown)
    uint64_t base_tsc;        // where the rate is measured from
    double base_seconds;      // 0: no base yet
    int usable;               // -1 not probed, 0 no invariant counter, 1 usable
};
extern tsc_clock profile_clock;

// Takes a new anchor at counter value `t` and returns the reading.
double anchor_clock(uint64_t t);

// Wall-clock seconds for the profile and the call trace.
[[gnu::always_inline]] inline double current_cpu() {
    uint64_t t = __rdtsc();
    uint64_t ticks = t - profile_clock.anchor_tsc;  // a counter behind the anchor wraps to huge
    if (ticks > profile_clock.max_ticks) [[unlikely]]
        return anchor_clock(t);
    // ticks <= max_ticks fits in a signed word, whose conversion is one instruction.
    return profile_clock.anchor_seconds +
           static_cast<double>(static_cast<int64_t>(ticks)) * profile_clock.seconds_per_tick;
}

#else

double current_cpu();

#endif

// ---------------------------------------------------------------------------
// Profile averages.  An update multiplies an average by e^(-elapsed /
// timebase) and adds the new amount weighted by 1 - e^(-1 / timebase).

// The time base as doubles, the precision the averaging works in.
extern double profile_timebase_inverse;  // multiplied, not divided, per return
extern double profile_mtimebase;

// The time base in seconds (60 at boot); a value <= 0 is ignored.
void set_profile_timebase(long double t);
long double get_profile_timebase();

// e^(-x), the decay of a profile average over x time constants: the cubic
// series where it is exact to double precision (0 <= x < 1e-4), exp()
// otherwise.  The first term the series leaves out, x^4/24, is below
// 4.2e-18 for x < 1e-4: less than half a unit in the last place of a
// result near 1 (1.1e-16), so the series rounds like exp itself to within
// an ulp.  Most frames are far shorter than that part of a 60 s time
// constant.  Below 1e-8 the next term, x^2/2, is itself under half an
// ulp, and the decay is 1 - x as exp would round it.
// The shortest spans, those between the returns of a busy program, are
// tested first.
inline double profile_decay(double x) {
    if (x >= 0 && x < 1e-8) [[likely]]
        return 1 - x;
    if (x >= 0 && x < 1e-4) return 1 - x * (1 - x * (0.5 - x * (1.0 / 6)));
    return std::exp(-x);
}

inline double profile_decay_since(double now, double last) {
    return profile_decay((now - last) * profile_timebase_inverse);
}

// The two updates with the decay factor `e` since their last update given.
inline void prog_profile_decayed(program *p, double now, double delta, double e) {
    p->cpu += delta;
    p->cpu_avg = e * p->cpu_avg + profile_mtimebase * delta;
    p->last_avg_update = now;
}

inline void func_profile_decayed(function *funp, double now, double delta, double tot_delta, int calls,
                                 double e) {
    double m = profile_mtimebase;
    funp->num_calls += calls;
    funp->time_spent += delta;
    funp->tot_time_spent += tot_delta;
    funp->avg_time = e * funp->avg_time + m * delta;
    funp->avg_tot_time = e * funp->avg_tot_time + m * tot_delta;
    funp->avg_calls = e * funp->avg_calls + m * calls;
    funp->last_call_update = now;
}

void update_prog_profile(program *p, double now, double delta, double tot_delta);
void update_func_profile(function *funp, double now, double delta, double tot_delta, int calls);

// Both updates of `calls` returns (one, or a batch that ended at `now`).
// A function and its program last updated at the same time (the common
// case: the program's last return was of this function) decay by the same
// factor, which is computed once.
[[gnu::always_inline]] inline void update_frame_profile(program *p, function *funp, double now, double delta,
                                                        double tot, int calls = 1) {
    if (p) {
        double e = profile_decay_since(now, p->last_avg_update);
        bool same = funp && funp->last_call_update == p->last_avg_update;
        prog_profile_decayed(p, now, delta, e);
        if (same) {
            func_profile_decayed(funp, now, delta, tot, calls, e);
            return;
        }
    }
    if (funp) func_profile_decayed(funp, now, delta, tot, calls, profile_decay_since(now, funp->last_call_update));
}

#endif
