// Interactive users: output to users and to the command giver, the network
// set-up at start-up and its removal at shutdown.
#ifndef COMM_H
#define COMM_H

struct object;

// Sends `text` to the connection of `ob`.  With no object, a destructed
// one or one without a connection the text goes to standard output.
void write_socket(const char *text, object *ob);

// Formats a message (at most 10000 bytes, longer text is cut) for the
// command giver: its catch_tell receives it, or, without a command giver,
// standard output.  add_message2 does the same for `ob`.
void add_message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void add_message2(object *ob, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Start-up of the network: descriptor multiplexer, resolver, listeners;
// SIGPIPE is ignored from then on.
void prepare_ipc();
// Prints "Shutting down ipc..." and closes every descriptor.
void ipc_remove();

#endif
