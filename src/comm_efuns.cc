// The built-ins of interactive users: exec, input_to, snoop, query_snoop,
// users, the address and idle queries and the screen width.
//
// Each handler finds its arguments on top of the stack (the dispatch loop
// has checked the first two against the declared masks) and replaces them
// with exactly one result.
#include "comm.h"

#include <cstdlib>
#include <cstring>

#include "array.h"
#include "exec.h"
#include "instrs.h"
#include "interpret.h"
#include "interpret_closure.h"
#include "interpret_impl.h"
#include "main.h"
#include "master.h"
#include "mstring.h"
#include "object.h"
#include "actions.h"
#include "simulate.h"

// A null or destructed object becomes the number 0. Otherwise the reference added here is the one
// the returned value owns, so the caller must put that value on the stack or free it.
static svalue object_result(object *ob) {
    if (!ob || object_destructed(ob)) return make_int(0);
    add_ref(ob, "push_object");
    return make_object_value(ob);
}

// Null text stands for "no answer" and turns into the number 0, so callers can pass a failed
// lookup straight through.
static svalue string_result(const char *s) {
    return s ? make_string_value(make_mstring(s), STRING_MSTRING) : make_int(0);
}

// A destructed object and a value of another type both give null, which leaves callers a single
// case to test. No reference is added; the stack slot still holds the object.
static object *object_arg(const svalue *v) {
    return v->type == T_OBJECT && !object_destructed(v->u.ob) ? v->u.ob : nullptr;
}

// A permission apply: missing grants, otherwise only a non-zero number.
static bool granted(const svalue *ret) { return !ret || (ret->type == T_INTEGER && ret->u.number != 0); }

void f_exec(int num_arg) {
    object *ob = object_arg(sp - 1);
    object *obfrom = object_arg(sp);
    // Only the second argument is mandatory here. A first argument that is not a live object goes
    // on to replace_interactive as null.
    if (!obfrom) bad_arg(2, F_EXEC, sp);
    const char *name = current_prog ? current_prog->name : "";
    int res = replace_interactive(ob, obfrom, name);
    return_value(num_arg, make_int(res));
}

// input_to(fun, flag, args...): the extra arguments are bound to the
// function and passed before the line.
void f_input_to(int num_arg) {
    // Points at the first argument: with three arguments this is sp - 2.
    svalue *args = sp - num_arg + 1;
    int flag = 0;
    if (num_arg >= 2) {
        if (args[1].type != T_INTEGER) bad_arg(2, F_INPUT_TO, &args[1]);
        flag = args[1].u.number != 0;
    }
    if (!command_giver || object_destructed(command_giver)) {
        pop_n_elems(num_arg);
        push_number(0);
        return;
    }
    // The string is replaced by a closure in its own stack slot, so the code below deals with
    // functions only. The name is freed last because both the lookup and the error message read
    // it.
    if (args[0].type == T_STRING) {
        if (warnobsoleteflag && current_object) warnobsolete(current_object, "string as function in input_to");
        closure *f = alloc_objclosurestr(FUN_OBJECT, args[0].u.string, current_object, "input_to", 0);
        if (!f) error("input_to: no function %s in %s.\n", args[0].u.string, current_object->name);
        free_svalue(&args[0]);
        args[0].type = T_FUNCTION;
        args[0].u.func = f;
    } else if (args[0].type != T_FUNCTION) {
        bad_arg(1, F_INPUT_TO, &args[0]);
    }
    if (num_arg > 2) {
        // Drop the flag from between the function and its arguments.
        memmove(&args[1], &args[2], sizeof(svalue) * (num_arg - 2));
        // The flag was checked to be a number, so overwriting it leaks nothing. For (fun, flag, a,
        // b), num_arg is 4: two values move down one slot, sp drops by one and papply(2) binds a
        // and b. In every branch the function ends up on top of the stack.
        sp--;
        papply(num_arg - 2);
    } else if (num_arg == 2) {
        pop_stack();
    }
    // A sentence without a verb, counted with the actions' sentences; it
    // takes its own reference to the function value.
    sentence *s = alloc_sentence(sp->u.func, nullptr, 0);
    // Popping before alloc_sentence had taken its reference could free the closure while it is
    // still needed.
    pop_stack();
    push_number(set_call(command_giver, s, flag));
}

void f_snoop(int num_arg) {
    // Without arguments the command giver is the snooper; with fewer than two, set_snoop receives
    // null as the target.
    object *me = num_arg >= 1 ? object_arg(sp - num_arg + 1) : command_giver;
    object *you = num_arg >= 2 ? object_arg(sp) : nullptr;
    int res = me ? set_snoop(me, you) : 0;
    return_value(num_arg, make_int(res));
}

void f_query_snoop(int num_arg) {
    object *ob = object_arg(sp);
    // Callers other than the master object get 0, the same answer as for an object nobody snoops.
    object *snooper = current_object == master_ob && ob ? query_snoop(ob) : nullptr;
    return_value(num_arg, object_result(snooper));
}

void f_users(int) {
    // The master object skips the permission apply; other callers are passed to it as its one
    // argument.
    if (current_object != master_ob) {
        push_object(current_object);
        svalue *ret = apply_master_ob(M_VALID_USERS, 1);
        if (!granted(ret)) {
            push_number(0);
            return;
        }
    }
    push_vector(users());
}

void f_query_interactive(int num_arg) {
    object *ob = object_arg(sp);
    return_value(num_arg, make_int(ob && ob->interactive ? 1 : 0));
}

void f_query_idle(int num_arg) {
    object *ob = object_arg(sp);
    // Unlike query_interactive, which answers 0, this raises an error for a destructed or
    // unconnected object.
    if (!ob || !ob->interactive) error("query_idle() of non-interactive object.\n");
    return_value(num_arg, make_int(query_idle(ob)));
}

// query_ip_number (which 0) and query_ip_name (which 1).
static void ip_query(int num_arg, int which) {
    object *ob = command_giver;
    if (num_arg == 1) {
        // Only a value of another type is an error; a destructed object passes this test and
        // becomes null on the next line.
        if (sp->type != T_OBJECT) error("Bad optional argument to query_ip_number() or query_ip_name\n");
        ob = object_arg(sp);
    }
    push_number(which);
    push_object(current_object);
    push_object(ob);
    svalue *ret = apply_master_ob(M_VALID_QUERY_IP_NUMBER_NAME, 3);
    if (!granted(ret)) {
        return_value(num_arg, make_int(0));
        return;
    }
    const char *text = which ? query_ip_name(ob) : query_ip_number(ob);
    return_value(num_arg, string_result(text));
}

void f_query_ip_number(int num_arg) { ip_query(num_arg, 0); }
void f_query_ip_name(int num_arg) { ip_query(num_arg, 1); }

void f_query_ip_ident(int num_arg) {
    // Fetched before the pushes below, since they move sp away from the argument.
    object *ob = object_arg(sp);
    push_object(current_object);
    push_object(ob);
    svalue *ret = apply_master_ob(M_VALID_QUERY_IP_IDENT, 2);
    const char *name = granted(ret) && ob && ob->interactive ? ob->interactive->rname : nullptr;
    return_value(num_arg, string_result(name));
}

void f_query_host_name(int) { push_mstring(make_mstring(query_host_name())); }

void f_query_screen_width(int) {
    object *ob = current_object;
    bool connected = ob && !object_destructed(ob) && ob->interactive;
    // -1 marks a missing connection, which keeps it distinct from a stored width of 0.
    push_number(connected ? static_cast<int64_t>(ob->interactive->screen_width) : -1);
}

// The limit fits in 32 bits, so the cast in f_set_screen_width loses nothing.
constexpr int64_t MAX_SCREEN_WIDTH = int64_t(1) << 30;

void f_set_screen_width(int num_arg) {
    int64_t width = sp->u.number;
    // 0 is accepted, while 1 and negative numbers are refused. The check comes before the
    // connection test, so a bad width is an error even for an object without a connection.
    if (width != 0 && (width < 2 || width > MAX_SCREEN_WIDTH)) error("Nonsensical screen width\n");
    object *ob = current_object;
    if (ob && !object_destructed(ob) && ob->interactive) {
        interactive *ip = ob->interactive;
        ip->screen_width = static_cast<uint32_t>(width);
        // Keeps the column inside the new width: at column 100, a width of 80 moves it to 79. A
        // width of 0 must skip this, as the subtraction would go below zero.
        if (width && ip->current_column >= ip->screen_width) ip->current_column = ip->screen_width - 1;
    }
    return_value(num_arg, make_int(0));
}
