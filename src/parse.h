// Command-sentence parsing (the parse_command built-in) and its word lists.
#ifndef PARSE_H
#define PARSE_H

#include <string>

#include "lint.h"

// Fetches the id, plural, adjective, preposition and "all" word lists from
// the master object (at boot and whenever the master is replaced); a
// result of the wrong kind leaves that list absent.
void load_parse_information();
// Releases the master's word lists.
void free_parse_information();

// Matches `cmd` against `pattern` with the candidates `ob_or_array` (an
// object, meaning it and everything inside it, or an array of objects),
// storing what the elements matched through the `num_arg` result
// arguments at `stack_args` (only lvalues are assigned).  1 when the whole
// sentence matched.  Values stored before a failure stay.
int parse(const char *cmd, svalue *ob_or_array, const char *pattern, svalue *stack_args, int num_arg);

// The plural of one word, and of an id of one or more words.
std::string parse_one_plural(const std::string &word);
std::string parse_to_plural(const std::string &id);

#endif
