// The lexer and preprocessor.  For now only the include-directory setter
// exists; it keeps nothing until the lexer is written.
#include "lex.h"

void set_inc_list(svalue *) {}
