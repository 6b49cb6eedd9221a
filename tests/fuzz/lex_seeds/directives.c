/* Feeds the lexer a macro with a literal @ between two parameter uses, then message directives. */
#define X(a) a@a
X(1)
#echo hi
#warning w
#error e
