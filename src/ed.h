// The line editor: one session per interactive user, a doubly linked list
// of lines addressed by number, pattern and mark, files read and written
// through the path gate, option settings kept by the master, and the LPC
// re-indentation command `I`.
#ifndef ED_H
#define ED_H

struct closure;

// Starts a session for command_giver on `file` (or none); takes over the
// caller's reference to `exit_func` (may be null).  Raises an LPC error
// for a command giver without connection or with a session open.
void ed_start(const char *file, closure *exit_func);
// One input line of command_giver, whose session is open.
void ed_cmd(const char *line);
// Ends command_giver's session after writing the buffer to the file the
// master's get_ed_buffer_save_file_name names (disconnect, destruction,
// shutdown); with `notice` the user is told "Saving editor buffer.\n"
// first.  Errors on the way are reported and end only the save: the
// session is gone afterwards in any case.
void save_ed_buffer(bool notice = false);
// Ends command_giver's session: the buffer goes, the prompt comes back,
// the exit function (or "Exit from ed.\n") follows.
void free_ed_buffer();
// At shutdown: saves and ends the session of every user who still has
// one, so that the buffers are not dropped with the connections.
void save_all_ed_buffers();

#endif
