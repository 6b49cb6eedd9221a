// Alarms.
//
// First version: no alarm can be set yet, so the wheel is always empty.
// The scan queues nothing and allows the longest wait, 3 seconds.
#include "call_out.h"

#include <sys/time.h>

#include <cstdint>

// Next alarm identifier and the alarm time the wheel was scanned up to.
static int64_t call_id;
static double last_scan;

void init_call_out() {
    call_id = 1;
    last_scan = 0;
}

// Thin version: nothing is ever due; the wait is the 3-second maximum.
int call_out(struct timeval *tvp) {
    if (tvp) {
        tvp->tv_sec = 3;
        tvp->tv_usec = 0;
    }
    return 0;
}
