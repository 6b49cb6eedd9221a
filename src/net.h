// Socket-option wrappers with their fixed failure messages.
#ifndef NET_H
#define NET_H

// These end the driver through fatal when the system call fails.
void enable_nbio(int fd);
void enable_keepalive(int s);
void enable_reuseaddr(int s);
void enable_oobinline(int s);
// These ignore failures.
void enable_lowdelay(int s);
void set_rcvsize(int s, int size);
void set_sndsize(int s, int size);
// 1 when the read position is at the urgent-data mark, 0 otherwise.
int at_mark(int fd);

struct sockaddr_storage;

// Longest text net_address_text writes, with its terminator.
constexpr int NET_ADDRESS_TEXT_MAX = 46;

// A peer address as the users see it: an IPv4 one (also one arriving as an
// IPv4-mapped IPv6 address) dotted as inet_ntoa writes it, an IPv6 one in
// its standard short form.  Writes into `buf` and returns it.
const char *net_address_text(const struct sockaddr_storage *sa, char *buf);
// Turns an IPv4-mapped IPv6 address into the IPv4 address it carries, so
// that such a peer shows exactly as one connected over IPv4.
void net_unmap_address(struct sockaddr_storage *sa);
// The peer's port in host order, 0 for a family without ports.
int net_address_port(const struct sockaddr_storage *sa);

// accept() on the listening socket `fd`: the new descriptor, or -1 with
// errno set; `addr` gets the peer's address (zeroed first).
int net_accept(int fd, struct sockaddr_storage *addr);

// A non-blocking TCP listener of `family` (AF_INET or AF_INET6, the latter
// with IPV6_V6ONLY so that it never takes IPv4 peers) on every local
// address at `port`, backlog 5: the descriptor, or -1 with errno set
// (nothing left open).
int net_listen(int family, int port);

// After a failed net_listen: true when the failure only means that this
// host has no IPv6 (anything but an address in use on an IPv6 socket);
// the caller then serves IPv4 alone.  The case is logged under the
// listeners' debug bit, in the name of `who`.
bool net_no_ipv6(int family, const char *who, int port);

#endif
