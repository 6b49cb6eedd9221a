// libFuzzer target for GMCP messages from the client.  The input is the
// message itself.  It travels the way a client's message does: escaped
// into IAC SB GMCP ... IAC SE, through a socket pair into the telnet
// engine's parser with GMCP in effect, and out of the subnegotiation
// queue into the splitter that makes the gmcp apply's two strings.  The
// same message sent by the driver (telnet_subneg) must be exactly that
// escaped form.  Checked: a message that fits the queue arrives byte for
// byte, a longer one not at all, and the split agrees with a plain
// reading of the message format.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backend.h"
#include "ndesc.h"
#include "nqueue.h"
#include "telnet.h"
#include "telopt.h"

namespace {

constexpr int GMCP_SLOT = 7;  // GMCP's place in t_optb

std::string escaped(const uint8_t *data, size_t size) {
    std::string wire = "\xff\xfa\xc9";
    for (size_t i = 0; i < size; i++) {
        wire += static_cast<char>(data[i]);
        if (data[i] == 255) wire += static_cast<char>(255);
    }
    return wire + "\xff\xf0";
}

std::string read_all(int fd) {
    std::string got;
    char buf[65536];
    long n;
    while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    return got;
}

// The split as the format reads: the package runs to the first space and
// must be printable ASCII without space; no NUL anywhere.
void check_split(const uint8_t *data, int len) {
    int pkg = -1, at = -1;
    bool ok = telopt_gmcp_split(data, len, &pkg, &at);
    const uint8_t *space = static_cast<const uint8_t *>(memchr(data, ' ', static_cast<size_t>(len)));
    int want_pkg = space ? static_cast<int>(space - data) : len;
    bool want = want_pkg > 0 && !memchr(data, 0, static_cast<size_t>(len));
    for (int i = 0; i < want_pkg; i++)
        if (data[i] < 33 || data[i] > 126) want = false;
    if (ok != want) abort();
    if (ok && (pkg != want_pkg || at != (space ? want_pkg + 1 : len))) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = false;
    if (!started) {
        nd_init();
        init_tasks();
        started = true;
    }
    check_split(data, static_cast<int>(size < 1 << 20 ? size : 1 << 20));
    if (size > 4 * TELNET_OPTQ_SIZE) return 0;  // the round trip needs no more

    int fd[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd) != 0) abort();
    telnet_t *tp = telnet_alloc(fd[0]);
    tp->t_flags |= TF_ATTACH | TF_SGA;
    tp->t_optb[GMCP_SLOT].o_us = OPT_YES;
    std::string wire = escaped(data, size);

    // The driver's side: the same bytes, or nothing when they do not fit.
    int sent = telnet_subneg(tp, TELOPT_GMCP, reinterpret_cast<const char *>(data), static_cast<int>(size));
    tp->t_nd->nd_wfunc(tp->t_nd, tp);
    std::string out = read_all(fd[1]);
    if (sent ? out != wire : !out.empty()) abort();

    // The client's side.
    if (write(fd[1], wire.data(), wire.size()) != static_cast<long>(wire.size())) abort();
    bool event = false;
    for (int guard = 0; guard < 100000 && !event; guard++) {
        int before = nq_len(tp->t_rawq);
        telnet_readbytes(tp);
        telnet_input(tp);
        if (tp->t_flags & TF_EVENT) {
            event = true;
            if (tp->t_event != TE_SUBNEG || tp->t_event_opt != TELOPT_GMCP) abort();
            const uint8_t *got = nq_rptr(tp->t_optq);
            int len = nq_len(tp->t_optq);
            if (static_cast<size_t>(len) != size || memcmp(got, data, size) != 0) abort();
            check_split(got, len);
        } else if (nq_len(tp->t_rawq) == before && nq_empty(tp->t_rawq)) {
            char probe;
            if (recv(fd[0], &probe, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) break;
        }
    }
    // Only a message longer than the queue may be lost.
    if (!event && size <= static_cast<size_t>(TELNET_OPTQ_SIZE)) abort();
    telnet_shutdown(tp->t_nd, tp);
    close(fd[1]);
    while (task *t = dequeue_task()) finish_task(t);
    return 0;
}
