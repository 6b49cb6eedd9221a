// Regular expressions: compilation into a node program, matching and
// substitution, for the regexp built-in (plain mode) and the line editor
// (ex-compatible mode, where backslash-parenthesis groups).
//
// Problems are reported with regerror to the command giver and never
// raise LPC errors; only the evaluation-cost limit can end a match early.
#ifndef REGEXP_H
#define REGEXP_H

#include <cstddef>
#include <cstdint>

constexpr int NSUBEXP = 10;             // the whole match and groups 1 ... 9
constexpr unsigned char REGEXP_MAGIC = 0x9C;
constexpr size_t MAX_REGEXP_PROGRAM = 32766;  // bytes of one node program

struct regexp {
    const char *startp[NSUBEXP];  // after a match: starts of the match and groups
    const char *endp[NSUBEXP];
    char regstart;                // every match begins with this character, or 0
    char reganch;                 // set: the expression matches only at the start
    const char *regmust;          // a literal every match contains (into program), or null
    int regmlen;
    // Node numbering for the matcher's record of states already tried:
    // node_index[offset] is the number of the node at that program offset.
    int num_nodes;
    uint16_t *node_index;
    size_t program_size;
    unsigned char program[1];  // the node program, beginning with REGEXP_MAGIC
};

// Compiles `pattern`; the result belongs to the caller, who releases it
// with free().  Null after a reported error.
regexp *regcomp(const char *pattern, int excompat);
// 1 when the expression matches somewhere in `text` (startp/endp filled),
// else 0.  Each unit of matching work counts against the evaluation cost.
int regexec(regexp *prog, const char *text);
// Builds the replacement text for the last match into dest (at most n
// characters plus the terminating zero); returns the position of the
// terminating zero, or null after a reported error.
char *regsub(regexp *prog, const char *source, char *dest, size_t n);
// Reports a problem to the command giver as "ed: %s\n".
void regerror(const char *message);

#endif
