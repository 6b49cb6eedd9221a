// Service port.
//
// A connection sends one request line at a time; the master's
// incoming_service answers it and the reply is sent back as it is, after
// which the next request may come.  Error lines close the connection once
// they are sent.  Reading stops while a request is being answered, so a
// client cannot queue more than one request ahead.  Only the loopback
// address may connect.
#include "tcpsvc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend.h"
#include "interpret.h"
#include "main.h"
#include "master.h"
#include "mstring.h"
#include "ndesc.h"
#include "net.h"
#include "nqueue.h"
#include "simulate.h"

// Moves each request through two queues and a one-shot task. The read callback receives into
// ts_rawq and copies one line into ts_canq, then tcpsvc_process calls the master and puts the
// reply into the same ts_canq for the write callback to drain. ND_R and ND_W decide whose turn it
// is, so request and reply do not share that queue. The read and write callbacks do not free a
// connection; they schedule the task, which does so when TS_CLOSING is set.
enum : uint8_t { TS_CLOSING = 0x01 };

struct tcpsvc_t {
    uint8_t ts_flags;
    nqueue_t *ts_canq;  // the request line, then the reply
    nqueue_t *ts_rawq;
    ndesc_t *ts_nd;
    ::task *task;
};

static ndesc_t *tcpsvc_nd;
int tcpsvc_count;

static void tcpsvc_process(void *vp);

static bool transient_error(int e) { return e == EINTR || e == EWOULDBLOCK || e == EAGAIN || e == EPROTO; }

// At most one task is pending per connection, since a second one would run on a record the first
// had freed.
static void schedule(tcpsvc_t *ts) {
    if (!ts->task) ts->task = create_task(tcpsvc_process, ts);
}

// Write interest goes on so that tcpsvc_write drains a queued error line and then schedules the
// release.
static void mark_closing(tcpsvc_t *ts) {
    ts->ts_flags |= TS_CLOSING;
    nd_enable(ts->ts_nd, ND_W);
    nd_disable(ts->ts_nd, ND_R);
}

static void tcpsvc_read(ndesc_t *nd, void *vp) {
    tcpsvc_t *ts = static_cast<tcpsvc_t *>(vp);
    if (!nq_full(ts->ts_rawq)) {
        long n = nq_recv(ts->ts_rawq, nd_fd(nd), nullptr);
        if (n == 0 || (n < 0 && !transient_error(errno))) {
            mark_closing(ts);
            schedule(ts);
            return;
        }
    }
    while (!nq_empty(ts->ts_rawq)) {
        int c = nq_getc(ts->ts_rawq);
        if (c == '\n') {
            nd_disable(nd, ND_R);
            if (!nq_full(ts->ts_canq)) nq_putc(ts->ts_canq, 0);
            schedule(ts);
            break;
        }
        // Bytes that do not fit are dropped, and the queue left full is how answer_request
        // recognises an overlong line.
        if (!nq_full(ts->ts_canq)) nq_putc(ts->ts_canq, c);
    }
    if (nq_empty(ts->ts_rawq)) nq_init(ts->ts_rawq);
}

static void tcpsvc_write(ndesc_t *nd, void *vp) {
    tcpsvc_t *ts = static_cast<tcpsvc_t *>(vp);
    long n = nq_send(ts->ts_canq, nd_fd(nd), nullptr);
    if (n < 0 && !transient_error(errno)) {
        ts->ts_flags |= TS_CLOSING;
        nd_disable(nd, ND_R | ND_W);
        schedule(ts);
        return;
    }
    // After a partial send ND_W stays on and the rest goes out on a later call.
    if (!nq_empty(ts->ts_canq)) return;
    nq_init(ts->ts_canq);
    nd_disable(nd, ND_W);
    if (ts->ts_flags & TS_CLOSING)
        schedule(ts);
    else
        nd_enable(nd, ND_R);
}

static void tcpsvc_free(tcpsvc_t *ts) {
    int fd = nd_fd(ts->ts_nd);
    nd_detach(ts->ts_nd);
    close(fd);
    nq_free(ts->ts_canq);
    nq_free(ts->ts_rawq);
    // At shutdown a task may still be pending, and it would run on the freed record.
    remove_task(ts->task);
    free(ts);
    tcpsvc_count--;
}

// The line without its terminator fits in the queue, so it never wraps:
// the queue is emptied after every request.
static void answer_request(tcpsvc_t *ts) {
    nqueue_t *q = ts->ts_canq;
    // A full queue may lack its terminating NUL, so it must not be read as a string.
    if (nq_full(q)) {
        nq_init(q);
        nq_puts(q, "ERROR Service request too long.\n");
        mark_closing(ts);
        return;
    }
    const char *error_line = "ERROR Service calls not supported.\n";
    bool answered = false;
    eval_cost = 0;
    if (!with_error_context([&] {
            push_mstring(make_mstring(reinterpret_cast<char *>(nq_rptr(q))));
            svalue *ret = apply_master_ob(M_INCOMING_SERVICE, 1);
            // The reply reuses the request's queue, so the request is cleared first. Returning
            // early leaves answered false, and error_line is sent instead.
            nq_init(q);
            if (!ret || ret->type != T_STRING) return;
            if (strlen(ret->u.string) > TCPSVC_QUEUE_SIZE) {
                error_line = "ERROR Service response too long.\n";
                return;
            }
            nq_puts(q, ret->u.string);
            answered = true;
        })) {
        clear_state();
        nq_init(q);
    }
    if (answered) {
        nd_enable(ts->ts_nd, ND_W);
        return;
    }
    nq_puts(q, error_line);
    mark_closing(ts);
}

static void tcpsvc_process(void *vp) {
    tcpsvc_t *ts = static_cast<tcpsvc_t *>(vp);
    nd_enable(ts->ts_nd, ND_W);
    // Cleared before anything else can schedule or free, because this task is already running.
    ts->task = nullptr;
    if (ts->ts_flags & TS_CLOSING) {
        tcpsvc_free(ts);
        return;
    }
    update_tcp_av();
    answer_request(ts);
}

static void tcpsvc_shutdown(ndesc_t *nd, void *vp) {
    tcpsvc_t *ts = static_cast<tcpsvc_t *>(vp);
    // tcpsvc_init attaches the listener with a null pointer, while connections pass their record.
    if (!ts) {
        // The listener.
        int fd = nd_fd(nd);
        nd_detach(nd);
        close(fd);
        return;
    }
    // Exit: whatever is queued gets one try, then the connection goes.
    if (!nq_empty(ts->ts_canq)) nq_send(ts->ts_canq, nd_fd(nd), nullptr);
    tcpsvc_free(ts);
}

static void tcpsvc_accept(void *vp) {
    ndesc_t *listener = static_cast<ndesc_t *>(vp);
    // Re-enabled first, so that each early return below leaves the listener accepting.
    nd_enable(listener, ND_R);
    struct sockaddr_in addr;
    socklen_t len = sizeof addr;
    int fd = accept(nd_fd(listener), reinterpret_cast<struct sockaddr *>(&addr), &len);
    if (fd < 0) {
        if (transient_error(errno) || errno == ECONNABORTED) return;
        fatal("svc_server: accept() errno = %d.\n", errno);
    }
    if (addr.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
        fprintf(stderr, "SERVICE PORT ACCESS FROM %s %d\n", inet_ntoa(addr.sin_addr), ntohs(addr.sin_port));
        close(fd);
        return;
    }
    if (!nd_fd_fits(fd)) {
        close(fd);
        return;
    }
    enable_nbio(fd);
    tcpsvc_t *ts = static_cast<tcpsvc_t *>(xalloc(sizeof(tcpsvc_t)));
    memset(ts, 0, sizeof *ts);
    ts->ts_canq = nq_alloc(TCPSVC_QUEUE_SIZE);
    ts->ts_rawq = nq_alloc(TCPSVC_QUEUE_SIZE);
    ts->ts_nd = nd_attach(fd, tcpsvc_read, tcpsvc_write, nullptr, nullptr, tcpsvc_shutdown, ts);
    tcpsvc_count++;
    // The count already includes this connection: the 32nd is served, while the 33rd gets the
    // error line and counts until it is freed.
    if (tcpsvc_count <= TCPSVC_MAX_CONNECTIONS) {
        nd_enable(ts->ts_nd, ND_R);
    } else {
        nq_puts(ts->ts_canq, "ERROR Too many services in use.\n");
        mark_closing(ts);
    }
}

static void tcpsvc_ready(ndesc_t *nd, void *) {
    // The listener stays readable until the task accepts, so leaving ND_R on could queue further
    // accept tasks.
    nd_disable(nd, ND_R);
    create_task(tcpsvc_accept, nd);
}

void tcpsvc_init() {
    if (service_port < 0) return;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return;
    int on = 1;
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(service_port));
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == -1 ||
        bind(s, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == -1 || listen(s, 5) == -1) {
        close(s);
        return;
    }
    // The accept runs later than the readiness report, and a peer gone by then must not block the
    // driver.
    enable_nbio(s);
    tcpsvc_nd = nd_attach(s, tcpsvc_ready, nullptr, nullptr, nullptr, tcpsvc_shutdown, nullptr);
    nd_enable(tcpsvc_nd, ND_R);
}
