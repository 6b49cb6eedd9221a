// Socket options.  The four that a connection cannot work without end the
// driver when they fail; the tuning ones are best effort.
#include "net.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

#include "simulate.h"

void enable_nbio(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1)
        fatal("enable_nbio: fcntl(F_SETFL, O_NONBLOCK) errno = %d.\n", errno);
}

static void set_flag_option(int s, int level, int name, const char *fail) {
    int on = 1;
    if (setsockopt(s, level, name, &on, sizeof on) == -1) fatal(fail, errno);
}

void enable_keepalive(int s) {
    set_flag_option(s, SOL_SOCKET, SO_KEEPALIVE, "enable_keepalive: setsockopt() errno = %d.\n");
}

void enable_reuseaddr(int s) {
    set_flag_option(s, SOL_SOCKET, SO_REUSEADDR, "enable_reuseaddr: setsockopt() errno = %d.\n");
}

void enable_oobinline(int s) {
    set_flag_option(s, SOL_SOCKET, SO_OOBINLINE, "enable_oobinline: setsockopt() errno = %d.\n");
}

void enable_lowdelay(int s) {
    int tos = IPTOS_LOWDELAY;
    (void)setsockopt(s, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
}

void set_rcvsize(int s, int size) { (void)setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size); }

void set_sndsize(int s, int size) { (void)setsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, sizeof size); }

int at_mark(int fd) {
    int mark = 0;
    if (ioctl(fd, SIOCATMARK, &mark) == -1) return 0;
    return mark ? 1 : 0;
}
