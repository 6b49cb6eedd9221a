// Resolver client.
//
// The resolver runs as a child process on one end of a UNIX socket pair;
// the driver keeps the other end non-blocking in the multiplexer, so a
// slow, dead or babbling resolver never stalls it: requests that do not fit
// the output queue are dropped, overlong reply lines are cut, malformed
// ones ignored, and end of file shuts the link down for good (names then
// stay dotted addresses).
#include "hname.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend.h"
#include "main.h"
#include "ndesc.h"
#include "net.h"
#include "nqueue.h"

// Carries address lookups to a child process and hands its answers to a callback. Requests are
// queued as text in h_outq and drained when the socket is writable; replies pass from the socket
// into h_rawq, are cut into single lines in h_canq and are parsed from there. The multiplexer
// callbacks only move bytes and set flags, while parsing, and teardown after a lost link, run in
// the task hname_readline. Reading stays disabled while that task is pending, so one unparsed line
// is held at a time.
hname_t *hname;

enum : uint8_t { H_CLOSED = 0x01, H_LINE = 0x08 };

static void hname_readline(void *vp);

static bool transient_error(int e) { return e == EINTR || e == EWOULDBLOCK || e == EAGAIN || e == EPROTO; }

// Frees h itself, so callers must not touch it afterwards. The descriptor number is fetched before
// the detach because h_nd is not used after it.
static void hname_shutdown(hname_t *h) {
    int fd = nd_fd(h->h_nd);
    nd_detach(h->h_nd);
    close(fd);
    if (h->shutdown_callback) h->shutdown_callback();
    nq_free(h->h_rawq);
    nq_free(h->h_canq);
    nq_free(h->h_outq);
    remove_task(h->task);
    if (hname == h) hname = nullptr;
    free(h);
}

void hname_exit() {
    if (hname) hname_shutdown(hname);
}

// A set h->task means a run is already pending, so repeated events share one task.
static void schedule(hname_t *h) {
    if (!h->task) h->task = create_task(hname_readline, h);
}

// Teardown is left to the task, so that h outlives the callback that noticed the failure.
static void hname_disconnect(ndesc_t *, void *vp) {
    hname_t *h = static_cast<hname_t *>(vp);
    h->h_flags |= H_CLOSED;
    nd_disable(h->h_nd, ND_R | ND_W);
    schedule(h);
}

static void hname_write(ndesc_t *nd, void *vp) {
    hname_t *h = static_cast<hname_t *>(vp);
    long n = nq_send(h->h_outq, nd_fd(nd), nullptr);
    if (n < 0 && !transient_error(errno)) {
        hname_disconnect(nd, vp);
        return;
    }
    if (nq_empty(h->h_outq)) {
        nq_init(h->h_outq);
        // Write interest lasts only while output is queued; an idle socket is nearly always
        // writable and would keep waking the multiplexer.
        nd_disable(nd, ND_W);
    }
}

static void hname_readbytes(hname_t *h) {
    // With a full queue no read is tried, so a result of 0 can only mean end of file.
    if (!nq_full(h->h_rawq)) {
        long n = nq_recv(h->h_rawq, nd_fd(h->h_nd), nullptr);
        if (n == 0 || (n < 0 && !transient_error(errno))) h->h_flags |= H_CLOSED;
    }
    // Stops after one line; bytes behind the newline stay in h_rawq for the next call.
    while (!nq_empty(h->h_rawq) && !(h->h_flags & H_LINE)) {
        int c = nq_getc(h->h_rawq);
        if (c == '\n') {
            // The terminator needs a slot, so a full queue gives up its last kept character.
            if (nq_full(h->h_canq)) nq_unputc(h->h_canq);
            nq_putc(h->h_canq, 0);
            h->h_flags |= H_LINE;
            break;
        }
        if (!nq_full(h->h_canq)) nq_putc(h->h_canq, c);
    }
    if (nq_empty(h->h_rawq)) nq_init(h->h_rawq);
}

static void hname_read(ndesc_t *nd, void *vp) {
    hname_t *h = static_cast<hname_t *>(vp);
    hname_readbytes(h);
    if (h->h_flags & (H_CLOSED | H_LINE)) {
        schedule(h);
        nd_disable(nd, ND_R);
    }
}

// Reads a decimal port up to `end`; false when there is none.
static bool parse_port(const char *s, const char *end, int *port) {
    if (s == end) return false;
    int v = 0;
    for (const char *p = s; p < end; p++) {
        // Testing v before it grows keeps the multiplication from overflowing on long digit
        // strings; a value such as 70000, passed only by its last digit, is caught after the loop.
        if (*p < '0' || *p > '9' || v > 65535) return false;
        v = v * 10 + (*p - '0');
    }
    if (v > 65535) return false;
    *port = v;
    return true;
}

void hname_parse_reply(hname_t *h, char *line) {
    char *space = strchr(line, ' ');
    if (!space) return;
    *space = 0;
    char *name = space + 1;
    char *name_end = name + strcspn(name, ",\n");
    if (name_end == name) return;
    struct in6_addr six;
    // INADDR_NONE is also the value of the broadcast address, hence the separate comparison.
    if (inet_addr(line) == INADDR_NONE && strcmp(line, "255.255.255.255") != 0 &&
        !(strchr(line, ':') && inet_pton(AF_INET6, line, &six) == 1))
        return;
    int lport = 0, rport = 0;
    const char *user = nullptr;
    if (*name_end == ',') {
        *name_end = 0;
        char *lp = name_end + 1;
        char *comma = strchr(lp, ',');
        if (!comma || !parse_port(lp, comma, &lport)) return;
        char *rp = comma + 1;
        char *colon = strchr(rp, ':');
        char *rend = colon ? colon : rp + strcspn(rp, "\n");
        if (!parse_port(rp, rend, &rport)) return;
        if (colon) {
            char *u = colon + 1;
            u[strcspn(u, "\n")] = 0;
            user = u;
        }
    } else {
        *name_end = 0;
    }
    h->callback(line, lport, rport, name, user);
}

static void hname_readline(void *vp) {
    hname_t *h = static_cast<hname_t *>(vp);
    // Closing takes precedence: a line still waiting is dropped. The task pointer is cleared so
    // that the shutdown does not remove the task now running.
    if (h->h_flags & H_CLOSED) {
        h->task = nullptr;
        return hname_shutdown(h);
    }
    if (h->h_flags & H_LINE) {
        h->h_flags &= ~H_LINE;
        // The line queue is emptied after every line, so the line starts
        // at offset 0 and does not wrap.
        hname_parse_reply(h, reinterpret_cast<char *>(nq_rptr(h->h_canq)));
        nq_init(h->h_canq);
    }
    // Further lines may already sit in h_rawq, for which the socket would signal nothing.
    hname_readbytes(h);
    if (h->h_flags & H_CLOSED) {
        h->task = nullptr;
        return hname_shutdown(h);
    }
    if (h->h_flags & H_LINE) {
        reschedule_task(h->task);
    } else {
        h->task = nullptr;
        nd_enable(h->h_nd, ND_R);
    }
}

void hname_sendreq(hname_t *h, const char *addr, uint16_t lport, uint16_t rport) {
    if (!h || !h->h_nd) return;
    char req[64];
    int n = snprintf(req, sizeof req, "%s;%hu,%hu\n", addr, lport, rport);
    // A request is queued whole or not at all, so the resolver never sees a partial line.
    if (n < 0 || n >= static_cast<int>(sizeof req) || nq_avail(h->h_outq) < n) return;
    nq_puts(h->h_outq, req);
    nd_enable(h->h_nd, ND_W);
}

hname_t *hname_init(hname_callback callback, hname_shutdown_callback shutdown_callback, const char *program) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == -1) return nullptr;
    if (!nd_fd_fits(sv[0])) {
        close(sv[0]);
        close(sv[1]);
        return nullptr;
    }
    const char *path = program ? program : DRIVER_BIN_DIR "/hname";
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == -1) {
        close(sv[0]);
        close(sv[1]);
        return nullptr;
    }
    if (pid == 0) {
        close(sv[0]);
        // The socket becomes the child's standard input and output; standard error stays shared
        // with the driver.
        dup2(sv[1], 0);
        dup2(sv[1], 1);
        for (int fd = 3; fd < 64; fd++) close(fd);
        execl(path, "hname", static_cast<char *>(nullptr));
        static const char msg[] = "exec of hname failed.\n";
        ssize_t ignored = write(2, msg, sizeof msg - 1);
        (void)ignored;
        // Unlike exit, this leaves the stdio buffers and exit handlers copied from the driver
        // alone.
        _exit(1);
    }
    // While the driver held this end open, the child's exit would not show up as end of file.
    close(sv[1]);
    enable_nbio(sv[0]);
    hname_t *h = static_cast<hname_t *>(xalloc(sizeof(hname_t)));
    memset(h, 0, sizeof *h);
    h->h_rawq = nq_alloc(HNAME_QUEUE_SIZE);
    h->h_canq = nq_alloc(HNAME_QUEUE_SIZE);
    h->h_outq = nq_alloc(HNAME_QUEUE_SIZE);
    h->callback = callback;
    h->shutdown_callback = shutdown_callback;
    h->h_nd = nd_attach(sv[0], hname_read, hname_write, nullptr, nullptr, hname_disconnect, h);
    nd_enable(h->h_nd, ND_R);
    hname = h;
    return h;
}
