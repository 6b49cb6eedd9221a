// libFuzzer target for the WebSocket port's parsers.  The first byte
// chooses what the rest is:
//   0  an HTTP request head for websock_http_parse;
//   1  client bytes for the frame parser, fed in chunks and with output
//      room that the next bytes choose;
//   2  a script of data fragments and pings that is framed correctly
//      (masked, split at random points) and must come back out exactly.
// Nothing may crash or read out of bounds, and every answer must keep the
// parsers' promises (bounds, codes, what an error leaves).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "websock.h"

namespace {

bool known_status(int s) {
    switch (s) {
    case WSH_INCOMPLETE:
    case WSH_PAGE:
    case WSH_UPGRADE:
    case WSH_BAD:
    case WSH_FORBIDDEN:
    case WSH_NOT_FOUND:
    case WSH_METHOD:
    case WSH_VERSION: return true;
    }
    return false;
}

void http(const uint8_t *data, size_t size) {
    const char *buf = reinterpret_cast<const char *>(data);
    websock_request req;
    int status = websock_http_parse(buf, size, &req);
    if (!known_status(status)) abort();
    if (status == WSH_INCOMPLETE) {
        if (size >= WS_REQUEST_MAX) abort();
        return;
    }
    if (status != WSH_BAD || req.head_len) {
        if (req.head_len == 0 || req.head_len > size || req.head_len > WS_REQUEST_MAX) abort();
    }
    if (status == WSH_UPGRADE && strlen(req.accept) != 28) abort();
    // What follows a complete head does not change the answer.
    if (req.head_len && size < (1 << 16)) {
        std::string more(buf, size);
        more += "GET / HTTP/1.1\r\n\r\n";
        websock_request again;
        if (websock_http_parse(more.data(), more.size(), &again) != status || again.head_len != req.head_len ||
            strcmp(again.accept, req.accept) != 0)
            abort();
    }
}

bool valid_error(int code) {
    return code == WS_CLOSE_PROTOCOL || code == WS_CLOSE_BAD_DATA || code == WS_CLOSE_TOO_BIG;
}

void frames(const uint8_t *data, size_t size) {
    websock_parser p{};
    uint8_t out[512];
    size_t i = 0;
    while (i < size) {
        uint8_t control = data[i++];
        size_t chunk = (control & 15) * 13 + 1, room = (control >> 4) * 34;
        if (chunk > size - i) chunk = size - i;
        size_t produced;
        int event;
        size_t used = websock_parse(&p, data + i, chunk, out, room, &produced, &event);
        if (used > chunk || produced > room || p.ctl_len > 125) abort();
        if (event == WSE_ERROR && !valid_error(p.error)) abort();
        if (event == WSE_ERROR || event == WSE_CLOSE) {
            // Nothing more is taken once the stream has ended.
            if (websock_parse(&p, data + i, size - i, out, sizeof out, &produced, &event) != 0 || produced)
                abort();
            return;
        }
        // With input and room there is always progress.
        if (chunk && room && !used && !produced && event == WSE_NONE) abort();
        i += used;
    }
}

void append_frame(std::string &wire, int opcode, bool fin, const std::string &payload, const uint8_t mask[4]) {
    uint8_t hdr[10];
    size_t h = websock_frame_header(hdr, opcode, payload.size());
    if (!fin) hdr[0] &= 0x7F;
    hdr[1] |= 0x80;
    wire.append(reinterpret_cast<char *>(hdr), h);
    wire.append(reinterpret_cast<const char *>(mask), 4);
    for (size_t k = 0; k < payload.size(); k++) wire += static_cast<char>(payload[k] ^ mask[k & 3]);
}

void round_trip(const uint8_t *data, size_t size) {
    // Each step: a control byte, then up to 63 payload bytes.  Bit 6 of
    // the control ends the message, bit 7 puts a ping with the same
    // payload before the fragment.
    std::string wire, want, pings;
    bool in_message = false;
    uint64_t message_len = 0;
    size_t i = 0;
    while (i < size) {
        uint8_t control = data[i++];
        size_t n = control & 63;
        if (n > size - i) n = size - i;
        std::string payload(reinterpret_cast<const char *>(data + i), n);
        i += n;
        uint8_t mask[4] = {control, static_cast<uint8_t>(n), static_cast<uint8_t>(i), 0x5A};
        if (control & 0x80) {
            append_frame(wire, 9, true, payload, mask);
            pings += payload + '|';
        }
        // A message ends before it could pass the size limit.
        bool fin = (control & 0x40) || message_len + n + 63 > WS_MESSAGE_MAX;
        append_frame(wire, in_message ? 0 : 2, fin, payload, mask);
        want += payload;
        in_message = !fin;
        message_len = fin ? 0 : message_len + n;
    }
    websock_parser p{};
    std::string got, got_pings;
    uint8_t out[97];
    size_t pos = 0;
    for (size_t step = 0; pos < wire.size(); step++) {
        size_t chunk = 1 + (step * 7919 + wire.size()) % 29;
        if (chunk > wire.size() - pos) chunk = wire.size() - pos;
        size_t produced;
        int event;
        pos += websock_parse(&p, reinterpret_cast<const uint8_t *>(wire.data()) + pos, chunk, out, sizeof out,
                        &produced, &event);
        got.append(reinterpret_cast<char *>(out), produced);
        if (event == WSE_PING) got_pings += std::string(reinterpret_cast<char *>(p.ctl), p.ctl_len) + '|';
        if (event == WSE_ERROR || event == WSE_CLOSE || event == WSE_PONG) abort();
    }
    if (got != want || got_pings != pings) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    switch (data[0] % 3) {
    case 0: http(data + 1, size - 1); break;
    case 1: frames(data + 1, size - 1); break;
    case 2: round_trip(data + 1, size - 1); break;
    }
    return 0;
}
