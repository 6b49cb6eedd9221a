// The profile clock's anchoring and calibration, and the time base of the
// profile averages.  The readings and updates themselves are inline in
// interpret_profile.h.
#include "interpret_profile.h"

#include <sys/time.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cmath>

static long double profile_timebase = 60.0L;
double profile_timebase_inverse = 1 / 60.0;
double profile_mtimebase = static_cast<double>(-expm1l(-1.0L / 60.0L));

static double wall_seconds() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec + tv.tv_usec * 1e-6;
}

#if defined(__x86_64__) || defined(__i386__)

constexpr double CLOCK_MAX_EXTRAPOLATION = 1e-3;
constexpr double CLOCK_MIN_CALIBRATION = 1e-2;  // span of the first rate
constexpr double CLOCK_RECALIBRATION = 1.0;     // the rate's base moves this often
constexpr double CLOCK_MAX_BACKSTEP = 1e-3;

tsc_clock profile_clock = {0, 0, 0, 0, 0, 0, -1};

// The counter runs at a constant rate in every power state.
static bool invariant_tsc() {
    unsigned a, b, c, d;
    if (!__get_cpuid(0x80000000, &a, &b, &c, &d) || a < 0x80000007) return false;
    __get_cpuid(0x80000007, &a, &b, &c, &d);
    return (d >> 8) & 1;
}

// Measures the rate against the base.  A rate far from the previous one
// means the wall clock was set: the base starts afresh and readings fall
// back to gettimeofday until a new rate is measured.
static void calibrate_tsc(uint64_t t, double g) {
    tsc_clock &tsc = profile_clock;
    if (tsc.base_seconds == 0 || t <= tsc.base_tsc || g < tsc.base_seconds) {
        tsc.base_tsc = t;
        tsc.base_seconds = g;
        return;
    }
    double span = g - tsc.base_seconds;
    if (span < CLOCK_MIN_CALIBRATION) return;
    double rate = span / static_cast<double>(t - tsc.base_tsc);
    double old = tsc.seconds_per_tick;
    if (old > 0 && fabs(rate / old - 1) > 0.01) {
        tsc.seconds_per_tick = 0;
        tsc.base_tsc = t;
        tsc.base_seconds = g;
        return;
    }
    tsc.seconds_per_tick = rate;
    if (span >= CLOCK_RECALIBRATION) {
        tsc.base_tsc = t;
        tsc.base_seconds = g;
    }
}

// The new anchor is gettimeofday, raised to the last reading the old
// anchor can have given when that is less than a millisecond ahead (the
// rate's small error, which must not make the readings go back); a larger
// step back is the wall clock's own and is followed.
double anchor_clock(uint64_t t) {
    tsc_clock &tsc = profile_clock;
    if (tsc.usable < 0) tsc.usable = invariant_tsc();
    uint64_t ticks = t - tsc.anchor_tsc;
    if (ticks > tsc.max_ticks) ticks = tsc.max_ticks;
    double last = tsc.anchor_seconds + static_cast<double>(static_cast<int64_t>(ticks)) * tsc.seconds_per_tick;
    double g = wall_seconds();
    if (tsc.usable) calibrate_tsc(t, g);
    double rate = tsc.seconds_per_tick;
    if (g < last && last - g < CLOCK_MAX_BACKSTEP) g = last;
    tsc.anchor_tsc = t;
    tsc.anchor_seconds = g;
    tsc.max_ticks = rate > 0 ? static_cast<uint64_t>(CLOCK_MAX_EXTRAPOLATION / rate) : 0;
    return g;
}

#else

double current_cpu() { return wall_seconds(); }

#endif

void set_profile_timebase(long double t) {
    if (t <= 0) return;
    profile_timebase = t;
    profile_timebase_inverse = 1 / static_cast<double>(t);
    profile_mtimebase = static_cast<double>(-expm1l(-1.0L / t));
}

long double get_profile_timebase() { return profile_timebase; }

void update_prog_profile(program *p, double now, double delta, double) {
    prog_profile_decayed(p, now, delta, profile_decay_since(now, p->last_avg_update));
}

void update_func_profile(function *funp, double now, double delta, double tot_delta, int calls) {
    func_profile_decayed(funp, now, delta, tot_delta, calls, profile_decay_since(now, funp->last_call_update));
}
