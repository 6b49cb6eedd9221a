
/*
 * Body of the LPC grammar.  The tokens below are used only by the parser
 * (keywords and punctuation); they come after the built-in tokens, so
 * their instruction indexes are 235 to 264 and their handlers only end
 * the driver.
 */
%token F_ELSE
%token F_WHILE
%token F_DO
%token F_FOR
%token F_STORE
%token F_LAND
%token F_LOR
%token F_STATUS
%token F_IF
%token F_COMMA
%token F_INT
%token F_CONTINUE
%token F_INHERIT
%token F_COLON_COLON
%token F_VARARGS
%token F_VARARG
%token F_SUBSCRIPT
%token F_BREAK
%token F_OBJECT
%token F_VOID
%token F_MIXED
%token F_PRIVATE
%token F_NO_MASK
%token F_MAPPING
%token F_FLOAT
%token F_PUBLIC
%token F_FUNCTION
%token F_OPERATOR
%token F_CASE
%token F_DEFAULT

%%

/* Placeholder start rule until the statement and expression rules exist. */
program:
    %empty
    ;

%%
