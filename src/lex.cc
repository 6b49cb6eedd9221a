// The lexer and preprocessor.
//
// All input goes through one character buffer, `defbuf`.  Unread text
// always ends at the buffer's end: a refill (only when nothing is left)
// puts up to READ_CHUNK bytes of the file there, and pushed-back
// characters and macro expansions go in front of the unread text, growing
// towards the buffer's start.  So `outp + nbuf` is always the buffer's end,
// and the free room for expansions is `outp - defbuf`.  Characters are
// read as signed bytes, which makes a 0xFF byte read as EOF.
//
// The preprocessor works on that stream: a macro pushes its expansion back
// and the tokens are read again from it; `#if` pushes its expression,
// followed by a 0 byte as end mark, and evaluates it from the stream so
// that macros in it expand the same way; an include saves the unread
// input of the includer and starts the buffer afresh.
//
// The newline that ends a directive line is put back into the input
// before the directive is acted on, so that it is counted like any other
// newline and a `#` at the start of the next line is seen as a directive.
// The one exception is a successful `#include`: the includer resumes on
// the next line when the included file ends, so that newline is dropped.
//
// Errors go through yyerror; `lexerror` also sets `lex_fatal` and is used
// for everything after which the rest of the input cannot be read
// sensibly (broken strings and comments, macro and include failures).
// Errors of a single directive or character (#if expressions, illegal
// characters, misplaced #else/#endif, redefinitions) are counted but
// lexing goes on.
#include "lex.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "hash.h"
#include "instrs.h"
#include "interpret.h"
#include "lint.h"
#include "main.h"
#include "mudstat.h"
#include "master.h"
#include "mstring.h"
#include "simulate.h"
#include "work_areas.h"

namespace {

constexpr int DEFMAX = 20000;          // size of defbuf
constexpr int READ_CHUNK = 10000;      // bytes read from the file at a time
constexpr int MIN_FREE = 10;           // room an expansion must leave in defbuf
constexpr int MAX_TOKEN_TEXT = YYTEXT_SIZE - 5;  // characters stored in yytext
constexpr size_t NSIZE = 256;          // macro and parameter names are shorter
constexpr size_t MLEN = 8192;          // longest macro text
constexpr int MAX_MACRO_ARGS = 24;
constexpr int ARG_BUFFER_SIZE = 20000;
constexpr int EXPANSION_SIZE = 20000;
constexpr int MAX_EXPANSIONS = 25000;  // per line
constexpr int DEFHASH = 1999;
constexpr int MAX_INCLUDE_DEPTH = 30;
constexpr size_t MAX_INCLUDE_NAME = 924;
constexpr int MAX_COND_DEPTH = 1000;   // nesting of one #if expression
constexpr int EMPTY_SLOT = -47;        // marks a free lookahead slot
constexpr int READ_FAILED = -2;        // a directive line could not be read

}  // namespace

lex_token_value lex_value;
char yytext[YYTEXT_SIZE];
char *current_file;
int current_line;
int total_lines;
int current_incfile;
int num_incfiles;
int incdepth;
int lex_fatal;
int nexpands;
int pragma_strict_types;
int pragma_no_clone;
int pragma_no_inherit;
int pragma_no_shadow;
int pragma_resident;
char **inc_list;
int inc_list_size;
int num_parse_error;

// ---------------------------------------------------------------------------
// Character classes.  Input characters are signed, so every test must
// accept negative values; the <cctype> functions would not.

static bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
static bool is_digit(int c) { return c >= '0' && c <= '9'; }
static bool is_alnum(int c) { return is_alpha(c) || is_digit(c); }
static bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
static bool is_xdigit(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
static int hex_value(int c) {
    if (is_digit(c)) return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// ---------------------------------------------------------------------------
// Token strings.  Identifier and string values live in a pool that is
// released as a whole when the compilation ends, so the parser never has
// to free them and an error that abandons a compilation leaks nothing.

namespace {
struct pool_block {
    pool_block *next;
    size_t used;
    size_t size;
    char data[];
};
constexpr size_t POOL_BLOCK_SIZE = 8192;
}  // namespace

static pool_block *string_pool;

static char *pool_alloc(size_t n) {
    pool_block *b = string_pool;
    if (!b || b->size - b->used < n) {
        size_t size = n > POOL_BLOCK_SIZE / 2 ? n : POOL_BLOCK_SIZE;
        b = static_cast<pool_block *>(xalloc(sizeof(pool_block) + size));
        b->size = size;
        b->used = 0;
        // A large string gets a block of its own behind the current one,
        // so the current block's free room stays usable.
        if (string_pool && size != POOL_BLOCK_SIZE) {
            b->next = string_pool->next;
            string_pool->next = b;
        } else {
            b->next = string_pool;
            string_pool = b;
        }
    }
    char *p = b->data + b->used;
    b->used += n;
    return p;
}

static char *pool_copy(const char *s, size_t len) {
    char *p = pool_alloc(len + 1);
    memcpy(p, s, len);
    p[len] = '\0';
    return p;
}

static void free_string_pool() {
    while (pool_block *b = string_pool) {
        string_pool = b->next;
        free(b);
    }
}

// ---------------------------------------------------------------------------
// Messages

static const char *file_for_message() { return current_file ? current_file : ""; }

void yyerror(const char *msg) {
    if (num_parse_error > 5) return;
    fprintf(stderr, "%s: %s line %d\n", file_for_message(), msg, current_line);
    fflush(stderr);
    smart_log(current_file, current_line, msg);
    num_parse_error++;
}

static void lexerror(const char *msg) {
    yyerror(msg);
    lex_fatal = 1;
}

static void lexwarning(const char *msg) {
    fprintf(stderr, "%s: Warning: %s line %d\n", file_for_message(), msg, current_line);
    fflush(stderr);
    smart_log(current_file, current_line, msg);
}

// Hands an #error (action 1), #warning or unknown #pragma (action 0) to
// the master's parse_exception.
static void report_to_master(int action, const char *text) {
    std::string msg = strlen(text) < 2 ? std::string("Unspecified condition")
                                       : "\"" + std::string(text) + "\"";
    push_number(action);
    push_mstring(make_mstring(msg.c_str()));
    push_number(current_line);
    push_mstring(make_mstring(file_for_message()));
    apply_master_ob(M_PARSE_EXCEPTION, 4);
}

// ---------------------------------------------------------------------------
// The input buffer

static char defbuf[DEFMAX];
static int nbuf;                       // unread characters
static char *outp = defbuf + DEFMAX;   // next unread character
static FILE *yyin;
static int lastchar = '\n';            // last character read
static int slast = '\n';               // the one before it
static bool in_cond;                   // an #if expression is being read

static int mygetc() {
    if (nbuf == 0) {
        char *chunk = defbuf + DEFMAX - READ_CHUNK;
        size_t n = yyin ? fread(chunk, 1, READ_CHUNK, yyin) : 0;
        if (n == 0) return EOF;
        if (n < static_cast<size_t>(READ_CHUNK)) memmove(defbuf + DEFMAX - n, chunk, n);
        nbuf = static_cast<int>(n);
        outp = defbuf + DEFMAX - n;
    }
    nbuf--;
    int c = static_cast<signed char>(*outp++);
    slast = lastchar;
    lastchar = c;
    return c;
}

// Puts one character back in front of the unread input.  An EOF goes back
// as the byte 0xFF, which reads as EOF again.
static void myungetc(int c) {
    if (outp == defbuf) {
        lexerror("Macro expansion buffer overflow");
        return;
    }
    *--outp = static_cast<char>(c);
    nbuf++;
    lastchar = slast;
}

// Inserts `len` bytes in front of the unread input; false (after the
// error) when that would leave less than MIN_FREE bytes free.
static bool add_input(const char *p, size_t len) {
    if (static_cast<size_t>(outp - defbuf) < len + MIN_FREE) {
        lexerror("Macro expansion buffer overflow");
        return false;
    }
    outp -= len;
    nbuf += static_cast<int>(len);
    memcpy(outp, p, len);
    return true;
}

// Bookkeeping for a newline that was just read outside a directive.  The
// entry stored marks where the next line's code starts, so it carries the
// new line number: code is looked up by the entry at or before its offset.
static void count_newline() {
    current_line++;
    store_line_number_info(current_incfile, current_line);
    total_lines++;
    nexpands = 0;
}

// Skips a /* comment whose opening was just read.
static void skip_comment() {
    int prev = 0;
    for (;;) {
        int c = mygetc();
        if (c == EOF) {
            lexerror("End of file in a comment");
            return;
        }
        if (c == '\n') count_newline();
        if (prev == '*' && c == '/') return;
        prev = c;
    }
}

// Skips a // comment up to its newline, which is left unread.
static void skip_line_comment() {
    for (;;) {
        int c = mygetc();
        if (c == EOF) {
            lexerror("End of file in a // comment");
            return;
        }
        if (c == '\n') {
            myungetc(c);
            return;
        }
    }
}

// Reads the rest of a word that starts with `c` into yytext; its length,
// or -1 after "Line too long".
static int read_word(int c) {
    int len = 0;
    while (is_alnum(c)) {
        if (len >= MAX_TOKEN_TEXT) {
            lexerror("Line too long");
            yytext[len] = '\0';
            return -1;
        }
        yytext[len++] = static_cast<char>(c);
        c = mygetc();
    }
    myungetc(c);
    yytext[len] = '\0';
    return len;
}

// ---------------------------------------------------------------------------
// Macros

namespace {
struct defn {
    defn *next;
    char *name;
    int undef;   // non-zero once #undef'd; lookups skip it
    char *exps;  // replacement text; parameters encoded as "@A", "@B", ...
    int nargs;   // -1: no parameter list
};
}  // namespace

static defn *defns[DEFHASH];

static defn *lookup_define(const char *name) {
    for (defn *p = defns[hashstr(name, 10, DEFHASH)]; p; p = p->next)
        if (!p->undef && strcmp(p->name, name) == 0) return p;
    return nullptr;
}

static void add_define(const char *name, int nargs, const char *exps) {
    if (defn *old = lookup_define(name)) {
        if (old->nargs != nargs || strcmp(old->exps, exps) != 0) {
            char msg[NSIZE + 40];
            snprintf(msg, sizeof msg, "Redefinition of #define %s", name);
            yyerror(msg);
        }
        return;
    }
    defn *p = static_cast<defn *>(xalloc(sizeof(defn)));
    p->name = string_copy(name);
    p->undef = 0;
    p->exps = string_copy(exps);
    p->nargs = nargs;
    int h = hashstr(name, 10, DEFHASH);
    p->next = defns[h];
    defns[h] = p;
}

static void free_defines() {
    for (defn *&head : defns) {
        while (defn *p = head) {
            head = p->next;
            free(p->name);
            free(p->exps);
            free(p);
        }
    }
}

// Reads a name of letters, digits and "_" at `p` into `out`; false after
// "Name too long".
static bool scan_name(const char *&p, std::string &out) {
    out.clear();
    while (is_alnum(*p)) out += *p++;
    if (out.size() >= NSIZE) {
        lexerror("Name too long");
        return false;
    }
    return true;
}

// Parses the parameter list after "(" at `p` up to its ")"; -1 after an
// error.
static int scan_parameters(const char *&p, std::vector<std::string> &params) {
    while (is_blank(*p)) p++;
    if (*p == ')') {
        p++;
        return 0;
    }
    for (;;) {
        while (is_blank(*p)) p++;
        std::string name;
        if (!scan_name(p, name)) return -1;
        if (name.empty()) {
            lexerror("Missing ',' in #define parameter list");
            return -1;
        }
        if (params.size() == static_cast<size_t>(MAX_MACRO_ARGS)) {
            lexerror("Too many macro arguments");
            return -1;
        }
        params.push_back(name);
        while (is_blank(*p)) p++;
        if (*p == ')') {
            p++;
            return static_cast<int>(params.size());
        }
        if (*p != ',') {
            lexerror("Missing ',' in #define parameter list");
            return -1;
        }
        p++;
    }
}

// The replacement text of a macro with parameters: each whole word that
// names a parameter becomes "@" and 'A' + its index, a literal "@" is
// doubled.
static std::string encode_macro_text(const char *p, const std::vector<std::string> &params) {
    std::string out;
    while (*p) {
        if (is_alnum(*p)) {
            const char *start = p;
            while (is_alnum(*p)) p++;
            std::string_view word(start, p - start);
            size_t i = 0;
            while (i < params.size() && (!is_alpha(*start) || params[i] != word)) i++;
            if (i < params.size()) {
                out += '@';
                out += static_cast<char>('A' + i);
            } else {
                out.append(word);
            }
        } else {
            if (*p == '@') out += '@';
            out += *p++;
        }
    }
    return out;
}

static int read_directive_line(char *buf, size_t max_len, const char *overflow_msg);

// Appends the lines that continue a #define (each previous line ended in
// a backslash, which is dropped) to `text`; false after an error.
static bool read_continuation_lines(std::string &text) {
    static char line[MLEN + 2];
    while (!text.empty() && text.back() == '\\') {
        text.pop_back();
        int c = mygetc();
        if (c != '\n') {
            myungetc(c);
            return true;
        }
        count_newline();
        int end = read_directive_line(line, MLEN + 1, "Macro text too long");
        if (end == READ_FAILED) return false;
        text += line;
        if (end == '\n') myungetc('\n');
        if (text.size() > MLEN + 1) {
            lexerror("Macro text too long");
            return false;
        }
    }
    return true;
}

static void handle_define(const char *arg) {
    std::string text(arg);
    if (!read_continuation_lines(text)) return;
    const char *p = text.c_str();
    std::string name;
    if (!scan_name(p, name)) return;
    if (name.empty()) {
        yyerror("Illegal # command");
        return;
    }
    int nargs = -1;
    std::string exps;
    if (*p == '(') {
        p++;
        std::vector<std::string> params;
        nargs = scan_parameters(p, params);
        if (nargs < 0) return;
        while (is_blank(*p)) p++;
        exps = encode_macro_text(p, params);
    } else {
        exps = p;  // keeps the blank between the name and the text
    }
    if (exps.size() > MLEN) {
        lexerror("Macro text too long");
        return;
    }
    add_define(name.c_str(), nargs, exps.c_str());
}

// ---------------------------------------------------------------------------
// Macro calls

static char arg_buffer[ARG_BUFFER_SIZE];
static char expansion[EXPANSION_SIZE];

// Appends one character to the argument buffer.
static bool add_arg_char(int &len, int c) {
    if (len >= ARG_BUFFER_SIZE - 1) {
        lexerror("Macro argument overflow");
        return false;
    }
    arg_buffer[len++] = static_cast<char>(c);
    return true;
}

// Reads the next character of a macro call; the 0 byte that ends an #if
// expression is left unread and reported as EOF.
static int macro_getc() {
    int c = mygetc();
    if (c == 0 && in_cond) {
        myungetc(c);
        return EOF;
    }
    return c;
}

// Copies a string or character constant, whose opening `quote` was just
// read, into the argument buffer.  A backslash-newline inside it is
// counted here and dropped, as the string lexer would do.
static bool copy_quoted_arg(int &len, int quote) {
    if (!add_arg_char(len, quote)) return false;
    for (;;) {
        int c = macro_getc();
        if (c == EOF) {
            lexerror("Unexpected end of file");
            return false;
        }
        if (c == '\n') {
            lexerror("Newline in string");
            return false;
        }
        if (c == '\\') {
            int d = macro_getc();
            if (d == '\n') {
                count_newline();
                continue;
            }
            if (d == EOF) {
                lexerror("Unexpected end of file");
                return false;
            }
            if (!add_arg_char(len, c) || !add_arg_char(len, d)) return false;
            continue;
        }
        if (!add_arg_char(len, c)) return false;
        if (c == quote) return true;
    }
}

// Skips blanks, comments and newlines before the "(" of a macro call and
// reads it; false (after the error) when something else comes.
static bool find_macro_paren() {
    for (;;) {
        int c = macro_getc();
        if (is_blank(c)) continue;
        if (c == '\n') {
            count_newline();
            continue;
        }
        if (c == '/') {
            int d = mygetc();
            if (d == '*' || d == '/') {
                if (d == '*') skip_comment(); else skip_line_comment();
                if (lex_fatal) return false;
                continue;
            }
            myungetc(d);
        }
        if (c == '(') return true;
        if (c != EOF) myungetc(c);
        lexerror("Missing '(' in macro call");
        return false;
    }
}

// Handles one character of a macro call's argument list; returns 1 at the
// closing parenthesis, -1 after an error, 0 otherwise.
static int scan_arg_char(int c, int &len, int &depth, int *starts, int &count) {
    switch (c) {
    case EOF:
        lexerror("Unexpected end of file");
        return -1;
    case '(':
        depth++;
        break;
    case ')':
        if (depth == 0) return add_arg_char(len, '\0') ? 1 : -1;
        depth--;
        break;
    case ',':
        if (depth > 0) break;
        if (!add_arg_char(len, '\0')) return -1;
        if (count == MAX_MACRO_ARGS) {
            lexerror("Maximum macro argument count exceeded");
            return -1;
        }
        starts[count++] = len;
        return 0;
    case '"':
    case '\'':
        return copy_quoted_arg(len, c) ? 0 : -1;
    case '\n':
        count_newline();
        c = ' ';
        break;
    case '/': {
        int d = mygetc();
        if (d == '*' || d == '/') {
            if (d == '*') skip_comment(); else skip_line_comment();
            return lex_fatal ? -1 : 0;
        }
        myungetc(d);
        break;
    }
    default:
        break;
    }
    return add_arg_char(len, c) ? 0 : -1;
}

// Reads the arguments of a call of `d` into arg_buffer, their starts into
// `starts`; the number of arguments, or -1 after an error.
static int collect_macro_args(const defn *d, int *starts) {
    if (!find_macro_paren()) return -1;
    int len = 0, depth = 0, count = 1;
    starts[0] = 0;
    for (;;) {
        int r = scan_arg_char(macro_getc(), len, depth, starts, count);
        if (r < 0) return -1;
        if (r > 0) break;
    }
    // "F()" passes no argument to a macro without parameters.
    if (d->nargs == 0 && count == 1 && strspn(arg_buffer, " \t\v\f") == strlen(arg_buffer)) count = 0;
    if (count != d->nargs) {
        lexerror("Wrong number of macro arguments");
        return -1;
    }
    return count;
}

// Builds the expansion of a call of `d` with the collected arguments and
// pushes it into the input.
static void push_expansion(const defn *d, const int *starts) {
    size_t len = 0;
    auto add = [&len](const char *s, size_t n) {
        if (len + n > static_cast<size_t>(EXPANSION_SIZE)) return false;
        memcpy(expansion + len, s, n);
        len += n;
        return true;
    };
    for (const char *e = d->exps; *e; e++) {
        bool ok;
        if (*e == '@' && e[1] == '@') {
            ok = add(e++, 1);
        } else if (*e == '@' && e[1] >= 'A' && e[1] < 'A' + d->nargs) {
            const char *arg = arg_buffer + starts[*++e - 'A'];
            ok = add(arg, strlen(arg));
        } else {
            ok = add(e, 1);
        }
        if (!ok) {
            lexerror("Macro expansion overflow");
            return;
        }
    }
    add_input(expansion, len);
}

// Offers the word in yytext to macro expansion.  Returns 1 when it named a
// macro (its expansion, if any, is now the unread input; after an error
// lex_fatal is set), 0 when it is no macro.
static int expand_define() {
    defn *d = lookup_define(yytext);
    if (!d) return 0;
    if (++nexpands > MAX_EXPANSIONS) {
        lexerror("Too many macro expansions");
        return 1;
    }
    if (d->nargs < 0) {
        add_input(d->exps, strlen(d->exps));
        return 1;
    }
    int starts[MAX_MACRO_ARGS];
    if (collect_macro_args(d, starts) >= 0) push_expansion(d, starts);
    return 1;
}

// ---------------------------------------------------------------------------
// Conditional compilation

namespace {
struct ifstate {
    ifstate *next;
    int state;  // 1: in the taken branch of an #if, 2: in an #else branch
};
constexpr int EXPECT_ELSE = 1;
constexpr int EXPECT_ENDIF = 2;
}  // namespace

static ifstate *iftop;

static void push_if(int state) {
    ifstate *p = static_cast<ifstate *>(xalloc(sizeof(ifstate)));
    p->next = iftop;
    p->state = state;
    iftop = p;
}

static void pop_if() {
    ifstate *p = iftop;
    iftop = p->next;
    free(p);
}

// Reads the word after a "#" at the start of a skipped line into `word`
// (cut to its size) and returns the character after it.
static int read_skipped_directive(char (&word)[16]) {
    int c;
    do c = mygetc(); while (is_blank(c));
    size_t n = 0;
    for (; is_alnum(c); c = mygetc())
        if (n + 1 < sizeof word) word[n++] = static_cast<char>(c);
    word[n] = '\0';
    return c;
}

// Skips lines up to the #endif (or, with `stop_at_else`, the #else) that
// matches the conditional being skipped.  Returns 1 at an #else, 0 at an
// #endif, -1 at end of file.  The newline of the line it stops on is left
// unread.
static int skip_to(bool stop_at_else) {
    int nest = 0;
    for (;;) {
        int c = mygetc();
        if (c == '#') {
            char word[16];
            c = read_skipped_directive(word);
            int found = -1;
            if (!strcmp(word, "if") || !strcmp(word, "ifdef") || !strcmp(word, "ifndef")) {
                nest++;
            } else if (!strcmp(word, "endif")) {
                if (nest == 0) found = 0; else nest--;
            } else if (!strcmp(word, "else") && nest == 0) {
                if (stop_at_else) found = 1; else yyerror("Unexpected #else");
            }
            if (found >= 0) {
                while (c != '\n' && c != EOF) c = mygetc();
                if (c == '\n') myungetc(c);
                return found;
            }
        }
        while (c != '\n' && c != EOF) c = mygetc();
        if (c == EOF) {
            lexerror("Unexpected end of file while skipping");
            return -1;
        }
        count_newline();
    }
}

static void handle_cond(bool c) {
    if (c) {
        push_if(EXPECT_ELSE);
    } else if (skip_to(true) == 1) {
        push_if(EXPECT_ENDIF);
    }
}

// ---------------------------------------------------------------------------
// #if expressions: precedence climbing on 32-bit integers.  Values are kept
// unsigned so that overflow wraps and shifts are defined; comparisons and
// division reinterpret them as signed.

namespace {
enum cond_op {
    OP_UNSET,    // nothing peeked
    OP_NONE,     // the next character starts no operator; it is unread
    OP_ILLEGAL,  // "=", "!" or "~" where a binary operator must be
    OP_QUEST, OP_LOR, OP_LAND, OP_OR, OP_XOR, OP_AND, OP_EQ, OP_NE,
    OP_LT, OP_LE, OP_GT, OP_GE, OP_LSH, OP_RSH, OP_ADD, OP_SUB,
    OP_MUL, OP_DIV, OP_MOD,
};
}  // namespace

static cond_op cond_pending = OP_UNSET;  // operator read but not yet used
static bool cond_failed;                 // this #if already reported an error
static int cond_depth;

static void cond_error(const char *msg) {
    if (!cond_failed) yyerror(msg);
    cond_failed = true;
}

static int op_level(cond_op op) {
    switch (op) {
    case OP_UNSET: case OP_NONE: case OP_ILLEGAL: return 0;
    case OP_QUEST: return 1;
    case OP_LOR: return 2;
    case OP_LAND: return 3;
    case OP_OR: return 4;
    case OP_XOR: return 5;
    case OP_AND: return 6;
    case OP_EQ: case OP_NE: return 7;
    case OP_LT: case OP_LE: case OP_GT: case OP_GE: return 8;
    case OP_LSH: case OP_RSH: return 9;
    case OP_ADD: case OP_SUB: return 10;
    case OP_MUL: case OP_DIV: case OP_MOD: return 11;
    }
    return 0;
}

static int cond_getc() {
    int c;
    do c = mygetc(); while (is_blank(c));
    return c;
}

// Reads `want` if it comes next.
static bool cond_follow(int want) {
    int c = mygetc();
    if (c == want) return true;
    myungetc(c);
    return false;
}

static cond_op read_binary_op() {
    int c = cond_getc();
    switch (c) {
    case '?': return OP_QUEST;
    case '|': return cond_follow('|') ? OP_LOR : OP_OR;
    case '&': return cond_follow('&') ? OP_LAND : OP_AND;
    case '^': return OP_XOR;
    case '=': return cond_follow('=') ? OP_EQ : OP_ILLEGAL;
    case '!': return cond_follow('=') ? OP_NE : OP_ILLEGAL;
    case '~': return OP_ILLEGAL;
    case '<': return cond_follow('=') ? OP_LE : cond_follow('<') ? OP_LSH : OP_LT;
    case '>': return cond_follow('=') ? OP_GE : cond_follow('>') ? OP_RSH : OP_GT;
    case '+': return OP_ADD;
    case '-': return OP_SUB;
    case '*': return OP_MUL;
    case '/': return OP_DIV;
    case '%': return OP_MOD;
    default: myungetc(c); return OP_NONE;
    }
}

static cond_op cond_peek_op() {
    if (cond_pending == OP_UNSET) cond_pending = read_binary_op();
    return cond_pending;
}

// Reads the character `want` after blanks; false (nothing consumed) when
// something else comes, including an operator that was already peeked.
static bool cond_expect(int want) {
    if (cond_pending != OP_UNSET && cond_pending != OP_NONE) return false;
    cond_pending = OP_UNSET;
    int c = cond_getc();
    if (c == want) return true;
    myungetc(c);
    return false;
}

static uint32_t cond_number(int c) {
    uint32_t v = 0;
    if (c != '0') {
        for (; is_digit(c); c = mygetc()) v = v * 10 + static_cast<uint32_t>(c - '0');
    } else if ((c = mygetc()) == 'x' || c == 'X') {
        for (c = mygetc(); is_xdigit(c); c = mygetc()) v = v * 16 + static_cast<uint32_t>(hex_value(c));
    } else {
        for (; c >= '0' && c <= '7'; c = mygetc()) v = v * 8 + static_cast<uint32_t>(c - '0');
    }
    myungetc(c);
    return v;
}

// "defined" has been read: the macro name in parentheses follows.
static uint32_t cond_defined() {
    if (!cond_expect('(')) {
        cond_error("Missing ( in defined");
        return 0;
    }
    int c = cond_getc();
    if (read_word(c) < 0) return 0;
    uint32_t v = lookup_define(yytext) != nullptr;
    if (!cond_expect(')')) {
        cond_error("Missing ) in defined");
        return 0;
    }
    return v;
}

static uint32_t cond_get_exp(int min_level);

// Reports the error for a character `c` that cannot start an operand.
static void cond_bad_operand(int c) {
    if (c == 0 || c == EOF) {
        if (c == 0) myungetc(c);
        cond_error("missing expression in #if");
    } else if (c != 0 && strchr("*/%<>=&|^?:", c)) {
        myungetc(c);
        cond_error("illegal unary operator in #if");
    } else {
        cond_error("illegal character in #if");
    }
}

static uint32_t cond_operand();

// Counts one level of expression nesting; false (after the error) when
// the expression nests too deeply to evaluate on the host stack.
static bool cond_enter() {
    if (++cond_depth <= MAX_COND_DEPTH) return true;
    cond_depth--;
    cond_error("Condition too complex in #if");
    return false;
}

static uint32_t cond_unary(int op) {
    if (!cond_enter()) return 0;
    uint32_t v = cond_operand();
    cond_depth--;
    switch (op) {
    case '-': return 0u - v;
    case '!': return v == 0;
    case '~': return ~v;
    default: return v;  // unary plus
    }
}

static uint32_t cond_operand() {
    for (;;) {
        if (cond_failed || lex_fatal) return 0;
        cond_pending = OP_UNSET;
        int c = cond_getc();
        switch (c) {
        case '(': {
            uint32_t v = cond_get_exp(1);
            if (!cond_failed && !cond_expect(')')) cond_error("bracket not paired in #if");
            return v;
        }
        case '-': case '+': case '!': case '~': return cond_unary(c);
        default: break;
        }
        if (is_digit(c)) return cond_number(c);
        if (!is_alpha(c)) {
            cond_bad_operand(c);
            return 0;
        }
        if (read_word(c) < 0) return 0;
        if (strcmp(yytext, "defined") == 0) return cond_defined();
        if (!expand_define()) return 0;  // an identifier that is no macro
        // The expansion is unread input now; the operand comes from it.
    }
}

static uint32_t cond_apply(cond_op op, uint32_t a, uint32_t b) {
    int32_t sa = static_cast<int32_t>(a), sb = static_cast<int32_t>(b);
    switch (op) {
    case OP_UNSET: case OP_NONE: case OP_ILLEGAL: case OP_QUEST: return 0;
    case OP_LOR: return a != 0 || b != 0;
    case OP_LAND: return a != 0 && b != 0;
    case OP_OR: return a | b;
    case OP_XOR: return a ^ b;
    case OP_AND: return a & b;
    case OP_EQ: return a == b;
    case OP_NE: return a != b;
    case OP_LT: return sa < sb;
    case OP_LE: return sa <= sb;
    case OP_GT: return sa > sb;
    case OP_GE: return sa >= sb;
    case OP_LSH: return a << (b & 31);
    case OP_RSH: return a >> (b & 31);
    case OP_ADD: return a + b;
    case OP_SUB: return a - b;
    case OP_MUL: return a * b;
    case OP_DIV:
    case OP_MOD:
        if (b == 0) {
            cond_error("division by zero in #if");
            return 0;
        }
        // INT32_MIN / -1 overflows; its wrapped result is the negation.
        if (sb == -1) return op == OP_DIV ? 0u - a : 0;
        return static_cast<uint32_t>(op == OP_DIV ? sa / sb : sa % sb);
    }
    return 0;
}

// An expression whose binary operators all have at least `min_level`;
// equal levels group to the left.
static uint32_t cond_get_exp(int min_level) {
    if (!cond_enter()) return 0;
    uint32_t v = cond_operand();
    for (;;) {
        if (cond_failed || lex_fatal) break;
        cond_op op = cond_peek_op();
        if (op == OP_ILLEGAL) {
            cond_error("illegal operator use in #if");
            break;
        }
        if (op == OP_NONE || op_level(op) < min_level) break;
        cond_pending = OP_UNSET;
        if (op == OP_QUEST) {
            uint32_t yes = cond_get_exp(2);
            if (!cond_expect(':')) {
                cond_error("'?' without ':' in #if");
                break;
            }
            uint32_t no = cond_get_exp(2);
            v = v ? yes : no;
        } else {
            v = cond_apply(op, v, cond_get_exp(op_level(op) + 1));
        }
    }
    cond_depth--;
    return v;
}

static void handle_if(const char *arg) {
    if (!add_input(arg, strlen(arg) + 1)) return;  // with its 0 byte as end mark
    cond_failed = false;
    cond_pending = OP_UNSET;
    cond_depth = 0;
    in_cond = true;
    uint32_t v = cond_get_exp(1);
    if (!lex_fatal) {
        cond_pending = OP_UNSET;
        int c = cond_getc();
        if (c != 0) {
            if (!cond_failed) yyerror("Condition too complex in #if");
            cond_failed = true;
            while (c != 0 && c != EOF) c = mygetc();
        }
    }
    in_cond = false;
    if (!lex_fatal) handle_cond(!cond_failed && v != 0);
}

// ---------------------------------------------------------------------------
// Include files

namespace {
struct incstate {
    incstate *next;
    FILE *yyin;            // the includer's file
    int incfnum;           // the includer's include-file number
    int line;
    char *file;            // the includer's name
    int slast, lastchar;
    int pragma_strict_types;
    int nbuf;
    char *outp;            // copy of the includer's unread input, nbuf bytes
};
}  // namespace

static incstate *inctop;

// Resolves `name` against the directory `dir` (no leading "/"); a leading
// "/" in `name` starts from the mudlib root.  False when the result still
// contains "..".
static bool resolve_include_path(const char *dir, const std::string &name, std::string &out) {
    std::vector<std::string> parts;
    auto split_into = [&parts](std::string_view s, bool resolve) {
        while (!s.empty()) {
            size_t slash = s.find('/');
            std::string_view part = s.substr(0, slash);
            s = slash == std::string_view::npos ? std::string_view() : s.substr(slash + 1);
            if (part.empty() || part == ".") continue;
            if (resolve && part == ".." && !parts.empty() && parts.back() != "..")
                parts.pop_back();
            else
                parts.emplace_back(part);
        }
    };
    if (name[0] != '/') {
        std::string_view d(dir);
        size_t slash = d.rfind('/');
        split_into(slash == std::string_view::npos ? std::string_view() : d.substr(0, slash), false);
    }
    split_into(name, true);
    out.clear();
    for (const std::string &p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out.find("..") == std::string::npos;
}

// Opens the include file `written` (the name between the delimiters):
// first relative to the current file, then behind each include
// directory.  Sets `path` to the name it was opened under.
static FILE *open_include(const std::string &written, std::string &path, bool &invalid) {
    const char *cur = current_file ? current_file : "";
    while (*cur == '/') cur++;
    invalid = !resolve_include_path(cur, written, path);
    if (invalid) return nullptr;
    if (FILE *f = fopen(path.c_str(), "r")) return f;
    for (int i = 0; i < inc_list_size; i++) {
        // The directory's name is prefixed to the name as written; the
        // result is checked the same way, so "../" cannot leave the mudlib.
        std::string candidate;
        if (!resolve_include_path("", inc_list[i] + written, candidate)) continue;
        if (FILE *f = fopen(candidate.c_str(), "r")) {
            path = candidate;
            return f;
        }
    }
    return nullptr;
}

static bool include_is_open(const std::string &path) {
    if (current_file && path == current_file) return true;
    for (incstate *p = inctop; p; p = p->next)
        if (p->file && path == p->file) return true;
    return false;
}

// Makes `f` (opened as `path`) the file being read, saving the includer.
static void push_include(FILE *f, const std::string &path) {
    incstate *is = static_cast<incstate *>(xalloc(sizeof(incstate)));
    is->next = inctop;
    is->yyin = yyin;
    is->incfnum = current_incfile;
    is->line = current_line;
    is->file = current_file;
    is->slast = slast;
    is->lastchar = lastchar;
    is->pragma_strict_types = pragma_strict_types;
    is->nbuf = nbuf;
    is->outp = static_cast<char *>(xalloc(nbuf));
    memcpy(is->outp, outp, nbuf);
    inctop = is;

    yyin = f;
    current_file = string_copy(path.c_str());
    current_line = 1;
    pragma_strict_types = 0;
    current_incfile = ++num_incfiles;
    slast = lastchar = '\n';
    nbuf = 0;
    outp = defbuf + DEFMAX;
    incdepth++;
    store_line_number_info(current_incfile, current_line);
}

// Closes the file being read and resumes its includer.
static void pop_include() {
    incstate *is = inctop;
    fclose(yyin);
    free(current_file);
    yyin = is->yyin;
    current_incfile = is->incfnum;
    current_file = is->file;
    slast = is->slast;
    lastchar = is->lastchar;
    pragma_strict_types = is->pragma_strict_types;
    nbuf = is->nbuf;
    outp = defbuf + DEFMAX - nbuf;
    memcpy(outp, is->outp, nbuf);
    current_line = is->line + 1;
    inctop = is->next;
    free(is->outp);
    free(is);
    incdepth--;
    store_line_number_info(current_incfile, current_line);
}

// The name between the delimiters of an #include argument (directly, or
// as the text of a macro without parameters); null after an error.
static const char *include_name(const char *arg, size_t &len, bool quiet) {
    if (*arg != '"' && *arg != '<') {
        std::string word;
        while (is_alnum(*arg)) word += *arg++;
        const defn *d = word.empty() ? nullptr : lookup_define(word.c_str());
        arg = d && d->nargs < 0 ? d->exps : "";
        while (is_blank(*arg)) arg++;
        if (*arg != '"' && *arg != '<') {
            if (!quiet) lexerror("Missing leading \" or < in #include");
            return nullptr;
        }
    }
    const char *end = strchr(arg + 1, *arg == '"' ? '"' : '>');
    if (!end) {
        if (!quiet) lexerror("Missing trailing \" or > in #include");
        return nullptr;
    }
    len = end - arg - 1;
    return arg + 1;
}

int handle_include(const char *name, int ignore_errors) {
    const bool quiet = ignore_errors != 0;
    size_t len;
    const char *start = include_name(name, len, quiet);
    if (!start) return 0;
    if (len > MAX_INCLUDE_NAME) {
        if (!quiet) lexerror("Include name too long.");
        return 0;
    }
    if (incdepth >= MAX_INCLUDE_DEPTH) {
        if (!quiet) lexerror("To deep recursion of includes.");
        return 0;
    }
    std::string written(start, len), path;
    bool invalid;
    FILE *f = open_include(written, path, invalid);
    if (!f) {
        if (quiet) return 0;
        if (invalid) {
            lexerror("Invalid include.");
        } else {
            std::string msg = "Cannot #include " + written + "\n";
            lexerror(msg.c_str());
        }
        return 0;
    }
    if (include_is_open(path)) {
        std::string msg = "File /" + path + " already included,";
        lexwarning(msg.c_str());
    }
    if (s_flag) num_fileread++;
    remember_include(path.c_str());
    push_include(f, path);
    return 1;
}

static void free_inc_list() {
    for (int i = 0; i < inc_list_size; i++) free(inc_list[i]);
    free(inc_list);
    inc_list = nullptr;
    inc_list_size = 0;
}

// The include prefix for one element of define_include_dirs, or false
// (after its message) when the element is unusable.
static bool include_prefix(const svalue *e, std::string &prefix) {
    if (e->type != T_STRING) {
        fputs("Illegal value returned from 'define_include_dirs' in master.c\n", stderr);
        return false;
    }
    const char *s = e->u.string;
    if (*s == '/') s++;
    if (strstr(s, "..")) {
        fputs("'define_include_dirs' must give paths without any '..'\n", stderr);
        return false;
    }
    const char *pct = strstr(s, "%s");
    if (pct && pct[2] != '\0') {
        // The name can only be appended, so such a pattern is dropped.
        fputs("'define_include_dirs' may only contain %s last.", stderr);
        return false;
    }
    prefix.assign(s, pct ? pct - s : strlen(s));
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    return true;
}

void set_inc_list(svalue *v) {
    free_inc_list();
    if (!v) return;
    if (v->type != T_ARRAY) {
        fputs("'define_include_dirs' in master.c did not return an array.\n", stderr);
        exit(1);
    }
    const vector *vec = v->u.vec;
    if (vec->size == 0) {
        fputs("'define_include_dirs' returned an empty array\n", stderr);
        return;
    }
    inc_list = static_cast<char **>(xalloc(vec->size * sizeof(char *)));
    for (int i = 0; i < vec->size; i++) {
        std::string prefix;
        if (include_prefix(&vec->item[i], prefix)) inc_list[inc_list_size++] = string_copy(prefix.c_str());
    }
    fflush(stderr);
}

// ---------------------------------------------------------------------------
// Directives

// Reads the rest of a directive line into `buf` (at most `max_len`
// characters), keeping quoted strings and dropping comments, whose
// newlines are counted.  Returns the character that ended the line ('\n'
// or EOF, consumed) or READ_FAILED after an error.
static int read_directive_line(char *buf, size_t max_len, const char *overflow_msg) {
    size_t len = 0;
    bool quote = false;
    auto add = [&](int ch) {
        if (len >= max_len) {
            lexerror(overflow_msg);
            return false;
        }
        buf[len++] = static_cast<char>(ch);
        return true;
    };
    for (int c = mygetc();; c = mygetc()) {
        if (c == '\n' || c == EOF) {
            buf[len] = '\0';
            return c;
        }
        if (quote && c == '\\') {
            // The escaped character is kept as it is, so \" does not end
            // the string; a backslash before the newline stays last.
            if (!add(c)) return READ_FAILED;
            c = mygetc();
            if (c == '\n' || c == EOF) {
                myungetc(c);
                continue;
            }
        } else if (c == '"') {
            quote = !quote;
        } else if (!quote && c == '/') {
            int d = mygetc();
            if (d == '*' || d == '/') {
                if (d == '*') skip_comment(); else skip_line_comment();
                if (lex_fatal) return READ_FAILED;
                continue;
            }
            myungetc(d);
        }
        if (!add(c)) return READ_FAILED;
    }
}

// Cuts `arg` at its first blank.
static void first_word(char *arg) {
    while (*arg && !is_blank(*arg)) arg++;
    *arg = '\0';
}

static void handle_pragma(char *arg) {
    first_word(arg);
    if (strcmp(arg, "strict_types") == 0) pragma_strict_types = 1;
    else if (strcmp(arg, "save_binary") == 0) {}
    else if (strcmp(arg, "no_clone") == 0) pragma_no_clone = 1;
    else if (strcmp(arg, "no_inherit") == 0) pragma_no_inherit = 1;
    else if (strcmp(arg, "no_shadow") == 0) pragma_no_shadow = 1;
    else if (strcmp(arg, "resident") == 0) pragma_resident = 1;
    else report_to_master(0, "Unknown pragma");
}

static void handle_ifdef(char *arg, bool want_defined) {
    first_word(arg);
    if (!*arg) {
        yyerror("Illegal # command");
        return;
    }
    handle_cond((lookup_define(arg) != nullptr) == want_defined);
}

static void handle_else() {
    if (iftop && iftop->state == EXPECT_ELSE) {
        pop_if();
        skip_to(false);
    } else {
        yyerror("Unexpected #else");
    }
}

static void handle_endif() {
    if (iftop && (iftop->state == EXPECT_ELSE || iftop->state == EXPECT_ENDIF))
        pop_if();
    else
        yyerror("Unexpected #endif");
}

static void handle_undef(char *arg) {
    first_word(arg);
    if (defn *d = lookup_define(arg)) d->undef = 1;
}

// Runs directive `word` with argument `arg`; the directive's newline is
// already back in the input.
static void run_directive(const char *word, char *arg) {
    if (strcmp(word, "define") == 0) handle_define(arg);
    else if (strcmp(word, "undef") == 0) handle_undef(arg);
    else if (strcmp(word, "if") == 0) handle_if(arg);
    else if (strcmp(word, "ifdef") == 0) handle_ifdef(arg, true);
    else if (strcmp(word, "ifndef") == 0) handle_ifdef(arg, false);
    else if (strcmp(word, "else") == 0) handle_else();
    else if (strcmp(word, "endif") == 0) handle_endif();
    else if (strcmp(word, "echo") == 0) {
        fprintf(stderr, "%s\n", arg);
        fflush(stderr);
    } else if (strcmp(word, "pragma") == 0) handle_pragma(arg);
    else if (strcmp(word, "error") == 0) {
        report_to_master(1, arg);
        lexerror("Parse aborted on #error statement,");
    } else if (strcmp(word, "warning") == 0) report_to_master(0, arg);
    else yyerror("Unrecognised # directive");
}

// A "#" at the start of a line was just read.
static void handle_directive() {
    int c;
    do c = mygetc(); while (is_blank(c));
    myungetc(c);
    int end = read_directive_line(yytext, MAX_TOKEN_TEXT, "Line too long");
    if (end == READ_FAILED) return;
    char *arg = yytext;
    while (*arg && !is_blank(*arg)) arg++;
    if (*arg) {
        *arg++ = '\0';
        while (is_blank(*arg)) arg++;
    }
    if (strcmp(yytext, "include") == 0) {
        if (!handle_include(arg, 0) && end == '\n') myungetc('\n');
        return;
    }
    if (end == '\n') myungetc('\n');
    run_directive(yytext, arg);
}

// ---------------------------------------------------------------------------
// Tokens

static constexpr keyword resword(const char *word, int16_t token) {
    keyword k{};
    k.word = word;
    k.token = token;
    return k;
}

// Sorted by word; searched like predefs.
static constexpr keyword reswords[] = {
    resword("break", F_BREAK),       resword("case", F_CASE),
    resword("catch", F_CATCH),       resword("continue", F_CONTINUE),
    resword("default", F_DEFAULT),   resword("do", F_DO),
    resword("else", F_ELSE),         resword("float", F_FLOAT),
    resword("for", F_FOR),           resword("foreach", F_FOREACH),
    resword("function", F_FUNCTION), resword("if", F_IF),
    resword("inherit", F_INHERIT),   resword("int", F_INT),
    resword("mapping", F_MAPPING),   resword("mixed", F_MIXED),
    resword("nomask", F_NO_MASK),    resword("object", F_OBJECT),
    resword("operator", F_OPERATOR), resword("parse_command", F_PARSE_COMMAND),
    resword("private", F_PRIVATE),   resword("public", F_PUBLIC),
    resword("return", F_RETURN),     resword("sscanf", F_SSCANF),
    resword("static", F_STATIC),     resword("status", F_STATUS),
    resword("string", F_STRING_DECL), resword("switch", F_SWITCH),
    resword("throw", F_THROW),       resword("try", F_TRY),
    resword("varargs", F_VARARGS),   resword("void", F_VOID),
    resword("while", F_WHILE),
};
constexpr int NUM_RESWORDS = sizeof reswords / sizeof reswords[0];
static_assert(NUM_RESWORDS == 33);

static constexpr bool reswords_sorted() {
    for (int i = 1; i < NUM_RESWORDS; i++)
        if (!(std::string_view(reswords[i - 1].word) < std::string_view(reswords[i].word))) return false;
    return true;
}
static_assert(reswords_sorted(), "the binary search needs reswords in byte order");

static int lookup_resword(const char *word) {
    int lo = 0, hi = NUM_RESWORDS;
    for (;;) {
        int mid = (lo + hi) / 2;
        int r = strcmp(word, reswords[mid].word);
        if (r == 0) return reswords[mid].token;
        if (mid == lo) return -1;
        if (r > 0) lo = mid; else hi = mid;
    }
}

// `yes` when the next character is `want` (which is consumed), else `no`.
static int follow(int want, int yes, int no) {
    int c = mygetc();
    if (c == want) return yes;
    myungetc(c);
    return no;
}

static bool add_token_char(int &len, int c) {
    if (len >= MAX_TOKEN_TEXT) {
        lexerror("Line too long");
        return false;
    }
    yytext[len++] = static_cast<char>(c);
    return true;
}

// Appends the digits starting with `c` to yytext; returns the character
// after them (unread), or READ_FAILED.
static int add_digits(int &len, int c) {
    for (; is_digit(c); c = mygetc())
        if (!add_token_char(len, c)) return READ_FAILED;
    return c;
}

// The fraction (after "digits.") and optional exponent of a float whose
// first fraction digit is `c`.
static int lex_float(int &len, int c) {
    if (!add_token_char(len, '.') || (c = add_digits(len, c)) == READ_FAILED) return LEX_EOF;
    if (c == 'e' || c == 'E') {
        int sign = mygetc();
        bool has_sign = sign == '+' || sign == '-';
        int digit = has_sign ? mygetc() : sign;
        if (is_digit(digit)) {
            if (!add_token_char(len, c) || (has_sign && !add_token_char(len, sign))) return LEX_EOF;
            c = add_digits(len, digit);
            if (c == READ_FAILED) return LEX_EOF;
        } else {
            // No exponent after all: the letter starts the next token.
            myungetc(digit);
            if (has_sign) myungetc(sign);
        }
    }
    myungetc(c);
    yytext[len] = '\0';
    lex_value.real = strtod(yytext, nullptr);
    return F_FLOATC;
}

static int lex_hex() {
    uint32_t v = 0;
    int len = 0;
    int c;
    for (c = mygetc(); is_xdigit(c); c = mygetc()) {
        if (!add_token_char(len, c)) return LEX_EOF;
        v = v * 16 + static_cast<uint32_t>(hex_value(c));
    }
    myungetc(c);
    yytext[len] = '\0';
    lex_value.number = static_cast<int32_t>(v);  // the low 32 bits, sign-extended
    return F_NUMBER;
}

static int lex_number(int c) {
    if (c == '0') {
        int x = mygetc();
        if (x == 'x' || x == 'X') return lex_hex();
        myungetc(x);
    }
    int len = 0;
    c = add_digits(len, c);
    if (c == READ_FAILED) return LEX_EOF;
    if (c == '.') {
        int d = mygetc();
        if (is_digit(d)) return lex_float(len, d);
        myungetc(d);  // "1." followed by a non-digit is the number 1, then "."
    }
    myungetc(c);
    yytext[len] = '\0';
    if (yytext[0] == '0') {
        // An octal number ends before an 8 or 9, which is read again as
        // the next token (and then rejected by the parser) rather than lost.
        int octal = static_cast<int>(strspn(yytext, "01234567"));
        while (len > octal) myungetc(yytext[--len]);
    }
    yytext[len] = '\0';
    uint64_t v = 0;  // overflow wraps
    for (const char *p = yytext; *p; p++) v = v * (yytext[0] == '0' ? 8 : 10) + (*p - '0');
    lex_value.number = static_cast<int64_t>(v);
    return F_NUMBER;
}

static int lex_char_constant() {
    int c = mygetc();
    if (c == '\\') {
        c = mygetc();
        switch (c) {
        case 'n': c = '\n'; break;
        case 't': c = '\t'; break;
        case 'b': c = '\b'; break;
        case 'a': c = '\a'; break;
        case 'v': c = '\v'; break;
        case '\\': case '\'': case '"': break;
        case '\n': case EOF:
            lexerror("Illegal character constant");
            return LEX_EOF;
        default:
            lexwarning("Bad character escape sequence");
            break;
        }
    } else if (c == '\n' || c == EOF) {
        lexerror("Illegal character constant");
        return LEX_EOF;
    }
    if (mygetc() != '\'') {
        lexerror("Illegal character constant");
        return LEX_EOF;
    }
    lex_value.number = c;
    return F_NUMBER;
}

// The character a string escape stands for; -2 for a backslash-newline.
static int string_escape(int c) {
    switch (c) {
    case 'n': return '\n';
    case 't': return '\t';
    case 'r': return '\r';
    case 'b': return '\b';
    case 'a': return '\a';
    case 'v': return '\v';
    case '\\': case '"': case '\'': return c;
    case '\n':
        count_newline();
        return -2;
    default:
        lexwarning("Bad string escape sequence.");
        return c;
    }
}

static int lex_string() {
    int len = 0;
    for (;;) {
        int c = mygetc();
        if (c == '"') break;
        if (c == '\\') {
            c = mygetc();
            if (c != EOF) {
                c = string_escape(c);
                if (c == -2) continue;  // the string goes on on the next line
                if (!add_token_char(len, c)) return LEX_EOF;
                continue;
            }
        }
        if (c == EOF) {
            lexerror("End of file in string");
            return LEX_EOF;
        }
        if (c == '\n') {
            lexerror("Newline in string");
            return LEX_EOF;
        }
        if (!add_token_char(len, c)) return LEX_EOF;
    }
    yytext[len] = '\0';
    lex_value.string = pool_copy(yytext, len);
    return F_STRING;
}

// Operators and punctuation; 0 when `c` is neither.
static int lex_operator(int c) {
    int d;
    switch (c) {
    case '!': return follow('=', F_NE, F_NOT);
    case '%': return follow('=', F_MOD_EQ, F_MOD);
    case '&':
        if ((d = mygetc()) == '&') return F_LAND;
        if (d == '=') return F_AND_EQ;
        myungetc(d);
        return '&';
    case '|':
        if ((d = mygetc()) == '|') return F_LOR;
        if (d == '=') return F_OR_EQ;
        myungetc(d);
        return '|';
    case '*': return follow('=', F_MULT_EQ, '*');
    case '+':
        if ((d = mygetc()) == '+') return F_INC;
        if (d == '=') return F_ADD_EQ;
        myungetc(d);
        return '+';
    case '-':
        if ((d = mygetc()) == '>') return F_ARROW;
        if (d == '-') return F_DEC;
        if (d == '=') return F_SUB_EQ;
        myungetc(d);
        return '-';
    case '.':
        if ((d = mygetc()) == '.') return follow('.', F_VARARG, F_RANGE);
        myungetc(d);
        return '.';
    case ':': return follow(':', F_COLON_COLON, ':');
    case '<':
        if ((d = mygetc()) == '<') return follow('=', F_LSH_EQ, F_LSH);
        if (d == '=') return F_LE;
        myungetc(d);
        return '<';
    case '>':
        if ((d = mygetc()) == '>') return follow('=', F_RSH_EQ, F_RSH);
        if (d == '=') return F_GE;
        myungetc(d);
        return '>';
    case '=': return follow('=', F_EQ, '=');
    case '^': return follow('=', F_XOR_EQ, '^');
    case '(': case ')': case ',': case ';': case '?': case '@':
    case '[': case ']': case '{': case '}': case '~':
        return c;
    default:
        return 0;
    }
}

static bool lex_at_eof;  // the main file has ended

// End of the file being read: resume the includer, or end the input.
// True when the input goes on.
static bool handle_eof() {
    if (inctop) {
        pop_include();
        return true;
    }
    lex_at_eof = true;
    if (iftop) lexerror(iftop->state == EXPECT_ENDIF ? "Missing #endif" : "Missing #else");
    return false;
}

// A "/" was read: a comment (skipped; returns 0), "/=" or "/".
static int lex_slash() {
    int c = mygetc();
    if (c == '*') skip_comment();
    else if (c == '/') skip_line_comment();
    else if (c == '=') return F_DIV_EQ;
    else {
        myungetc(c);
        return '/';
    }
    return 0;
}

static int yylex1() {
    for (;;) {
        if (lex_fatal || lex_at_eof) return LEX_EOF;
        int c = mygetc();
        if (c == EOF) {
            if (handle_eof()) continue;
            return LEX_EOF;
        }
        if (c == '\n') {
            count_newline();
            continue;
        }
        if (is_blank(c)) continue;
        if (c == '/') {
            if (int t = lex_slash()) return t;
            continue;
        }
        if (c == '#' && slast == '\n') {
            handle_directive();
            continue;
        }
        if (c == '"') return lex_string();
        if (c == '\'') return lex_char_constant();
        if (is_digit(c)) return lex_number(c);
        if (is_alpha(c)) {
            if (read_word(c) < 0) return LEX_EOF;
            if (expand_define()) continue;
            int t = lookup_resword(yytext);
            if (t >= 0) return t;
            lex_value.string = pool_copy(yytext, strlen(yytext));
            return F_IDENTIFIER;
        }
        if (int t = lex_operator(c)) return t;
        // A NUL byte would end the message text itself; it is shown
        // escaped.
        char msg[64];
        if (c == '\0')
            snprintf(msg, sizeof msg, "Illegal character (hex 00) '\\0'");
        else
            snprintf(msg, sizeof msg, "Illegal character (hex %02x) '%c'", c & 0xff, c);
        yyerror(msg);
        return ' ';
    }
}

// ---------------------------------------------------------------------------
// Lookahead and string joining

namespace {
struct kept_token {
    int token;  // EMPTY_SLOT when free
    int line;
    lex_token_value value;
};
}  // namespace

static kept_token keep1{EMPTY_SLOT, 0, {}}, keep2{EMPTY_SLOT, 0, {}}, keep3{EMPTY_SLOT, 0, {}};
static std::string keep4;  // the string being joined
static int last_token = EMPTY_SLOT;  // handed to the parser last

static void fill_slot(kept_token &k) {
    if (k.token != EMPTY_SLOT) return;
    k.token = yylex1();
    k.line = current_line;
    k.value = lex_value;
}

static void clear_slots() {
    keep1.token = keep2.token = keep3.token = EMPTY_SLOT;
    last_token = EMPTY_SLOT;
    keep4.clear();
}

// Joining "a" + "b" must not change what an expression means: a string
// that an operator binds tighter than "+" (or, like "-", as tight but
// grouping first) is that operator's operand, not the join's.  These are
// the tokens that take a string on their right that way ...
static bool takes_string_on_right(int token) {
    switch (token) {
    case '*': case '/': case F_MOD: case '@': case '-': case F_NOT: case '~':
    case F_INC: case F_DEC:
    case ')':  // a cast
        return true;
    default:
        return false;
    }
}

// ... and these the tokens that take the string on their left.
static bool takes_string_on_left(int token) {
    switch (token) {
    case '*': case '/': case F_MOD: case '@': case '[': case F_ARROW: case '(':
    case F_INC: case F_DEC:
        return true;
    default:
        return false;
    }
}

// Joins the strings that follow the string `first` with "+" while no
// neighbour binds tighter (see above); the result is lex_value.
static void join_strings(const kept_token &first) {
    bool joined = false;
    keep4.assign(first.value.string);
    for (;;) {
        fill_slot(keep1);
        if (keep1.token != '+') break;
        fill_slot(keep2);
        if (keep2.token != F_STRING) break;
        fill_slot(keep3);
        if (takes_string_on_left(keep3.token)) break;
        keep4 += keep2.value.string;
        joined = true;
        keep1 = keep3;
        keep2.token = keep3.token = EMPTY_SLOT;
    }
    lex_value = first.value;
    if (joined) lex_value.string = pool_copy(keep4.data(), keep4.size());
    keep4.clear();
    current_line = first.line;
}

int yylex() {
    if (lex_fatal) return LEX_EOF;
    kept_token t;
    if (keep1.token != EMPTY_SLOT) {
        t = keep1;
        keep1 = keep2;
        keep2 = keep3;
        keep3.token = EMPTY_SLOT;
        current_line = t.line;
        lex_value = t.value;
    } else {
        t.token = yylex1();
        t.line = current_line;
        t.value = lex_value;
    }
    if (t.token == F_STRING && !takes_string_on_right(last_token)) join_strings(t);
    last_token = t.token;
    return t.token;
}

// ---------------------------------------------------------------------------
// Compilation lifecycle

// Closes every include file still open and restores the main file's
// reader, its name and its include number.
static void close_includes() {
    while (inctop) {
        incstate *is = inctop;
        fclose(yyin);
        free(current_file);
        yyin = is->yyin;
        current_file = is->file;
        current_incfile = is->incfnum;
        inctop = is->next;
        free(is->outp);
        free(is);
    }
    incdepth = 0;
}

// The name and the value of a predefinition: the name up to the first
// "=", the value after it up to the first character outside the printable
// range.
static void split_predef(const char *text, std::string *name, std::string *value) {
    const char *eq = strchr(text, '=');
    name->assign(text, eq ? static_cast<size_t>(eq - text) : strlen(text));
    value->clear();
    if (eq)
        for (const char *v = eq + 1; *v >= ' ' && *v <= '~'; v++) *value += *v;
}

const char *predef_problem(const char *text) {
    std::string name, value;
    split_predef(text, &name, &value);
    if (name.size() >= NSIZE) return "macro name too long (at most 255 characters)";
    if (value.size() >= MLEN) return "macro value too long (at most 8191 characters)";
    return nullptr;
}

static void define_predefs() {
    add_define("_FUNCTION", -1, "");
    add_define("LPC4", -1, "");
    add_define("VX_DRIVER", -1, "");
    const struct {
        const char *name;
        long long code;
    } types[] = {{"T_INTEGER", T_INTEGER}, {"T_FLOAT", T_FLOAT},       {"T_STRING", T_STRING},
                 {"T_OBJECT", T_OBJECT},   {"T_FUNCTION", T_FUNCTION}, {"T_ARRAY", T_ARRAY},
                 {"T_MAPPING", T_MAPPING}};
    for (const auto &t : types) {
        char text[24];
        snprintf(text, sizeof text, "%lld", t.code);
        add_define(t.name, -1, text);
    }
    // Each entry is NAME or NAME=VALUE; the value ends at the first
    // character outside the printable range.
    // predef_problem has refused over-long entries where they came in.
    std::string name, value;
    for (const lpc_predef_s *p = lpc_predefs; p; p = p->next) {
        split_predef(p->flag, &name, &value);
        if (name.empty()) continue;
        if (name.size() >= NSIZE) fatal("NSIZE exceeded\n");
        if (value.size() >= MLEN) fatal("MLEN exceeded\n");
        add_define(name.c_str(), -1, value.c_str());
    }
}

void start_new_file(FILE *f) {
    // A compilation that an error abandoned may have left state behind.
    // The name in current_file belongs to the previous compilation in any
    // case; the loader sets the new one after this call.
    close_includes();
    current_file = nullptr;
    while (iftop) pop_if();
    free_string_pool();
    free_defines();
    define_predefs();

    clear_slots();
    yyin = f;
    nbuf = 0;
    outp = defbuf + DEFMAX;
    lastchar = slast = '\n';
    num_incfiles = current_incfile = incdepth = 0;
    lex_fatal = nexpands = 0;
    lex_at_eof = in_cond = false;
    pragma_strict_types = pragma_no_clone = pragma_no_inherit = 0;
    pragma_no_shadow = pragma_resident = 0;
    current_line = 1;
}

void end_new_file() {
    close_includes();
    while (iftop) pop_if();
    free_defines();
    clear_slots();
    free_string_pool();
    lex_value = lex_token_value{};
    yyin = nullptr;
    nbuf = 0;
    outp = defbuf + DEFMAX;
    nexpands = 0;
}
