// Placeholder for the command parser until the actions module provides
// player_parser: a command line raises an error that says so.
#include "sentence.h"

#include "simulate.h"

int player_parser(char *) { error("player_parser() is not implemented yet.\n"); }
