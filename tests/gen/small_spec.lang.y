%{
/* head */
%}
%token F_CORE
%token F_-
%token F_ABS
%token F_CALL_OTHER
%token F_CALLING_FUNCTION
%token F_ENABLE_COMMANDS
%token F_ENVIRONMENT
%token F_ITOF
%token F_M_VALUES
%token F_MEMBER_ARRAY
%token F_RENAME
%token F_SPRINTF
%token F_WRITE_FILE
%token F_PARSER_ONLY
%%
program: %empty ;
