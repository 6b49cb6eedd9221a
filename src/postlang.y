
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

/*
 * Precedence settles exactly three one-token decisions: an "else" belongs
 * to the nearest "if"; a name directly followed by "(" is a call of that
 * name, not a variable called as a value; and "p->name" directly followed
 * by "(" is a call_other, not a function value.  F_STORE and F_COMMA are
 * parser-only tokens that the lexer never returns, used here only for
 * their levels.
 */
%precedence F_STORE
%precedence F_ELSE
%precedence F_COMMA
%precedence '('

%type <number> F_NUMBER
%type <real> F_FLOATC
%type <string> F_STRING F_IDENTIFIER

%type <string> name string_con string_con1 opt_inherit_label
%type <text> function_name
%type <type> type modifiers modifier opt_basic_type basic_type optional_star
%type <type> var_decl arg_decl local_decl assign operator_token
%type <type> comma_expr comma_list expr0 expr01 expr1 expr2 expr_bor expr_bxor
%type <type> expr_band expr_eq expr_rel expr_shift expr_add expr_mul expr_unary
%type <type> expr_postfix papply_target papply_args papply_holes
%type <type> args arg_list pairs pair_list result_lvalues for_cond
%type <number> const_expr c_xor c_and c_eq c_rel c_shift c_add c_mul c_unary
%type <expr> lvalue p arrow_head
%type <cond> cond_head
%type <label> case_label

%start program

%%

/* ---- Top level ---------------------------------------------------------- */

program:
    %empty
  | program def possible_semi_colon
  ;

possible_semi_colon:
    %empty
  | ';'  { yyerror("Extra ';'. Ignored."); }
  ;

def:
    modifiers F_INHERIT string_con opt_inherit_label ';'
        { if (handle_inherit($3, $1, $4)) YYACCEPT; }
  | type name_list ';'
        { if ($1 == 0) yyerror("Missing type"); }
  | type optional_star function_name '('
        { begin_function($3, $1 | $2); }
    argument ')'
        { end_arguments(); }
    function_body
  ;

opt_inherit_label:
    %empty        { $$ = nullptr; }
  | F_IDENTIFIER  { $$ = $1; }
  ;

function_name:
    F_IDENTIFIER  { $$ = $1; }
  | F_LSH         { $$ = ".CTOR"; }
  | F_RSH         { $$ = ".DTOR"; }
  ;

function_body:
    block
        { end_function_body(FUNCTION_BODY_BLOCK, 0, nullptr); }
  | ';'
        {
            end_function_body(FUNCTION_BODY_PROTOTYPE, 0, nullptr);
            forget_code_after(static_cast<int>(current_program_size()));
        }
  | '=' F_NUMBER ';'
        { end_function_body(FUNCTION_BODY_ABSTRACT, $2, nullptr); }
  | '=' string_con ';'
        { end_function_body(FUNCTION_BODY_NATIVE, 0, $2); }
  ;

name_list:
    new_name
  | name_list ',' new_name
  ;

new_name:
    var_decl
  | var_decl '='
        {
            begin_variable_initializer($1);
            forget_code_after(static_cast<int>(current_program_size()));
        }
    expr0
        { end_variable_initializer($1, $4); }
  ;

var_decl:
    optional_star F_IDENTIFIER  { $$ = define_variable($2, current_type | $1); }
  ;

argument:
    %empty
  | F_VOID
  | argument_list
  | argument_list ',' F_VARARG  { add_vararg_argument(); }
  | F_VARARG                    { add_vararg_argument(); }
  ;

argument_list:
    new_arg
  | argument_list ',' new_arg
  ;

new_arg:
    arg_decl
        { end_argument($1, 0, 0); }
  | arg_decl '='
        { begin_argument_default($1); }
    expr0
        { end_argument($1, 1, $4); }
  ;

arg_decl:
    opt_basic_type optional_star F_IDENTIFIER  { $$ = add_argument($3, $1 | $2); }
  ;

type:
    modifiers opt_basic_type  { $$ = $1 | $2; current_type = $$; }
  ;

modifiers:
    %empty              { $$ = 0; }
  | modifiers modifier  { $$ = $1 | $2; }
  ;

modifier:
    F_NO_MASK  { $$ = TYPE_MOD_NO_MASK; }
  | F_STATIC   { $$ = TYPE_MOD_STATIC; }
  | F_PRIVATE  { $$ = TYPE_MOD_PRIVATE; }
  | F_PUBLIC   { $$ = TYPE_MOD_PUBLIC; }
  | F_VARARGS  { $$ = TYPE_MOD_VARARGS; }
  ;

opt_basic_type:
    %empty      { $$ = TYPE_UNKNOWN; }
  | basic_type
  ;

basic_type:
    F_STATUS       { $$ = TYPE_NUMBER; }
  | F_INT          { $$ = TYPE_NUMBER; }
  | F_STRING_DECL  { $$ = TYPE_STRING; }
  | F_OBJECT       { $$ = TYPE_OBJECT; }
  | F_VOID         { $$ = TYPE_VOID; }
  | F_MIXED        { $$ = TYPE_ANY; }
  | F_MAPPING      { $$ = TYPE_MAPPING; }
  | F_FLOAT        { $$ = TYPE_FLOAT; }
  | F_FUNCTION     { $$ = TYPE_FUNCTION; }
  ;

optional_star:
    %empty  { $$ = 0; }
  | '*'     { $$ = TYPE_MOD_POINTER; }
  ;

/* String constants of inherit statements, native bodies and case labels:
   literals joined with "+" and parenthesised. */
string_con:
    string_con1
  | string_con '+' string_con1  { $$ = pooled_string($1, $3, ""); }
  ;

string_con1:
    F_STRING
  | '(' string_con ')'  { $$ = $2; }
  ;

/* ---- Statements --------------------------------------------------------- */

block:
    '{'  { enter_block(); }  statements '}'  { leave_block(); }
  ;

statements:
    %empty
  | statements statement
  ;

statement:
    comma_expr ';'  { gen_pop_value(); }
  | local_declaration ';'
  | block
  | if_statement
  | while_statement
  | do_statement
  | for_statement
  | foreach_statement
  | switch_statement
  | case_statement
  | try_statement
  | F_RETURN ';'  { gen_return(0, 0); }
  | F_RETURN  { $<number>$ = begin_return_value(); }  comma_expr ';'
        { gen_return_value(static_cast<int>($<number>2), $3); }
  | F_BREAK ';'              { gen_break(); }
  | F_CONTINUE ';'           { gen_continue(); }
  | ';'
  | error ';'
  ;

local_declaration:
    basic_type  { local_declaration_type = $1; }  local_list
  ;

local_list:
    new_local
  | local_list ',' new_local
  ;

new_local:
    local_decl
  | local_decl '='  { gen_local_lvalue($1); }  expr0  { end_local_initializer($1, $4); }
  ;

local_decl:
    optional_star F_IDENTIFIER  { $$ = declare_local($2, local_declaration_type | $1); }
  ;

if_statement:
    F_IF '(' comma_expr ')'
        { $<number>$ = emit_jump_placeholder(F_JUMP_WHEN_ZERO); }
    statement
        {
            $<number>$ = emit_jump_placeholder(F_JUMP);
            patch_to_here(static_cast<int>($<number>5));
        }
    opt_else
        { patch_to_here(static_cast<int>($<number>7)); }
  ;

opt_else:
    %empty %prec F_STORE
  | F_ELSE statement
  ;

while_statement:
    F_WHILE  { begin_loop(); set_continue_here(); }
    '(' comma_expr ')'  { jump_when_zero_to_break(); }
    statement  { jump_to_continue(); end_loop(); }
  ;

do_statement:
    F_DO  { begin_loop(); $<number>$ = static_cast<int64_t>(current_program_size()); }
    statement F_WHILE  { set_continue_here(); }
    '(' comma_expr ')' ';'
        {
            gen_jump_to(F_JUMP_WHEN_NON_ZERO, static_cast<int>($<number>2));
            end_loop();
        }
  ;

for_statement:
    F_FOR '('  { enter_block(); begin_loop(); }
    for_init ';'  { $<number>$ = static_cast<int64_t>(current_program_size()); }
    for_cond ';'
        {
            $<number>$ = emit_jump_placeholder($7 ? F_JUMP_WHEN_NON_ZERO : F_JUMP);
            jump_to_break();
            set_continue_here();
        }
    for_incr ')'
        {
            gen_jump_to(F_JUMP, static_cast<int>($<number>6));
            patch_to_here(static_cast<int>($<number>9));
        }
    statement
        { jump_to_continue(); end_loop(); leave_block(); }
  ;

for_init:
    %empty
  | comma_expr  { gen_pop_value(); }
  | local_declaration
  ;

for_cond:
    %empty      { $$ = 0; }
  | comma_expr  { $$ = 1; }
  ;

for_incr:
    %empty
  | comma_expr  { gen_pop_value(); }
  ;

foreach_statement:
    F_FOREACH '('  { enter_block(); begin_loop(); }
    foreach_variable foreach_rest
        { leave_block(); }
  ;

foreach_variable:
    basic_type optional_star F_IDENTIFIER
        { gen_local_lvalue(declare_local($3, $1 | $2)); }
  ;

foreach_rest:
    ':' comma_expr ')'  { gen_foreach_begin(0); }
    statement  { gen_foreach_end(0); }
  | ',' foreach_variable ':' comma_expr ')'  { gen_foreach_begin(1); }
    statement  { gen_foreach_end(1); }
  ;

switch_statement:
    F_SWITCH '(' comma_expr ')'  { begin_switch(); }
    statement  { end_switch(); }
  ;

case_statement:
    F_CASE case_label ':'                     { gen_case($2); }
  | F_CASE case_label F_RANGE case_label ':'  { gen_case_range($2, $4); }
  | F_DEFAULT ':'                             { gen_default(); }
  ;

case_label:
    const_expr  { $$ = case_number($1); }
  | string_con  { $$ = case_string($1); }
  ;

/* Case label constants, folded as they are read. */
const_expr:
    c_xor
  | const_expr '|' c_xor  { $$ = fold_case_constant('|', $1, $3); }
  ;

c_xor:
    c_and
  | c_xor '^' c_and  { $$ = fold_case_constant('^', $1, $3); }
  ;

c_and:
    c_eq
  | c_and '&' c_eq  { $$ = fold_case_constant('&', $1, $3); }
  ;

c_eq:
    c_rel
  | c_eq F_EQ c_rel  { $$ = fold_case_constant(F_EQ, $1, $3); }
  | c_eq F_NE c_rel  { $$ = fold_case_constant(F_NE, $1, $3); }
  ;

c_rel:
    c_shift
  | c_rel '<' c_shift   { $$ = fold_case_constant('<', $1, $3); }
  | c_rel F_LE c_shift  { $$ = fold_case_constant(F_LE, $1, $3); }
  | c_rel '>' c_shift   { $$ = fold_case_constant('>', $1, $3); }
  | c_rel F_GE c_shift  { $$ = fold_case_constant(F_GE, $1, $3); }
  ;

c_shift:
    c_add
  | c_shift F_LSH c_add  { $$ = fold_case_constant(F_LSH, $1, $3); }
  | c_shift F_RSH c_add  { $$ = fold_case_constant(F_RSH, $1, $3); }
  ;

c_add:
    c_mul
  | c_add '+' c_mul  { $$ = fold_case_constant('+', $1, $3); }
  | c_add '-' c_mul  { $$ = fold_case_constant('-', $1, $3); }
  ;

c_mul:
    c_unary
  | c_mul '*' c_unary    { $$ = fold_case_constant('*', $1, $3); }
  | c_mul F_MOD c_unary  { $$ = fold_case_constant(F_MOD, $1, $3); }
  | c_mul '/' c_unary    { $$ = fold_case_constant('/', $1, $3); }
  ;

c_unary:
    F_NUMBER
  | '-' F_NUMBER          { $$ = fold_case_unary('-', $2); }
  | F_NOT F_NUMBER        { $$ = fold_case_unary(F_NOT, $2); }
  | '~' F_NUMBER          { $$ = fold_case_unary('~', $2); }
  | '(' const_expr ')'    { $$ = $2; }
  ;

try_statement:
    F_TRY  { $<number>$ = gen_try_begin(); }
    statement  { $<number>$ = gen_try_end_body(static_cast<int>($<number>2)); }
    F_CATCH '('  { enter_block(); }
    basic_type optional_star F_IDENTIFIER
        { gen_try_handler_slot(static_cast<int>($<number>2), declare_local($10, $8 | $9)); }
    ')' statement
        { leave_block(); patch_to_here(static_cast<int>($<number>4)); }
  ;

/* ---- Expressions, loosest binding first --------------------------------- */

comma_expr:
    comma_list
  | F_THROW comma_expr  { $$ = gen_throw(); }
  ;

comma_list:
    expr0
  | comma_list ','  { gen_pop_value(); }  expr0  { $$ = $4; }
  ;

expr0:
    expr01
  | lvalue assign expr0  { $$ = gen_assign($1, $2, $3); }
  | error assign expr0   { yyerror("Illegal LHS"); $$ = TYPE_ANY; }
  ;

assign:
    '='        { $$ = F_ASSIGN; }
  | F_AND_EQ   { $$ = F_AND_EQ; }
  | F_OR_EQ    { $$ = F_OR_EQ; }
  | F_XOR_EQ   { $$ = F_XOR_EQ; }
  | F_LSH_EQ   { $$ = F_LSH_EQ; }
  | F_RSH_EQ   { $$ = F_RSH_EQ; }
  | F_ADD_EQ   { $$ = F_ADD_EQ; }
  | F_SUB_EQ   { $$ = F_SUB_EQ; }
  | F_MULT_EQ  { $$ = F_MULT_EQ; }
  | F_MOD_EQ   { $$ = F_MOD_EQ; }
  | F_DIV_EQ   { $$ = F_DIV_EQ; }
  ;

expr01:
    expr1
  | cond_head expr01 ':'  { $<number>$ = gen_cond_middle($1.jump); }
    expr01  { $$ = gen_cond_end(static_cast<int>($<number>4), $2, $5); }
  | cond_head ':'  { $<number>$ = gen_cond_omit_middle($1.jump); }
    expr01  { $$ = gen_cond_end(static_cast<int>($<number>3), $1.type, $4); }
  ;

cond_head:
    expr1 '?'  { $$.type = $1; $$.jump = gen_cond_begin(); }
  ;

expr1:
    expr2
  | expr2 F_LOR  { $<number>$ = gen_logical_begin(F_LOR); }
    expr1  { $$ = gen_logical_end(static_cast<int>($<number>3), $1, $4); }
  ;

expr2:
    expr_bor
  | expr_bor F_LAND  { $<number>$ = gen_logical_begin(F_LAND); }
    expr2  { $$ = gen_logical_end(static_cast<int>($<number>3), $1, $4); }
  ;

expr_bor:
    expr_bxor
  | expr_bor '|' expr_bxor  { $$ = gen_binary('|', $1, $3); }
  ;

expr_bxor:
    expr_band
  | expr_bxor '^' expr_band  { $$ = gen_binary('^', $1, $3); }
  ;

expr_band:
    expr_eq
  | expr_band '&' expr_eq  { $$ = gen_binary('&', $1, $3); }
  ;

/* Equality and relational operators do not associate, and a comparison
   is no operand of an equality without parentheses. */
expr_eq:
    expr_rel
  | expr_shift F_EQ expr_shift  { $$ = gen_binary(F_EQ, $1, $3); }
  | expr_shift F_NE expr_shift  { $$ = gen_binary(F_NE, $1, $3); }
  ;

expr_rel:
    expr_shift
  | expr_shift '<' expr_shift   { $$ = gen_binary('<', $1, $3); }
  | expr_shift F_LE expr_shift  { $$ = gen_binary(F_LE, $1, $3); }
  | expr_shift '>' expr_shift   { $$ = gen_binary('>', $1, $3); }
  | expr_shift F_GE expr_shift  { $$ = gen_binary(F_GE, $1, $3); }
  ;

expr_shift:
    expr_add
  | expr_shift F_LSH expr_add  { $$ = gen_binary(F_LSH, $1, $3); }
  | expr_shift F_RSH expr_add  { $$ = gen_binary(F_RSH, $1, $3); }
  ;

expr_add:
    expr_mul
  | expr_add '+' expr_mul  { $$ = gen_binary('+', $1, $3); }
  | expr_add '-' expr_mul  { $$ = gen_binary('-', $1, $3); }
  ;

expr_mul:
    expr_unary
  | expr_mul '*' expr_unary    { $$ = gen_binary('*', $1, $3); }
  | expr_mul F_MOD expr_unary  { $$ = gen_binary(F_MOD, $1, $3); }
  | expr_mul '/' expr_unary    { $$ = gen_binary('/', $1, $3); }
  | expr_mul '@' expr_unary    { $$ = gen_binary('@', $1, $3); }
  ;

expr_unary:
    expr_postfix
  | F_INC lvalue         { $$ = gen_incdec($2, F_INC); }
  | F_DEC lvalue         { $$ = gen_incdec($2, F_DEC); }
  | F_NOT expr_unary     { $$ = gen_unary(F_NOT, $2); }
  | '~' expr_unary       { $$ = gen_unary('~', $2); }
  | '-' expr_unary       { $$ = gen_unary('-', $2); }
  | '(' basic_type optional_star ')' expr_unary  { $$ = gen_cast($2 | $3, $5); }
  | '&' papply_target '(' papply_args ')'       { $$ = gen_papply($2, $4); }
  | '&' F_ARROW F_IDENTIFIER  { gen_call_other_closure_begin($3); }
    '(' papply_args ')'  { $$ = gen_call_other_closure_end($6); }
  ;

expr_postfix:
    p             { $$ = $1.type; }
  | lvalue F_INC  { $$ = gen_incdec($1, F_POST_INC); }
  | lvalue F_DEC  { $$ = gen_incdec($1, F_POST_DEC); }
  ;

/* The f of "&" f "(" ... ")": its code comes before the bound arguments. */
papply_target:
    name                                     { $$ = gen_papply_target_name($1); }
  | F_OPERATOR '(' operator_token ')'        { $$ = gen_operator_closure($3); }
  | name F_ARROW F_IDENTIFIER                { $$ = gen_papply_target_arrow($1, $3); }
  | F_STRING F_ARROW F_IDENTIFIER            { $$ = gen_papply_target_string($1, $3); }
  | '(' comma_expr ')' F_ARROW F_IDENTIFIER  { $$ = gen_papply_target_expr($5); }
  ;

/* Bound arguments; an empty one before a "," is a hole. */
papply_args:
    papply_holes
  | papply_holes expr0  { add_arg_type($2); $$ = $1 + 1; }
  ;

papply_holes:
    %empty                   { $$ = 0; }
  | papply_holes ','         { gen_papply_hole(); $$ = $1 + 1; }
  | papply_holes expr0 ','   { add_arg_type($2); $$ = $1 + 1; }
  ;

p:
    lvalue  { $$ = lvalue_to_value($1); }
  | p '[' comma_expr F_RANGE comma_expr ']'
        { $$ = $1; $$.type = gen_range($1.type, $3, $5, 0); }
  | p '[' F_RANGE  { gen_range_low_default(); }  comma_expr ']'
        { $$ = $1; $$.type = gen_range($1.type, TYPE_ANY, $5, 1); }
  | p '[' comma_expr F_RANGE ']'
        { $$ = $1; $$.type = gen_range($1.type, $3, TYPE_ANY, 2); }
  | F_NUMBER
        { int s = static_cast<int>(current_program_size()); $$ = value_expr(gen_number($1), s); }
  | F_FLOATC
        { int s = static_cast<int>(current_program_size()); $$ = value_expr(gen_real($1), s); }
  | F_STRING
        { int s = static_cast<int>(current_program_size()); $$ = value_expr(gen_string($1), s); }
  | F_OPERATOR '(' operator_token ')'
        { int s = static_cast<int>(current_program_size()); $$ = value_expr(gen_operator_closure($3), s); }
  | '('  { $<number>$ = static_cast<int64_t>(current_program_size()); }  comma_expr ')'
        { $$ = value_expr($3, static_cast<int>($<number>2)); }
  | F_CATCH  { $<number>$ = gen_catch_begin(); }  '(' comma_expr ')'
        { $$ = value_expr(gen_catch_end(static_cast<int>($<number>2)), static_cast<int>($<number>2) - 1); }
  | F_SSCANF  { $<number>$ = static_cast<int64_t>(current_program_size()); }
    '(' expr0 ',' expr0 result_lvalues ')'
        { $$ = value_expr(gen_sscanf($7), static_cast<int>($<number>2)); }
  | F_PARSE_COMMAND  { $<number>$ = static_cast<int64_t>(current_program_size()); }
    '(' expr0 ',' expr0 ',' expr0 result_lvalues ')'
        { $$ = value_expr(gen_parse_command($9), static_cast<int>($<number>2)); }
  | '(' '{'  { $<number>$ = static_cast<int64_t>(current_program_size()); }  args '}' ')'
        { $$ = value_expr(gen_aggregate($4), static_cast<int>($<number>3)); }
  | '(' '['  { $<number>$ = static_cast<int64_t>(current_program_size()); }  pairs ']' ')'
        { $$ = value_expr(gen_m_aggregate($4), static_cast<int>($<number>3)); }
  | arrow_head %prec F_COMMA
        { $$ = value_expr(gen_arrow_closure(), $1.start); }
  | arrow_head '(' args ')'
        { $$ = value_expr(gen_call_other($3), $1.start); }
  | p '('  { $<number>$ = static_cast<int64_t>(current_program_size()); }  args ')'
        { $$ = value_expr(gen_value_call($1, static_cast<int>($<number>3), $4), $1.start); }
  | name '('  { $<number>$ = static_cast<int64_t>(current_program_size()); }  args ')'
        { $$ = value_expr(gen_name_call($1, $4), static_cast<int>($<number>3)); }
  ;

arrow_head:
    p F_ARROW F_IDENTIFIER  { gen_arrow_name($3); $$ = $1; }
  ;

lvalue:
    name %prec F_COMMA        { $$ = gen_name_lvalue($1); }
  | p '[' comma_expr ']'  { $$ = gen_index_lvalue($1, $3); }
  ;

name:
    F_IDENTIFIER
  | F_COLON_COLON F_IDENTIFIER               { $$ = pooled_string("::", $2, ""); }
  | F_IDENTIFIER F_COLON_COLON F_IDENTIFIER  { $$ = pooled_string($1, "::", $3); }
  ;

result_lvalues:
    %empty                       { $$ = 0; }
  | result_lvalues ',' lvalue    { check_result_lvalue($3); $$ = $1 + 1; }
  ;

args:
    %empty        { $$ = 0; }
  | arg_list
  | arg_list ','
  ;

arg_list:
    expr0               { add_arg_type($1); $$ = 1; }
  | arg_list ',' expr0  { add_arg_type($3); $$ = $1 + 1; }
  ;

pairs:
    %empty         { $$ = 0; }
  | pair_list
  | pair_list ','
  ;

pair_list:
    pair                { $$ = 1; }
  | pair_list ',' pair  { $$ = $1 + 1; }
  ;

pair:
    expr0 ':' expr1  { add_arg_type($1); add_arg_type($3); }
  ;

operator_token:
    '+'      { $$ = '+'; }
  | '-'      { $$ = '-'; }
  | '*'      { $$ = '*'; }
  | '/'      { $$ = '/'; }
  | F_MOD    { $$ = F_MOD; }
  | '>'      { $$ = '>'; }
  | '<'      { $$ = '<'; }
  | F_GE     { $$ = F_GE; }
  | F_LE     { $$ = F_LE; }
  | F_EQ     { $$ = F_EQ; }
  | F_NE     { $$ = F_NE; }
  | '&'      { $$ = '&'; }
  | '^'      { $$ = '^'; }
  | '|'      { $$ = '|'; }
  | F_LSH    { $$ = F_LSH; }
  | F_RSH    { $$ = F_RSH; }
  | '[' ']'  { $$ = '['; }
  | F_NOT    { $$ = F_NOT; }
  | '~'      { $$ = '~'; }
  ;

%%
