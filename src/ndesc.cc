// Descriptor multiplexer.
//
// First version: no descriptor can be registered yet.  A select pass is
// therefore a plain wait for the time given, and shutdown has nothing to
// close.
#include "ndesc.h"

#include <sys/select.h>
#include <sys/time.h>

// Thin version: nothing to empty while no descriptor can be registered.
void nd_init() {}

// Thin version: waits for the time given on no descriptors.  The wait is
// made on a copy because select may change its argument.  An interrupting
// signal ends the wait early, as it does for the real pass.
void nd_select(struct timeval *tvp) {
    if (!tvp) {
        select(0, nullptr, nullptr, nullptr, nullptr);
        return;
    }
    struct timeval wait = *tvp;
    select(0, nullptr, nullptr, nullptr, &wait);
}

// Thin version: no descriptors exist, so there is nothing to close.
void nd_shutdown() {}
