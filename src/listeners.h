// The listeners beside the telnet port, each closed unless configured:
// their command-line options ("--name=value") and their start after boot.
#ifndef LISTENERS_H
#define LISTENERS_H

// Takes one "--name=value" argument of the command line (before the
// driver enters its mudlib directory).  False for an unknown name (`why`
// null) or a bad value (`why` says what is wrong with it).
bool listener_option(const char *arg, const char **why);

// Set by --ipv6: the telnet port and the TLS port listen on IPv6 as well.
extern bool listen_ipv6;

// Opens the configured listeners; called once the master exists and the
// telnet listener is open.
void listeners_init();

// Bit of the -d mask that traces the listeners in the debug log (above
// the low 16 bits, which switch on traces of their own).
constexpr int D_FLAG_LISTENERS = 0x10000;

// Help lines for the usage text, one per option.
extern const char listener_usage[];

#endif
