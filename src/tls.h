// The TLS listener: a port of its own whose connections carry the same
// telnet session as the telnet port, inside TLS (OpenSSL).  Closed unless
// a port, a certificate and a key are all configured, by the command line
// or by the master's tls_listener apply.
#ifndef TLS_H
#define TLS_H

#include <string>

// Help lines of the options, for the usage text.
#define TLS_USAGE                                                                 \
    "  --tls-port=<n>     TLS port, 1 to 65535; opens only with a certificate and a\n" \
    "                     key (these three may come from the master's tls_listener())\n" \
    "  --tls-cert=<file>  PEM certificate chain, relative to the starting directory\n" \
    "  --tls-key=<file>   PEM private key, relative to the starting directory\n"        \
    "  --tls-handshake-timeout=<s>  seconds to finish a TLS handshake, 1 to 3600\n"    \
    "                     (default 30)\n"

constexpr int TLS_HANDSHAKE_TIMEOUT = 30;
constexpr int TLS_HANDSHAKE_TIMEOUT_MAX = 3600;

// What the options have set: a port of 0, an empty path or a timeout of
// 0 means not given there (the master may then give it).
struct tls_settings {
    int port;
    std::string cert, key;  // absolute unless the starting directory was unknown
    int handshake_timeout;
};

// Takes one "--tls-...=value" argument: true when taken; false with `why`
// null for a name that is not one of these, or with a reason for a bad
// value.
bool tls_option(const char *arg, const char **why);
const tls_settings &tls_options();
// Forgets every option (for the tests of the option table).
void tls_reset_options();

// Merges the options with the master's tls_listener() (the command line
// wins field by field), loads the certificate and key and opens the
// listener, on IPv6 too when that is on.  A setting that is incomplete or
// unusable prints its reason on the error stream and exits with status 1,
// as a bad option does; nothing configured leaves the port closed.
void tls_init();

// True once tls_init opened the listener (the port, else 0).
int tls_port();

#endif
