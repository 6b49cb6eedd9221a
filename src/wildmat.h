// Shell-style wildcard matching: wildmat with character sets (the
// wildmatch built-in) and match_string without them (get_dir's file-name
// filters).  Both match the whole text and never recurse.
#ifndef WILDMAT_H
#define WILDMAT_H

// 1 when the whole `text` matches `pattern`: '*' any run, '?' any one
// character, [set] with '^' negation and x-y ranges, backslash quoting the
// next character.  A pattern with an unterminated set or a lone trailing
// backslash matches nothing.
int wildmat(const char *text, const char *pattern);

// 1 when the whole `text` matches `pattern`: '*', '?' and backslash, no
// sets.  A lone trailing backslash never matches.
int match_string(const char *pattern, const char *text);

#endif
