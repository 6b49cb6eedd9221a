// Command-sentence parsing (parse_command) and its word lists.
#ifndef PARSE_H
#define PARSE_H

// Fetches the id, plural, adjective, preposition and "all" word lists from
// the master object.
void load_parse_information();

#endif
