// Interactive users.
//
// First version: no connection is accepted yet, so there are no users.
// Output meant for the command giver goes to standard output, the network
// set-up only prepares the descriptor multiplexer, and the removal closes
// what the multiplexer holds.  The telnet and service listeners and the
// resolver client join `prepare_ipc` when they exist.
#include "comm.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>

#include "ndesc.h"

// Thin version: with no users the message always goes to standard output,
// which is where write_socket sends text for a missing user.
void add_message(const char *fmt, ...) {
    char buf[10000];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    fputs(buf, stdout);
}

// Thin version: only the multiplexer and SIGPIPE so far.  A peer that
// closes its socket must not end the process; send reports EPIPE instead.
void prepare_ipc() {
    nd_init();
    signal(SIGPIPE, SIG_IGN);
}

void ipc_remove() {
    printf("Shutting down ipc...\n");
    nd_shutdown();
}
