// Snoop logs: the users named in the list file "../snoops/snooped" get
// their whole traffic appended to "../snoops/<name>".
#ifndef SUPER_SNOOP_H
#define SUPER_SNOOP_H

struct object;
struct interactive;

constexpr int MAX_SUPER_SNOOPED = 256;

extern int num_super_snooped;

// Loads the list of names (an absent list is an empty one).
void read_snoop_file();
// Opens or closes the log of one user to match its living name.
void check_supersnoop(object *ob);
// Closes a user's log, if open.
void close_supersnoop(interactive *ip);
// Reloads the list and reopens the logs of every user.
void update_snoop_file();

#endif
