// The editor's records and the helpers its units share: ed.cc (sessions
// and commands) and ed_indent.cc (the `I` command).  Private to them.
#ifndef ED_IMPL_H
#define ED_IMPL_H

#include <cstddef>

struct closure;
struct regexp;

constexpr int ED_MAXLINE = 512;      // a line holds at most ED_MAXLINE - 1 characters
constexpr int ED_MAXPAT = 256;       // a pattern holds at most ED_MAXPAT - 1 characters
constexpr int ED_MAXREPL = 256;      // characters of a replacement
constexpr int ED_FNAME = 256;        // the file name, terminator included
constexpr int ED_ADDR_CAP = 1 << 28; // numbers and offsets saturate here

// Command results.
enum {
    ED_OK = 0,
    ED_PRINT = 1,
    ED_EOF = -1,
    ED_ERR = -2,
    ED_FATAL = -3,
    ED_CHANGED = -4,
    ED_SETFAIL = -5,
    ED_MEMFAIL = -7,
    ED_QUIET = -8,  // failed, the message has been shown already
};

// Option bits and the setup number exchanged with the master.
enum : int {
    NUMBER_OPT = 0x10,
    LIST_OPT = 0x20,
    PRINT_OPT = 0x40,
    EIGHTBIT_OPT = 0x80,
    AUTOINDENT_OPT = 0x100,
    EXCOMPAT_OPT = 0x200,
    TABINDENT_OPT = 0x400,
    ALL_OPTS = 0x7f0,
    SHIFTWIDTH_MASK = 0xf,
};

constexpr int LGLOB = 1;  // l_stat: marked by a global command

struct ed_line {
    int l_stat;
    ed_line *l_prev, *l_next;
    char l_buff[1];  // the text, NUL-terminated, in the same allocation
};

struct ed_buffer {
    int diag;
    int truncflg;
    int nonascii, nullchar, truncated;
    char fname[ED_FNAME];
    int fchanged;
    int nofname;
    int mark[26];
    regexp *oldpat;
    ed_line Line0;
    int CurLn;
    ed_line *CurPtr;
    int LastLn;
    int Line1, Line2;
    int nlines;
    int flags;
    int appending;
    int moring;
    closure *exit_func;
    int shiftwidth;
    int leading_blanks;
    int cur_autoindent;
};

// The session of the running command.
extern ed_buffer *ed_cur;

// The line numbered `num` of ed_cur (0 is the head), walking from the
// nearest of the head, the current line and the last line.
ed_line *ed_getptr(int num);
// Makes line `num` current.
void ed_set_cur(int num);
// Replaces the text of `old` (line `num`) in place; it becomes current.
void ed_replace_line(ed_line *old, int num, const char *text, size_t len);
// Output to the user; when the user's catch_tell ends the session the
// running command unwinds to its entry (never beyond the editor).
void ed_msg(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The `I` command on ed_cur (ed_indent.cc).
void indent_buffer();

#endif
