// The handler table: one entry per instruction index, built from the
// generated instruction list so that it cannot drift from the numbering.
// This unit also holds the handlers of the instructions that the dispatch
// loop runs itself and of the tokens that only the compiler uses: reaching
// any of them through the table is an internal fault.
#include "instrs.h"
#include "interpret_impl.h"
#include "simulate.h"

efun_handler efun_table[NUM_INSTRS] = {INSTR_LIST(INSTR_HANDLER)};

void f_return(int) { fatal("f_return should not be called.\n"); }
void f_catch(int) { fatal("f_catch should not be called.\n"); }
void f_end_catch(int) { fatal("f_end_catch should not be called.\n"); }
void f_try(int) { fatal("f_try should not be called.\n"); }
void f_end_try(int) { fatal("f_end_try should not be called.\n"); }
void f_ext(int) { fatal("f_ext should not be called.\n"); }
void f_else(int) { fatal("f_else should not be called.\n"); }
void f_while(int) { fatal("F_WHILE should not appear.\n"); }
void f_do(int) { fatal("F_DO should not appear.\n"); }
void f_for(int) { fatal("F_FOR should not appear.\n"); }
void f_store(int) { fatal("f_store should not be called.\n"); }
void f_land(int) { fatal("f_land should not be called.\n"); }
void f_lor(int) { fatal("f_lor should not be called.\n"); }
void f_status(int) { fatal("f_status should not be called.\n"); }
void f_if(int) { fatal("f_if should not be called.\n"); }
void f_comma(int) { fatal("f_comma should not be called.\n"); }
void f_int(int) { fatal("f_int should not be called.\n"); }
void f_continue(int) { fatal("f_continue should not be called.\n"); }
void f_inherit(int) { fatal("f_inherit should not be called.\n"); }
void f_colon_colon(int) { fatal("f_colon_colon should not be called.\n"); }
void f_varargs(int) { fatal("f_varargs should not be called.\n"); }
void f_vararg(int) { fatal("f_vararg should not be called.\n"); }
void f_subscript(int) { fatal("F_SUBSCRIPT should not appear.\n"); }
void f_object(int) { fatal("f_object should not be called.\n"); }
void f_void(int) { fatal("f_void should not be called.\n"); }
void f_mixed(int) { fatal("f_mixed should not be called.\n"); }
void f_private(int) { fatal("f_private should not be called.\n"); }
void f_no_mask(int) { fatal("f_no_mask should not be called.\n"); }
void f_mapping(int) { fatal("f_mapping should not be called.\n"); }
void f_float(int) { fatal("f_float should not be called.\n"); }
void f_public(int) { fatal("f_public should not be called.\n"); }
void f_function(int) { fatal("f_function should not be called.\n"); }
void f_operator(int) { fatal("f_operator should not be called.\n"); }
void f_case(int) { fatal("f_case should not be called.\n"); }
void f_default(int) { fatal("f_default should not be called.\n"); }
void f_static(int) { fatal("f_static should not be called.\n"); }
void f_arrow(int) { fatal("f_arrow should not be called.\n"); }
void f_string_decl(int) { fatal("f_string_decl should not be called.\n"); }

void f_break(int) { error("Bad break code, this should not happend.\n"); }
