// Action records and the command parser's entry.  The sentence carries an
// action registered with add_action, or a pending input_to (no verb).
#ifndef SENTENCE_H
#define SENTENCE_H

#include <cstdint>

struct closure;

struct sentence {
    char *verb;         // shared string, or null for an input_to request
    closure *funct;     // the function to call (holds a reference)
    sentence *next;     // next action of the same living object
    uint16_t short_verb;  // 0 exact word, 1 prefix of the first word, 2 plain prefix
};

// Runs the command parser on `line` for command_giver: 1 when an action
// took the command, 0 otherwise.
int player_parser(char *line);

#endif
