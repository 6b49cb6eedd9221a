// Interactive users: output to the command giver, the network set-up at
// start-up and its removal at shutdown.
#ifndef COMM_H
#define COMM_H

// Formats a message for the command giver (at most 10000 bytes, longer
// text is cut).
void add_message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Start-up of the network: descriptor multiplexer, resolver, listeners;
// SIGPIPE is ignored from then on.
void prepare_ipc();
// Prints "Shutting down ipc..." and closes every descriptor.
void ipc_remove();

#endif
