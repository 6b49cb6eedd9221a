// WebSocket listener and transport layer.
//
// A connection accepted here starts in an HTTP phase of its own, with its
// own descriptor callbacks: the request head is collected (at most
// WS_REQUEST_MAX bytes within WS_REQUEST_SECONDS, else 400 or 408), and
// answered with the page, an error, or the 101 of a WebSocket handshake
// (on any path).
// Every answer but the 101 closes the connection once it is sent; the
// page is compiled in, so no request ever names a file that is opened.
// After the 101 has gone out whole, a task hands the socket with a layer
// to the telnet engine (telnet_adopt), which asks the master for a player
// exactly as for a telnet connection.
//
// The layer carries the telnet stream unchanged: everything the engine
// sends goes out in binary frames, IAC sequences included, and the web
// client speaks telnet itself (echo, go-ahead, GMCP subnegotiations).
// Client data frames, text or binary, are plain stream bytes in; a text
// frame is checked to be UTF-8 and so can hold no IAC.  Pings are
// answered, a client's close is answered and ends the stream, and a
// protocol error sends the close code and ends it.
//
// Browsers send the page's origin with the handshake: one that names
// another host than the request's Host is refused (403), so that a page
// elsewhere cannot open sessions in a visitor's browser.  Clients that
// send no Origin are not browsers and are let in.
//
// The HTTP deadlines are kept by a timer descriptor that ticks once a
// second while connections are in their HTTP phase.
#include "websock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "backend.h"
#include "interpret.h"
#include "interpret_call.h"
#include "lint.h"
#include "listeners.h"
#include "main.h"
#include "ndesc.h"
#include "net.h"
#include "object.h"
#include "simulate.h"
#include "telnet.h"
#include "transport.h"

namespace {

int ws_port;  // 0: closed
bool ws_port_from_command_line;
ndesc_t *ws_listener, *ws_listener6;
ndesc_t *ws_timer;

// ---------------------------------------------------------------------------
// SHA-1 and base64, for the handshake's accept value

struct sha1_ctx {
    uint32_t h[5];
    uint64_t bytes;
    uint8_t block[64];
    size_t used;
};

uint32_t rol(uint32_t v, int n) { return v << n | v >> (32 - n); }

void sha1_block(sha1_ctx *c, const uint8_t *b) {
    uint32_t w[80];
    for (int i = 0; i < 16; i++)
        w[i] = static_cast<uint32_t>(b[4 * i]) << 24 | b[4 * i + 1] << 16 | b[4 * i + 2] << 8 | b[4 * i + 3];
    for (int i = 16; i < 80; i++) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = c->h[0], bb = c->h[1], cc = c->h[2], d = c->h[3], e = c->h[4];
    for (int i = 0; i < 80; i++) {
        uint32_t f, k;
        if (i < 20) {
            f = (bb & cc) | (~bb & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = bb ^ cc ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (bb & cc) | (bb & d) | (cc & d);
            k = 0x8F1BBCDC;
        } else {
            f = bb ^ cc ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = cc;
        cc = rol(bb, 30);
        bb = a;
        a = t;
    }
    c->h[0] += a;
    c->h[1] += bb;
    c->h[2] += cc;
    c->h[3] += d;
    c->h[4] += e;
}

void sha1_init(sha1_ctx *c) {
    *c = sha1_ctx{{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0}, 0, {}, 0};
}

void sha1_update(sha1_ctx *c, const uint8_t *p, size_t len) {
    c->bytes += len;
    while (len) {
        size_t take = 64 - c->used < len ? 64 - c->used : len;
        memcpy(c->block + c->used, p, take);
        c->used += take;
        p += take;
        len -= take;
        if (c->used == 64) {
            sha1_block(c, c->block);
            c->used = 0;
        }
    }
}

void sha1_final(sha1_ctx *c, uint8_t digest[20]) {
    uint64_t bits = c->bytes * 8;
    static const uint8_t pad = 0x80, zero = 0;
    sha1_update(c, &pad, 1);
    while (c->used != 56) sha1_update(c, &zero, 1);
    uint8_t len[8];
    for (int i = 0; i < 8; i++) len[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    sha1_update(c, len, 8);
    for (int i = 0; i < 20; i++) digest[i] = static_cast<uint8_t>(c->h[i / 4] >> (24 - 8 * (i % 4)));
}

const char b64_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encodes len bytes; out must hold 4 * ceil(len / 3) + 1 bytes.
void base64_encode(const uint8_t *p, size_t len, char *out) {
    size_t o = 0;
    for (size_t i = 0; i < len; i += 3) {
        uint32_t v = static_cast<uint32_t>(p[i]) << 16;
        if (i + 1 < len) v |= p[i + 1] << 8;
        if (i + 2 < len) v |= p[i + 2];
        out[o++] = b64_digits[v >> 18 & 63];
        out[o++] = b64_digits[v >> 12 & 63];
        out[o++] = i + 1 < len ? b64_digits[v >> 6 & 63] : '=';
        out[o++] = i + 2 < len ? b64_digits[v & 63] : '=';
    }
    out[o] = 0;
}

// The bytes a base64 text stands for, or -1 for a text that is not
// canonical base64 (bad digit, bad padding, bits left over).
int base64_decoded_len(const char *s, size_t len) {
    if (len == 0 || len % 4) return -1;
    size_t pad = s[len - 1] == '=' ? (s[len - 2] == '=' ? 2 : 1) : 0;
    uint32_t last = 0;
    for (size_t i = 0; i < len - pad; i++) {
        const char *d = static_cast<const char *>(memchr(b64_digits, s[i], 64));
        if (!d || !s[i]) return -1;
        last = static_cast<uint32_t>(d - b64_digits);
    }
    // The unused low bits of the last digit must be zero.
    if ((pad == 1 && (last & 3)) || (pad == 2 && (last & 15))) return -1;
    return static_cast<int>(len / 4 * 3 - pad);
}

// ---------------------------------------------------------------------------
// HTTP request heads

bool token_char(unsigned char c) {
    return c > ' ' && c < 127 && !strchr("\"(),/:;<=>?@[\\]{}", c);
}

bool iequal(const char *a, size_t alen, const char *b) {
    return alen == strlen(b) && strncasecmp(a, b, alen) == 0;
}

// True when the comma-separated list holds `token` (any case).
bool list_has(const char *v, size_t len, const char *token) {
    size_t i = 0;
    while (i < len) {
        while (i < len && (v[i] == ' ' || v[i] == '\t' || v[i] == ',')) i++;
        size_t start = i;
        while (i < len && v[i] != ',') i++;
        size_t end = i;
        while (end > start && (v[end - 1] == ' ' || v[end - 1] == '\t')) end--;
        if (end > start && iequal(v + start, end - start, token)) return true;
    }
    return false;
}

struct header_value {
    const char *p;
    size_t len;
    int count;
};

enum { H_HOST, H_UPGRADE, H_CONNECTION, H_KEY, H_VERSION, H_ORIGIN, H_LENGTH, H_ENCODING, H_COUNT };
const char *const header_names[H_COUNT] = {"host", "upgrade", "connection", "sec-websocket-key",
                                           "sec-websocket-version", "origin", "content-length",
                                           "transfer-encoding"};

// The end of the head (after its blank line), or 0.
size_t head_end(const char *buf, size_t len) {
    for (size_t i = 0; i + 1 < len; i++) {
        if (buf[i] != '\n') continue;
        if (buf[i + 1] == '\n') return i + 2;
        if (buf[i + 1] == '\r' && i + 2 < len && buf[i + 2] == '\n') return i + 3;
    }
    return 0;
}

// One line of the head without its line end; false at the blank line.
bool next_line(const char *buf, size_t end, size_t *pos, const char **line, size_t *len) {
    size_t start = *pos, i = start;
    while (i < end && buf[i] != '\n') i++;
    size_t stop = i > start && buf[i - 1] == '\r' ? i - 1 : i;
    *pos = i + 1;
    *line = buf + start;
    *len = stop - start;
    return stop > start;
}

// The Origin's host part ("scheme://host[:port]") compared with Host.
bool same_origin(const header_value &origin, const header_value &host) {
    const char *p = origin.p;
    size_t len = origin.len;
    const char *sep = static_cast<const char *>(memmem(p, len, "://", 3));
    if (!sep) return false;
    size_t skip = static_cast<size_t>(sep - p) + 3;
    return len - skip == host.len && strncasecmp(p + skip, host.p, host.len) == 0;
}

int judge_head(const char *buf, size_t end, websock_request *req) {
    size_t pos = 0;
    const char *line;
    size_t len;
    if (!next_line(buf, end, &pos, &line, &len)) return WSH_BAD;
    // method SP target SP version, with single spaces.
    const char *sp1 = static_cast<const char *>(memchr(line, ' ', len));
    if (!sp1) return WSH_BAD;
    const char *target = sp1 + 1;
    const char *sp2 = static_cast<const char *>(memchr(target, ' ', len - (target - line)));
    if (!sp2) return WSH_BAD;
    size_t method_len = static_cast<size_t>(sp1 - line), target_len = static_cast<size_t>(sp2 - target);
    const char *version = sp2 + 1;
    size_t version_len = len - static_cast<size_t>(version - line);
    if (method_len == 0 || target_len == 0) return WSH_BAD;
    for (size_t i = 0; i < method_len; i++)
        if (!token_char(static_cast<unsigned char>(line[i]))) return WSH_BAD;
    for (size_t i = 0; i < target_len; i++)
        if (static_cast<unsigned char>(target[i]) <= ' ' || static_cast<unsigned char>(target[i]) >= 127)
            return WSH_BAD;
    bool http11 = version_len == 8 && memcmp(version, "HTTP/1.1", 8) == 0;
    if (!http11 && !(version_len == 8 && memcmp(version, "HTTP/1.0", 8) == 0)) return WSH_BAD;

    header_value h[H_COUNT] = {};
    // Upgrade and Connection are lists: their repetitions add up.
    bool upgrade_websocket = false, connection_upgrade = false;
    int headers = 0;
    while (next_line(buf, end, &pos, &line, &len)) {
        if (++headers > 100) return WSH_BAD;
        // A continuation line (obsolete folding) is not accepted.
        if (line[0] == ' ' || line[0] == '\t') return WSH_BAD;
        const char *colon = static_cast<const char *>(memchr(line, ':', len));
        if (!colon || colon == line) return WSH_BAD;
        size_t name_len = static_cast<size_t>(colon - line);
        for (size_t i = 0; i < name_len; i++)
            if (!token_char(static_cast<unsigned char>(line[i]))) return WSH_BAD;
        const char *v = colon + 1, *v_end = line + len;
        for (const char *q = v; q < v_end; q++)
            if ((static_cast<unsigned char>(*q) < ' ' && *q != '\t') || *q == 127) return WSH_BAD;
        while (v < v_end && (*v == ' ' || *v == '\t')) v++;
        while (v_end > v && (v_end[-1] == ' ' || v_end[-1] == '\t')) v_end--;
        for (int k = 0; k < H_COUNT; k++) {
            if (!iequal(line, name_len, header_names[k])) continue;
            h[k] = {v, static_cast<size_t>(v_end - v), h[k].count + 1};
            if (k == H_UPGRADE) upgrade_websocket |= list_has(v, h[k].len, "websocket");
            if (k == H_CONNECTION) connection_upgrade |= list_has(v, h[k].len, "upgrade");
            // Repeated single-valued headers are ambiguous.
            if (h[k].count > 1 && k != H_UPGRADE && k != H_CONNECTION) return WSH_BAD;
        }
    }
    if (http11 && !h[H_HOST].count) return WSH_BAD;
    if (h[H_ENCODING].count || (h[H_LENGTH].count && !iequal(h[H_LENGTH].p, h[H_LENGTH].len, "0")))
        return WSH_BAD;  // a GET carries no body
    bool get = method_len == 3 && memcmp(buf, "GET", 3) == 0;
    bool head = method_len == 4 && memcmp(buf, "HEAD", 4) == 0;
    if (!get && !head) return WSH_METHOD;
    if (target[0] != '/') return WSH_BAD;

    if (h[H_UPGRADE].count) {
        if (!upgrade_websocket || !get || !http11 || !connection_upgrade || !h[H_KEY].count || base64_decoded_len(h[H_KEY].p, h[H_KEY].len) != 16)
            return WSH_BAD;
        if (!h[H_VERSION].count) return WSH_BAD;
        if (!iequal(h[H_VERSION].p, h[H_VERSION].len, "13")) return WSH_VERSION;
        if (h[H_ORIGIN].count && !same_origin(h[H_ORIGIN], h[H_HOST])) return WSH_FORBIDDEN;
        websock_accept_key(h[H_KEY].p, h[H_KEY].len, req->accept);
        return WSH_UPGRADE;
    }
    size_t path_len = target_len;
    if (const char *q = static_cast<const char *>(memchr(target, '?', target_len)))
        path_len = static_cast<size_t>(q - target);
    if ((path_len == 1) || (path_len == 11 && memcmp(target, "/index.html", 11) == 0)) {
        req->head_only = head;
        return WSH_PAGE;
    }
    return WSH_NOT_FOUND;
}

// ---------------------------------------------------------------------------
// Client frames

enum : uint8_t { FS_FIRST, FS_LENGTH, FS_EXTENDED, FS_MASK, FS_PAYLOAD, FS_FAILED };
enum : int { OP_CONTINUATION = 0, OP_TEXT = 1, OP_BINARY = 2, OP_CLOSE = 8, OP_PING = 9, OP_PONG = 10 };

bool fail(websock_parser *p, int code, int *event) {
    p->error = code;
    p->state = FS_FAILED;
    *event = WSE_ERROR;
    return false;
}

// One byte of a text message through the UTF-8 check.
bool utf8_byte(websock_parser *p, uint8_t b) {
    if (p->u_need == 0) {
        if (b < 0x80) return true;
        p->u_lo = 0x80;
        p->u_hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF)
            p->u_need = 1;
        else if (b >= 0xE0 && b <= 0xEF) {
            p->u_need = 2;
            if (b == 0xE0) p->u_lo = 0xA0;  // no overlong forms
            if (b == 0xED) p->u_hi = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            p->u_need = 3;
            if (b == 0xF0) p->u_lo = 0x90;
            if (b == 0xF4) p->u_hi = 0x8F;  // nothing past U+10FFFF
        } else
            return false;
        return true;
    }
    if (b < p->u_lo || b > p->u_hi) return false;
    p->u_need--;
    p->u_lo = 0x80;
    p->u_hi = 0xBF;
    return true;
}

bool valid_close_code(int code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
}

// The header is complete: checks it and sets up the payload.
bool header_done(websock_parser *p, int *event) {
    bool control = p->opcode & 8;
    if (control && p->remaining > 125) return fail(p, WS_CLOSE_PROTOCOL, event);
    if (!control && p->message_len + p->remaining > WS_MESSAGE_MAX) return fail(p, WS_CLOSE_TOO_BIG, event);
    p->state = FS_MASK;
    p->need = 4;
    p->ctl_len = 0;
    return true;
}

// The frame has ended: a control frame is reported, a data message that
// ends must end its UTF-8 text whole.
bool frame_done(websock_parser *p, int *event) {
    p->state = FS_FIRST;
    if (p->opcode & 8) {
        if (p->opcode == OP_PING)
            *event = WSE_PING;
        else if (p->opcode == OP_PONG)
            *event = WSE_PONG;
        else {
            if (p->ctl_len == 1) return fail(p, WS_CLOSE_PROTOCOL, event);
            if (p->ctl_len >= 2) {
                if (!valid_close_code(p->ctl[0] << 8 | p->ctl[1])) return fail(p, WS_CLOSE_PROTOCOL, event);
                websock_parser reason{};
                for (int i = 2; i < p->ctl_len; i++)
                    if (!utf8_byte(&reason, p->ctl[i])) return fail(p, WS_CLOSE_BAD_DATA, event);
                if (reason.u_need) return fail(p, WS_CLOSE_BAD_DATA, event);
            }
            *event = WSE_CLOSE;
            p->state = FS_FAILED;  // nothing is read after a close
        }
        return false;
    }
    if (p->fin) {
        if (p->message == OP_TEXT && p->u_need) return fail(p, WS_CLOSE_BAD_DATA, event);
        p->message = 0;
        p->message_len = 0;
    }
    return true;
}

}  // namespace

size_t websock_parse(websock_parser *p, const uint8_t *in, size_t len, uint8_t *out, size_t room, size_t *produced,
                int *event) {
    size_t i = 0, o = 0;
    *event = WSE_NONE;
    while (p->state != FS_FAILED) {
        if (p->state == FS_PAYLOAD) {
            bool control = p->opcode & 8;
            while (p->remaining && i < len && (control || o < room)) {
                uint8_t b = in[i++] ^ p->mask[p->mask_pos++ & 3];
                p->remaining--;
                if (control) {
                    p->ctl[p->ctl_len++] = b;
                    continue;
                }
                if (p->message == OP_TEXT && !utf8_byte(p, b)) {
                    fail(p, WS_CLOSE_BAD_DATA, event);
                    break;
                }
                out[o++] = b;
                p->message_len++;
            }
            if (p->state == FS_FAILED) break;
            if (p->remaining) break;  // input or room exhausted
            if (!frame_done(p, event)) break;
            continue;
        }
        if (i == len) break;
        uint8_t b = in[i++];
        switch (p->state) {
        case FS_FIRST: {
            p->fin = b & 0x80;
            p->opcode = b & 0x0F;
            if (b & 0x70) {  // no extension is negotiated
                fail(p, WS_CLOSE_PROTOCOL, event);
                break;
            }
            bool ok;
            switch (p->opcode) {
            case OP_CONTINUATION: ok = p->message != 0; break;
            case OP_TEXT:
            case OP_BINARY:
                ok = p->message == 0;
                p->message = p->opcode;
                p->u_need = 0;
                break;
            case OP_CLOSE:
            case OP_PING:
            case OP_PONG: ok = p->fin; break;
            default: ok = false;
            }
            if (!ok) {
                fail(p, WS_CLOSE_PROTOCOL, event);
                break;
            }
            p->state = FS_LENGTH;
            break;
        }
        case FS_LENGTH:
            if (!(b & 0x80)) {  // a client must mask every frame
                fail(p, WS_CLOSE_PROTOCOL, event);
                break;
            }
            p->remaining = b & 0x7F;
            if (p->remaining >= 126) {
                p->need = p->ext = p->remaining == 126 ? 2 : 8;
                p->state = FS_EXTENDED;
                p->remaining = 0;
            } else {
                header_done(p, event);
            }
            break;
        case FS_EXTENDED:
            p->remaining = p->remaining << 8 | b;
            if (--p->need) break;
            // The length must be in its shortest form and below 2^63.
            if ((p->remaining >> 63) || p->remaining < (p->ext == 8 ? 65536u : 126u)) {
                fail(p, WS_CLOSE_PROTOCOL, event);
                break;
            }
            header_done(p, event);
            break;
        case FS_MASK:
            p->mask[4 - p->need] = b;
            if (--p->need) break;
            p->mask_pos = 0;
            p->state = FS_PAYLOAD;
            break;
        }
        if (*event != WSE_NONE) break;
    }
    *produced = o;
    return i;
}

size_t websock_frame_header(uint8_t *hdr, int opcode, size_t payload_len) {
    hdr[0] = static_cast<uint8_t>(0x80 | opcode);
    if (payload_len < 126) {
        hdr[1] = static_cast<uint8_t>(payload_len);
        return 2;
    }
    if (payload_len < 65536) {
        hdr[1] = 126;
        hdr[2] = static_cast<uint8_t>(payload_len >> 8);
        hdr[3] = static_cast<uint8_t>(payload_len);
        return 4;
    }
    hdr[1] = 127;
    for (int i = 0; i < 8; i++) hdr[2 + i] = static_cast<uint8_t>(static_cast<uint64_t>(payload_len) >> (56 - 8 * i));
    return 10;
}

void websock_accept_key(const char *key, size_t len, char out[29]) {
    static const char guid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    sha1_ctx c;
    sha1_init(&c);
    sha1_update(&c, reinterpret_cast<const uint8_t *>(key), len);
    sha1_update(&c, reinterpret_cast<const uint8_t *>(guid), sizeof guid - 1);
    uint8_t digest[20];
    sha1_final(&c, digest);
    base64_encode(digest, 20, out);
}

int websock_http_parse(const char *buf, size_t len, websock_request *req) {
    *req = websock_request{};
    size_t end = head_end(buf, len);
    if (!end) return len >= WS_REQUEST_MAX ? WSH_BAD : WSH_INCOMPLETE;
    if (end > WS_REQUEST_MAX) return WSH_BAD;
    req->head_len = end;
    return judge_head(buf, end, req);
}

// ---------------------------------------------------------------------------
// The transport layer of a session

namespace {

constexpr size_t WS_IN_SIZE = WS_REQUEST_MAX;    // wire bytes read, not parsed yet
constexpr size_t WS_PLAIN_SIZE = 4096;            // stream bytes parsed, not taken yet
constexpr size_t WS_OUT_SIZE = TELNET_OUTQ_SIZE;  // whole frames not sent yet
// Room that data frames leave for the close frame (and a pong).
constexpr size_t WS_CONTROL_ROOM = 2 * (2 + 125);

struct ws_layer {
    transport t;  // first: the engine's handle
    websock_parser p;
    bool peer_gone;   // the socket reached its end or failed
    int peer_errno;   // the failure, 0 for an orderly end
    bool ended;       // a close frame or an error ended the stream
    bool close_sent;  // our close frame is queued; no data follows it
    bool pong_owed;
    uint8_t pong_len;
    uint8_t pong[125];
    size_t in_pos, in_len;
    size_t plain_pos, plain_len;
    size_t out_pos, out_len;
    uint8_t in[WS_IN_SIZE];
    uint8_t plain[WS_PLAIN_SIZE];
    uint8_t out[WS_OUT_SIZE];
};

ws_layer *layer_of(transport *t) { return reinterpret_cast<ws_layer *>(t); }
const ws_layer *layer_of(const transport *t) { return reinterpret_cast<const ws_layer *>(t); }

bool transient(int e) { return e == EINTR || e == EAGAIN || e == EWOULDBLOCK; }

void compact_out(ws_layer *l) {
    if (l->out_pos == 0) return;
    memmove(l->out, l->out + l->out_pos, l->out_len - l->out_pos);
    l->out_len -= l->out_pos;
    l->out_pos = 0;
}

// Appends a whole frame when it fits in `limit` bytes of the buffer.
bool append_frame(ws_layer *l, int opcode, const uint8_t *payload, size_t len, size_t limit) {
    compact_out(l);
    uint8_t hdr[10];
    size_t h = websock_frame_header(hdr, opcode, len);
    if (l->out_len + h + len > limit) return false;
    memcpy(l->out + l->out_len, hdr, h);
    if (len) memcpy(l->out + l->out_len + h, payload, len);
    l->out_len += h + len;
    return true;
}

void queue_close(ws_layer *l, int code) {
    if (l->close_sent) return;
    const uint8_t payload[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    l->close_sent = append_frame(l, OP_CLOSE, payload, 2, WS_OUT_SIZE);
}

// Writes held frames: 0 when done or the socket is full, -1 on an error.
int write_out(ws_layer *l) {
    while (l->out_pos < l->out_len) {
        long n = send(transport_fd(&l->t), l->out + l->out_pos, l->out_len - l->out_pos, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) return transient(errno) ? 0 : -1;
        l->out_pos += static_cast<size_t>(n);
    }
    l->out_pos = l->out_len = 0;
    return 0;
}

// Parses held wire bytes into plain bytes and answers control frames.
void parse_held(ws_layer *l) {
    for (;;) {
        if (l->plain_pos == l->plain_len) l->plain_pos = l->plain_len = 0;
        if (l->ended || l->in_pos == l->in_len || l->plain_len == WS_PLAIN_SIZE) break;
        size_t produced;
        int event;
        l->in_pos += websock_parse(&l->p, l->in + l->in_pos, l->in_len - l->in_pos, l->plain + l->plain_len,
                              WS_PLAIN_SIZE - l->plain_len, &produced, &event);
        l->plain_len += produced;
        switch (event) {
        case WSE_PING:
            // Only the latest ping needs its pong.
            memcpy(l->pong, l->p.ctl, l->p.ctl_len);
            l->pong_len = l->p.ctl_len;
            l->pong_owed = true;
            break;
        case WSE_CLOSE: {
            int code = l->p.ctl_len >= 2 ? l->p.ctl[0] << 8 | l->p.ctl[1] : WS_CLOSE_NORMAL;
            queue_close(l, code);
            l->ended = true;
            break;
        }
        case WSE_ERROR:
            queue_close(l, l->p.error);
            l->ended = true;
            break;
        }
        if (produced == 0 && event == WSE_NONE) break;
    }
    if (l->in_pos == l->in_len) l->in_pos = l->in_len = 0;
}

// Reads the socket once into the wire buffer.
void read_wire(ws_layer *l) {
    if (l->peer_gone || l->ended) return;
    if (l->in_pos) {
        memmove(l->in, l->in + l->in_pos, l->in_len - l->in_pos);
        l->in_len -= l->in_pos;
        l->in_pos = 0;
    }
    if (l->in_len == WS_IN_SIZE) return;
    long n = recv(transport_fd(&l->t), l->in + l->in_len, WS_IN_SIZE - l->in_len, MSG_DONTWAIT);
    if (n > 0)
        l->in_len += static_cast<size_t>(n);
    else if (n == 0 || !transient(errno)) {
        l->peer_gone = true;
        l->peer_errno = n == 0 ? 0 : errno;
    }
}

long layer_recv(transport *t, unsigned char *buf, size_t len) {
    ws_layer *l = layer_of(t);
    if (l->plain_pos == l->plain_len) {
        read_wire(l);
        parse_held(l);
    }
    size_t n = l->plain_len - l->plain_pos;
    if (n > len) n = len;
    memcpy(buf, l->plain + l->plain_pos, n);
    l->plain_pos += n;
    // Parse ahead, so that `pending` knows whether more is there.
    parse_held(l);
    if (n) return static_cast<long>(n);
    if (l->ended || (l->peer_gone && l->peer_errno == 0)) return 0;
    errno = l->peer_gone ? l->peer_errno : EAGAIN;
    return -1;
}

long layer_send(transport *t, const unsigned char *buf, size_t len) {
    ws_layer *l = layer_of(t);
    if (l->close_sent) {
        errno = EPIPE;
        return -1;
    }
    if (write_out(l) < 0) return -1;
    if (len == 0) return 0;
    compact_out(l);
    size_t limit = WS_OUT_SIZE - WS_CONTROL_ROOM;
    if (l->out_len + 10 >= limit) return 0;
    size_t take = limit - l->out_len - 10;
    if (take > len) take = len;
    append_frame(l, OP_BINARY, buf, take, limit);
    if (write_out(l) < 0) return -1;
    return static_cast<long>(take);
}

int layer_flush(transport *t) {
    ws_layer *l = layer_of(t);
    if (write_out(l) < 0) return -1;
    if (l->pong_owed && append_frame(l, OP_PONG, l->pong, l->pong_len, WS_OUT_SIZE)) {
        l->pong_owed = false;
        if (write_out(l) < 0) return -1;
    }
    return l->out_pos == l->out_len && !l->pong_owed ? 1 : 0;
}

int layer_wants(const transport *t) {
    const ws_layer *l = layer_of(t);
    return l->out_pos < l->out_len || l->pong_owed ? ND_W : 0;
}

bool layer_pending(const transport *t) {
    const ws_layer *l = layer_of(t);
    // An ended stream is reported (recv gives 0) even when the socket
    // stays quiet, as a client waiting for our close reply keeps it.
    return l->plain_pos < l->plain_len || l->ended;
}

void layer_close(transport *t) {
    ws_layer *l = layer_of(t);
    queue_close(l, WS_CLOSE_NORMAL);
    write_out(l);
    free(l);
}

const transport_ops layer_ops = {layer_recv, layer_send, layer_flush, layer_wants, layer_pending, layer_close};

// ---------------------------------------------------------------------------
// Connections in their HTTP phase

enum : uint8_t { HP_READ, HP_WRITE, HP_LINGER, HP_ADOPT };

struct ws_pending {
    ndesc_t *nd;
    task *adopt;  // the task that hands an upgraded socket on, or null
    uint8_t state;
    bool upgrade;
    double deadline;
    struct sockaddr_storage addr;
    ws_pending *next, *prev;
    size_t req_len, head_len;
    const unsigned char *body;  // the page, or null
    size_t body_len;
    size_t out_pos, out_len;
    char head[512];
    char req[WS_REQUEST_MAX];
};

ws_pending *pending_head;
int pending_count;

double now_seconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// The timer ticks once a second while connections wait in this phase.
void arm_timer(bool on) {
    if (!ws_timer) return;  // closed at shutdown before the connections
    struct itimerspec its = {};
    if (on) its.it_interval.tv_sec = its.it_value.tv_sec = 1;
    timerfd_settime(nd_fd(ws_timer), 0, &its, nullptr);
}

void unlink_pending(ws_pending *c) {
    if (c->prev)
        c->prev->next = c->next;
    else
        pending_head = c->next;
    if (c->next) c->next->prev = c->prev;
    if (--pending_count == 0) arm_timer(false);
}

// Close and shutdown callback: the connection ends in this phase.
void pending_close(ndesc_t *nd, void *vp) {
    ws_pending *c = static_cast<ws_pending *>(vp);
    if (c->adopt) remove_task(c->adopt);
    unlink_pending(c);
    close(nd_fd(nd));
    nd_detach(nd);
    free(c);
}

void end_pending(ws_pending *c) {
    nd_disable(c->nd, ND_R | ND_W);
    nd_enable(c->nd, ND_C);
}

const char *reason_of(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 426: return "Upgrade Required";
    }
    return "Error";
}

// Queues the answer and starts writing it.
void respond(ws_pending *c, int status, const websock_request *req) {
    int n;
    if (status == WSH_UPGRADE) {
        n = snprintf(c->head, sizeof c->head,
                     "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Accept: %s\r\n\r\n",
                     req->accept);
        c->upgrade = true;
    } else if (status == WSH_PAGE) {
        n = snprintf(c->head, sizeof c->head,
                     "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: %zu\r\n"
                     "Cache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\n"
                     "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; "
                     "style-src 'unsafe-inline'; connect-src 'self' ws: wss:\r\n"
                     "Connection: close\r\n\r\n",
                     websock_page_len);
        if (!req->head_only) {
            c->body = websock_page;
            c->body_len = websock_page_len;
        }
    } else {
        const char *reason = reason_of(status);
        const char *extra = status == WSH_VERSION ? "Sec-WebSocket-Version: 13\r\n"
                            : status == WSH_METHOD ? "Allow: GET, HEAD\r\n"
                                                   : "";
        n = snprintf(c->head, sizeof c->head,
                     "HTTP/1.1 %d %s\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: %zu\r\n"
                     "%sConnection: close\r\n\r\n%d %s\n",
                     status, reason, strlen(reason) + 5, extra, status, reason);
    }
    c->out_len = static_cast<size_t>(n);
    c->out_pos = 0;
    c->state = HP_WRITE;
    c->deadline = now_seconds() + WS_REQUEST_SECONDS;
    nd_disable(c->nd, ND_R);
    nd_enable(c->nd, ND_W);
}

void adopt_task(void *vp);

void pending_read(ndesc_t *nd, void *vp) {
    ws_pending *c = static_cast<ws_pending *>(vp);
    if (c->state == HP_LINGER) {
        // The answer is out; what the client still sends is dropped
        // until it closes, so that no reset overtakes the answer.
        char sink[1024];
        long n = recv(nd_fd(nd), sink, sizeof sink, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && !transient(errno))) end_pending(c);
        return;
    }
    // Only the head is taken from the socket: frames that a client sends
    // behind it stay there, so that the engine's reading finds them once
    // the session is adopted.
    long n = recv(nd_fd(nd), c->req + c->req_len, sizeof c->req - c->req_len, MSG_DONTWAIT | MSG_PEEK);
    if (n == 0 || (n < 0 && !transient(errno))) return end_pending(c);
    if (n < 0) return;
    size_t end = head_end(c->req, c->req_len + static_cast<size_t>(n));
    size_t take = end ? end - c->req_len : static_cast<size_t>(n);
    n = recv(nd_fd(nd), c->req + c->req_len, take, MSG_DONTWAIT);
    if (n <= 0) return end_pending(c);
    c->req_len += static_cast<size_t>(n);
    websock_request req;
    int status = websock_http_parse(c->req, c->req_len, &req);
    if (status == WSH_INCOMPLETE) return;
    c->head_len = req.head_len;
    respond(c, status, &req);
}

void pending_write(ndesc_t *nd, void *vp) {
    ws_pending *c = static_cast<ws_pending *>(vp);
    while (c->out_pos < c->out_len + c->body_len) {
        bool in_head = c->out_pos < c->out_len;
        const void *from = in_head ? static_cast<const void *>(c->head + c->out_pos)
                                   : static_cast<const void *>(c->body + (c->out_pos - c->out_len));
        size_t left = in_head ? c->out_len - c->out_pos : c->out_len + c->body_len - c->out_pos;
        long n = send(nd_fd(nd), from, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (!transient(errno)) end_pending(c);
            return;
        }
        c->out_pos += static_cast<size_t>(n);
    }
    nd_disable(nd, ND_W);
    if (c->upgrade) {
        // The engine attaches the socket anew: that must happen outside
        // the multiplexer's pass, and new_player runs LPC code.
        c->state = HP_ADOPT;
        c->adopt = create_task(adopt_task, c);
        return;
    }
    shutdown(nd_fd(nd), SHUT_WR);
    c->state = HP_LINGER;
    c->deadline = now_seconds() + 2;
    nd_enable(nd, ND_R);
}

void adopt_task(void *vp) {
    ws_pending *c = static_cast<ws_pending *>(vp);
    c->adopt = nullptr;
    int fd = nd_fd(c->nd);
    ws_layer *l = static_cast<ws_layer *>(xalloc(sizeof(ws_layer)));
    memset(static_cast<void *>(l), 0, offsetof(ws_layer, in));  // the buffers need no clearing
    l->t = {&layer_ops, fd};
    struct sockaddr_storage addr = c->addr;
    unlink_pending(c);
    nd_detach(c->nd);
    free(c);
    enable_oobinline(fd);
    set_rcvsize(fd, 2048);
    set_sndsize(fd, TELNET_OUTQ_SIZE);
    telnet_adopt(fd, &l->t, &addr);
}

// Answers 408 to a request that is too slow, and closes a connection
// whose answer or its linger takes too long.
void timer_tick(ndesc_t *nd, void *) {
    uint64_t ticks;
    if (read(nd_fd(nd), &ticks, sizeof ticks) < 0) return;
    double now = now_seconds();
    for (ws_pending *c = pending_head; c; c = c->next) {
        if (c->state == HP_ADOPT || now < c->deadline || (c->nd->nd_mask & ND_C)) continue;
        if (c->state == HP_READ) {
            websock_request req{};
            respond(c, 408, &req);
        } else {
            end_pending(c);
        }
    }
}

void accept_task(void *vp) {
    ndesc_t *listener = static_cast<ndesc_t *>(vp);
    // A burst of connections is taken a few at a time.
    for (int i = 0; i < 16; i++) {
        struct sockaddr_storage addr;
        int fd = net_accept(nd_fd(listener), &addr);
        if (fd < 0) break;
        if (!nd_fd_fits(fd) || pending_count >= WS_PENDING_MAX) {
            close(fd);
            continue;
        }
        enable_nbio(fd);
        enable_lowdelay(fd);
        enable_keepalive(fd);
        ws_pending *c = static_cast<ws_pending *>(xalloc(sizeof(ws_pending)));
        memset(c, 0, offsetof(ws_pending, head));
        c->addr = addr;
        c->state = HP_READ;
        c->deadline = now_seconds() + WS_REQUEST_SECONDS;
        c->next = pending_head;
        if (pending_head) pending_head->prev = c;
        pending_head = c;
        if (pending_count++ == 0) arm_timer(true);
        c->nd = nd_attach(fd, pending_read, pending_write, nullptr, pending_close, pending_close, c);
        nd_enable(c->nd, ND_R);
    }
    nd_enable(listener, ND_R);
}

void listener_ready(ndesc_t *nd, void *) {
    nd_disable(nd, ND_R);
    create_task(accept_task, nd);
}

void close_own(ndesc_t *nd, void *) {
    if (nd == ws_timer) ws_timer = nullptr;
    if (nd == ws_listener) ws_listener = nullptr;
    if (nd == ws_listener6) ws_listener6 = nullptr;
    close(nd_fd(nd));
    nd_detach(nd);
}

// A configured port that cannot be opened ends the driver, as for the
// other listeners.
[[noreturn]] void refuse(const char *what, int e) {
    fprintf(stderr, "WebSocket listener: %s: %s\n", what, strerror(e));
    exit(1);
}

ndesc_t *open_listener(int family) {
    int s = net_listen(family, ws_port);
    if (s < 0) {
        // A host without IPv6 is served on IPv4 alone.
        if (net_no_ipv6(family, "websock", ws_port)) return nullptr;
        char what[40];
        snprintf(what, sizeof what, "cannot listen on port %d", ws_port);
        refuse(what, errno);
    }
    if (!nd_fd_fits(s)) {
        close(s);
        refuse("cannot listen", EMFILE);
    }
    ndesc_t *nd = nd_attach(s, listener_ready, nullptr, nullptr, nullptr, close_own, nullptr);
    nd_enable(nd, ND_R);
    return nd;
}

// The master's websocket_port(), when it has one: the port or 0.
int port_from_master() {
    if (!master_ob || object_destructed(master_ob)) return 0;
    int port = 0;
    eval_cost = 0;
    if (!with_error_context([&] {
            svalue *r = apply("websocket_port", master_ob, 0, 0);
            if (r && r->type == T_NUMBER && r->u.number > 0 && r->u.number <= 65535)
                port = static_cast<int>(r->u.number);
        }))
        reset_machine();
    return port;
}

}  // namespace

bool websock_option(const char *arg, const char **why) {
    static const char name[] = "--ws-port=";
    *why = nullptr;
    if (strncmp(arg, name, sizeof name - 1) != 0) return false;
    const char *v = arg + sizeof name - 1;
    if (!parse_int(v, 1, 65535, &ws_port)) {
        *why = "the port must be a number from 1 to 65535";
        return false;
    }
    ws_port_from_command_line = true;
    return true;
}

void websock_init() {
    if (!ws_port_from_command_line) ws_port = port_from_master();
    if (!ws_port) return;
    ws_listener = open_listener(AF_INET);
    if (listen_ipv6) ws_listener6 = open_listener(AF_INET6);
    int t = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (t < 0 || !nd_fd_fits(t)) refuse("cannot make the request timer", t < 0 ? errno : EMFILE);
    ws_timer = nd_attach(t, timer_tick, nullptr, nullptr, nullptr, close_own, nullptr);
    nd_enable(ws_timer, ND_R);
    if (d_flag & D_FLAG_LISTENERS) debug_message("websock: listening on port %d\n", ws_port);
}
