// Interactive users.
//
// No connection is accepted yet, so there are no users: every object is
// without a connection, and what write_socket is given goes to standard
// output.  The delivery to a connection (snoop copies, word wrap, telnet
// output) joins write_socket together with the interactive record; the
// telnet and service listeners and the resolver client join `prepare_ipc`.
//
// Output for an object goes through its `catch_tell`, which the mudlib
// writes (usually calling the write_socket built-in).  Only output with no
// object to receive it reaches write_socket directly.
#include "comm.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>

#include "interpret.h"
#include "interpret_call.h"
#include "mstring.h"
#include "ndesc.h"
#include "object.h"

void write_socket(const char *text, object *ob) {
    // Without an interactive record every object takes this path.
    (void)ob;
    fputs(text, stdout);
    fflush(stdout);
}

// Hands the formatted text to `ob`'s catch_tell, or to standard output
// when there is no live object to receive it.
static void deliver_message(object *ob, const char *fmt, va_list ap) {
    char buf[10000];
    vsnprintf(buf, sizeof buf, fmt, ap);
    if (!ob || object_destructed(ob)) {
        write_socket(buf, nullptr);
        return;
    }
    push_mstring(make_mstring(buf));
    apply("catch_tell", ob, 1, 1);
}

void add_message(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    deliver_message(command_giver, fmt, ap);
    va_end(ap);
}

void add_message2(object *ob, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    deliver_message(ob, fmt, ap);
    va_end(ap);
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
