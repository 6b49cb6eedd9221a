// Automatic indentation of LPC code, the editor's `I` command.
//
// An operator-precedence walk over the buffer.  Each entry of the token
// stack is a token class with the indentation it implies for what follows
// it; the first token of a line decides where the line goes.  The stacks
// grow downward from their last element, which holds the bottom marker.
// Each open `#if` keeps the stacks as they were at the `#if`, so that the
// `#else` branch starts from the same state.
#include "ed_impl.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "main.h"
#include "simulate.h"

// Re-indents the whole buffer in one pass. indent_buffer sets up the shared static state and feeds
// each line to indent, which splits it into tokens and hands them to place; place pops finished
// constructs, derives the column and, for a line's first token, has shift_line rewrite the line.
// Open constants, comments and continued directives carry over from line to line in the statics,
// so lines must be processed in order. An increased errs stops the run after the current line.
constexpr int STACKSIZE = 1024;
// The marker is never popped: both loops in place test for it, so the stacks cannot run past their
// last element.
constexpr int BOTTOM = 14;

// Precedence of a class on the stack (f) and incoming (g).
static const int f[15] = {7, 1, 7, 1, 2, 1, 1, 6, 4, 2, 6, 7, 7, 2, 0};
// Classes: 0 is ';', 1 '{', 2 '}', 3 and 4 the parentheses after a keyword, 5 '(' or '[', 6 '({'
// or '([', 7 other closers, 8 everything else, 9 to 13 else, if, for, while, do. A stack top whose
// f exceeds the incoming g is popped: 8 after 8 compares 4 with 3, so a run of operands occupies
// one entry.
static const int g[15] = {2, 2, 1, 7, 1, 5, 5, 1, 3, 6, 2, 2, 2, 2, 0};

struct pps_stack {
    unsigned char *stack, *stackbot;  // null once the #else took them over
    int *ind, *indbot;
    // The record of the enclosing `#if`, or null.
    pps_stack *last;
};

static unsigned char *stack, *stackbot;
// Moves in step with `stack`: *ind is the indentation that follows the token *stack.
static int *ind, *indbot;
static pps_stack *pps;
// Delimiter of the constant still open, or 0; it survives the end of a line.
static char quote;
static int in_ppcontrol, in_comment, after_keyword;
static int lineno, errs, shi, full_shift, small_shift;

// Fresh stacks holding the same entries at the same depth.
static void copy_stacks(unsigned char *&s, unsigned char *&sbot, int *&i, int *&ibot) {
    auto *ns = static_cast<unsigned char *>(xalloc(STACKSIZE));
    auto *ni = static_cast<int *>(xalloc(STACKSIZE * sizeof(int)));
    memcpy(ns, sbot, STACKSIZE);
    memcpy(ni, ibot, STACKSIZE * sizeof(int));
    // The top pointers are rebased by their old offset, which must happen before sbot and ibot are
    // overwritten.
    s = ns + (s - sbot);
    i = ni + (i - ibot);
    sbot = ns;
    ibot = ni;
}

static void free_pps() {
    while (pps) {
        pps_stack *next = pps->last;
        free(pps->stackbot);
        free(pps->indbot);
        free(pps);
        pps = next;
    }
}

// Releases the stacks of the command, also when an error leaves it.
struct indent_guard {
    ~indent_guard() {
        free_pps();
        free(stackbot);
        free(indbot);
        stack = stackbot = nullptr;
        ind = indbot = nullptr;
    }
};

static int measure(const char *s, const char **rest) {
    int n = 0;
    // A tab advances to the next multiple of 8: from column 3 to 8, from 8 to 16.
    for (; *s == ' ' || *s == '\t'; s++) n = *s == '\t' ? (n / 8 + 1) * 8 : n + 1;
    *rest = s;
    return n;
}

// Replaces line `lineno` by `text` moved by `shi` columns.
static int shift_line(const char *text) {
    const char *rest;
    int n = measure(text, &rest) + shi;
    if (!*rest) return 0;
    if (n < 0) n = 0;
    std::string out;
    // Tested before padding is built, so a huge shift allocates nothing; the second test below
    // covers padding plus text.
    if (n < ED_MAXLINE) {
        if ((ed_cur->flags & TABINDENT_OPT) && n >= 8) {
            out.append(n / 8, '\t');
            out.append(n % 8, ' ');
        } else {
            out.append(n, ' ');
        }
        out += rest;
    }
    if (n >= ED_MAXLINE || out.size() > ED_MAXLINE - 1) {
        ed_msg("Result of shift would be too long, line %d\n", lineno);
        errs++;
        return -1;
    }
    ed_replace_line(ed_getptr(lineno), lineno, out.data(), out.size());
    return 0;
}

static void preprocessor_line(const char *text) {
    if (text[0] == '#') {
        const char *w = text + 1;
        while (*w == ' ' || *w == '\t') w++;
        // Also matches `#ifdef` and `#ifndef`. The record keeps the original stacks while the
        // branch works on copies.
        if (strncmp(w, "if", 2) == 0) {
            auto *rec = static_cast<pps_stack *>(xalloc(sizeof(pps_stack)));
            *rec = {stack, stackbot, ind, indbot, pps};
            pps = rec;
            copy_stacks(stack, stackbot, ind, indbot);
        } else if (strncmp(w, "else", 4) == 0) {
            if (!pps || !pps->stackbot) {
                ed_msg("#else without #if in line %d\n", lineno);
                errs++;
                return;
            }
            free(stackbot);
            free(indbot);
            stack = pps->stack;
            stackbot = pps->stackbot;
            ind = pps->ind;
            indbot = pps->indbot;
            // Ownership has moved back to the working stacks; the nulls prevent a double free at
            // `#endif` and make a second `#else` an error.
            pps->stack = pps->stackbot = nullptr;
            pps->ind = pps->indbot = nullptr;
        } else if (strncmp(w, "endif", 5) == 0) {
            if (!pps) {
                ed_msg("#endif without #if in line %d\n", lineno);
                errs++;
                return;
            }
            pps_stack *rec = pps;
            pps = rec->last;
            // Without an `#else` the saved stacks are still here; the walk goes on with the state
            // of the last branch.
            free(rec->stackbot);
            free(rec->indbot);
            free(rec);
        }
    }
    size_t len = strlen(text);
    in_ppcontrol = len > 0 && text[len - 1] == '\\';
}

// Places one token of class `t`; `first` says it starts the line.
static void place(int t, bool first, const char *text, bool case_label) {
    for (;;) {
        int s = *stack;
        // Checked on every round, because the opening parenthesis surfaces only once the operands
        // above it are popped.
        if (s == 3 && t == 7) t = 4;
        if (f[s] <= g[t] || s == BOTTOM) break;
        int p;
        // Pops one complete construct: it goes on while the popped token does not bind tighter
        // than the one below. After `if (x) { }` an operand removes '}', '{', ')' and '('
        // together, then `if` in the next round, whereas `else` stops at `if` (6 against 6) and
        // takes its column.
        do {
            p = *stack++;
            ind++;
        } while (*stack != BOTTOM && g[p] <= f[*stack]);
    }
    if (stack == stackbot) error("Nesting too deep in line\n");
    int s = *stack;
    int level = *ind;
    // Takes back the shift the previous token added, so '{' lines up with its keyword and `else
    // if` stays in one column: with width 4, `else` at 0 leaves 4, and `if` returns to 0.
    if ((t == 1 && (s == 4 || s == 9 || s == 13)) || t == 2 || (t == 10 && s == 9)) level -= full_shift;
    else if (t == 4 || t == 7) level -= small_shift;
    if (first) {
        const char *rest;
        shi = level - measure(text, &rest);
        // Only this line moves left; the entry pushed below keeps the level, so the statements
        // after the label stay indented.
        if (case_label && s == 1) shi -= full_shift;
        shift_line(text);
    }
    int keep = level;
    if (t == 1 || t == 4 || t == 9 || t == 13) keep = level + full_shift;
    else if (t == 3 || t == 5 || t == 6) keep = level + small_shift;
    else if (t == 0 && (s == 4 || s == 9)) keep = level - full_shift;
    *--stack = static_cast<unsigned char>(t);
    *--ind = keep;
    after_keyword = t >= 10;
}

static bool ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Skips a string or character constant from `p` (inside it); the position
// behind it, or null when the line ends inside it.  A trailing backslash
// keeps the constant open for the next line.
static const char *skip_quoted(const char *p, bool *continued) {
    *continued = false;
    while (*p) {
        if (*p == '\\') {
            if (!p[1]) {
                *continued = true;
                // Points at the terminating NUL, which ends the caller's scan while `quote` stays
                // set.
                return p + 1;
            }
            p += 2;
            continue;
        }
        if (*p == quote) {
            quote = 0;
            return p + 1;
        }
        p++;
    }
    return nullptr;
}

static void indent(const char *line) {
    char text[ED_MAXLINE];
    // Scanning needs its own copy, since shift_line replaces the buffer's line midway.
    snprintf(text, sizeof text, "%s", line);
    bool first = true;
    int idx = 0;
    const char *p = text;
    if (quote) {
        shi = 0;
        // The leading blanks belong to the constant, so the line is not moved.
        first = false;
    } else if ((text[0] == '#' && text[1] != '\'') || in_ppcontrol) {
        preprocessor_line(text);
        return;
    } else {
        idx = measure(text, &p);
        if (!*p) {
            if (text[0]) ed_replace_line(ed_getptr(lineno), lineno, "", 0);
            return;
        }
        if (in_comment) {
            // Uses the shift left by the line that opened the comment, so its lines move as a
            // block.
            shift_line(text);
            first = false;
        }
    }
    const char *start = p;  // the line's first non-blank character
    while (*p) {
        if (in_comment) {
            const char *end = strstr(p, "*/");
            if (!end) return;
            in_comment = 0;
            p = end + 2;
            continue;
        }
        if (quote) {
            bool continued;
            const char *end = skip_quoted(p, &continued);
            if (!end) {
                ed_msg("Unterninated string on line %d\n", lineno);
                errs++;
                return;
            }
            place(8, first, text, false);
            first = false;
            p = end;
            continue;
        }
        char c = *p;
        if (c == ' ' || c == '\t') {
            p++;
            continue;
        }
        int t = 8;
        bool case_label = false;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
            const char *b = p;
            while (ident_char(*p)) p++;
            std::string word(b, p);
            t = word == "else" ? 9 : word == "if" ? 10 : word == "for" ? 11 : word == "while" ? 12 : word == "do" ? 13 : 8;
            case_label = word == "case" || word == "default";
        } else if (c == '"') {
            quote = '"';
            p++;
            continue;
        } else if (c == '\'') {
            // A quoted symbol such as 'name, as opposed to a character constant like 'a'.
            if (ident_char(p[1]) && p[2] && p[2] != '\'') {
                p++;
                while (ident_char(*p)) p++;
            } else if (p[1] == '(' && p[2] == '{') {
                p++;
            } else {
                quote = '\'';
                p++;
                continue;
            }
        } else if (c == '(') {
            if (after_keyword) t = 3;
            else if (p[1] == '{' || p[1] == '[') t = 6, p++;
            else t = 5;
            p++;
        } else if (c == ')') {
            t = 7;
            p++;
        } else if (c == '/' && p[1] == '*') {
            in_comment = 1;
            if (first) {
                shi = *ind - idx;
                shift_line(text);
                first = false;
            } else {
                // Follows the text before the comment from the new and the old indentation, since
                // tabs can absorb the move: for "x;", a tab and a comment, going from 0 to 4, both
                // reach column 8 and later comment lines shift by 0.
                int a = *ind, b = idx;
                for (const char *q = start; q < p; q++) {
                    if (*q == '\t') a = (a / 8 + 1) * 8, b = (b / 8 + 1) * 8;
                    else a++, b++;
                }
                shi = a - b;
            }
            p += 2;
            continue;
        } else if (c == '/' && p[1] == '/') {
            p += strlen(p);
        } else if (c == ';') {
            t = 0;
            p++;
        } else if (c == '[') {
            t = 5;
            p++;
        } else if (c == '{') {
            t = 1;
            p++;
        } else if (c == '}') {
            if (p[1] == ')') t = 7, p++;
            else t = 2;
            p++;
        } else if (c == ']') {
            bool pair = false;
            if (p[1] == ')') {
                int top = stack[0];
                // In `a[1])` the bracket closes an index and ')' is a token of its own; only an
                // open '([' makes "])" one closer. The BOTTOM test keeps stack[1] within the
                // array.
                pair = top == 6 || (top != BOTTOM && (stack[1] == 6 || (stack[1] == 4 && stack[2] == 6)));
            }
            t = 7;
            p += pair ? 2 : 1;
        } else {
            p++;
        }
        place(t, first, text, case_label);
        first = false;
    }
}

void indent_buffer() {
    ed_msg("Indenting entire code...\n");
    // Stands before the allocations, so that an error in the second one still frees the first.
    indent_guard guard;
    stackbot = static_cast<unsigned char *>(xalloc(STACKSIZE));
    indbot = static_cast<int *>(xalloc(STACKSIZE * sizeof(int)));
    stack = stackbot + STACKSIZE - 1;
    ind = indbot + STACKSIZE - 1;
    *stack = BOTTOM;
    *ind = 0;
    pps = nullptr;
    quote = 0;
    in_ppcontrol = in_comment = after_keyword = errs = 0;
    shi = 0;
    full_shift = ed_cur->shiftwidth;
    small_shift = ed_cur->shiftwidth / 2;
    // Set up front, so the buffer counts as changed even when the run halts; lines already shifted
    // stay shifted.
    ed_cur->fchanged = 1;
    for (lineno = 1; lineno <= ed_cur->LastLn; lineno++) {
        ed_set_cur(lineno);
        indent(ed_cur->CurPtr->l_buff);
        if (errs) {
            ed_msg("Indention halted.\n");
            return;
        }
    }
    ed_msg("Done indenting.\n");
}
