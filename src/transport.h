// A layer between a connection's socket and its telnet engine.  The
// engine always reads and writes the plain session stream; a layer turns
// it into what travels on the wire (TLS records, WebSocket frames) and
// back.  A connection without a layer uses its socket directly, through
// exactly the code it had before layers existed.
//
// A layer embeds `transport` as its first member and frees itself in
// `close`.  The engine calls the operations only from its descriptor
// callbacks and its task, never re-entrantly.
#ifndef TRANSPORT_H
#define TRANSPORT_H

#include <cstddef>

struct transport;

struct transport_ops {
    // Reads plain bytes into buf: the count (> 0); 0 at the end of the
    // stream; -1 with errno set otherwise (EAGAIN when no complete plain
    // byte is there yet).
    long (*recv)(transport *t, unsigned char *buf, size_t len);
    // Takes plain bytes for sending: the count taken, which may be fewer
    // than len (0 when the layer has no room now), or -1 with errno set.
    // After a 0 the engine stops offering output while the layer holds
    // nothing and `wants` asks for no ND_W: a layer that refuses for a
    // reason of its own (a handshake waiting for the peer) asks for ND_W
    // once it can take bytes again.
    long (*send)(transport *t, const unsigned char *buf, size_t len);
    // Sends what the layer holds itself: 1 when nothing is left, 0 when
    // some is, -1 on an error (errno set).
    int (*flush)(transport *t);
    // Descriptor interest (ND_R, ND_W of ndesc.h) the layer needs for
    // its own work, such as a handshake that must write while the engine
    // has nothing to send.
    int (*wants)(const transport *t);
    // True when plain bytes are ready that a select on the socket would
    // not announce (decrypted records held inside the layer).
    bool (*pending)(const transport *t);
    // Ends the stream as far as it can without blocking (a TLS
    // close_notify, a WebSocket close frame) and frees the layer.  The
    // caller closes the socket afterwards.
    void (*close)(transport *t);
};

struct ndesc_t;

struct transport {
    const transport_ops *ops;
    int fd;       // the socket as accepted
    ndesc_t *nd = nullptr;  // its registration once adopted (telnet_adopt)
};

// The socket's current number: the multiplexer renumbers registered
// descriptors when it compacts them, so an adopted layer asks its ndesc.
int transport_fd(const transport *t);

#endif
