// The descriptor multiplexer: registered descriptors with callbacks and
// one select pass per main-loop pass.
#ifndef NDESC_H
#define NDESC_H

struct timeval;

// Empties the descriptor list and sets.
void nd_init();
// One multiplexing pass: waits at most *tvp (null: no limit) and runs the
// callbacks of the descriptors that became ready.
void nd_select(struct timeval *tvp);
// Closes every descriptor in an orderly way at process exit.
void nd_shutdown();

#endif
