// Client of the host-name resolver process `hname`: requests go out as
// "address;lport,rport\n" lines, replies come back as
// "address name[,lport,rport[:user]]\n" lines.
#ifndef HNAME_H
#define HNAME_H

#include <cstdint>

struct ndesc_t;
struct nqueue_t;
struct task;

using hname_callback = void (*)(const char *addr, int lport, int rport, const char *name,
                                const char *user);
using hname_shutdown_callback = void (*)();

constexpr int HNAME_QUEUE_SIZE = 128;

struct hname_t {
    uint8_t h_flags;  // 0x01 closed, 0x08 a reply line is waiting
    nqueue_t *h_rawq;
    nqueue_t *h_canq;
    nqueue_t *h_outq;
    ndesc_t *h_nd;
    ::task *task;
    hname_callback callback;
    hname_shutdown_callback shutdown_callback;
};

// The running resolver link, or null.
extern hname_t *hname;

// Starts the resolver program (the installation's bin directory) on a
// socket pair; null when that fails.  `program` overrides the path (tests).
hname_t *hname_init(hname_callback callback, hname_shutdown_callback shutdown_callback,
                    const char *program = nullptr);
// Queues one lookup; dropped when it does not fit.
void hname_sendreq(hname_t *h, const char *addr, uint16_t lport, uint16_t rport);

// Closes the link at process exit.
void hname_exit();

// Splits one reply line and calls the callback for an accepted form;
// exposed for the unit tests.
void hname_parse_reply(hname_t *h, char *line);

#endif
