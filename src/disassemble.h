// The disassembler: a program image as text, for the people who work on
// the compiler (build/lpcdis, and the compiler's unit tests on failure).
#ifndef DISASSEMBLE_H
#define DISASSEMBLE_H

#include <string>

struct program;

// The listing of `p`: its inherit, variable and function tables, then
// every function's code with offsets, operands, jump targets, case tables
// and the source position where it changes.  Borrows `p`.
std::string disassemble(const program *p);

#endif
