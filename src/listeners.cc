// Listeners beside the telnet port.  Each is configured by options of
// the command line or by the master, and stays closed without them.  A
// connection accepted on one of them is handed to the telnet engine with
// the transport layer of its kind (telnet_adopt), so that everything
// above the bytes is the same session as on the telnet port.
#include "listeners.h"

const char listener_usage[] = "";

bool listener_option(const char *arg, const char **why) {
    (void)arg;
    *why = nullptr;
    return false;
}

void listeners_init() {}
