// The line editor.
//
// A session belongs to the user's interactive record (`ed_buffer`).  Its
// lines form a circular doubly linked list through the head `Line0`, which
// counts as line 0.  The current line is kept both as a number and as a
// pointer, and every lookup by number walks from the nearest of the head,
// the current line and the last line, so that commands working line after
// line (global commands over a big buffer) stay linear.
//
// Every command runs with `ed_cur` pointing at command_giver's session.  A
// master apply may take the user away (destruct, exec, disconnect) and with
// it the session; `master_call` notices that and unwinds to the command's
// entry with `session_gone`, which never leaves this unit.  LPC errors
// raised by the applies unwind through the command as usual and leave the
// session open: every step that changes the list finishes before the next
// apply can run.
#include "ed.h"
#include "ed_impl.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "comm.h"
#include "exec.h"
#include "files.h"
#include "instrs.h"
#include "interpret.h"
#include "interpret_closure.h"
#include "interpret_impl.h"
#include "main.h"
#include "master.h"
#include "mstring.h"
#include "object.h"
#include "regexp.h"
#include "simulate.h"

struct session_gone {};

// ed_start and save_ed_buffer can run from inside another command, so both remember the earlier
// value and put it back when they finish; save_ed_buffer puts back null instead when the earlier
// session is the one it just freed.
ed_buffer *ed_cur;  // the session of the running command
// ed_cmd copies at most ED_MAXLINE - 1 characters here and then adds the newline, so text, newline
// and terminator fit.
static char inlin[ED_MAXLINE + 2];    // the command line with its newline
// The parsing routines share this position and each leaves it behind what it consumed. They stop
// at the newline, so the text it points into has to end in one. During a global command it points
// into doglob's own copy of the command instead of inlin.
static const char *inptr;             // the parse position in inlin
static bool lines_reordered;          // set by `m`: a global command rescans


// ---------------------------------------------------------------------------
// Session checks and master calls

static interactive *giver_ip() {
    // Null also when the command giver has no interactive record. The session checks below call
    // this again after each step that can run LPC code, because an answer obtained before such a
    // step may be out of date.
    if (!command_giver || object_destructed(command_giver)) return nullptr;
    return command_giver->interactive;
}

// Calls a master apply; afterwards the session must still be the user's.
static svalue *master_call(int index, int nargs) {
    // The session is remembered by address before the apply. Afterwards the address is compared
    // and not followed, because the record may have been freed in the meantime.
    ed_buffer *b = ed_cur;
    svalue *ret = apply_master_ob(index, nargs);
    interactive *ip = giver_ip();
    if (!ip || ip->ed_buffer != b) throw session_gone{};
    return ret;
}

// Output to the user.  The user's catch_tell may end the session (by a
// destruction, say); then the command stops here.
void ed_msg(const char *fmt, ...) {
    // The first vsnprintf doubles as a measurement: it returns the full length even when the text
    // was cut, so a result of 4096 or more means the buffer was too small and the text is
    // formatted again at its real size.
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    ed_buffer *b = ed_cur;
    if (n >= static_cast<int>(sizeof buf)) {
        // Long output (a printed line is at most 511 characters, the help
        // index a little more) is sent in one piece all the same.
        std::string big(static_cast<size_t>(n) + 1, '\0');
        // The first pass used up the argument list, so it has to be started again before the
        // second one.
        va_start(ap, fmt);
        vsnprintf(big.data(), big.size(), fmt, ap);
        va_end(ap);
        // The finished text goes out as an argument of "%s", so that a percent sign in a line of
        // the user's file is not read as a format.
        add_message("%s", big.c_str());
    } else {
        add_message("%s", buf);
    }
    interactive *ip = giver_ip();
    // With no running session (ed_cur null) there is nothing to lose and the message is simply
    // sent; report relies on this after it has freed the buffer.
    if (b && (!ip || ip->ed_buffer != b)) throw session_gone{};
}

// The path gate for the editor's files; the user is the acting object.
static const char *gate(const char *path, int writeflg) {
    // Null means the path was refused. Both callers copy the result into a buffer of their own
    // before they go on to anything that can run other code.
    ed_buffer *b = ed_cur;
    const char *ok = check_valid_path(path, command_giver, "ed_start", writeflg);
    interactive *ip = giver_ip();
    if (b && (!ip || ip->ed_buffer != b)) throw session_gone{};
    return ok;
}

// ---------------------------------------------------------------------------
// The line list

static ed_line *new_line(const char *text, size_t len) {
    // The text lives in the tail of the record, so one allocation holds the line and one free
    // releases it. The links are left unset for the caller. The length is passed in, so `text`
    // need not be terminated.
    auto *l = static_cast<ed_line *>(xalloc(offsetof(ed_line, l_buff) + len + 1));
    l->l_stat = 0;
    memcpy(l->l_buff, text, len);
    l->l_buff[len] = '\0';
    return l;
}

// The line numbered `num` (0 is the head), walking from the nearest of
// the head, the current line and the last line.
ed_line *ed_getptr(int num) {
    if (num <= 0 || num > ed_cur->LastLn) return &ed_cur->Line0;
    int from_end = ed_cur->LastLn - num;
    int from_cur = num - ed_cur->CurLn;
    int dist_cur = from_cur < 0 ? -from_cur : from_cur;
    ed_line *ptr;
    if (ed_cur->CurLn > 0 && dist_cur < num && dist_cur < from_end) {
        ptr = ed_cur->CurPtr;
        for (; from_cur > 0; from_cur--) ptr = ptr->l_next;
        for (; from_cur < 0; from_cur++) ptr = ptr->l_prev;
    } else if (num <= from_end) {
        ptr = &ed_cur->Line0;
        for (int i = 0; i < num; i++) ptr = ptr->l_next;
    } else {
        ptr = ed_cur->Line0.l_prev;
        for (int i = 0; i < from_end; i++) ptr = ptr->l_prev;
    }
    return ptr;
}

// Out-of-range numbers are clamped to 0..LastLn. The pointer is looked up before CurLn is
// overwritten, because ed_getptr walks from the old pair and would land on the wrong line if the
// number had already changed.
void ed_set_cur(int num) {
    if (num > ed_cur->LastLn) num = ed_cur->LastLn;
    if (num < 0) num = 0;
    ed_cur->CurPtr = ed_getptr(num);
    ed_cur->CurLn = num;
}

static void shift_marks(int after, int by) {
    for (int &m : ed_cur->mark)
        if (m > after) m += by;
}

// Inserts `text` after the current line; it becomes the current line.
static void ins_line(const char *text, size_t len) {
    ed_line *l = new_line(text, len);
    ed_line *prev = ed_cur->CurPtr;
    l->l_prev = prev;
    l->l_next = prev->l_next;
    prev->l_next->l_prev = l;
    prev->l_next = l;
    // The marks are shifted by the old CurLn, so this has to come before the increment below.
    shift_marks(ed_cur->CurLn, 1);
    ed_cur->LastLn++;
    ed_cur->CurLn++;
    ed_cur->CurPtr = l;
    ed_cur->fchanged = 1;
}

// Replaces the text of `old` (line `num`) in place.
void ed_replace_line(ed_line *old, int num, const char *text, size_t len) {
    // The status bits are carried over so that a line waiting for a global command keeps its LGLOB
    // mark. Line numbers do not change, so neither do the user's marks. `num` must be the number
    // of `old`: it is stored as the current line unchecked. `old` is freed, and pointers to it are
    // dead afterwards.
    ed_line *l = new_line(text, len);
    l->l_stat = old->l_stat;
    l->l_prev = old->l_prev;
    l->l_next = old->l_next;
    old->l_prev->l_next = l;
    old->l_next->l_prev = l;
    if (ed_cur->CurPtr == old) ed_cur->CurPtr = l;
    free(old);
    ed_cur->CurLn = num;
    ed_cur->CurPtr = l;
    ed_cur->fchanged = 1;
}

// Deletes lines from..to; the line after them (or the last) is current.
static void del_lines(int from, int to) {
    // Requires 1 <= from <= to <= LastLn, which the callers check first. For from 1 `before` is
    // the head. It is looked up before the loop because ed_getptr may start at CurPtr, which can
    // be among the lines freed below.
    ed_line *before = ed_getptr(from - 1);
    ed_line *p = before->l_next;
    for (int i = from; i <= to; i++) {
        ed_line *next = p->l_next;
        free(p);
        p = next;
    }
    before->l_next = p;
    p->l_prev = before;
    int n = to - from + 1;
    for (int &m : ed_cur->mark) {
        if (m >= from && m <= to) m = 0;
        else if (m > to) m -= n;
    }
    ed_cur->LastLn -= n;
    // The current line is set directly and not through ed_set_cur, since CurPtr may name a freed
    // line at this point. If the deleted range reached the end, `before` stays current; it is the
    // head when nothing is left.
    ed_cur->CurLn = from - 1;
    ed_cur->CurPtr = before;
    if (ed_cur->CurLn < ed_cur->LastLn) {
        ed_cur->CurLn++;
        ed_cur->CurPtr = before->l_next;
    }
    ed_cur->fchanged = 1;
}

// Works on `b` and not on ed_cur, because buffers are also released while no session is running.
// File name, options and last pattern are kept, and fchanged is left for the caller to settle.
static void clear_lines(ed_buffer *b) {
    ed_line *p = b->Line0.l_next;
    while (p != &b->Line0) {
        ed_line *next = p->l_next;
        free(p);
        p = next;
    }
    b->Line0.l_next = b->Line0.l_prev = &b->Line0;
    b->CurLn = b->LastLn = 0;
    b->CurPtr = &b->Line0;
    memset(b->mark, 0, sizeof b->mark);
}

// Frees the lines, the pattern and the record; not the exit function.
static void release_buffer(ed_buffer *b) {
    // A caller that still holds the exit function only through the record has to fetch or free it
    // before this call.
    clear_lines(b);
    free(b->oldpat);
    free(b);
}

// Inserts `text` split at newlines after the current line, each piece cut
// to the line limit.
static void ins_text(const char *text) {
    // A newline ends a line and does not start another: "a\nb\n" and "a\nb" both give two lines,
    // while "a\n\nb" gives three with an empty one in the middle. An empty text inserts nothing.
    while (*text) {
        const char *nl = strchr(text, '\n');
        size_t len = nl ? static_cast<size_t>(nl - text) : strlen(text);
        // The limit of ED_MAXLINE - 1 characters leaves room for the terminator in the ED_MAXLINE
        // buffers that lines are later rebuilt in.
        ins_line(text, len < ED_MAXLINE - 1 ? len : ED_MAXLINE - 1);
        if (!nl) break;
        text = nl + 1;
    }
}

// ---------------------------------------------------------------------------
// Output

static void print_line(const char *text, int num) {
    std::string out;
    if (ed_cur->flags & NUMBER_OPT) {
        char nbuf[16];
        snprintf(nbuf, sizeof nbuf, "%4d ", num);
        out = nbuf;
    }
    // The bytes are read as unsigned, so that those from 0x80 up do not come out negative and pass
    // for control characters. In list mode a tab (9) is shown as ^I, because 9 + '@' is 'I', and
    // 0x7f is shown as ^?.
    for (const unsigned char *s = reinterpret_cast<const unsigned char *>(text); *s; s++) {
        if ((ed_cur->flags & LIST_OPT) && (*s < ' ' || *s == 0x7f)) {
            out += '^';
            out += static_cast<char>(*s == 0x7f ? '?' : *s + '@');
        } else {
            out += static_cast<char>(*s);
        }
    }
    ed_msg("%s\n", out.c_str());
}

// The current line follows the printing, so the last printed line is current afterwards. No line
// pointer is held across the output, which may run LPC code; each step starts again from the
// session's current line and is one link away.
static int print_range(int from, int to) {
    if (from < 1 || to > ed_cur->LastLn) return ED_ERR;
    ed_set_cur(from);
    for (int n = from; n <= to; n++) {
        print_line(ed_cur->CurPtr->l_buff, n);
        if (n < to) ed_set_cur(n + 1);
    }
    return ED_OK;
}

// ---------------------------------------------------------------------------
// Patterns

static void skip_blanks() {
    while (*inptr == ' ' || *inptr == '\t') inptr++;
}

// Reads a pattern delimited by *inptr; an empty one reuses the last.  The
// result is the session's current pattern, or null after a failure.
static regexp *optpat() {
    // The delimiter is whatever character stands here, so searches, substitutions and global
    // commands share this routine. The closing delimiter may be missing, in which case the end of
    // the line closes the pattern.
    char delim = *inptr;
    if (delim == '\n' || delim == '\0') return nullptr;
    inptr++;
    char pat[ED_MAXPAT];
    int n = 0;
    while (*inptr && *inptr != delim && *inptr != '\n') {
        // A longer pattern fails the command rather than leaving its tail
        // to be read as a command.
        if (n >= ED_MAXPAT - 2) return nullptr;
        // A backslash in front of the delimiter is dropped and the delimiter becomes part of the
        // pattern: with '/', "a\/b" reads as a/b. Other escapes keep their backslash for regcomp.
        // One turn can store two characters, hence the limit of ED_MAXPAT - 2 above.
        if (*inptr == '\\' && inptr[1] && inptr[1] != '\n') {
            if (inptr[1] != delim) pat[n++] = '\\';
            inptr++;
        }
        pat[n++] = *inptr++;
    }
    pat[n] = '\0';
    if (*inptr == delim) inptr++;
    // This is what makes g/foo/s//bar/ work: the empty pattern picks up foo. Before the first
    // pattern of a session oldpat is null, so the command fails.
    if (n == 0) return ed_cur->oldpat;
    // The old pattern is freed after the new one compiled, so a faulty pattern leaves the last
    // good one in place. The session owns the result: callers must not free it, nor use it after
    // another optpat call.
    regexp *re = regcomp(pat, (ed_cur->flags & EXCOMPAT_OPT) != 0);
    if (!re) return nullptr;
    free(ed_cur->oldpat);
    ed_cur->oldpat = re;
    return re;
}

// Searches from the current line for a match, forward or backward,
// wrapping through line 0; the line number or -1.
static int search(regexp *re, bool forward) {
    int num = ed_cur->CurLn;
    ed_line *ptr = ed_cur->CurPtr;
    for (int i = 0; i <= ed_cur->LastLn; i++) {
        if (forward) {
            ptr = ptr->l_next;
            num = num == ed_cur->LastLn ? 0 : num + 1;
        } else {
            ptr = ptr->l_prev;
            num = num == 0 ? ed_cur->LastLn : num - 1;
        }
        if (num > 0 && regexec(re, ptr->l_buff)) return num;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Addresses

static const int ADDR_NONE = -1, ADDR_ERR = -2;

// The characters getnum accepts as the start of an address. getone uses this to tell a sign with
// an operand from a bare one; the signs are left out, so "++" counts as two steps of 1.
static bool starts_base(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == '$' || c == '\'' || c == '/' || c == '?';
}

// Gives a line number, ADDR_NONE when no address starts here, or ADDR_ERR. With ADDR_NONE nothing
// but blanks has been consumed, so the command letter is still there for the dispatcher.
static int getnum() {
    skip_blanks();
    char c = *inptr;
    if (c >= '0' && c <= '9') {
        int64_t n = 0;
        while (*inptr >= '0' && *inptr <= '9') {
            n = n * 10 + (*inptr++ - '0');
            // Capping after each digit keeps a long run of digits from overflowing; the range
            // check in getone then rejects the result if the buffer has fewer lines.
            if (n > ED_ADDR_CAP) n = ED_ADDR_CAP;
        }
        return static_cast<int>(n);
    }
    switch (c) {
    case '.':
        inptr++;
        return ed_cur->CurLn;
    case '$':
        inptr++;
        return ed_cur->LastLn;
    case '\'': {
        char m = inptr[1];
        if (m < 'a' || m > 'z') return ADDR_ERR;
        inptr += 2;
        int line = ed_cur->mark[m - 'a'];
        // A mark that was never set, or whose line was deleted, holds 0 and makes the address an
        // error.
        return line >= 1 && line <= ed_cur->LastLn ? line : ADDR_ERR;
    }
    case '/':
    case '?': {
        regexp *re = optpat();
        if (!re) return ADDR_ERR;
        int n = search(re, c == '/');
        return n < 0 ? ADDR_ERR : n;
    }
    case '+':
    case '-':
        return ed_cur->CurLn;  // the sign is read as the first offset
    default:
        return ADDR_NONE;
    }
}

// A base followed by offsets.
static int getone() {
    // Offsets are applied from left to right: "5+3-" is 5, then 8, then 7, the last sign counting
    // for 1. A leading sign works from the current line.
    int64_t num = getnum();
    if (num < 0) return static_cast<int>(num);
    for (;;) {
        skip_blanks();
        char c = *inptr;
        if (c != '+' && c != '-') break;
        inptr++;
        int64_t off = 1;
        skip_blanks();
        if (starts_base(*inptr)) {
            off = getnum();
            if (off < 0) return ADDR_ERR;
        }
        num += c == '+' ? off : -off;
        if (num > ED_ADDR_CAP) num = ED_ADDR_CAP;
        if (num < -ED_ADDR_CAP) num = -ED_ADDR_CAP;
    }
    if (num < 0 || num > ed_cur->LastLn) return ADDR_ERR;
    return static_cast<int>(num);
}

// Leaves the addresses in Line1 and Line2 and their number, at most 2, in nlines. The commands
// look at nlines to tell an address the user gave from the default.
static int getlst() {
    ed_cur->nlines = 0;
    ed_cur->Line2 = ed_cur->CurLn;
    for (;;) {
        int num = getone();
        if (num == ADDR_ERR) return ED_ERR;
        if (num == ADDR_NONE) break;
        // The last two addresses win: "1,5,8" ends with Line1 = 5 and Line2 = 8, and nlines is cut
        // from 3 to 2 below.
        ed_cur->Line1 = ed_cur->Line2;
        ed_cur->Line2 = num;
        ed_cur->nlines++;
        if (*inptr == ',') {
            inptr++;
        } else if (*inptr == ';') {
            ed_set_cur(num);
            inptr++;
        } else {
            break;
        }
    }
    if (ed_cur->nlines > 2) ed_cur->nlines = 2;
    // In an empty buffer both addresses become 0 here; commands that need a line fail later in
    // their own range check.
    if (ed_cur->nlines == 0) ed_cur->Line1 = ed_cur->Line2 = ed_cur->CurLn;
    if (ed_cur->nlines == 1) ed_cur->Line1 = ed_cur->Line2;
    if (ed_cur->Line1 > ed_cur->Line2) return ED_ERR;
    return ED_OK;
}

// Default range when no address was given; fails on lines outside the
// buffer.
static int deflt(int first, int last) {
    // The check covers the default as well as given addresses: in an empty buffer the default
    // CurLn is 0 and fails the test for Line1 < 1. Callers can therefore use Line1..Line2 without
    // further checks.
    if (ed_cur->nlines == 0) {
        ed_cur->Line1 = first;
        ed_cur->Line2 = last;
    }
    if (ed_cur->Line1 < 1 || ed_cur->Line2 > ed_cur->LastLn || ed_cur->Line1 > ed_cur->Line2) return ED_ERR;
    return ED_OK;
}

// Commands use this to refuse trailing text before they change something. It depends on the
// newline that ends the command line.
static bool at_end() {
    skip_blanks();
    return *inptr == '\n';
}

// ---------------------------------------------------------------------------
// Files

// Reads the file argument: `name` gets the name the session shows and
// remembers (a leading '/'), `path` the gate's path.  The name stays
// valid in the static buffer until the next call.
static int getfn(int writeflg, char *name, const char **path) {
    static char checked[ED_FNAME + 1];
    skip_blanks();
    char arg[ED_FNAME];
    size_t n = 0;
    while (*inptr && *inptr != '\n') {
        // An overlong name fails and is not cut, since a cut name could be that of another file.
        // Blanks inside the name or at its end belong to it.
        if (n >= ED_FNAME - 1) return ED_ERR;
        arg[n++] = *inptr++;
    }
    arg[n] = '\0';
    ed_cur->nofname = n == 0;
    if (n == 0) {
        // Without an argument the remembered name is used, and it passes through the gate again
        // like a typed one. ED_QUIET is returned where the user has already been told the reason.
        if (!ed_cur->fname[0]) {
            ed_msg("no file name\n");
            return ED_QUIET;
        }
        strcpy(arg, ed_cur->fname);
    } else if (arg[0] != '/') {
        push_mstring(make_mstring(arg));
        // A relative name is made absolute by the master. The result is copied into `arg` before
        // the gate runs, and an answer that is no string or does not fit ends the command.
        svalue *ret = master_call(M_MAKE_PATH_ABSOLUTE, 1);
        if (!ret || ret->type != T_STRING || strlen(ret->u.string) >= ED_FNAME) return ED_QUIET;
        strcpy(arg, ret->u.string);
    }
    if (!arg[0]) {
        ed_msg("Bad file name.\n");
        return ED_QUIET;
    }
    const char *ok = gate(arg, writeflg);
    if (!ok) return ED_ERR;
    snprintf(checked, sizeof checked, "%s", ok);
    // The gate's path has no leading slash, so "obj/a.c" is shown and remembered as "/obj/a.c",
    // and "." becomes "/".
    snprintf(name, ED_FNAME, "/%s", strcmp(ok, ".") == 0 ? "" : ok);
    *path = checked;
    return ED_OK;
}

// Reads `path` after line `after`; shows the summary under `name`.
// Returns the number of lines read, or -1 when it cannot be opened.
static int read_file_into(const char *name, const char *path, int after, bool quiet_missing) {
    // The lines go in through ins_line, which sets fchanged. `e` and ed_start clear it afterwards;
    // `r` leaves it set because it alters the buffer.
    int fd = open_regular_file(path, O_RDONLY, 0);
    FILE *f = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!f) {
        if (fd >= 0) close(fd);
        if (!quiet_missing) ed_msg("'%s' isn't readable.\n", name);
        return -1;
    }
    ed_cur->nonascii = ed_cur->nullchar = ed_cur->truncated = 0;
    ed_set_cur(after);
    char buf[ED_MAXLINE];
    unsigned lines = 0;
    unsigned long bytes = 0;
    int len = 0;
    bool cut = false, pending = false;
    // The character is kept in an int so that EOF stays distinct from the byte 0xff.
    for (int c; (c = getc(f)) != EOF;) {
        bytes++;
        if (c == '\n') {
            ins_line(buf, len);
            lines++;
            len = 0;
            cut = pending = false;
            continue;
        }
        // `pending` is true from the first byte behind a newline, even if that byte is dropped, so
        // text at the end of a file without a final newline still becomes a line.
        pending = true;
        // Lines are C strings and would end at a NUL, so NULs are counted and left out.
        if (c == 0) {
            ed_cur->nullchar++;
            continue;
        }
        if (c & 0x80) ed_cur->nonascii++;
        // Characters beyond the limit are dropped up to the next newline. `cut` makes a long line
        // count and report once, however much of it is lost.
        if (len < ED_MAXLINE - 1) {
            buf[len++] = static_cast<char>(c);
        } else if (!cut) {
            cut = true;
            ed_cur->truncated++;
            ed_msg("truncating line\n");
        }
    }
    fclose(f);
    if (pending) {
        ed_msg("[Incomplete last line]\n");
        ins_line(buf, len);
        lines++;
    }
    std::string msg = "\"" + std::string(name) + "\" ";
    char nbuf[96];
    snprintf(nbuf, sizeof nbuf, "%u lines %lu bytes", lines, bytes);
    msg += nbuf;
    if (ed_cur->nonascii) msg += " [" + std::to_string(ed_cur->nonascii) + " non-ascii]";
    if (ed_cur->truncated) msg += " [" + std::to_string(ed_cur->truncated) + " lines truncated]";
    if (ed_cur->nullchar) msg += " [" + std::to_string(ed_cur->nullchar) + " nul]";
    ed_msg("%s\n", msg.c_str());
    return static_cast<int>(lines);
}

// Writes lines from..to of `b` to `path`; false after a failure (shown
// when `verbose`).
static bool write_lines(ed_buffer *b, const char *name, const char *path, int from, int to, bool append,
                        bool verbose) {
    // O_TRUNC is not among the flags: for a plain write the open descriptor is emptied with
    // ftruncate, and a failure there is treated like a failed open.
    int fd = open_regular_file(path, O_WRONLY | O_CREAT | (append ? O_APPEND : 0), 0644);
    if (fd < 0 || (!append && ftruncate(fd, 0) != 0)) {
        if (fd >= 0) close(fd);
        if (verbose) ed_msg("\"%s\"  can't be opened for writing!\n", name);
        return false;
    }
    FILE *f = fdopen(fd, append ? "a" : "w");
    if (!f) {
        close(fd);
        if (verbose) ed_msg("\"%s\"  can't be opened for writing!\n", name);
        return false;
    }
    unsigned lines = 0;
    unsigned long bytes = 0;
    ed_line *p = b->Line0.l_next;
    // The walk starts at the head of `b` because ed_getptr works on ed_cur, which is null while
    // save_ed_buffer writes. An empty buffer passes 0..0: the walk stops at the head at once and
    // the result is an empty file.
    for (int n = 1; n < from && p != &b->Line0; n++) p = p->l_next;
    for (int n = from; n <= to && p != &b->Line0; n++, p = p->l_next) {
        fputs(p->l_buff, f);
        putc('\n', f);
        lines++;
        bytes += strlen(p->l_buff) + 1;
    }
    bool ok = !ferror(f);
    // Buffered text may reach the disk no earlier than in fclose, so its result counts as much as
    // the error flag.
    if (fclose(f) != 0) ok = false;
    if (!ok) {
        if (verbose) ed_msg("file write error\n");
        return false;
    }
    if (verbose) ed_msg("\"%s\" %u lines %lu bytes\n", name, lines, bytes);
    return true;
}

// Without addresses the whole buffer is written. 0..0 stands for an empty buffer, which may be
// written too.
static int do_write(bool append) {
    if (ed_cur->nlines == 0) {
        ed_cur->Line1 = ed_cur->LastLn ? 1 : 0;
        ed_cur->Line2 = ed_cur->LastLn;
    } else if (ed_cur->Line1 < 1 || ed_cur->Line2 > ed_cur->LastLn) {
        return ED_ERR;
    }
    char name[ED_FNAME];
    const char *path;
    int st = getfn(1, name, &path);
    if (st < 0) return st;
    if (!ed_cur->fname[0]) snprintf(ed_cur->fname, ED_FNAME, "%s", name);
    if (!write_lines(ed_cur, name, path, ed_cur->Line1, ed_cur->Line2, append, true)) return ED_QUIET;
    // The buffer counts as saved when the whole of it replaced a file. Appending or writing a part
    // leaves fchanged set, so `q` still objects. The name is not compared, so a full write under
    // another name clears it as well.
    if (!append && ed_cur->Line1 <= 1 && ed_cur->Line2 == ed_cur->LastLn) ed_cur->fchanged = 0;
    return ED_OK;
}

// ---------------------------------------------------------------------------
// Commands that change lines

static void start_input(int after, bool inverse) {
    // After this each input line goes to more_append until a lone dot. `inverse`, set for `A`,
    // flips the autoindent option for this one input.
    ed_set_cur(after);
    ed_cur->appending = 1;
    ed_cur->cur_autoindent = ((ed_cur->flags & AUTOINDENT_OPT) != 0) != inverse;
    ed_cur->leading_blanks = 0;
    if (ed_cur->cur_autoindent && ed_cur->CurLn > 0) {
        // The indentation is measured in columns, a tab going on to the next multiple of 8: a tab
        // and two blanks give 10, two blanks and a tab give 8.
        for (const char *s = ed_cur->CurPtr->l_buff; *s == ' ' || *s == '\t'; s++)
            ed_cur->leading_blanks = *s == '\t' ? (ed_cur->leading_blanks / 8 + 1) * 8 : ed_cur->leading_blanks + 1;
    }
    if (ed_cur->flags & NUMBER_OPT) ed_msg("%6d. ", ed_cur->CurLn + 1);
}

// One line of text in input mode.
static void more_append(const char *line) {
    // The test looks at the line as it was typed, so a dot with a blank or other character before
    // it is ordinary text.
    if (line[0] == '.' && line[1] == '\0') {
        ed_cur->appending = 0;
        return;
    }
    std::string text;
    if (ed_cur->cur_autoindent) {
        // Each leading byte 4 or 11 takes one shiftwidth off the indentation, stopping at 0, and
        // is not stored.
        while (*line == 4 || *line == 11) {
            ed_cur->leading_blanks -= ed_cur->shiftwidth;
            if (ed_cur->leading_blanks < 0) ed_cur->leading_blanks = 0;
            line++;
        }
        // With tabindent an indentation of 10 is written as one tab and two blanks, without it as
        // ten blanks.
        int n = ed_cur->leading_blanks;
        if (ed_cur->flags & TABINDENT_OPT) {
            text.append(n / 8, '\t');
            n %= 8;
        }
        text.append(n, ' ');
    }
    text += line;
    if (text.size() > ED_MAXLINE - 1) {
        ed_msg("[line too long, truncated]\n");
        text.resize(ED_MAXLINE - 1);
    }
    ins_line(text.data(), text.size());
    // The indentation is measured again on the stored line, so blanks the user typed carry over:
    // an indentation of 4 with two more blanks in front of the text makes 6 for the next line.
    if (ed_cur->cur_autoindent) {
        int n = 0;
        for (const char *s = ed_cur->CurPtr->l_buff; *s == ' ' || *s == '\t'; s++) n = *s == '\t' ? (n / 8 + 1) * 8 : n + 1;
        ed_cur->leading_blanks = n;
    }
    if (ed_cur->flags & NUMBER_OPT) ed_msg("%6d. ", ed_cur->CurLn + 1);
}

// With one address or none, the line is joined with its successor, which fails on the last line.
// The texts are put together without a separator.
static int join_lines() {
    if (ed_cur->nlines < 2) ed_cur->Line2 = ed_cur->Line1 + 1;
    if (ed_cur->Line1 < 1 || ed_cur->Line2 > ed_cur->LastLn) return ED_ERR;
    std::string text;
    ed_line *p = ed_getptr(ed_cur->Line1);
    for (int n = ed_cur->Line1; n <= ed_cur->Line2; n++, p = p->l_next) {
        text += p->l_buff;
        // Nothing has been changed yet, so a result that is too long leaves the buffer as it was.
        if (text.size() > ED_MAXLINE - 1) return ED_ERR;
    }
    int first = ed_cur->Line1;
    del_lines(first, ed_cur->Line2);
    ed_set_cur(first - 1);
    ins_line(text.data(), text.size());
    return ED_OK;
}

// `m` and `t`: the lines Line1..Line2 go (or their copies go) after `dest`.
static int move_or_copy(bool copy) {
    int dest = getone();
    if (dest < 0 || !at_end()) return ED_ERR;
    int from = ed_cur->Line1, to = ed_cur->Line2;
    if (from < 1 || to > ed_cur->LastLn) return ED_ERR;
    int n = to - from + 1;
    if (copy) {
        // Copies are made first, so that a destination inside the range
        // sees the original lines only.
        ed_line *src = ed_getptr(from);
        // The copies form a separate chain that is spliced in as a whole. new_line clears their
        // status bits, so a global command running `t` does not visit its own copies.
        ed_line *chain = nullptr, *tail = nullptr;
        for (int i = 0; i < n; i++, src = src->l_next) {
            ed_line *l = new_line(src->l_buff, strlen(src->l_buff));
            l->l_prev = tail;
            l->l_next = nullptr;
            if (tail) tail->l_next = l;
            else chain = l;
            tail = l;
        }
        ed_line *at = ed_getptr(dest);
        chain->l_prev = at;
        tail->l_next = at->l_next;
        // at->l_next must still name the old successor here; it is overwritten in the next step.
        at->l_next->l_prev = tail;
        at->l_next = chain;
        shift_marks(dest, n);
        ed_cur->LastLn += n;
        ed_cur->CurLn = dest + n;
        ed_cur->CurPtr = tail;
        ed_cur->fchanged = 1;
        return ED_OK;
    }
    // A destination right before the range or on its last line leaves everything in place and just
    // makes `to` current. One on another line inside the range is an error, as the lines cannot go
    // behind one of themselves.
    if (dest >= from - 1 && dest <= to) {
        if (dest >= from && dest < to) return ED_ERR;
        ed_set_cur(to);
        return ED_OK;
    }
    // All three pointers are fetched before the first link changes, because ed_getptr walks the
    // list by number.
    ed_line *first = ed_getptr(from), *last = ed_getptr(to), *at = ed_getptr(dest);
    first->l_prev->l_next = last->l_next;
    last->l_next->l_prev = first->l_prev;
    first->l_prev = at;
    last->l_next = at->l_next;
    at->l_next->l_prev = last;
    at->l_next = first;
    // Moving 2..3 behind 5 (n = 2) gives the order 1 4 5 2 3: marks 2 and 3 become 4 and 5, marks
    // 4 and 5 become 2 and 3. Moving 5..6 behind 1 turns mark 5 into 2 and mark 2 into 4. Marks
    // outside the affected stretch stay.
    for (int &m : ed_cur->mark) {
        if (m >= from && m <= to) m = (dest > to ? dest - n : dest) + (m - from) + 1;
        else if (dest > to && m > to && m <= dest) m -= n;
        else if (dest < from && m > dest && m < from) m += n;
    }
    ed_cur->CurLn = dest > to ? dest : dest + n;
    ed_cur->CurPtr = last;
    ed_cur->fchanged = 1;
    // Lines still marked for a global command may now lie before its scan position.
    lines_reordered = true;
    return ED_OK;
}

// ---------------------------------------------------------------------------
// Substitution

// Reads the replacement up to `delim` into `out` in the form the
// replacement routine takes; false when it is too long or holds a NUL.
static bool get_replacement(char delim, char *out) {
    // `out` needs ED_MAXREPL + 1 bytes: `put` stops at ED_MAXREPL and the terminator comes on top.
    int n = 0;
    auto put = [&](char c) {
        if (n >= ED_MAXREPL) return false;
        out[n++] = c;
        return true;
    };
    while (*inptr && *inptr != delim && *inptr != '\n') {
        char c = *inptr++;
        // A backslash with nothing behind it on the line stands for itself.
        if (c != '\\' || *inptr == '\n' || !*inptr) {
            if (!put(c)) return false;
            continue;
        }
        c = *inptr++;
        // These keep their backslash because regsub interprets them. An escaped delimiter falls
        // through to the last branch and is stored bare.
        if (c == '&' || c == '\\' || (c >= '1' && c <= '9')) {
            if (!put('\\') || !put(c)) return false;
        } else if (c == '0') {
            // \0 takes up to three more octal digits: \0101 is 65, the letter A. A code that
            // yields & or a backslash is stored escaped, so that regsub inserts it literally: \046
            // is 38, an ampersand.
            int code = 0;
            for (int i = 0; i < 3 && *inptr >= '0' && *inptr <= '7'; i++) code = code * 8 + (*inptr++ - '0');
            if (code == 0) return false;
            if ((code == '&' || code == '\\') && !put('\\')) return false;
            if (!put(static_cast<char>(code))) return false;
        } else {
            char lit = c == 'b' ? '\b' : c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
            if (!put(lit)) return false;
        }
    }
    out[n] = '\0';
    if (*inptr == delim) inptr++;
    return true;
}

// Rebuilds `text` with the substitution into `out` (ED_MAXLINE bytes):
// 1 when something matched, 0 when nothing did, -1 when it does not fit.
static int subst_line(regexp *re, const char *text, const char *repl, bool global, char *out) {
    // `end` holds back one byte for the terminator. Throughout the loop `o` is the end of the
    // finished output and `p` the start of the text not yet handled.
    char *o = out, *end = out + ED_MAXLINE - 1;
    const char *p = text;
    bool matched = false;
    while (regexec(re, p)) {
        // After a match `p` is in the middle of the line, but regexec would take it for a line
        // start, so an anchored pattern gets one match even with `g`.
        if (matched && re->reganch) break;
        size_t pre = static_cast<size_t>(re->startp[0] - p);
        if (pre > static_cast<size_t>(end - o)) return -1;
        memcpy(o, p, pre);
        o += pre;
        char *z = regsub(re, repl, o, static_cast<size_t>(end - o));
        if (!z) return -1;
        o = z;
        matched = true;
        const char *mend = re->endp[0];
        if (mend == re->startp[0]) {
            // An empty match copies one character and goes on, so that
            // the end of the line is tried as well.
            if (!*mend) {
                p = mend;
                break;
            }
            if (o >= end) return -1;
            *o++ = *mend;
            p = mend + 1;
        } else {
            p = mend;
            if (!*p) break;
        }
        if (!global) break;
    }
    if (!matched) return 0;
    // The unmatched rest is copied together with its terminator.
    size_t rest = strlen(p);
    if (rest > static_cast<size_t>(end - o)) return -1;
    memcpy(o, p, rest + 1);
    return 1;
}

static int subst() {
    skip_blanks();
    // The delimiter is noted before optpat consumes it, as the replacement ends at the same
    // character. With the second delimiter missing the replacement is empty, so s/foo deletes the
    // first foo on the line.
    char delim = *inptr;
    if (delim == '\n' || delim == '\0' || delim == ' ') return ED_ERR;
    regexp *re = optpat();
    if (!re) return ED_ERR;
    char repl[ED_MAXREPL + 1];
    if (!get_replacement(delim, repl)) return ED_ERR;
    skip_blanks();
    bool global = false, print = (ed_cur->flags & PRINT_OPT) != 0;
    // The flags are read in the order g, p; "pg" leaves a letter behind and fails the end test.
    if (*inptr == 'g') {
        global = true;
        inptr++;
    }
    if (*inptr == 'p') {
        print = true;
        inptr++;
    }
    if (!at_end()) return ED_ERR;
    if (deflt(ed_cur->CurLn, ed_cur->CurLn) < 0) return ED_ERR;
    // The new lines are made first and put in only when all of them fit,
    // so that a failure leaves the buffer unchanged.
    std::vector<std::pair<int, std::string>> changed;
    char buf[ED_MAXLINE];
    ed_line *l = ed_getptr(ed_cur->Line1);
    for (int n = ed_cur->Line1; n <= ed_cur->Line2; n++, l = l->l_next) {
        int r = subst_line(re, l->l_buff, repl, global, buf);
        if (r < 0) return ED_ERR;
        if (r > 0) changed.emplace_back(n, buf);
    }
    for (const auto &[n, text] : changed) {
        // Each line is looked up again by number, because printing may run LPC code between two
        // replacements. The last changed line ends up current. When no line matched the current
        // line stays and the command still succeeds.
        ed_replace_line(ed_getptr(n), n, text.data(), text.size());
        if (print) print_line(text.c_str(), n);
    }
    return ED_OK;
}

// ---------------------------------------------------------------------------
// Options and help

struct option_entry {
    // An option is applied as (flags & and_mask) | or_mask: switching on keeps all bits and adds
    // one, switching off clears one and adds none.
    const char *name;
    int and_mask, or_mask;
};

// The entries come in pairs, the "on" form first. The listing in set_command steps by two and
// reads the option's bit from or_mask, which is 0 in the "off" form, so a new option has to keep
// this order.
static const option_entry tbl[] = {
    {"number", ~0, NUMBER_OPT},         {"nonumber", ~NUMBER_OPT, 0},
    {"list", ~0, LIST_OPT},             {"nolist", ~LIST_OPT, 0},
    {"print", ~0, PRINT_OPT},           {"noprint", ~PRINT_OPT, 0},
    {"eightbit", ~0, EIGHTBIT_OPT},     {"noeightbit", ~EIGHTBIT_OPT, 0},
    {"autoindent", ~0, AUTOINDENT_OPT}, {"noautoindent", ~AUTOINDENT_OPT, 0},
    {"excompatible", ~0, EXCOMPAT_OPT}, {"noexcompatible", ~EXCOMPAT_OPT, 0},
    {"tabindent", ~0, TABINDENT_OPT},   {"notabindent", ~TABINDENT_OPT, 0},
};

static int set_command() {
    skip_blanks();
    char arg[64];
    size_t n = 0;
    while (*inptr && *inptr != '\n' && *inptr != ' ' && *inptr != '\t') {
        if (n >= sizeof arg - 1) {
            ed_msg("Too long argument to 'set'!\n");
            return ED_QUIET;
        }
        arg[n++] = *inptr++;
    }
    arg[n] = '\0';
    if (n == 0) {
        std::string out;
        for (size_t i = 0; i < sizeof tbl / sizeof tbl[0]; i += 2)
            out += std::string(tbl[i].name) + ":" + ((ed_cur->flags & tbl[i].or_mask) ? "on" : "off") + " ";
        ed_msg("%s\nshiftwidth:%d\n", out.c_str(), ed_cur->shiftwidth);
        return ED_OK;
    }
    if (strcmp(arg, "save") == 0) {
        if (!at_end()) return ED_SETFAIL;
        push_object(command_giver);
        // Options and shiftwidth travel as one integer, which ed_start splits again with ALL_OPTS
        // and SHIFTWIDTH_MASK. The master has to answer with a positive number for the save to
        // count.
        push_number((ed_cur->flags & ALL_OPTS) | ed_cur->shiftwidth);
        svalue *ret = master_call(M_SAVE_ED_SETUP, 2);
        return ret && ret->type == T_INTEGER && ret->u.number > 0 ? ED_OK : ED_SETFAIL;
    }
    if (strcmp(arg, "shiftwidth") == 0) {
        skip_blanks();
        // At most three digits are read, so the number cannot overflow; a fourth one is left over
        // and fails the end test.
        int w = 0, digits = 0;
        while (*inptr >= '0' && *inptr <= '9' && digits < 3) w = w * 10 + (*inptr++ - '0'), digits++;
        if (!digits || w > SHIFTWIDTH_MASK || !at_end()) return ED_SETFAIL;
        ed_cur->shiftwidth = w;
        return ED_OK;
    }
    if (!at_end()) return ED_SETFAIL;
    for (const option_entry &e : tbl) {
        if (strcmp(arg, e.name) == 0) {
            ed_cur->flags = (ed_cur->flags & e.and_mask) | e.or_mask;
            return ED_OK;
        }
    }
    return ED_SETFAIL;
}

// `cmd` is compared with the whole argument of `h`, so "hset" finds the entry for set and not the
// one for s.
struct help_entry {
    const char *cmd;
    const char *usage;
    const char *what;
};

// The index (descriptions) and the per-command pages (usage lines).
static const help_entry help_table[] = {
    {"/", "/pattern/", "search forward for pattern"},
    {"?", "?pattern?", "search backward for a pattern"},
    {"=", "[line]=", "show current line number"},
    {"a", "[line]a", "append text starting after this line"},
    {"A", "[line]A", "like 'a' but with inverse autoindent mode"},
    {"c", "[range]c", "change current line, query for replacement text"},
    {"d", "[range]d", "delete line(s)"},
    {"e", "e [file]", "replace this file with another file"},
    {"E", "E [file]", "same as 'e' but works if file has been modified"},
    {"f", "f [file]", "show/change current file name"},
    {"g", "[range]g/pattern/command", "search and execute command on any matching line"},
    {"h", "h [command]", "help"},
    {"i", "[line]i", "insert text starting before this line"},
    {"I", "I", "indent the entire code"},
    {"j", "[range]j", "join lines together"},
    {"k", "[line]kc", "mark this line with a character, later referenced as 'c"},
    {"l", "[range]l", "list line(s) with control characters displayed"},
    {"m", "[range]m line", "move line(s) to specified line"},
    {"n", "n", "toggle line numbering"},
    {"p", "[range]p", "print line(s) in range"},
    {"q", "q", "quit editor"},
    {"Q", "Q", "quit editor even if file modified and not saved"},
    {"r", "[line]r file", "read file into editor at end of file or behind the given line"},
    {"s", "[range]s/pattern/replacement/[g][p]", "search and replace"},
    {"set", "set [option | nooption | shiftwidth n | save]", "query, change or save option settings"},
    {"t", "[range]t line", "move copy of line(s) to specified line"},
    {"v", "[range]v/pattern/command", "search and execute command on any non-matching line"},
    {"x", "x", "save file and quit"},
    {"w", "[range]w [file]", "write to current file (or specified file)"},
    {"W", "[range]W [file]", "like the 'w' command but appends instead"},
    {"z", "[line]z [.+-]", "display 20 lines, possible args are . + -"},
    {"Z", "[line]Z [.+-]", "display 40 lines, possible args are . + -"},
};
constexpr size_t HELP_COUNT = sizeof help_table / sizeof help_table[0];
// An entry added to the table before `j` moves this boundary.
constexpr size_t HELP_SECOND = 14;  // the index's second half starts at `j`

// Formats the entries from..to, `to` excluded, and sends them as one message.
static void help_lines(size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; i++) {
        char buf[160];
        snprintf(buf, sizeof buf, "%-6s %s\n", help_table[i].cmd, help_table[i].what);
        out += buf;
    }
    ed_msg("%s", out.c_str());
}

static int help_command() {
    skip_blanks();
    if (*inptr == '\n') {
        help_lines(0, HELP_SECOND);
        ed_msg("\n--Return to continue--");
        // The next input line, whatever it holds, is taken by ed_cmd as the request for the second
        // half and not as a command.
        ed_cur->moring = 1;
        return ED_OK;
    }
    std::string arg;
    while (*inptr && *inptr != '\n') arg += *inptr++;
    while (!arg.empty() && (arg.back() == ' ' || arg.back() == '\t')) arg.pop_back();
    for (const help_entry &e : help_table) {
        if (arg == e.cmd) {
            ed_msg("Command: %s\nUsage:   %s\n         %s\n", e.cmd, e.usage, e.what);
            return ED_OK;
        }
    }
    return ED_ERR;
}

// ---------------------------------------------------------------------------
// Command dispatch

// `z` and `Z`: a page of lines from the addressed line (`+`, default),
// ending at it (`-`) or around it (`.`), cut at the ends of the buffer.
static int page(int size) {
    char how = *inptr;
    if (how == '.' || how == '+' || how == '-') inptr++;
    if (!at_end() || ed_cur->LastLn == 0) return ED_ERR;
    int at = ed_cur->Line2 > 0 ? ed_cur->Line2 : 1;
    int from = at, to = at + size - 1;
    if (how == '-') from = at - size + 1, to = at;
    else if (how == '.') from = at - size / 2, to = from + size - 1;
    if (from < 1) from = 1;
    if (to > ed_cur->LastLn) to = ed_cur->LastLn;
    return print_range(from, to);
}

// Expects the addresses from getlst and inptr on the command letter. ED_PRINT asks the caller to
// show the current line. `glob` is true for a command run by doglob, which may not open input mode
// or load a file; `g` and `v` have no case here, so global commands do not nest.
static int docmd(bool glob) {
    char c = *inptr++;
    switch (c) {
    case '\n':
        // A bare newline steps to the next line and fails on the last one; an address alone goes
        // to that line.
        if (ed_cur->nlines == 0) {
            if (ed_cur->CurLn >= ed_cur->LastLn) return ED_ERR;
            ed_cur->Line2 = ed_cur->CurLn + 1;
        }
        if (ed_cur->Line2 < 1) return ED_ERR;
        ed_set_cur(ed_cur->Line2);
        return ED_PRINT;
    case '=':
        if (!at_end()) return ED_ERR;
        ed_msg("%d\n", ed_cur->Line2);
        return ED_OK;
    case 'a':
    case 'A':
    case 'i':
    case 'c': {
        if (glob || !at_end()) return ED_ERR;
        if (c == 'c') {
            if (deflt(ed_cur->CurLn, ed_cur->CurLn) < 0) return ED_ERR;
            int first = ed_cur->Line1;
            del_lines(first, ed_cur->Line2);
            start_input(first - 1, false);
        } else if (c == 'i') {
            start_input(ed_cur->Line1 > 0 ? ed_cur->Line1 - 1 : 0, false);
        } else {
            start_input(ed_cur->Line2, c == 'A');
        }
        return ED_OK;
    }
    case 'd':
        if (!at_end() || deflt(ed_cur->CurLn, ed_cur->CurLn) < 0) return ED_ERR;
        del_lines(ed_cur->Line1, ed_cur->Line2);
        return ED_OK;
    case 'e':
    case 'E': {
        if (glob || ed_cur->nlines) return ED_ERR;
        if (c == 'e' && ed_cur->fchanged) return ED_CHANGED;
        char name[ED_FNAME];
        const char *path;
        // The name is settled before the old text is dropped, so a refused name leaves the buffer
        // alone. If the file then cannot be opened, the session goes on with an empty buffer under
        // the new name.
        int st = getfn(0, name, &path);
        if (st < 0) return st;
        clear_lines(ed_cur);
        snprintf(ed_cur->fname, ED_FNAME, "%s", name);
        read_file_into(name, path, 0, false);
        ed_cur->fchanged = 0;
        ed_set_cur(ed_cur->LastLn ? 1 : 0);
        return ED_OK;
    }
    case 'f': {
        if (ed_cur->nlines) return ED_ERR;
        skip_blanks();
        if (*inptr != '\n') {
            char name[ED_FNAME];
            const char *path;
            int st = getfn(0, name, &path);
            if (st < 0) return st;
            snprintf(ed_cur->fname, ED_FNAME, "%s", name);
        }
        ed_msg("%s\n", ed_cur->fname[0] ? ed_cur->fname : "no file name");
        return ED_OK;
    }
    case 'h':
        return help_command();
    case 'I':
        if (ed_cur->nlines || !at_end()) return ED_ERR;
        indent_buffer();
        return ED_OK;
    case 'j':
        if (!at_end()) return ED_ERR;
        return join_lines();
    case 'k': {
        // The letter must follow `k` directly. If the line ends here, the letter test fails first
        // and at_end is not asked to read beyond the newline.
        char m = *inptr++;
        if (m < 'a' || m > 'z' || !at_end() || ed_cur->Line2 < 1) return ED_ERR;
        ed_cur->mark[m - 'a'] = ed_cur->Line2;
        return ED_OK;
    }
    case 'l':
    case 'p': {
        if (!at_end() || deflt(ed_cur->CurLn, ed_cur->CurLn) < 0) return ED_ERR;
        // `l` borrows the list option for this one range.
        int save = ed_cur->flags;
        if (c == 'l') ed_cur->flags |= LIST_OPT;
        int st = print_range(ed_cur->Line1, ed_cur->Line2);
        ed_cur->flags = save;
        return st;
    }
    case 'm':
    case 't':
        if (deflt(ed_cur->CurLn, ed_cur->CurLn) < 0) return ED_ERR;
        return move_or_copy(c == 't');
    case 'n':
        if (!at_end()) return ED_ERR;
        ed_cur->flags ^= NUMBER_OPT;
        return ED_OK;
    case 'q':
        if (ed_cur->nlines || !at_end()) return ED_ERR;
        return ed_cur->fchanged ? ED_CHANGED : ED_EOF;
    case 'Q':
        if (ed_cur->nlines || !at_end()) return ED_ERR;
        return ED_EOF;
    case 'r': {
        if (glob) return ED_ERR;
        if (ed_cur->nlines == 0) ed_cur->Line2 = ed_cur->LastLn;
        char name[ED_FNAME];
        const char *path;
        int st = getfn(0, name, &path);
        if (st < 0) return st;
        if (!ed_cur->fname[0]) snprintf(ed_cur->fname, ED_FNAME, "%s", name);
        return read_file_into(name, path, ed_cur->Line2, false) < 0 ? ED_QUIET : ED_OK;
    }
    case 's':
        // "set" followed by a blank or the line end is the option command. Anything else behind
        // `s` is a substitution, and there even the letter e would be a delimiter.
        if (inptr[0] == 'e' && inptr[1] == 't' && (inptr[2] == ' ' || inptr[2] == '\t' || inptr[2] == '\n')) {
            inptr += 2;
            return ed_cur->nlines ? ED_ERR : set_command();
        }
        return subst();
    case 'w':
    case 'W':
        return do_write(c == 'W');
    case 'x': {
        if (ed_cur->nlines) return ED_ERR;
        // An unchanged buffer is not written, and a file name is then refused. When the write
        // fails its status is returned and the session stays open.
        if (ed_cur->fchanged) {
            int st = do_write(false);
            if (st < 0) return st;
        } else if (!at_end()) {
            return ED_ERR;
        }
        return ED_EOF;
    }
    case 'z':
        return page(20);
    case 'Z':
        return page(40);
    default:
        return ED_ERR;
    }
}

// `g` and `v`: mark the matching (or not matching) lines of the range,
// then run the rest of the line on each marked line in turn.
static int doglob() {
    bool want = *inptr++ == 'g';
    if (ed_cur->nlines == 0) {
        ed_cur->Line1 = 1;
        ed_cur->Line2 = ed_cur->LastLn;
    }
    if (ed_cur->LastLn == 0 || ed_cur->Line1 < 1 || ed_cur->Line2 > ed_cur->LastLn) return ED_ERR;
    // The pattern is needed for the marking pass alone. The commands run later may compile
    // patterns of their own and thereby free this one.
    regexp *re = optpat();
    if (!re) return ED_ERR;
    // Marks left by an interrupted earlier command are cleared first.
    for (ed_line *p = ed_cur->Line0.l_next; p != &ed_cur->Line0; p = p->l_next) p->l_stat &= ~LGLOB;
    ed_line *p = ed_getptr(ed_cur->Line1);
    for (int n = ed_cur->Line1; n <= ed_cur->Line2; n++, p = p->l_next)
        if ((regexec(re, p->l_buff) != 0) == want) p->l_stat |= LGLOB;
    char cmd[ED_MAXLINE + 2];
    // The command is copied because it is parsed anew for each marked line, addresses included.
    // Without a command the lines are printed.
    snprintf(cmd, sizeof cmd, "%s", inptr);
    if (cmd[0] == '\n') snprintf(cmd, sizeof cmd, "p\n");
    int num = 1;
    int status = ED_OK;
    while (num <= ed_cur->LastLn) {
        ed_line *q = ed_getptr(num);
        while (num <= ed_cur->LastLn && !(q->l_stat & LGLOB)) {
            q = q->l_next;
            num++;
        }
        if (num > ed_cur->LastLn) break;
        // The mark goes before the command runs, so a line is not handled twice even when the scan
        // returns to it.
        q->l_stat &= ~LGLOB;
        ed_set_cur(num);
        inptr = cmd;
        lines_reordered = false;
        status = getlst();
        if (status >= 0) status = docmd(true);
        // The first failing command ends the whole global command; lines still marked are left
        // untouched.
        if (status < 0) return status;
        if (status == ED_PRINT && ed_cur->CurLn > 0) print_line(ed_cur->CurPtr->l_buff, ed_cur->CurLn);
        if (lines_reordered) num = 1;
        else if (ed_cur->CurLn < num) num = ed_cur->CurLn > 0 ? ed_cur->CurLn : 1;
    }
    // The last line was already printed in the loop, so ED_PRINT must not reach report, which
    // would print it again.
    return status == ED_PRINT ? ED_OK : status;
}

// The end of a session.  The exit function runs with a fresh budget under
// a catching context; its errors are swallowed.
static void call_exit_func(closure *f) {
    // Takes over the caller's reference to `f`: it is freed here or handed to the value stack.
    if (!legal_closure(f)) {
        free_closure(f);
        return;
    }
    svalue fv;
    fv.type = T_FUNCTION;
    fv.string_type = 0;
    fv.u.func = f;
    push_pop_error_context(1);
    catch_level++;
    gdexception ctx{exception, 1};
    exception = &ctx;
    object *save_ob = current_object;
    try {
        eval_cost = 0;
        if (value_stack_full()) {
            // The stack does not own the closure yet, so it is freed by hand before the error,
            // which is caught below.
            free_closure(f);
            stack_overflow_error();
        }
        *++sp = fv;  // the stack owns the buffer's reference from here on
        current_object = f->funobj;
        call_var(0, f);
    } catch (const error_unwind &) {
        // The error value is dropped and catch_value gets its neutral value back.
        free_svalue(&catch_value);
        catch_value = const1;
    }
    catch_level--;
    push_pop_error_context(-1);
    current_object = save_ob;
}

static void end_session(interactive *ip, ed_buffer *b) {
    // The session is detached and its record freed before the exit function runs, so that function
    // finds no open session and may start a new one. The closure is fetched first because it is
    // stored in the record.
    if (ip && ip->ed_buffer == b) ip->ed_buffer = nullptr;
    closure *f = b->exit_func;
    release_buffer(b);
    if (ed_cur == b) ed_cur = nullptr;
    // set_prompt names no user, so it is called just when the session's user is still the command
    // giver.
    if (ip && giver_ip() == ip) set_prompt("> ");
    if (f) call_exit_func(f);
    else add_message("Exit from ed.\n");
}

void free_ed_buffer() {
    // Ends the session without saving. Does nothing when the command giver has none.
    interactive *ip = giver_ip();
    if (!ip || !ip->ed_buffer) return;
    end_session(ip, ip->ed_buffer);
}

static void report(int status) {
    switch (status) {
    case ED_PRINT:
        if (ed_cur->CurLn > 0) print_line(ed_cur->CurPtr->l_buff, ed_cur->CurLn);
        return;
    case ED_EOF:
        free_ed_buffer();
        return;
    case ED_FATAL: {
        interactive *ip = giver_ip();
        ed_buffer *b = ed_cur;
        if (ip) ip->ed_buffer = nullptr;
        if (b->exit_func) free_closure(b->exit_func);
        release_buffer(b);
        // Cleared before the message, so that ed_msg does not look for the session that was just
        // taken away and throw. The exit function is released here without being called.
        ed_cur = nullptr;
        ed_msg("FATAL ERROR\n");
        set_prompt("> ");
        return;
    }
    case ED_CHANGED:
        ed_msg("File has been changed.\n");
        return;
    case ED_SETFAIL:
        ed_msg("`set' command failed.\n");
        return;
    case ED_MEMFAIL:
        ed_msg("Out of memory: text may have been lost.\n");
        return;
    case ED_QUIET:
        return;
    default:
        if (status < 0) ed_msg("Unrecognized or failed command.\n");
        return;
    }
}

void ed_cmd(const char *line) {
    interactive *ip = giver_ip();
    if (!ip || !ip->ed_buffer) return;
    ed_cur = ip->ed_buffer;
    try {
        // The three modes exclude each other: the second help page comes first, then input mode,
        // and what remains is a command. The help flag is cleared before the output, which may not
        // return.
        if (ed_cur->moring) {
            ed_cur->moring = 0;
            help_lines(HELP_SECOND, HELP_COUNT);
            ed_msg("\nFor further information type 'hc' where c is the command\nthat help is desired for.\n");
            return;
        }
        if (ed_cur->appending) {
            more_append(line);
            return;
        }
        snprintf(inlin, ED_MAXLINE, "%s", line);
        // The newline marks the end for the parsing routines and is also the command that steps to
        // the next line.
        strcat(inlin, "\n");
        inptr = inlin;
        int status = getlst();
        if (status >= 0) status = (*inptr == 'g' || *inptr == 'v') ? doglob() : docmd(false);
        report(status);
    } catch (const session_gone &) {
        // The record may be freed, so nothing but the pointer is touched. LPC errors are not
        // caught here.
        ed_cur = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Starting and saving sessions

void ed_start(const char *file, closure *exit_func) {
    // Owns the reference to `exit_func` from the call on, so each refusal below frees it before
    // raising the error.
    interactive *ip = giver_ip();
    if (!ip) {
        if (exit_func) free_closure(exit_func);
        error("Tried to start an ed session on a non-interative player.\n");
    }
    if (ip->ed_buffer) {
        if (exit_func) free_closure(exit_func);
        error("Tried to start an ed session, when already active.\n");
    }
    auto *b = static_cast<ed_buffer *>(xalloc(sizeof(ed_buffer)));
    // Zeroing the record leaves the marks unset, the file name empty and the last pattern null,
    // which the commands rely on.
    memset(b, 0, sizeof *b);
    b->flags = EIGHTBIT_OPT | TABINDENT_OPT;
    b->truncflg = 1;
    b->shiftwidth = 4;
    b->exit_func = exit_func;
    b->Line0.l_next = b->Line0.l_prev = &b->Line0;
    b->CurPtr = &b->Line0;
    // Attached at once: a master apply that takes the user away finds the
    // session and ends it with the connection.
    ip->ed_buffer = b;
    ed_buffer *outer = ed_cur;
    ed_cur = b;
    try {
        push_object(command_giver);
        svalue *ret = master_call(M_RETRIEVE_ED_SETUP, 1);
        // A nonzero number replaces the default options and the default shiftwidth together; 0 or
        // another type keeps both.
        if (ret && ret->type == T_INTEGER && ret->u.number) {
            b->flags = static_cast<int>(ret->u.number & ALL_OPTS);
            b->shiftwidth = static_cast<int>(ret->u.number & SHIFTWIDTH_MASK);
        }
        const char *path = file && *file ? gate(file, 0) : nullptr;
        if (path) {
            snprintf(b->fname, ED_FNAME, "/%s", strcmp(path, ".") == 0 ? "" : path);
            char pathcopy[ED_FNAME + 1];
            snprintf(pathcopy, sizeof pathcopy, "%s", path);
            // A file that cannot be opened is not an error here: the master may supply the first
            // text as a string or an array of strings, and other array elements are skipped.
            if (read_file_into(b->fname, pathcopy, 0, true) < 0) {
                push_object(command_giver);
                push_mstring(make_mstring(file));
                ret = master_call(M_GET_ED_EMPTY_FILE, 2);
                if (ret && ret->type == T_STRING) {
                    ins_text(ret->u.string);
                } else if (ret && ret->type == T_ARRAY) {
                    vector *v = ret->u.vec;
                    for (int i = 0; i < v->size; i++)
                        if (v->item[i].type == T_STRING) ins_text(v->item[i].u.string);
                }
            }
            // Neither the loaded file nor the master's text counts as a change, so `q` works at
            // once.
            b->fchanged = 0;
            ed_set_cur(b->LastLn ? 1 : 0);
        } else {
            ed_msg("No file.\n");
        }
        set_prompt(":");
    } catch (const session_gone &) {
    } catch (...) {
        // After an error the record is freed if it is still attached. Otherwise it was already
        // taken over elsewhere and must not be touched.
        interactive *now = giver_ip();
        if (now && now->ed_buffer == b) {
            now->ed_buffer = nullptr;
            if (b->exit_func) free_closure(b->exit_func);
            release_buffer(b);
        }
        ed_cur = outer;
        throw;
    }
    ed_cur = outer;
}

// Runs `body` under a host-level context that restores the stacks: an
// error is reported as uncaught and ends the body, not the caller, which
// may be deep inside LPC code (a destruction) or the network layer.
template <class Body>
static void guarded(Body &&body) {
    push_pop_error_context(1);
    gdexception ctx{exception, 0};
    exception = &ctx;
    try {
        body();
    } catch (const error_unwind &) {
    } catch (const std::bad_alloc &) {
        // The rethrow skips the last line of the function, so the context is removed here as well.
        push_pop_error_context(-1);
        throw;
    }
    push_pop_error_context(-1);
}

void save_ed_buffer(bool notice) {
    interactive *ip = giver_ip();
    if (!ip || !ip->ed_buffer) return;
    ed_buffer *b = ip->ed_buffer;
    ed_buffer *outer = ed_cur;
    // Detached while the master and the gate run: a destruction they cause
    // must not save this buffer a second time.
    ip->ed_buffer = nullptr;
    ed_cur = nullptr;
    // Tells the code behind the guarded body whether end_session has taken charge of the record.
    // It is set just before that call, so an error in an earlier step leaves the cleanup to the
    // end of this function.
    bool released = false;
    object *user = command_giver;
    guarded([&] {
        if (notice) add_message("Saving editor buffer.\n");
        push_mstring(make_mstring(b->fname));
        // The apply is called directly: master_call would find the session detached and throw
        // session_gone. The strings that come back are copied before the next call.
        svalue *ret = apply_master_ob(M_GET_ED_BUFFER_SAVE_FILE_NAME, 1);
        if (ret && ret->type == T_STRING) {
            std::string name = ret->u.string;
            const char *path = check_valid_path(name.c_str(), user, "ed_start", 1);
            if (path) {
                std::string checked = path;
                // The whole buffer is written whether or not it was changed, and a failure is not
                // reported.
                write_lines(b, name.c_str(), checked.c_str(), 1, b->LastLn, false, false);
            }
        }
        released = true;
        // The applies may have changed command_giver. With it restored, the comparison shows
        // whether the user is still connected; if not, end_session gets null and leaves the prompt
        // alone.
        command_giver = user;
        interactive *now = giver_ip();
        end_session(now == ip ? ip : nullptr, b);
    });
    if (!released) {
        // The body was cut short by an error, so the exit function is dropped without being
        // called.
        if (b->exit_func) free_closure(b->exit_func);
        release_buffer(b);
    }
    ed_cur = outer == b ? nullptr : outer;
}

void save_all_ed_buffers() {
    for (interactive *ip : all_players) {
        if (!ip || !ip->ed_buffer || !ip->ob || object_destructed(ip->ob)) continue;
        object *save = command_giver;
        // save_ed_buffer works for the command giver, so each user in turn takes that role, with a
        // fresh evaluation budget so that one user's costs do not count against the next.
        command_giver = ip->ob;
        eval_cost = 0;
        save_ed_buffer(false);
        command_giver = save;
    }
}

// ---------------------------------------------------------------------------
// f_ed

void f_ed(int num_arg) {
    svalue *args = sp - num_arg + 1;
    if (num_arg == 0) {
        push_number(0);
        return;
    }
    closure *exit_func = nullptr;
    if (num_arg >= 2) {
        if (args[1].type == T_STRING) {
            if (warnobsoleteflag && current_object) warnobsolete(current_object, "string function in ed");
            exit_func = alloc_objclosurestr(FUN_OBJECT, args[1].u.string, current_object, "ed", 0);
            // If no closure can be made from the name, ed() returns 0 without opening a session.
            if (!exit_func) {
                pop_n_elems(num_arg);
                push_number(0);
                return;
            }
        } else if (args[1].type == T_FUNCTION) {
            exit_func = args[1].u.func;
            // Popping the arguments releases their reference, so the session needs one of its own.
            add_count16(exit_func->ref);
        } else if (!(args[1].type == T_INTEGER && args[1].u.number == 0)) {
            error("Bad arg to ed()\n");
        }
    }
    // The name is copied before the arguments are popped, since the string may go with them. A
    // first argument that is no string counts as no file.
    std::string file = args[0].type == T_STRING ? args[0].u.string : "";
    pop_n_elems(num_arg);
    ed_start(file.empty() ? nullptr : file.c_str(), exit_func);
    push_number(0);
}

