// The telnet protocol engine: the player listener and one telnet_t per
// connection, with its queues, the input parser, option negotiation and
// the output limit.  Lines go up to interactive_input (comm1.cc); output
// comes down through telnet_output.
#ifndef TELNET_H
#define TELNET_H

#include <cstdint>

struct ndesc_t;
struct nqueue_t;
struct task;
struct transport;
struct sockaddr;

// Negotiation state of one option on both sides (the Q method).
struct opt_t {
    uint8_t o_us, o_usq, o_him, o_himq;
};

enum : uint8_t { OPT_NO = 0, OPT_YES = 1, OPT_WANTNO = 2, OPT_WANTYES = 3 };
enum : uint8_t { OPTQ_EMPTY = 0, OPTQ_OPPOSITE = 2 };

// t_flags bits.
enum : uint16_t {
    TF_ATTACH = 0x0001,    // the connection belongs to an interactive user
    TF_INPUT = 0x0002,     // a complete line waits in t_canq
    TF_DISCONNECT = 0x0004,
    TF_OVFLINE = 0x0010,   // the rest of the current line is discarded
    TF_OVFOPT = 0x0020,    // the rest of the subnegotiation is discarded
    TF_OVFOUT = 0x0040,    // output blocked by the output limit
    TF_SYNCH = 0x0080,     // discarding until the data mark
    TF_URGENT = 0x0100,    // urgent data announced, mark not reached yet
    TF_GA = 0x0200,        // a go-ahead was sent since the last line
    TF_EVENT = 0x0400,     // an option event waits for the task (t_event)
    TF_SGA = 0x2000,       // SUPPRESS-GO-AHEAD in effect on our side
    TF_IOHELD = 0x0800,    // the transport layer still holds output
};

// The options a mudlib may offer; every other one is refused as before.
enum : int {
    TELOPT_TTYPE = 24, TELOPT_NAWS = 31, TELOPT_CHARSET = 42, TELOPT_MSSP = 70, TELOPT_MCCP2 = 86,
    TELOPT_GMCP = 201,
};

// t_event: what the parser stopped for.  A subnegotiation waits in t_optq
// (whole, unescaped) until the task has delivered it.
enum : uint8_t { TE_NONE, TE_ENABLED, TE_SUBNEG };

// Slots in t_optb: the three options of the base protocol, then the
// offered ones, which stay off unless the mudlib offers them.
constexpr int TELNET_BASE_OPTIONS = 3;
constexpr int TELNET_OPTIONS = 9;
// Compressed output waiting to be sent (MCCP2).
constexpr int TELNET_ZBUF_SIZE = 2 * 17408 + 1024;
struct telnet_zlib;

// Longest terminal name kept from a TTYPE reply; longer ones are ignored.
constexpr int TELNET_TTYPE_MAX = 40;

constexpr int TELNET_RAWQ_SIZE = 256;
constexpr int TELNET_CANQ_SIZE = 512;
constexpr int TELNET_OPTQ_SIZE = 512;
constexpr int TELNET_OUTQ_SIZE = 17408;
// Output is cut when the queue would pass this many bytes...
constexpr int TELNET_OUTQ_LIMIT = 17152;
// ...and flows again once it has drained to this many.
constexpr int TELNET_OUTQ_RESUME = 8703;

struct telnet_t {
    uint16_t t_flags;
    uint8_t t_state;  // input parser state 0-9
    uint8_t t_opt;    // option of the subnegotiation being read
    opt_t t_optb[TELNET_OPTIONS];  // ECHO, SGA, 205, TTYPE, NAWS, CHARSET, MSSP, GMCP, MCCP2
    ndesc_t *t_nd;
    nqueue_t *t_rawq;
    nqueue_t *t_canq;
    nqueue_t *t_optq;  // allocated on the first subnegotiation
    nqueue_t *t_outq;
    void *t_ip;  // the interactive record, null once detached
    uint32_t t_rblen, t_sblen;
    ::task *task;  // the pending telnet_interactive task, or null
    uint8_t t_event;      // TE_*, valid while TF_EVENT is set
    uint8_t t_event_opt;  // the option of the event
    uint8_t t_ttype_round;  // TTYPE replies seen so far (at most 3)
    uint16_t t_width, t_height;  // the last NAWS report, 0 before one
    char t_ttype_last[TELNET_TTYPE_MAX + 1];  // the previous TTYPE name
    telnet_zlib *t_z;  // the compressor while MCCP2 output runs, or null
    transport *t_io;   // the layer under the session (TLS, WebSocket), or null
};

// Opens the listener on `port`.  An address in use prints "Socket already
// bound!" and exits with the error number; other failures are fatal.
void telnet_init(int port);
// Opens the IPv6 listener beside it (IPV6_V6ONLY, so IPv4 stays with the
// first).  A host without IPv6 is skipped quietly (debug log); an address
// in use ends the driver as for IPv4.
void telnet_init_v6(int port);
// Queues text with CR LF conversion: 0 when queued, 1 when dropped or cut.
int telnet_output(telnet_t *tp, const char *text);
void telnet_enable_echo(telnet_t *tp);
void telnet_disable_echo(telnet_t *tp);
// The interactive record is gone: the connection closes after its output.
void telnet_detach(telnet_t *tp);
// Offers `option` (DO for TTYPE and NAWS, WILL for the others): 1 when
// the offer went out, 0 when the option is unknown, already on or pending,
// or the output queue has no room.
int telnet_offer(telnet_t *tp, int option);
// 1 when `option` is in effect on the side that carries it.
int telnet_option_on(const telnet_t *tp, int option);
// Queues IAC SB option data IAC SE whole, doubling IAC in data; 0 when
// the queue has no room for it.
int telnet_subneg(telnet_t *tp, int option, const char *data, int len);

// Takes over a connected socket whose session runs through `io` (null:
// the plain socket), as the listener does with each connection it
// accepts: the record is made and the master is asked for a player
// object.  On refusal the connection is closed.  `addr` is the peer.
void telnet_adopt(int fd, transport *io, const struct sockaddr_storage *addr);

// The local address and port of a connection, for the address queries.
int telnet_fd(const telnet_t *tp);

// The pieces below are exposed for the unit tests of the state machine.
// A record for the connected socket `fd`, attached to the multiplexer
// with no interest enabled.
telnet_t *telnet_alloc(int fd);
// Closes the connection and frees the record (also the shutdown callback).
void telnet_shutdown(ndesc_t *nd, void *vp);
// One receive into the raw queue.
void telnet_readbytes(telnet_t *tp);
// The waiting line, or "" for an overlong one.
char *telnet_line(telnet_t *tp);
// Parses raw bytes until a line is complete or the raw queue is empty.
void telnet_input(telnet_t *tp);

#endif
