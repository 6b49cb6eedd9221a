// The WebSocket listener: a port of its own, closed unless configured,
// that serves the web client page over HTTP/1.1 and upgrades requests
// for it into WebSocket sessions.  A session is handed to the telnet
// engine with a transport layer that carries the telnet stream in binary
// frames, so that it is the same session as on the telnet port (login,
// commands, input_to, echo, GMCP) and the web client speaks telnet.
//
// Configuration: "--ws-port=N" on the command line, or the master's
// websocket_port() (an int, called only when it exists) when the command
// line names none.  0 or no answer leaves the port closed.
#ifndef WEBSOCK_H
#define WEBSOCK_H

#include <cstddef>
#include <cstdint>

// Takes "--ws-port=N": true when taken, false with `why` null for a name
// that is not this unit's, false with a reason for a bad value.
bool websock_option(const char *arg, const char **why);
// Opens the listener when a port was configured (after boot).
void websock_init();

#define WEBSOCK_USAGE "  --ws-port=<n> WebSocket port with the web client page (default: closed)\n"

// The web client page, compiled in from lib/www/client.html.
extern const unsigned char websock_page[];
extern const size_t websock_page_len;

// Limits.  A request head (request line and headers) must arrive whole
// within WS_REQUEST_MAX bytes and WS_REQUEST_SECONDS of the accept; a data
// message of a client (all its fragments) may carry WS_MESSAGE_MAX bytes.
constexpr size_t WS_REQUEST_MAX = 8192;
constexpr int WS_REQUEST_SECONDS = 10;
constexpr uint64_t WS_MESSAGE_MAX = 65536;
// Connections in their HTTP phase at one time; more are closed at once.
constexpr int WS_PENDING_MAX = 64;

// ---------------------------------------------------------------------------
// The HTTP phase, exposed for the tests and the fuzz target.

enum : int {
    WSH_INCOMPLETE = 0,  // no end of the head yet (and not too long)
    WSH_PAGE = 200,      // GET or HEAD of "/" or "/index.html"
    WSH_UPGRADE = 101,   // a valid WebSocket handshake
    WSH_BAD = 400,
    WSH_FORBIDDEN = 403,  // a browser's Origin that is not this host
    WSH_NOT_FOUND = 404,
    WSH_METHOD = 405,
    WSH_VERSION = 426,  // a WebSocket version other than 13
};

struct websock_request {
    size_t head_len;   // bytes of the head including the blank line
    bool head_only;    // HEAD: the page's headers without the page
    char accept[29];   // Sec-WebSocket-Accept of an upgrade, NUL-ended
};

// Judges the bytes received so far: one of WSH_*.
int websock_http_parse(const char *buf, size_t len, websock_request *req);

// The accept value for a Sec-WebSocket-Key (base64 of the SHA-1 of the key
// and the protocol's GUID), 28 characters and a NUL into `out`.
void websock_accept_key(const char *key, size_t len, char out[29]);

// ---------------------------------------------------------------------------
// Client frames, exposed for the tests and the fuzz target.

enum : int { WSE_NONE, WSE_PING, WSE_PONG, WSE_CLOSE, WSE_ERROR };

// Close codes the layer sends.
enum : int {
    WS_CLOSE_NORMAL = 1000, WS_CLOSE_PROTOCOL = 1002, WS_CLOSE_BAD_DATA = 1007,
    WS_CLOSE_TOO_BIG = 1009,
};

struct websock_parser {
    uint8_t state;       // where in a frame the next byte belongs
    uint8_t opcode;      // of the frame being read
    uint8_t message;     // opcode of the data message in progress, 0 none
    bool fin;
    uint8_t need;        // header bytes still wanted by the current state
    uint8_t ext;         // bytes of the extended length (2 or 8)
    uint8_t mask[4];
    uint8_t mask_pos;
    uint64_t remaining;  // payload bytes left in the frame
    uint64_t message_len;  // data bytes of the message so far
    uint8_t u_need, u_lo, u_hi;  // UTF-8 check of a text message
    int error;           // the close code once the stream has failed
    uint8_t ctl_len;
    uint8_t ctl[125];    // the payload of the last control frame
};

// Parses client bytes.  Payload bytes of data frames are unmasked into
// `out` (at most `room`); parsing stops after each control frame and at
// an error so that the caller can answer it (the payload is in p->ctl,
// the error's close code in p->error; after an error nothing more is
// taken).  Returns the input bytes consumed, with the output bytes in
// *produced and what stopped it in *event.
size_t websock_parse(websock_parser *p, const uint8_t *in, size_t len, uint8_t *out, size_t room, size_t *produced,
                int *event);

// A server frame's header (unmasked, final) into hdr (10 bytes at most):
// its length.
size_t websock_frame_header(uint8_t *hdr, int opcode, size_t payload_len);

#endif
