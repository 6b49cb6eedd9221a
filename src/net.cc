// Socket options.  The four that a connection cannot work without end the
// driver when they fail; the tuning ones are best effort.
#include "net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "listeners.h"
#include "main.h"
#include "simulate.h"

// Prepares sockets for the driver, opens listeners, accepts peers and turns their addresses into
// text and port numbers. net_listen builds a listener and hands it to enable_nbio last; net_accept
// then fills a sockaddr_storage that the address functions interpret by its family field.
// net_address_text runs net_unmap_address on a copy first, so mapped peers print as IPv4.
// net_no_ipv6 judges a net_listen failure by errno, so nothing that may change errno can run
// between the two.
void enable_nbio(int fd) {
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and kept.
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1)
        fatal("enable_nbio: fcntl(F_SETFL, O_NONBLOCK) errno = %d.\n", errno);
}

// `fail` is a format string whose single %d receives errno.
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
    // A failed query counts as not being at the mark.
    if (ioctl(fd, SIOCATMARK, &mark) == -1) return 0;
    return mark ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Addresses

void net_unmap_address(struct sockaddr_storage *sa) {
    if (sa->ss_family != AF_INET6) return;
    struct sockaddr_in6 six;
    memcpy(&six, sa, sizeof six);
    if (!IN6_IS_ADDR_V4MAPPED(&six.sin6_addr)) return;
    struct sockaddr_in four;
    memset(&four, 0, sizeof four);
    four.sin_family = AF_INET;
    four.sin_port = six.sin6_port;
    // A mapped address holds its IPv4 part in bytes 12 to 15. It and the port are already in
    // network order, so both are copied unswapped.
    memcpy(&four.sin_addr, six.sin6_addr.s6_addr + 12, 4);
    // The IPv6 record is longer than the IPv4 one; clearing everything leaves no stale tail.
    memset(sa, 0, sizeof *sa);
    memcpy(sa, &four, sizeof four);
}

const char *net_address_text(const struct sockaddr_storage *sa, char *buf) {
    struct sockaddr_storage copy = *sa;
    net_unmap_address(&copy);
    if (copy.ss_family == AF_INET6) {
        struct sockaddr_in6 six;
        memcpy(&six, &copy, sizeof six);
        if (inet_ntop(AF_INET6, &six.sin6_addr, buf, NET_ADDRESS_TEXT_MAX)) return buf;
    }
    // Everything else reads as IPv4, an unfilled record as 0.0.0.0.
    struct sockaddr_in four;
    memcpy(&four, &copy, sizeof four);
    // inet_ntoa returns a static buffer that its next call overwrites, hence the copy.
    strcpy(buf, inet_ntoa(four.sin_addr));
    return buf;
}

int net_accept(int fd, struct sockaddr_storage *addr) {
    memset(addr, 0, sizeof *addr);
    // On entry the length tells accept how much room `addr` has.
    socklen_t addrlen = sizeof *addr;
    return accept(fd, reinterpret_cast<struct sockaddr *>(addr), &addrlen);
}

int net_address_port(const struct sockaddr_storage *sa) {
    // Unmapping keeps the port, so a mapped address needs no conversion here.
    if (sa->ss_family == AF_INET6) return ntohs(reinterpret_cast<const struct sockaddr_in6 *>(sa)->sin6_port);
    if (sa->ss_family == AF_INET) return ntohs(reinterpret_cast<const struct sockaddr_in *>(sa)->sin_port);
    return 0;
}

int net_listen(int family, int port) {
    int s = socket(family, SOCK_STREAM, 0);
    if (s < 0) return -1;
    int on = 1;
    struct sockaddr_storage addr;
    memset(&addr, 0, sizeof addr);
    socklen_t len;
    if (family == AF_INET6) {
        auto *six = reinterpret_cast<struct sockaddr_in6 *>(&addr);
        six->sin6_family = AF_INET6;
        six->sin6_addr = in6addr_any;
        six->sin6_port = htons(static_cast<uint16_t>(port));
        len = sizeof *six;
    } else {
        auto *four = reinterpret_cast<struct sockaddr_in *>(&addr);
        four->sin_family = AF_INET;
        four->sin_addr.s_addr = htonl(INADDR_ANY);
        four->sin_port = htons(static_cast<uint16_t>(port));
        len = sizeof *four;
    }
    // Both options must be set before bind to affect it. The chain stops at the first failure,
    // leaving that call's errno.
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == -1 ||
        (family == AF_INET6 && setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) == -1) ||
        bind(s, reinterpret_cast<struct sockaddr *>(&addr), len) == -1 || listen(s, 5) == -1) {
        // close may overwrite errno, which the caller needs.
        int e = errno;
        close(s);
        errno = e;
        return -1;
    }
    // A failure here ends the driver instead of returning -1.
    enable_nbio(s);
    return s;
}

bool net_no_ipv6(int family, const char *who, int port) {
    // On an IPv6 socket EAFNOSUPPORT gives true, but EADDRINUSE gives false: the port is taken,
    // which says nothing against IPv6.
    if (family != AF_INET6 || errno == EADDRINUSE) return false;
    if (d_flag & D_FLAG_LISTENERS)
        debug_message("%s: no IPv6 listener on port %d, errno = %d.\n", who, port, errno);
    return true;
}
