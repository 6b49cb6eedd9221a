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

#endif
