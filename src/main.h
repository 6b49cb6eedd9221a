// Process start-up: the command-line switches, the boot sequence, the
// never-failing allocator `xalloc`, `string_copy` and the debug log.
#ifndef MAIN_H
#define MAIN_H

#include <cstddef>

#include "lint.h"

struct svalue;

// Command-line switches (see the README for their letters).
extern int port_number;      // telnet port, default 3011
extern int service_port;     // service port, default 3003
extern int d_flag;           // debug-trace bit mask
extern int t_flag;           // alarms are not initialised
extern int e_flag;           // passed to master start_boot
extern int s_flag;           // statistics mode
extern int no_ip_demon;      // no host-name resolver process
extern int unlimited;        // no evaluation-cost limit
extern int comp_flag;        // print compile progress
extern int warnobsoleteflag; // warn about obsolete built-ins

// A predefinition NAME or NAME=VALUE for the lexer; newest first.
struct lpc_predef_s {
    char *flag;  // owned copy
    lpc_predef_s *next;
};
extern lpc_predef_s *lpc_predefs;
void push_predef(const char *text);

extern char *reserved_area;         // the memory reserve, null once used
extern int slow_shut_down_to_do;    // minutes announced to master memory_failure
extern int game_is_being_shut_down;
extern object *auto_ob;
extern object *master_ob;
extern object *vbfc_object;

// Test support: the next `xalloc_fail_next` allocations fail as if the
// system had no memory left.
extern int xalloc_fail_next;

constexpr size_t RESERVED_SIZE = 16777216;

// Allocates `size` bytes (0 is served as 1); never returns null.  On
// exhaustion the reserve is released once; without a reserve the process
// ends with status 2 (status 3 if that happens again while exiting).
void *xalloc(size_t size);
// The out-of-memory path of xalloc for an allocation that failed elsewhere
// (a std::bad_alloc caught at a task, boot or descriptor boundary): the
// reserve is released once and the master told from the main loop; without
// a reserve the process ends with status 2.
void memory_exhausted();
// Resizes a block obtained from xalloc with the same failure behaviour.
void *xrealloc(void *ptr, size_t size);
// New NUL-terminated copy made with xalloc; the caller owns it.
char *string_copy(const char *str);
// The whole of `text` as a decimal int within [min, max] (an optional
// sign, digits, nothing else), for command-line values; false otherwise.
bool parse_int(const char *text, long min, long max, int *out);

// printf-style write to "<host>.debug.log", flushed after every call.
void debug_message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Closes the debug log; the next message opens (and truncates) it again.
void close_debug_log();
// One value in debug-log notation.
void debug_message_svalue(const svalue *v);

#endif
