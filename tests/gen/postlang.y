%token F_PARSER_ONLY
%%
program: %empty ;
