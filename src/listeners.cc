// Listeners beside the telnet port.  Each is configured by options of
// the command line or by the master, and stays closed without them.  A
// connection accepted on one of them is handed to the telnet engine with
// the transport layer of its kind (telnet_adopt), so that everything
// above the bytes is the same session as on the telnet port.
#include "listeners.h"

#include "websock.h"

const char listener_usage[] = WEBSOCK_USAGE;

// Each takes its own "--name=value" options (see listener_option).
static bool (*const option_parsers[])(const char *, const char **) = {websock_option};

bool listener_option(const char *arg, const char **why) {
    *why = nullptr;
    for (auto parse : option_parsers) {
        if (parse(arg, why)) return true;
        if (*why) return false;  // its name, a bad value
    }
    return false;
}

void listeners_init() { websock_init(); }
