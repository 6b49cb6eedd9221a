// The built-ins of the object loader:
// clone_object, destruct, find_object, file_name, write_socket (the debug
// command lives in debug.cc).
//
// Each handler finds its arguments on top of the stack (the dispatch loop
// has checked the first two against the declared masks) and replaces them
// with exactly one result.  Objects on the stack are live: destruction
// turns every stack reference to the destructed object into 0.
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "array.h"
#include "backend.h"
#include "call_out.h"
#include "comm.h"
#include "exec.h"
#include "interpret.h"
#include "interpret_impl.h"
#include "main.h"
#include "master.h"
#include "mstring.h"
#include "object.h"
#include "simulate.h"
#include "super_snoop.h"

static object *object_arg(const svalue *v) {
    return v->type == T_OBJECT && !object_destructed(v->u.ob) ? v->u.ob : nullptr;
}

static svalue new_string(const char *s) { return make_string_value(make_mstring(s), STRING_MSTRING); }

// ---------------------------------------------------------------------------
// Objects

void f_clone_object(int num_arg) {
    object *ob = clone_object(sp->u.string);
    return_value(num_arg, object_value(ob));
}

void f_destruct(int) {
    destruct_object(current_object);
    push_number(0);
}

void f_find_object(int num_arg) { return_value(num_arg, object_value(find_object2(sp->u.string))); }

void f_file_name(int num_arg) {
    object *ob = object_arg(sp);
    if (!ob) {
        return_value(num_arg, make_int(0));
        return;
    }
    std::string name = std::string("/") + ob->name;
    return_value(num_arg, new_string(name.c_str()));
}

// Only the object's own connection receives the text; the master's output
// without a connection goes to standard output and any other object's is
// dropped.  The argument stays as the result.
void f_write_socket(int) {
    object *ob = current_object;
    bool connected = ob && !object_destructed(ob) && ob->interactive;
    if (!connected && (!ob || ob != master_ob)) return;
    if (sp->type == T_STRING) {
        write_socket(sp->u.string, connected ? ob : nullptr);
    } else if (sp->type == T_INTEGER) {
        char num[32];
        snprintf(num, sizeof num, "%lld", static_cast<long long>(sp->u.number));
        write_socket(num, connected ? ob : nullptr);
    }
}
