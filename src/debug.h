// The debug command and the driver's status reports.
#ifndef DEBUG_H
#define DEBUG_H

// The call-warning level that "call_warnings" raises and lowers.
extern int call_warnings;

// New counted string: the "status" report, or for "status tables" the
// table report; null for any other word.
char *get_gamedriver_info(const char *what);

#endif
