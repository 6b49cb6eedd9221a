// Byte queues, the descriptor multiplexer, the telnet state machine on a
// socket pair, and the resolver's reply parsing.
#include "nqueue.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "backend.h"
#include "hname.h"
#include "ndesc.h"
#include "telnet.h"
#include "transport.h"

namespace {

std::string contents(nqueue_t *nq) {
    std::string s;
    int n = nq_len(nq);
    for (int i = 0; i < n; i++) {
        int c = nq_getc(nq);
        s += static_cast<char>(c);
    }
    return s;
}

// ---------------------------------------------------------------------------
// Byte queues

TEST(NQueue, PutsWrapsAroundTheEndInTwoPieces) {
    struct {
        int start;  // read and write offset before the puts
        const char *text;
        int wptr_after;
    } cases[] = {
        {0, "abc", 3},
        {6, "abcd", 2},  // wraps: "ab" at 6..7, "cd" at 0..1
        {5, "abc", 0},   // ends exactly at the end
    };
    for (auto &c : cases) {
        nqueue_t *nq = nq_alloc(8);
        nq->nq_rptr = nq->nq_wptr = static_cast<uint16_t>(c.start);
        nq_puts(nq, c.text);
        EXPECT_EQ(nq->nq_wptr, c.wptr_after) << c.text;
        EXPECT_EQ(nq_len(nq), static_cast<int>(strlen(c.text)));
        EXPECT_EQ(contents(nq), c.text);
        nq_free(nq);
    }
}

TEST(NQueue, UngetcAtOffsetZeroUsesTheLastByteAndUnputcUndoesPutc) {
    nqueue_t *nq = nq_alloc(4);
    nq_ungetc(nq, 'z');
    EXPECT_EQ(nq->nq_rptr, 3);
    EXPECT_EQ(nq_data(nq)[3], 'z');
    nq_putc(nq, 'a');
    nq_putc(nq, 'b');
    nq_unputc(nq);
    EXPECT_EQ(contents(nq), "za");
    // Fill to capacity: full and empty are told apart by the length.
    nq_init(nq);
    for (char c : std::string("wxyz")) nq_putc(nq, c);
    EXPECT_TRUE(nq_full(nq));
    EXPECT_EQ(nq->nq_rptr, nq->nq_wptr);
    EXPECT_EQ(nq_avail(nq), 0);
    nq_free(nq);
}

struct socket_pair {
    int fd[2];
    socket_pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd), 0); }
    ~socket_pair() {
        if (fd[0] >= 0) close(fd[0]);
        if (fd[1] >= 0) close(fd[1]);
    }
    std::string drain(int side = 1) {
        std::string s;
        char buf[4096];
        long n;
        while ((n = read(fd[side], buf, sizeof buf)) > 0) s.append(buf, n);
        return s;
    }
};

TEST(NQueue, RecvAndSendMoveBytesAcrossTheWrap) {
    socket_pair sp;
    nqueue_t *nq = nq_alloc(8);
    nq->nq_rptr = nq->nq_wptr = 6;
    ASSERT_EQ(write(sp.fd[1], "abcdef", 6), 6);
    uint32_t counter = 0;
    // One recv fills only the contiguous stretch up to the end.
    EXPECT_EQ(nq_recv(nq, sp.fd[0], &counter), 2);
    EXPECT_EQ(nq_recv(nq, sp.fd[0], &counter), 4);
    EXPECT_EQ(counter, 6u);
    uint32_t sent = 0;
    nq_send(nq, sp.fd[0], &sent);
    EXPECT_EQ(sent, 6u);
    EXPECT_TRUE(nq_empty(nq));
    EXPECT_EQ(sp.drain(1), "abcdef");
    nq_free(nq);
}

TEST(NQueue, SendStopsAtThePartialSendAndKeepsTheRest) {
    socket_pair sp;
    int small = 4096;
    setsockopt(sp.fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    nqueue_t *nq = nq_alloc(60000);
    std::string big(60000, 'q');
    nq_putn(nq, big.data(), static_cast<int>(big.size()));
    long n = nq_send(nq, sp.fd[0], nullptr);
    EXPECT_LT(n, 60000);
    EXPECT_GT(nq_len(nq), 0);
    EXPECT_EQ(static_cast<size_t>(nq_len(nq)) + sp.drain(1).size(), big.size());
    nq_free(nq);
}

// ---------------------------------------------------------------------------
// Multiplexer

// The close callback records its descriptor's label (its vp).
std::vector<char> closed_fds;
void record_close(ndesc_t *nd, void *vp) {
    closed_fds.push_back(*static_cast<char *>(vp));
    int fd = nd_fd(nd);
    nd_detach(nd);
    close(fd);
}

TEST(NDesc, OneClosePerPassInListOrderAndCloseMakesSelectPoll) {
    nd_init();
    closed_fds.clear();
    int a = dup(0), b = dup(0), c = dup(0);
    static char label_a = 'a', label_b = 'b', label_c = 'c';
    ndesc_t *na = nd_attach(a, nullptr, nullptr, nullptr, record_close, nullptr, &label_a);
    ndesc_t *nb = nd_attach(b, nullptr, nullptr, nullptr, record_close, nullptr, &label_b);
    ndesc_t *nc = nd_attach(c, nullptr, nullptr, nullptr, record_close, nullptr, &label_c);
    nd_enable(nc, ND_C);
    nd_enable(na, ND_C);
    struct timeval tv = {5, 0};
    struct timeval start, end;
    gettimeofday(&start, nullptr);
    nd_select(&tv);
    nd_select(&tv);
    gettimeofday(&end, nullptr);
    EXPECT_LT(end.tv_sec - start.tv_sec, 2);  // both passes only polled
    EXPECT_EQ(closed_fds, (std::vector<char>{'a', 'c'}));
    EXPECT_EQ(nd_count(), 1);
    int left = nd_fd(nb);
    nd_detach(nb);
    close(left);
}

void noop_read(ndesc_t *, void *) {}

TEST(NDesc, DetachingALowDescriptorMovesTheHighestDown) {
    nd_init();
    int low = dup(0), high = dup(0);
    ASSERT_LT(low, high);
    ndesc_t *nl = nd_attach(low, noop_read, nullptr, nullptr, nullptr, nullptr, nullptr);
    ndesc_t *nh = nd_attach(high, noop_read, nullptr, nullptr, nullptr, nullptr, nullptr);
    nd_enable(nh, ND_R);
    nd_detach(nl);
    close(low);
    struct timeval tv = {0, 0};
    nd_select(&tv);
    EXPECT_EQ(nd_fd(nh), low);
    EXPECT_EQ(fcntl(high, F_GETFD), -1);  // the old number is closed
    int fd = nd_fd(nh);
    nd_detach(nh);
    close(fd);
}

// ---------------------------------------------------------------------------
// Telnet state machine, driven through a socket pair: bytes written on the
// client side are received and parsed as the read callback does.

struct telnet_fixture : ::testing::Test {
    int fd[2];
    telnet_t *tp;
    void SetUp() override {
        nd_init();
        init_tasks();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd), 0);
        tp = telnet_alloc(fd[0]);
        tp->t_flags |= TF_ATTACH;
    }
    void TearDown() override {
        telnet_shutdown(tp->t_nd, tp);
        close(fd[1]);
        while (task *t = dequeue_task()) finish_task(t);
    }
    // Sends `bytes` from the client and parses them; returns the line if
    // one completed (and takes it), else "<none>".
    std::string feed(const std::string &bytes) {
        EXPECT_EQ(write(fd[1], bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
        telnet_readbytes(tp);
        telnet_input(tp);
        return take_line();
    }
    std::string take_line() {
        if (!(tp->t_flags & TF_INPUT)) return "<none>";
        tp->t_flags &= ~TF_INPUT;
        std::string line = telnet_line(tp);
        nq_init(tp->t_canq);
        return line;
    }
    // What the driver queued for the client, sent and read back.
    std::string output() {
        nq_send(tp->t_outq, fd[0], nullptr);
        std::string s;
        char buf[65536];
        long n;
        while ((n = read(fd[1], buf, sizeof buf)) > 0) s.append(buf, n);
        return s;
    }
};

const std::string IAC = "\xff", GA = "\xff\xf9";

TEST_F(telnet_fixture, LineEndsAndErasing) {
    struct {
        std::string in, line;
    } cases[] = {
        {"abc\r\n", "abc"},
        {std::string("abc\r\0", 5), "abc"},
        {"abc\n", "abc"},
        {"abc\rX", "abc"},  // the X is consumed
        {"abx\by\n", "aby"},
        {"abx\x7fy\n", "aby"},
        {"abx" + IAC + "\xf7y\n", "aby"},    // IAC EC
        {"abc" + IAC + "\xf8xy\n", "xy"},    // IAC EL
        {"a" + IAC + IAC + "b\n", "a\xff" "b"},  // IAC IAC is a data byte
        {std::string("a\0b\n", 4), "ab"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(feed(c.in), c.line) << c.in;
        tp->t_state = 0;
        nq_init(tp->t_canq);
        nq_init(tp->t_rawq);
    }
}

TEST_F(telnet_fixture, AnOverlongLineArrivesEmptyWithOneBel) {
    tp->t_flags |= TF_SGA;  // no go-ahead in the output
    std::string line(600, 'a');
    for (size_t i = 0; i < line.size(); i += 200) feed(line.substr(i, 200));
    EXPECT_EQ(feed("\n"), "");
    EXPECT_EQ(output(), "\x07");
    EXPECT_EQ(feed("ok\n"), "ok");
    // 511 characters still fit with the terminator.
    EXPECT_EQ(feed(std::string(255, 'b')), "<none>");
    EXPECT_EQ(feed(std::string(256, 'b')), "<none>");
    EXPECT_EQ(feed("\n"), std::string(511, 'b'));
}

TEST_F(telnet_fixture, NegotiationTranscripts) {
    struct {
        std::string in, out;
    } cases[] = {
        {"\xff\xfd\x01", "\xff\xfb\x01"},      // DO ECHO -> WILL ECHO
        {"\xff\xfb\x01", "\xff\xfe\x01"},      // WILL ECHO -> DONT ECHO
        {"\xff\xfd\x18", "\xff\xfc\x18"},      // DO 24 -> WONT 24
        {"\xff\xfd\x06", "\xff\xfb\x06"},      // DO TIMING-MARK -> WILL, every time
        {"\xff\xfd\x06", "\xff\xfb\x06"},
        {"\xff\xfb\x18", "\xff\xfe\x18"},      // WILL 24 -> DONT 24
        {"\xff\xfc\x18", ""},                  // WONT unknown: ignored
        {"\xff\xfb\x03", "\xff\xfd\x03"},      // WILL SGA -> DO SGA
        {"\xff\xfb\x03", ""},                  // already YES
        {"\xff\xfc\x03", "\xff\xfe\x03"},      // WONT SGA -> DONT SGA
        {"\xff\xfd\x01", ""},                  // ECHO already on
        {"\xff\xfe\x01", "\xff\xfc\x01"},      // DONT ECHO -> WONT ECHO
        {"\xff\xf6", "[VX.06.02]\r\n"},        // AYT
        {"\xff\xfa\x18\x01\xff\xff\x02\xff\xf0", ""},  // subnegotiation, dropped
    };
    tp->t_flags |= TF_GA;  // keep go-aheads out of the transcript
    for (auto &c : cases) {
        EXPECT_EQ(feed(c.in), "<none>");
        EXPECT_EQ(output(), c.out) << "after input of " << c.in.size() << " bytes";
        tp->t_flags |= TF_GA;
    }
    EXPECT_EQ(tp->t_state, 0);
}

TEST_F(telnet_fixture, GoAheadUnlessSuppressed) {
    EXPECT_EQ(feed("x"), "<none>");
    EXPECT_EQ(output(), GA);
    EXPECT_EQ(feed("y"), "<none>");
    EXPECT_EQ(output(), "");  // one per line taken
    EXPECT_EQ(feed("\n"), "xy");
    tp->t_flags &= ~TF_GA;
    // DO SGA: the driver suppresses go-aheads from then on.
    feed("\xff\xfd\x03");
    EXPECT_EQ(output(), "\xff\xfb\x03");
    EXPECT_TRUE(tp->t_flags & TF_SGA);
    tp->t_flags &= ~TF_GA;
    feed("z");
    EXPECT_EQ(output(), "");
    feed("\xff\xfe\x03");  // DONT SGA
    EXPECT_FALSE(tp->t_flags & TF_SGA);
}

TEST_F(telnet_fixture, EchoRequestsFollowTheQMethod) {
    telnet_enable_echo(tp);
    EXPECT_EQ(output(), "\xff\xfb\x01");  // WILL ECHO
    telnet_enable_echo(tp);
    EXPECT_EQ(output(), "");  // asked already
    tp->t_flags |= TF_GA;
    feed("\xff\xfd\x01");  // the client agrees: no answer
    EXPECT_EQ(output(), "");
    EXPECT_EQ(tp->t_optb[0].o_us, OPT_YES);
    telnet_disable_echo(tp);
    EXPECT_EQ(output(), "\xff\xfc\x01");  // WONT ECHO
    feed("\xff\xfe\x01");
    EXPECT_EQ(output(), "");
    EXPECT_EQ(tp->t_optb[0].o_us, OPT_NO);
}

TEST_F(telnet_fixture, OutputConvertsNewlinesAndDoublesIac) {
    EXPECT_EQ(telnet_output(tp, "a\nb\xff"), 0);
    EXPECT_EQ(output(), "a\r\nb\xff\xff");
}

TEST_F(telnet_fixture, OutputLimitTruncatesThenDropsUntilDrained) {
    int small = 4096;
    setsockopt(fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    // Fill the socket so that nothing more can be sent.
    std::string junk(1 << 20, 'j');
    while (write(fd[0], junk.data(), junk.size()) > 0) {
    }
    std::string text(20000, 'y');
    EXPECT_EQ(telnet_output(tp, text.c_str()), 1);
    EXPECT_EQ(nq_len(tp->t_outq), TELNET_OUTQ_LIMIT + 20);
    EXPECT_TRUE(tp->t_flags & TF_OVFOUT);
    EXPECT_EQ(telnet_output(tp, "more"), 1);
    EXPECT_EQ(nq_len(tp->t_outq), TELNET_OUTQ_LIMIT + 20);
    // The client reads everything: the write callback unblocks.
    char buf[65536];
    std::string got;
    for (int i = 0; i < 200 && !nq_empty(tp->t_outq); i++) {
        long n;
        while ((n = read(fd[1], buf, sizeof buf)) > 0) got.append(buf, n);
        tp->t_nd->nd_wfunc(tp->t_nd, tp);
    }
    long n;
    while ((n = read(fd[1], buf, sizeof buf)) > 0) got.append(buf, n);
    EXPECT_FALSE(tp->t_flags & TF_OVFOUT);
    std::string tail = got.substr(got.size() - (TELNET_OUTQ_LIMIT + 20));
    EXPECT_EQ(tail, std::string(TELNET_OUTQ_LIMIT, 'y') + "*** Truncated. ***\r\n");
    EXPECT_EQ(telnet_output(tp, "again"), 0);
}

TEST_F(telnet_fixture, AFloodOfCommandsNeverOverrunsTheOutputQueue) {
    int small = 4096;
    setsockopt(fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string junk(1 << 20, 'j');
    while (write(fd[0], junk.data(), junk.size()) > 0) {
    }
    std::string flood;
    for (int i = 0; i < 60; i++) flood += "\xff\xfd\x18\xff\xf6";  // DO 24, AYT
    for (int round = 0; round < 200; round++) {
        EXPECT_EQ(write(fd[1], flood.data(), flood.size()), static_cast<long>(flood.size()));
        while (!nq_full(tp->t_rawq)) {
            long before = nq_len(tp->t_rawq);
            telnet_readbytes(tp);
            if (nq_len(tp->t_rawq) == before) break;
        }
        telnet_input(tp);
        ASSERT_LE(nq_len(tp->t_outq), TELNET_OUTQ_SIZE);
    }
    EXPECT_GT(nq_len(tp->t_outq), TELNET_OUTQ_SIZE - 16);
}

TEST_F(telnet_fixture, UrgentDataIsDiscardedUntilTheDataMark) {
    feed("lost");
    tp->t_nd->nd_xfunc(tp->t_nd, tp);
    EXPECT_EQ(tp->t_flags & (TF_SYNCH | TF_URGENT), TF_SYNCH | TF_URGENT);
    tp->t_flags &= ~TF_URGENT;  // the read position reached the mark
    EXPECT_EQ(feed("gone\n"), "<none>");
    EXPECT_EQ(feed(IAC + "\xf2" + "kept\n"), "kept");  // IAC DM ends the synch
}

// A layer whose wire form is each byte XOR 0x20.  It takes everything the
// socket has at once and hands it out in pieces, as a TLS layer does with
// a record, and holds at most 4 output bytes until flushed.
struct xor_layer {
    transport t;
    std::string in, out;
    bool closed = false;
};
long xor_recv(transport *t, unsigned char *buf, size_t len) {
    xor_layer *x = reinterpret_cast<xor_layer *>(t);
    char wire[4096];
    long n;
    while ((n = read(t->fd, wire, sizeof wire)) > 0)
        for (long i = 0; i < n; i++) x->in += static_cast<char>(wire[i] ^ 0x20);
    if (x->in.empty()) {
        errno = EAGAIN;
        return -1;
    }
    size_t k = std::min(len, x->in.size());
    memcpy(buf, x->in.data(), k);
    x->in.erase(0, k);
    return static_cast<long>(k);
}
long xor_send(transport *t, const unsigned char *buf, size_t len) {
    xor_layer *x = reinterpret_cast<xor_layer *>(t);
    size_t k = std::min(len, 4 - std::min<size_t>(4, x->out.size()));
    for (size_t i = 0; i < k; i++) x->out += static_cast<char>(buf[i] ^ 0x20);
    return static_cast<long>(k);
}
int xor_flush(transport *t) {
    xor_layer *x = reinterpret_cast<xor_layer *>(t);
    long n = x->out.empty() ? 0 : write(t->fd, x->out.data(), x->out.size());
    if (n > 0) x->out.erase(0, static_cast<size_t>(n));
    return x->out.empty() ? 1 : 0;
}
int xor_wants(const transport *) { return 0; }
bool xor_pending(const transport *t) { return !reinterpret_cast<const xor_layer *>(t)->in.empty(); }
void xor_close(transport *t) { reinterpret_cast<xor_layer *>(t)->closed = true; }
const transport_ops xor_ops = {xor_recv, xor_send, xor_flush, xor_wants, xor_pending, xor_close};

std::string xored(std::string s) {
    for (char &c : s) c = static_cast<char>(c ^ 0x20);
    return s;
}

TEST_F(telnet_fixture, ALayerCarriesTheSessionBothWays) {
    xor_layer x;
    x.t = {&xor_ops, fd[0]};
    tp->t_io = &x.t;
    tp->t_flags |= TF_SGA;
    // 100 lines in one write: after the first recv the socket is empty
    // and the rest comes only from what the layer holds.
    std::string lines;
    for (int i = 0; i < 100; i++) lines += "line" + std::to_string(i) + "\r\n";
    ASSERT_EQ(write(fd[1], xored(lines).data(), lines.size()), static_cast<long>(lines.size()));
    std::vector<std::string> got;
    for (int guard = 0; guard < 1000 && got.size() < 100; guard++) {
        telnet_readbytes(tp);
        telnet_input(tp);
        std::string l = take_line();
        if (l != "<none>") got.push_back(l);
    }
    ASSERT_EQ(got.size(), 100u);
    EXPECT_EQ(got[0], "line0");
    EXPECT_EQ(got[99], "line99");
    EXPECT_FALSE(tp->t_flags & TF_DISCONNECT);
    // Output goes through the layer and is flushed whole on the way out;
    // the layer is closed with the connection.
    EXPECT_EQ(telnet_output(tp, "hello, world\n"), 0);
    telnet_shutdown(tp->t_nd, tp);
    tp = telnet_alloc(fd[0] = dup(fd[1]));  // TearDown's record, on a spare descriptor
    char buf[256];
    long n = read(fd[1], buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_EQ(xored(std::string(buf, static_cast<size_t>(n))), "hello, world\r\n");
    EXPECT_TRUE(x.closed);
}

// ---------------------------------------------------------------------------
// Resolver replies

struct reply_seen {
    std::string addr, name, user;
    int lport, rport;
    bool has_user;
};
std::vector<reply_seen> replies;
void remember_reply(const char *addr, int lport, int rport, const char *name, const char *user) {
    replies.push_back({addr, name, user ? user : "", lport, rport, user != nullptr});
}

TEST(HnameReply, AcceptedAndIgnoredForms) {
    struct {
        const char *line;
        bool accepted;
        reply_seen want;
    } cases[] = {
        {"127.0.0.1 localhost", true, {"127.0.0.1", "localhost", "", 0, 0, false}},
        {"10.1.2.3 host.example,3011,40000", true, {"10.1.2.3", "host.example", "", 3011, 40000, false}},
        {"10.1.2.3 host,3011,40000:alice", true, {"10.1.2.3", "host", "alice", 3011, 40000, true}},
        {"10.1.2.3 host,3011", false, {}},    // a local port without the remote one
        {"10.1.2.3 ", false, {}},             // no name
        {"10.1.2.3", false, {}},
        {"not.an.address host", false, {}},
        {"10.1.2.3 host,30x1,4:bob", false, {}},
        // IPv6 peers: the colons of the address come before the space.
        {"::1 ip6-localhost", true, {"::1", "ip6-localhost", "", 0, 0, false}},
        {"2001:db8::7 six.example,3011,40000:carol", true, {"2001:db8::7", "six.example", "carol", 3011, 40000, true}},
        {"2001:db8::g7 host", false, {}},
        {"2001:db8:: ", false, {}},
    };
    hname_t h{};
    h.callback = remember_reply;
    for (auto &c : cases) {
        replies.clear();
        std::string line = c.line;
        hname_parse_reply(&h, line.data());
        ASSERT_EQ(replies.size(), c.accepted ? 1u : 0u) << c.line;
        if (!c.accepted) continue;
        EXPECT_EQ(replies[0].addr, c.want.addr);
        EXPECT_EQ(replies[0].name, c.want.name);
        EXPECT_EQ(replies[0].lport, c.want.lport);
        EXPECT_EQ(replies[0].rport, c.want.rport);
        EXPECT_EQ(replies[0].has_user, c.want.has_user);
        EXPECT_EQ(replies[0].user, c.want.user);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The resolver link, against a stub resolver that answers each request
// with a malformed line and two good ones, then ends a little later (a
// resolver that ends drops the answers it has not delivered yet).

#include <cstdlib>

#include "comm.h"
#include "object.h"
#include "super_snoop.h"

namespace {

int hname_link_shut;
void note_shutdown() { hname_link_shut++; }

// Runs select passes and the tasks they queue until `done` or 5 seconds.
template <class Done>
void run_loop_until(Done done) {
    for (int i = 0; i < 100 && !done(); i++) {
        struct timeval tv = {0, 50000};
        nd_select(&tv);
        while (task *t = dequeue_task()) {
            runtask(t);
            finish_task(t);
        }
    }
}

TEST(HnameLink, StubResolverRepliesReachTheCallbackAndEndOfFileShutsTheLinkDown) {
    nd_init();
    init_tasks();
    char dir[] = "/tmp/hnamestubXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string stub = std::string(dir) + "/stub";
    FILE *f = fopen(stub.c_str(), "w");
    fputs("#!/bin/sh\nread line\necho \"$line\" > \"$0.request\"\n"
          "echo garbage\necho '10.9.8.7 stub.example'\necho '127.0.0.1 loop.example,3011,4242:carol'\n"
          "sleep 0.5\n",
          f);
    fclose(f);
    chmod(stub.c_str(), 0700);
    replies.clear();
    hname_link_shut = 0;
    hname_t *h = hname_init(remember_reply, note_shutdown, stub.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(hname, h);
    hname_sendreq(h, "127.0.0.1", 3011, 4242);
    run_loop_until([] { return hname_link_shut > 0; });
    EXPECT_EQ(hname_link_shut, 1);
    EXPECT_EQ(hname, nullptr);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].name, "stub.example");
    EXPECT_FALSE(replies[0].has_user);
    EXPECT_EQ(replies[1].user, "carol");
    EXPECT_EQ(replies[1].lport, 3011);
    EXPECT_EQ(replies[1].rport, 4242);
    FILE *req = fopen((stub + ".request").c_str(), "r");
    ASSERT_NE(req, nullptr);
    char line[64] = "";
    EXPECT_NE(fgets(line, sizeof line, req), nullptr);
    fclose(req);
    EXPECT_STREQ(line, "127.0.0.1;3011,4242\n");
    std::string cleanup = std::string("rm -rf ") + dir;
    EXPECT_EQ(system(cleanup.c_str()), 0);
}

// A user record on a static object, entered in the user table.
struct fake_user {
    object ob{};
    interactive ip{};
    explicit fake_user(const char *addr, int lport, int rport) {
        ip.ob = &ob;
        if (strchr(addr, ':')) {
            auto *six = reinterpret_cast<sockaddr_in6 *>(&ip.addr);
            six->sin6_family = AF_INET6;
            inet_pton(AF_INET6, addr, &six->sin6_addr);
        } else {
            auto *four = reinterpret_cast<sockaddr_in *>(&ip.addr);
            four->sin_family = AF_INET;
            four->sin_addr.s_addr = inet_addr(addr);
        }
        ip.lport = lport;
        ip.rport = rport;
        ip.snoop_fd = -1;
        ob.interactive = &ip;
        all_players[0] = &ip;
        num_player = 1;
    }
    ~fake_user() {
        if (ob.living_name) remove_living_name(&ob);
        close_supersnoop(&ip);
        free(ip.rname);
        all_players[0] = nullptr;
        num_player = 0;
    }
};

TEST(HnameCache, NamesAndIdentAnswersForUsers) {
    fake_user u("127.0.0.1", 3011, 4242);
    EXPECT_STREQ(query_ip_name(&u.ob), "127.0.0.1");  // nothing cached yet
    // Only the connection with this address and both ports gets the user.
    receive_hname("127.0.0.1", 3011, 4343, "loop.example", "mallory");
    EXPECT_EQ(u.ip.rname, nullptr);
    EXPECT_STREQ(query_ip_name(&u.ob), "loop.example");
    receive_hname("127.0.0.1", 3011, 4242, "other.example", "carol");
    EXPECT_STREQ(u.ip.rname, "carol");
    EXPECT_STREQ(query_ip_name(&u.ob), "loop.example");  // the first name stays
    // 200 more addresses: the oldest entry, ours, is replaced.
    char addr[32];
    for (int i = 0; i < 199; i++) {
        snprintf(addr, sizeof addr, "10.0.%d.%d", i / 250, i % 250 + 1);
        receive_hname(addr, 0, 0, "filler", nullptr);
    }
    EXPECT_STREQ(query_ip_name(&u.ob), "loop.example");
    receive_hname("10.1.0.1", 0, 0, "filler", nullptr);
    EXPECT_STREQ(query_ip_name(&u.ob), "127.0.0.1");
}

TEST(HnameCache, IPv6UsersAreNamedByTheirWholeAddress) {
    fake_user u("2001:db8::7", 3011, 4242);
    EXPECT_STREQ(query_ip_number(&u.ob), "2001:db8::7");
    EXPECT_STREQ(query_ip_name(&u.ob), "2001:db8::7");
    // An answer for an address sharing the first or last four bytes, or
    // for the IPv4 address of the last four, is someone else's.
    receive_hname("2001:db8::8", 3011, 4242, "near.example", "mallory");
    receive_hname("0.0.0.7", 3011, 4242, "four.example", "mallory");
    EXPECT_STREQ(query_ip_name(&u.ob), "2001:db8::7");
    EXPECT_EQ(u.ip.rname, nullptr);
    // Another spelling of the same address is the same address.
    receive_hname("2001:0db8:0:0:0:0:0:7", 3011, 4242, "six.example", "carol");
    EXPECT_STREQ(query_ip_name(&u.ob), "six.example");
    EXPECT_STREQ(u.ip.rname, "carol");
}

TEST(SnoopLog, ListedLivingNamesGetALogAndLeavingTheListClosesIt) {
    char dir[] = "/tmp/snooplogXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    std::string root = dir;
    ASSERT_EQ(mkdir((root + "/mud").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root + "/snoops").c_str(), 0700), 0);
    auto write_list = [&](const char *text) {
        FILE *f = fopen((root + "/snoops/snooped").c_str(), "w");
        fputs(text, f);
        fclose(f);
    };
    write_list("carol averyveryverylongname\ndave\n");
    ASSERT_EQ(chdir((root + "/mud").c_str()), 0);
    read_snoop_file();
    EXPECT_EQ(num_super_snooped, 2);  // the 16-character name is skipped
    {
        fake_user u("127.0.0.1", 3011, 4242);
        set_living_name(&u.ob, "erin");
        EXPECT_EQ(u.ip.snoop_fd, -1);
        set_living_name(&u.ob, "carol");  // a listed name opens the log
        EXPECT_GE(u.ip.snoop_fd, 0);
        struct stat st;
        ASSERT_EQ(stat("../snoops/carol", &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        write_list("dave\n");
        update_snoop_file();
        EXPECT_EQ(u.ip.snoop_fd, -1);
        write_list("carol\n");
        update_snoop_file();
        EXPECT_GE(u.ip.snoop_fd, 0);
    }
    EXPECT_EQ(chdir(old), 0);
    std::string cleanup = "rm -rf " + root;
    EXPECT_EQ(system(cleanup.c_str()), 0);
}

}  // namespace
