// The lexer and preprocessor of LPC source files.
//
// One compilation at a time: `start_new_file` resets every piece of state,
// the parser pulls tokens with `yylex` until it returns LEX_EOF, and
// `end_new_file` closes whatever include files are still open and drops
// the macros.  Macros, `#if`, `#include`, `#pragma` and the reporting
// directives are handled inside `yylex`; the parser only sees tokens.
//
// Ownership of `current_file`: the loader sets it (its own copy) after
// `start_new_file` and frees it after `end_new_file`.  While an included
// file is read, `current_file` points at the lexer's copy of that file's
// path; the loader's pointer comes back when the include ends, and at the
// latest in `end_new_file`.  So `end_new_file` must run after every
// compilation, also one that an LPC error unwound.
#ifndef LEX_H
#define LEX_H

#include <cstdint>
#include <cstdio>

struct svalue;

// Token code that yylex returns at the end of input (and from then on).
constexpr int LEX_EOF = -1;

// Value of the token last returned by yylex: `number` for F_NUMBER,
// `real` for F_FLOATC, `string` for F_STRING and F_IDENTIFIER.  The
// string lives in the lexer's per-compilation pool: valid until
// end_new_file (or the next start_new_file), never freed by the reader.
struct lex_token_value {
    int64_t number;
    double real;
    char *string;
};
extern lex_token_value lex_value;

constexpr int YYTEXT_SIZE = 1024;
extern char yytext[YYTEXT_SIZE];  // text of the current word, number, string or directive

extern char *current_file;  // see the ownership note above
extern int current_line;
extern int total_lines;      // lines read in this compilation; the loader resets it
extern int current_incfile;  // 0 for the main file, else the include-file number
extern int num_incfiles;
extern int incdepth;
extern int lex_fatal;        // non-zero after a fatal lexical error
extern int nexpands;         // macro expansions since the last newline

// Reset for every compilation; copied into the program flags.
extern int pragma_strict_types;
extern int pragma_no_clone;
extern int pragma_no_inherit;
extern int pragma_no_shadow;
extern int pragma_resident;

// Include directory prefixes, each ending in "/" (or empty), set by
// set_inc_list.
extern char **inc_list;
extern int inc_list_size;

// Compile errors reported so far; the compiler resets it per compilation.
extern int num_parse_error;

// Resets the lexer to read `f` (the caller keeps and closes it) and clears
// current_file, which the caller sets afterwards.
void start_new_file(FILE *f);
// Closes the include files still open, frees the conditional stack, the
// macros and the token strings.
void end_new_file();
// The next token: an F_* code of "lang.tab.h", a single character, or
// LEX_EOF.
int yylex();
// Opens the include file named by `name` ("file", <file> or a macro with
// such a text).  Returns 1 when the file was opened and is now being read.
// With `ignore_errors` a missing file or an unusable name returns 0
// quietly.
int handle_include(const char *name, int ignore_errors);
// Installs the include directories from the master's answer to
// define_include_dirs (null: the master has no such function).  A value
// that is not an array ends the driver with status 1.
void set_inc_list(svalue *v);

// Why the predefinition `text` (NAME or NAME=VALUE, as lpc_predefs holds
// it) cannot be defined: "macro name too long (at most 255 characters)"
// or "macro value too long (at most 8191 characters)"; null when it can.
// Entries are checked where they come in (the command line, the master),
// so that no compilation meets one.
const char *predef_problem(const char *text);

// Compile error: "%s: %s line %d\n" (file, message, line) on standard
// error, queued for the master's log_error, and counted in
// num_parse_error.  Silent once more than 5 errors were reported.
void yyerror(const char *msg);

#endif
