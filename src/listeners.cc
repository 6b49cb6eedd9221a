// Listeners beside the telnet port.  Each is configured by options of
// the command line or by the master, and stays closed without them.  A
// connection accepted on one of them is handed to the telnet engine with
// the transport layer of its kind (telnet_adopt), so that everything
// above the bytes is the same session as on the telnet port.
#include "listeners.h"

#include <cstring>

#include "main.h"
#include "telnet.h"
#include "tls.h"
#include "websock.h"

bool listen_ipv6;

const char listener_usage[] =
    "  --ipv6       also listen on IPv6 (the telnet, the TLS and the WebSocket port)\n"
    TLS_USAGE
    WEBSOCK_USAGE;

bool listener_option(const char *arg, const char **why) {
    *why = nullptr;
    if (strcmp(arg, "--ipv6") == 0) {
        listen_ipv6 = true;
        return true;
    }
    if (websock_option(arg, why)) return true;
    if (*why) return false;  // its name, with a bad value
    return tls_option(arg, why);
}

void listeners_init() {
    if (listen_ipv6) telnet_init_v6(port_number);
    tls_init();
    websock_init();
}
