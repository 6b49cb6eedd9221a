// TLS listener and the TLS transport layer.
//
// A connection accepted on the TLS port is handed to the telnet engine at
// once (telnet_adopt) with a layer that runs OpenSSL over two memory BIOs:
// ciphertext read from the socket goes into one, what OpenSSL writes comes
// out of the other and is sent by `flush`.  The layer never blocks and
// never lets OpenSSL touch the socket itself, so the descriptor may be
// renumbered by the multiplexer (transport_fd) and every byte that is
// waiting is visible to the engine: `pending` for decrypted input,
// `flush`/`wants` for ciphertext that the socket has not taken yet.
//
// The handshake runs inside recv (the engine reads when the socket is
// readable); until it has finished, send takes nothing, so the login text
// that the master's connect and the logon queued waits in the engine's
// output queue.  A handshake that does not finish within the bound is cut:
// a timer descriptor shuts the socket down, which the engine then reads as
// a lost peer.  Garbage instead of a TLS record (a plain telnet client) is
// a fatal TLS error, also a lost peer.
//
// Held ciphertext is bounded (TLS_HELD_MAX): past it send takes nothing,
// so a client that does not read fills the engine's queue and meets the
// output limit as on the telnet port.
#include "tls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "array.h"
#include "backend.h"
#include "interpret.h"
#include "interpret_call.h"
#include "listeners.h"
#include "main.h"
#include "mapping.h"
#include "ndesc.h"
#include "net.h"
#include "object.h"
#include "simulate.h"
#include "telnet.h"
#include "transport.h"

// Ciphertext the layer holds for the socket before it refuses plain bytes.
constexpr size_t TLS_HELD_MAX = 2 * 17408;
// Plain bytes per SSL_write: one record at most.
constexpr size_t TLS_RECORD = 16384;

// ---------------------------------------------------------------------------
// Options

static tls_settings options;

// The directory the driver was started in, taken before the command line
// may move it into the mudlib, so that relative paths of options do not
// depend on the order of the arguments.
static const std::string start_directory = [] {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}();

const tls_settings &tls_options() { return options; }

void tls_reset_options() { options = tls_settings{0, "", "", 0}; }

static std::string from_start(const char *path) {
    if (path[0] == '/' || start_directory.empty()) return path;
    return start_directory + "/" + path;
}

bool tls_option(const char *arg, const char **why) {
    *why = nullptr;
    static const char *const names[] = {"--tls-port=", "--tls-cert=", "--tls-key=", "--tls-handshake-timeout="};
    int which = -1;
    const char *value = nullptr;
    for (int i = 0; i < 4; i++) {
        size_t n = strlen(names[i]);
        if (strncmp(arg, names[i], n) == 0) {
            which = i;
            value = arg + n;
        }
    }
    switch (which) {
    case 0:
        if (parse_int(value, 1, 65535, &options.port)) return true;
        *why = "the port must be a number from 1 to 65535";
        return false;
    case 1:
    case 2:
        if (*value == '\0') {
            *why = "the path is empty";
            return false;
        }
        (which == 1 ? options.cert : options.key) = from_start(value);
        return true;
    case 3:
        if (parse_int(value, 1, TLS_HANDSHAKE_TIMEOUT_MAX, &options.handshake_timeout)) return true;
        *why = "the timeout must be a number of seconds from 1 to 3600";
        return false;
    default: return false;
    }
}

// ---------------------------------------------------------------------------
// The layer

struct tls_conn {
    transport base;  // first: the engine's pointer is this record's
    SSL *ssl;
    BIO *rbio;        // ciphertext from the socket, read by OpenSSL
    BIO *wbio;        // ciphertext written by OpenSSL, for the socket
    double deadline;  // monotonic seconds by which the handshake must be done
    bool done;        // the handshake has finished
    bool failed;      // a fatal TLS error: no close_notify may follow
    bool expired;     // the handshake bound passed
    bool starved;     // rbio holds only part of a record; the socket had no more
    bool refused;     // send last took nothing
    tls_conn *next, *prev;  // the handshakes still running, in accept order
};

static SSL_CTX *context;
static ndesc_t *listener4, *listener6;
static ndesc_t *handshake_timer;  // a timerfd armed for the earliest handshake deadline
static tls_conn *handshakes;
static int handshake_timeout = TLS_HANDSHAKE_TIMEOUT;
static int open_port;

int tls_port() { return open_port; }

static tls_conn *conn_of(transport *t) { return reinterpret_cast<tls_conn *>(t); }
static const tls_conn *conn_of(const transport *t) { return reinterpret_cast<const tls_conn *>(t); }

static double monotonic_now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Arms the timer for the first running handshake, or disarms it.
static void arm_timer() {
    if (!handshake_timer) return;
    struct itimerspec spec;
    memset(&spec, 0, sizeof spec);
    if (handshakes) {
        double when = handshakes->deadline;
        spec.it_value.tv_sec = static_cast<time_t>(when);
        spec.it_value.tv_nsec = static_cast<long>((when - static_cast<double>(spec.it_value.tv_sec)) * 1e9);
        if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
    }
    timerfd_settime(nd_fd(handshake_timer), TFD_TIMER_ABSTIME, &spec, nullptr);
}

static void unlink_handshake(tls_conn *c) {
    if (!c->prev && handshakes != c) return;
    if (c->prev)
        c->prev->next = c->next;
    else
        handshakes = c->next;
    if (c->next) c->next->prev = c->prev;
    c->next = c->prev = nullptr;
    arm_timer();
}

static void note_progress(tls_conn *c) {
    if (c->done || !SSL_is_init_finished(c->ssl)) return;
    c->done = true;
    unlink_handshake(c);
    if (d_flag & D_FLAG_LISTENERS)
        debug_message("tls: handshake done on fd %d (%s)\n", transport_fd(&c->base), SSL_get_version(c->ssl));
}

static long fail_connection(tls_conn *c) {
    c->failed = true;
    if (d_flag & D_FLAG_LISTENERS) {
        unsigned long e = ERR_peek_error();
        debug_message("tls: connection on fd %d failed: %s\n", transport_fd(&c->base),
                      e ? ERR_reason_error_string(e) : "no reason given");
    }
    ERR_clear_error();
    errno = ECONNRESET;
    return -1;
}

// One receive from the socket into rbio: the count, 0 at the end of the
// stream, -1 with errno.
static long fill(tls_conn *c) {
    unsigned char buf[TLS_RECORD + 512];
    long n = recv(transport_fd(&c->base), buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
        BIO_write(c->rbio, buf, static_cast<int>(n));
        c->starved = false;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        c->starved = true;
    }
    return n;
}

static long tls_recv(transport *t, unsigned char *buf, size_t len) {
    tls_conn *c = conn_of(t);
    if (c->expired) return 0;
    if (c->failed) {
        errno = ECONNRESET;
        return -1;
    }
    int want = len > INT_MAX ? INT_MAX : static_cast<int>(len);
    for (;;) {
        ERR_clear_error();
        int n = SSL_read(c->ssl, buf, want);
        note_progress(c);
        if (n > 0) return n;
        switch (SSL_get_error(c->ssl, n)) {
        case SSL_ERROR_ZERO_RETURN: return 0;  // the peer's close_notify
        case SSL_ERROR_WANT_READ: {
            long got = fill(c);
            if (got > 0) continue;
            return got;  // 0 (end without close_notify) or -1 (EAGAIN and others)
        }
        default: return fail_connection(c);
        }
    }
}

static long tls_send(transport *t, const unsigned char *buf, size_t len) {
    tls_conn *c = conn_of(t);
    if (c->failed || c->expired) {
        errno = ECONNRESET;
        return -1;
    }
    if (!c->done || BIO_ctrl_pending(c->wbio) >= TLS_HELD_MAX) {
        c->refused = true;
        return 0;
    }
    int n = static_cast<int>(len < TLS_RECORD ? len : TLS_RECORD);
    ERR_clear_error();
    int w = SSL_write(c->ssl, buf, n);
    if (w > 0) {
        c->refused = false;
        return w;
    }
    if (SSL_get_error(c->ssl, w) == SSL_ERROR_WANT_READ) {
        c->refused = true;
        return 0;
    }
    return fail_connection(c);
}

static int tls_flush(transport *t) {
    tls_conn *c = conn_of(t);
    for (;;) {
        char *data;
        long avail = BIO_get_mem_data(c->wbio, &data);
        if (avail <= 0) return 1;
        long n = send(transport_fd(t), data, static_cast<size_t>(avail), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
        // Drop what went out.
        unsigned char sink[4096];
        for (long left = n; left > 0;) {
            int chunk = left < static_cast<long>(sizeof sink) ? static_cast<int>(left) : static_cast<int>(sizeof sink);
            BIO_read(c->wbio, sink, chunk);
            left -= chunk;
        }
        if (n < avail) return 0;
    }
}

static int tls_wants(const transport *t) {
    const tls_conn *c = conn_of(t);
    int want = 0;
    if (BIO_ctrl_pending(c->wbio) > 0) want |= ND_W;
    // Output refused during the handshake (or for a full buffer since sent)
    // can go now.
    if (c->done && c->refused && !c->failed && !c->expired) want |= ND_W;
    if (!c->done) want |= ND_R;
    return want;
}

static bool tls_pending(const transport *t) {
    const tls_conn *c = conn_of(t);
    if (c->failed || c->expired) return false;
    return SSL_pending(c->ssl) > 0 || (BIO_ctrl_pending(c->rbio) > 0 && !c->starved);
}

static void tls_close(transport *t) {
    tls_conn *c = conn_of(t);
    unlink_handshake(c);
    if (c->done && !c->failed && !c->expired) {
        ERR_clear_error();
        SSL_shutdown(c->ssl);
        tls_flush(t);
    }
    SSL_free(c->ssl);  // frees both BIOs
    ERR_clear_error();
    free(c);
}

static const transport_ops tls_ops = {tls_recv, tls_send, tls_flush, tls_wants, tls_pending, tls_close};

// ---------------------------------------------------------------------------
// Handshake bound

// Cuts the handshakes past their deadline: shutting the socket down makes
// it readable, and the engine then reads the end of the stream.
static void timer_expired(ndesc_t *nd, void *) {
    uint64_t ticks;
    ssize_t ignored = read(nd_fd(nd), &ticks, sizeof ticks);
    (void)ignored;
    double now = monotonic_now();
    while (handshakes && handshakes->deadline <= now) {
        tls_conn *c = handshakes;
        c->expired = true;
        shutdown(transport_fd(&c->base), SHUT_RDWR);
        if (d_flag & D_FLAG_LISTENERS)
            debug_message("tls: handshake on fd %d not done within %d s, closed\n", transport_fd(&c->base),
                          handshake_timeout);
        unlink_handshake(c);
    }
    arm_timer();
}

// ---------------------------------------------------------------------------
// Listener and accept

// The shutdown callback of the listeners and the timer (at exit).  Their
// pointers are cleared: connections closed after them must not arm a
// timer that is gone.
static void close_descriptor(ndesc_t *nd, void *) {
    if (nd == handshake_timer) handshake_timer = nullptr;
    if (nd == listener4) listener4 = nullptr;
    if (nd == listener6) listener6 = nullptr;
    close(nd_fd(nd));
    nd_detach(nd);
}

static void tls_accept(void *vp) {
    ndesc_t *listener = static_cast<ndesc_t *>(vp);
    nd_enable(listener, ND_R);
    struct sockaddr_storage addr;
    int fd = net_accept(nd_fd(listener), &addr);
    if (fd < 0) return;  // the peer gave up, or no descriptor: it may retry
    if (!nd_fd_fits(fd)) {
        close(fd);
        return;
    }
    tls_conn *c = static_cast<tls_conn *>(calloc(1, sizeof(tls_conn)));
    SSL *ssl = c ? SSL_new(context) : nullptr;
    BIO *rbio = ssl ? BIO_new(BIO_s_mem()) : nullptr;
    BIO *wbio = rbio ? BIO_new(BIO_s_mem()) : nullptr;
    if (!wbio) {
        if (rbio) BIO_free(rbio);
        if (ssl) SSL_free(ssl);
        free(c);
        close(fd);
        ERR_clear_error();
        return;
    }
    // A memory BIO read dry reports "retry", not the end of the stream.
    BIO_set_mem_eof_return(rbio, -1);
    SSL_set_bio(ssl, rbio, wbio);
    SSL_set_accept_state(ssl);
    enable_nbio(fd);
    enable_oobinline(fd);
    enable_lowdelay(fd);
    enable_keepalive(fd);
    // A small send buffer, as on the telnet port, so that a client that
    // does not read meets the output limit soon.
    set_sndsize(fd, TELNET_OUTQ_SIZE);
    c->base.ops = &tls_ops;
    c->base.fd = fd;
    c->ssl = ssl;
    c->rbio = rbio;
    c->wbio = wbio;
    c->deadline = monotonic_now() + handshake_timeout;
    // Deadlines grow in accept order: the new one goes last.
    tls_conn **tail = &handshakes;
    tls_conn *prev = nullptr;
    while (*tail) {
        prev = *tail;
        tail = &(*tail)->next;
    }
    *tail = c;
    c->prev = prev;
    if (handshakes == c) arm_timer();
    telnet_adopt(fd, &c->base, &addr);
}

static void tls_ready(ndesc_t *nd, void *) {
    nd_disable(nd, ND_R);
    create_task(tls_accept, nd);
}

[[noreturn]] static void refuse(const std::string &why) {
    fprintf(stderr, "TLS listener: %s\n", why.c_str());
    exit(1);
}

// OpenSSL's reason for the last failure, or the system's.
static std::string last_reason() {
    unsigned long e = ERR_peek_last_error();
    const char *r = e ? ERR_reason_error_string(e) : nullptr;
    return r ? r : strerror(errno ? errno : EINVAL);
}

// The file must be a readable regular file before OpenSSL is given it.
static void check_file(const char *what, const std::string &path) {
    struct stat st;
    const char *problem = nullptr;
    if (stat(path.c_str(), &st) != 0 || access(path.c_str(), R_OK) != 0)
        problem = strerror(errno);
    else if (!S_ISREG(st.st_mode))
        problem = "not a regular file";
    if (problem) refuse(std::string("cannot use the ") + what + " " + path + ": " + problem);
}

static void make_context(const std::string &cert, const std::string &key) {
    check_file("certificate", cert);
    check_file("key", key);
    context = SSL_CTX_new(TLS_server_method());
    if (!context) refuse("cannot set up OpenSSL: " + last_reason());
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE |
                                     SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(context, 0);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    ERR_clear_error();
    if (SSL_CTX_use_certificate_chain_file(context, cert.c_str()) != 1)
        refuse("cannot use the certificate " + cert + ": " + last_reason());
    ERR_clear_error();
    if (SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        unsigned long e = ERR_peek_last_error();
        if (ERR_GET_LIB(e) != ERR_LIB_X509 || ERR_GET_REASON(e) != X509_R_KEY_VALUES_MISMATCH)
            refuse("cannot use the key " + key + ": " + last_reason());
    }
    if (SSL_CTX_check_private_key(context) != 1)
        refuse("the key " + key + " does not belong to the certificate " + cert);
    ERR_clear_error();
}

// The master's tls_listener(), when it has one: a mapping with "port",
// "cert", "key" and "handshake_timeout"; only fields the command line left
// open are taken.  Its paths are relative to the mudlib.
static void ask_master(tls_settings *s) {
    if (!master_ob || object_destructed(master_ob)) return;
    eval_cost = 0;
    if (!with_error_context([&] {
            svalue *r = apply("tls_listener", master_ob, 0, 0);
            if (!r || r->type != T_MAPPING) return;
            vector *keys = map_domain(r->u.map);
            for (int i = 0; i < keys->size; i++) {
                if (keys->item[i].type != T_STRING) continue;
                const char *name = keys->item[i].u.string;
                const svalue *v = get_map_value(r->u.map, &keys->item[i]);
                if (!v) continue;
                if (v->type == T_INTEGER && strcmp(name, "port") == 0 && !s->port && v->u.number >= 1 &&
                    v->u.number <= 65535)
                    s->port = static_cast<int>(v->u.number);
                else if (v->type == T_INTEGER && strcmp(name, "handshake_timeout") == 0 && !s->handshake_timeout &&
                         v->u.number >= 1 && v->u.number <= TLS_HANDSHAKE_TIMEOUT_MAX)
                    s->handshake_timeout = static_cast<int>(v->u.number);
                else if (v->type == T_STRING && *v->u.string && strcmp(name, "cert") == 0 && s->cert.empty())
                    s->cert = v->u.string;
                else if (v->type == T_STRING && *v->u.string && strcmp(name, "key") == 0 && s->key.empty())
                    s->key = v->u.string;
            }
            free_vector(keys);
        }))
        reset_machine();
}

static ndesc_t *open_listener(int family, int port) {
    int s = net_listen(family, port);
    if (s < 0) {
        if (net_no_ipv6(family, "tls", port)) return nullptr;
        refuse("cannot listen on port " + std::to_string(port) + ": " + strerror(errno));
    }
    if (!nd_fd_fits(s)) {
        close(s);
        refuse("cannot listen on port " + std::to_string(port) + ": no descriptor left");
    }
    ndesc_t *nd = nd_attach(s, tls_ready, nullptr, nullptr, nullptr, close_descriptor, nullptr);
    nd_enable(nd, ND_R);
    return nd;
}

void tls_init() {
    tls_settings s = options;
    ask_master(&s);
    if (!s.port && s.cert.empty() && s.key.empty()) return;
    if (!s.port || s.cert.empty() || s.key.empty()) {
        std::string missing;
        if (!s.port) missing += " port";
        if (s.cert.empty()) missing += " certificate";
        if (s.key.empty()) missing += " key";
        refuse("incomplete settings, no" + missing +
               " (give --tls-port, --tls-cert and --tls-key, or the master's tls_listener())");
    }
    make_context(s.cert, s.key);
    handshake_timeout = s.handshake_timeout ? s.handshake_timeout : TLS_HANDSHAKE_TIMEOUT;
    int t = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (t < 0 || !nd_fd_fits(t)) refuse(std::string("cannot make the handshake timer: ") + strerror(errno ? errno : EMFILE));
    handshake_timer = nd_attach(t, timer_expired, nullptr, nullptr, nullptr, close_descriptor, nullptr);
    nd_enable(handshake_timer, ND_R);
    listener4 = open_listener(AF_INET, s.port);
    if (listen_ipv6) listener6 = open_listener(AF_INET6, s.port);
    open_port = s.port;
    if (d_flag & D_FLAG_LISTENERS) debug_message("tls: listening on port %d\n", s.port);
}
