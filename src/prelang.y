/*
 * Head of the LPC grammar.  opcodegen builds lang.y from this file, one
 * "%token" line per built-in function (in name order) and postlang.y.
 *
 * The order of the %token declarations is the instruction numbering:
 * bison numbers tokens from 258 in the order they are declared, and the
 * instruction index of a token is its code minus 258.  The 77 core
 * instructions below come first (indexes 0 to 76), the built-ins follow
 * (77 to 234), the parser-only tokens of postlang.y close the list (235
 * to 264).  A token added or moved here shifts every later index;
 * instrs.cc checks the numbering at compile time and stops the build.
 */

/*
 * The parser's values.  An expression's value is its compile-time type; a
 * place (lvalue) or a primary also carries the offset of its lvalue push
 * instruction and the offset where its code starts (codegen.h).  This
 * block lands in lang.tab.h, which every unit includes through instrs.h,
 * so it holds plain records only.
 */
%code requires {
#include <cstdint>

struct lpc_expr {
    int type;
    int lvalue;  /* code offset of the lvalue push instruction, -1: none */
    int start;   /* code offset where the expression's code starts */
};

/* The head of a conditional: the condition's type and the operand of the
   jump over the middle part. */
struct lpc_cond {
    int type;
    int jump;
};

/* A case label: a number, or the rodata offset of a string; `block` is
   the case area it belongs to (A_CASE_NUMBERS or A_CASE_STRINGS). */
struct lpc_case_label {
    int64_t key;
    int block;
};
}

%union {
    int64_t number;
    double real;
    char *string;      /* token text, owned by the lexer or the code generator */
    const char *text;  /* function names of definitions */
    int type;
    lpc_expr expr;
    lpc_cond cond;
    lpc_case_label label;
}

%{
/* The actions call the code generator (codegen.h) and the declaration
   routines (compiler.h).  The lexer's yylex keeps its name; the parser
   reads tokens through parser_yylex, which also fills yylval, and reports
   through parser_yyerror, which words the parser's own messages. */
#include "codegen.h"
#include "compiler.h"
#include "lex.h"
#include "work_areas.h"

#define yylex parser_yylex
#define yyerror parser_yyerror
%}

%token F_EXT
%token F_JUMP
%token F_JUMP_WHEN_ZERO
%token F_JUMP_WHEN_NON_ZERO
%token F_SKIP_NZ
%token F_POP_VALUE
%token F_DUP
%token F_CALL_NON_VIRT
%token F_CALL_VIRT
%token F_PUSH_IDENTIFIER_LVALUE
%token F_PUSH_LOCAL_VARIABLE_LVALUE
%token F_PUSH_INDEXED_LVALUE
%token F_INDIRECT
%token F_INDEX
%token F_CONST0
%token F_CONST1
%token F_CALL_VAR
%token F_BUILD_CLOSURE
%token F_PAPPLY
%token F_IDENTIFIER
%token F_RETURN
%token F_STRING
%token F_FLOATC
%token F_INC
%token F_DEC
%token F_POST_INC
%token F_POST_DEC
%token F_NUMBER
%token F_ASSIGN
%token F_ADD
%token F_SUBTRACT
%token F_MULTIPLY
%token F_DIVIDE
%token F_LT
%token F_GT
%token F_EQ
%token F_GE
%token F_LE
%token F_NE
%token F_ADD_EQ
%token F_SUB_EQ
%token F_DIV_EQ
%token F_MULT_EQ
%token F_NEGATE
%token F_SWITCH
%token F_SSCANF
%token F_PARSE_COMMAND
%token F_STRING_DECL
%token F_LOCAL_NAME
%token F_MOD
%token F_MOD_EQ
%token F_STATIC
%token F_ARROW
%token F_AGGREGATE
%token F_M_AGGREGATE
%token F_COMPL
%token F_AND
%token F_AND_EQ
%token F_OR
%token F_OR_EQ
%token F_XOR
%token F_XOR_EQ
%token F_LSH
%token F_LSH_EQ
%token F_RSH
%token F_RSH_EQ
%token F_NOT
%token F_TRY
%token F_END_TRY
%token F_FOREACH
%token F_FOREACH_M
%token F_CATCH
%token F_END_CATCH
%token F_CALL_C
%token F_CALL_SIMUL
%token F_RANGE
%token F_THROW
