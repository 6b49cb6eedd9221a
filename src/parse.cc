// Command-sentence parsing.  Not written yet: the word lists are not
// fetched, so parse_command has no default lists.
#include "parse.h"

void load_parse_information() {}
