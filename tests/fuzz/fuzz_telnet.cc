// libFuzzer target for the telnet engine: the input is a script of chunks.
// Each chunk starts with one control byte: its low bits choose what the
// chunk is (bytes from the client, output from the driver, urgent data,
// echo requests or option offers), its high bits the chunk's length.  Client bytes go
// through a socket pair into the raw queue and the parser, and every line
// completed is taken as the connection task takes it; the driver's replies
// are sent and read back.  Nothing may crash, overrun a queue, leak or
// invoke undefined behaviour.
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

static void drain(int fd) {
    char buf[65536];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

static void check_queues(telnet_t *tp) {
    if (nq_len(tp->t_outq) > TELNET_OUTQ_SIZE || nq_len(tp->t_canq) > TELNET_CANQ_SIZE ||
        nq_len(tp->t_rawq) > TELNET_RAWQ_SIZE || tp->t_state > 9)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = false;
    if (!started) {
        nd_init();
        init_tasks();
        started = true;
    }
    int fd[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd) != 0) abort();
    telnet_t *tp = telnet_alloc(fd[0]);
    tp->t_flags |= TF_ATTACH;
    size_t i = 0;
    while (i < size) {
        uint8_t control = data[i++];
        size_t len = (control >> 3) * 9 + 1;
        if (len > size - i) len = size - i;
        std::string chunk(reinterpret_cast<const char *>(data + i), len);
        i += len;
        switch (control & 7) {
        case 0:
        case 1:
        case 2:
        case 3:
            if (write(fd[1], chunk.data(), chunk.size()) < 0) drain(fd[1]);
            while (!nq_full(tp->t_rawq)) {
                int before = nq_len(tp->t_rawq);
                telnet_readbytes(tp);
                telnet_input(tp);
                if (tp->t_flags & TF_INPUT) {
                    tp->t_flags &= ~(TF_INPUT | TF_GA);
                    if (strlen(telnet_line(tp)) >= TELNET_CANQ_SIZE) abort();
                    nq_init(tp->t_canq);
                } else if (tp->t_flags & TF_EVENT) {
                    // Taken as the task takes it, without the LPC side.
                    tp->t_flags &= ~TF_EVENT;
                    if (tp->t_event == TE_SUBNEG && nq_len(tp->t_optq) > TELNET_OPTQ_SIZE) abort();
                    if (tp->t_event == TE_SUBNEG) nq_init(tp->t_optq);
                    tp->t_event = TE_NONE;
                } else if (nq_len(tp->t_rawq) == before) {
                    break;
                }
                check_queues(tp);
            }
            break;
        case 4:
            telnet_output(tp, chunk.c_str());
            break;
        case 5:
            tp->t_nd->nd_xfunc(tp->t_nd, tp);
            if (control & 0x80) tp->t_flags &= ~TF_URGENT;
            break;
        case 6:
            if ((control & 0x80) && !chunk.empty()) {
                static const int offerable[] = {TELOPT_TTYPE, TELOPT_NAWS, TELOPT_CHARSET, TELOPT_MSSP, TELOPT_GMCP};
                telnet_offer(tp, offerable[static_cast<unsigned char>(chunk[0]) % 5]);
            } else if (control & 0x40)
                telnet_enable_echo(tp);
            else
                telnet_disable_echo(tp);
            break;
        case 7:
            tp->t_nd->nd_wfunc(tp->t_nd, tp);
            drain(fd[1]);
            break;
        }
        check_queues(tp);
    }
    telnet_shutdown(tp->t_nd, tp);
    close(fd[1]);
    while (task *t = dequeue_task()) finish_task(t);
    return 0;
}
