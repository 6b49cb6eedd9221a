// The offered telnet options on the LPC side: what the driver does when
// one comes on, and the delivery of what a client reports to applies of
// its interactive object, which run only when the object defines them.
//
// Applies of the interactive object (all optional):
//   telnet_option_enabled(int option)   an offered option came on
//   window_size(int width, int height)  NAWS; the width also becomes the
//                                       screen width used for wrapping
//   terminal_type(string name, int round)  TTYPE rounds 1-3 (MTTS)
//   charset(string name)                CHARSET: "UTF-8", or "" refused
//   gmcp(string package, string data)   a GMCP message
// MSSP asks the master's mssp_variables(), a mapping of names to strings,
// numbers or arrays of them.  MCCP2 needs nothing here: telnet.cc
// compresses output from the client's DO until its DONT or the close.
#ifndef TELOPT_H
#define TELOPT_H

struct telnet_t;
struct interactive;

// Longest MSSP reply; pairs that would pass it are left out.
constexpr int TELOPT_MSSP_MAX = 4096;

// Acts on one option event of the connection task: `kind` is TE_ENABLED
// or TE_SUBNEG, the latter with the unescaped subnegotiation bytes
// (borrowed).  LPC code runs: `ip` may be gone afterwards.
void telopt_event(telnet_t *tp, interactive *ip, int kind, int option, const unsigned char *data, int len);

// Splits a GMCP message into its package, data[0, *pkg_len), and its
// data, data[*data_at, len): false for a message LPC is not given (the
// package is no name, or a NUL is in it).
bool telopt_gmcp_split(const unsigned char *data, int len, int *pkg_len, int *data_at);

#endif
