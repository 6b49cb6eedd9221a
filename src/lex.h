// The lexer and preprocessor of LPC source files.
#ifndef LEX_H
#define LEX_H

struct svalue;

// Sets the include directories from the master's define_include_dirs
// result (null or a non-array leaves no directories).
void set_inc_list(svalue *v);

#endif
