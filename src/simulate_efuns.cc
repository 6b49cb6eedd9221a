// The built-ins of the object loader and the driver's debug command:
// clone_object, destruct, find_object, file_name, write_socket, debug.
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

// ---------------------------------------------------------------------------
// debug

// A sub-command gets the arguments after its name (possibly none) and
// returns its result with a reference of its own.
using debug_handler = svalue (*)(svalue *args, int nargs);

static svalue debug_index(svalue *, int);

static svalue constant_one(svalue *, int) { return make_int(1); }
static svalue constant_zero(svalue *, int) { return make_int(0); }

static svalue debug_functionlist(svalue *args, int nargs) {
    object *ob = nargs > 0 ? object_arg(&args[0]) : nullptr;
    if (!ob) return make_int(0);
    program *p = ob->prog;
    vector *v = allocate_array(p->num_functions);
    for (int i = 0; i < p->num_functions; i++) {
        char *name = p->functions[i].name;
        reference_sstring(name);
        v->item[i] = make_string_value(name, STRING_SSTRING);
    }
    return make_vector_value(v);
}

static svalue debug_inherit_list(svalue *args, int nargs) {
    object *ob = nargs > 0 ? object_arg(&args[0]) : nullptr;
    return ob ? make_vector_value(inherit_list(ob)) : make_int(0);
}

static svalue debug_ob_flags(svalue *args, int nargs) {
    object *ob = nargs > 0 ? object_arg(&args[0]) : nullptr;
    return ob ? make_int(ob->flags) : make_int(0);
}

static svalue debug_version(svalue *, int) {
    char buf[100];
    snprintf(buf, sizeof buf, "%6.6s%02d %s %s", "VX.06.", 2, __DATE__, __TIME__);
    return new_string(buf);
}

static svalue debug_load_average(svalue *, int) { return new_string(query_load_av()); }

static svalue debug_shutdown(svalue *, int) {
    game_is_being_shut_down = 1;
    return make_int(1);
}

static svalue debug_mud_port(svalue *, int) { return make_int(port_number); }
static svalue debug_udp_port(svalue *, int) { return make_int(-1); }
static svalue debug_get_eval_cost(svalue *, int) { return make_int(eval_cost); }

static svalue debug_opcdump(svalue *, int) { return new_string("Only valid if GD compiled with OPCPROF flag.\n"); }
static svalue debug_obsolete(svalue *, int) { return new_string("Obsolete function.\n"); }
static svalue debug_shared_strings(svalue *, int) {
    return new_string("Only valid if GD compiled with DEBUG flag.\n");
}

static svalue debug_destruct(svalue *args, int nargs) {
    if (object *ob = nargs > 0 ? object_arg(&args[0]) : nullptr) destruct_object(ob);
    return make_int(0);
}

// The resource usage, user and system time first, in milliseconds.
static svalue debug_rusage(svalue *, int) {
    struct rusage r;
    if (getrusage(RUSAGE_SELF, &r) == -1) return make_int(0);
    long user = r.ru_utime.tv_sec * 1000L + r.ru_utime.tv_usec / 1000;
    long sys = r.ru_stime.tv_sec * 1000L + r.ru_stime.tv_usec / 1000;
    char buf[400];
    snprintf(buf, sizeof buf, "%ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld", user, sys,
             r.ru_maxrss, r.ru_ixrss, r.ru_idrss, r.ru_isrss, r.ru_minflt, r.ru_majflt, r.ru_nswap,
             r.ru_inblock, r.ru_oublock, r.ru_msgsnd, r.ru_msgrcv, r.ru_nsignals, r.ru_nvcsw, r.ru_nivcsw);
    return new_string(buf);
}

// "on" / "off" for the switches that take a word; -1 for anything else.
static int on_off(svalue *args, int nargs) {
    if (nargs < 1 || args[0].type != T_STRING) return -1;
    if (strcmp(args[0].u.string, "on") == 0) return 1;
    if (strcmp(args[0].u.string, "off") == 0) return 0;
    return -1;
}

static svalue debug_warnobsolete(svalue *args, int nargs) {
    int old = warnobsoleteflag;
    int word = on_off(args, nargs);
    if (word >= 0) warnobsoleteflag = word;
    return make_int(old);
}

// The object's debug flags, replaced by the second argument when given.
static svalue debug_ob_debug_flags(svalue *args, int nargs) {
    object *ob = nargs > 0 ? object_arg(&args[0]) : nullptr;
    if (!ob) return make_int(0);
    int old = ob->debug_flags;
    if (nargs > 1 && args[1].type == T_INTEGER) ob->debug_flags = static_cast<uint16_t>(args[1].u.number);
    return make_int(old);
}

static svalue debug_prog_debug_flags(svalue *args, int nargs) {
    object *ob = nargs > 0 ? object_arg(&args[0]) : nullptr;
    if (!ob) return make_int(0);
    int old = ob->prog->debug_flags;
    if (nargs > 1 && args[1].type == T_INTEGER)
        ob->prog->debug_flags = static_cast<uint16_t>(args[1].u.number);
    return make_int(old);
}

static svalue debug_trace_calls(svalue *args, int nargs) {
    if (nargs < 1 || args[0].type != T_INTEGER) return make_int(0);
    if (args[0].u.number && !trace_calls) {
        set_trace_calls(1);
        if (!trace_calls) return make_int(0);
    } else if (!args[0].u.number && trace_calls) {
        set_trace_calls(0);
    }
    return make_int(1);
}

// The alarm descriptions of an object.
static svalue debug_call_out_info(svalue *args, int nargs) {
    object *ob = nargs > 0 ? object_arg(&args[0]) : nullptr;
    if (!ob) return make_int(0);
    return make_vector_value(get_calls(ob));
}

// "on" stops all alarms, any other word lets them run again.
static svalue debug_inhibitcallouts(svalue *args, int nargs) {
    if (nargs < 1 || args[0].type != T_STRING) return make_int(-1);
    return make_int(set_inhibit_call_outs(strcmp(args[0].u.string, "on") == 0));
}

static svalue debug_dump_alarms(svalue *, int) {
    FILE *f = fopen("ALARM_DUMP", "w");
    if (!f) return make_int(-1);
    int n = dump_callouts(f);
    fclose(f);
    return make_int(n);
}

static svalue debug_update_snoops(svalue *, int) {
    update_snoop_file();
    return make_int(0);
}

struct debug_command {
    const char *name;
    debug_handler handler;  // null: not written yet, the call raises an error
};

// In the order "index" reports them.
static const debug_command debug_commands[] = {
    {"index", debug_index},
    {"malloc", nullptr},
    {"status", nullptr},
    {"status tables", nullptr},
    {"mudstatus", nullptr},
    {"functionlist", debug_functionlist},
    {"rusage", debug_rusage},
    {"top_ten_cpu", nullptr},
    {"object_cpu", nullptr},
    {"swap", constant_one},
    {"wizlist", constant_one},
    {"debug malloc", constant_one},
    {"version", debug_version},
    {"trace", nullptr},
    {"traceprefix", nullptr},
    {"call_out_info", debug_call_out_info},
    {"inherit_list", debug_inherit_list},
    {"load_average", debug_load_average},
    {"shutdown", debug_shutdown},
    {"object_info", nullptr},
    {"opcdump", debug_opcdump},
    {"send_udp", constant_zero},
    {"functions", constant_zero},
    {"mud_port", debug_mud_port},
    {"udp_port", debug_udp_port},
    {"set_wizard", constant_one},
    {"ob_flags", debug_ob_flags},
    {"get_variables", nullptr},
    {"get_eval_cost", debug_get_eval_cost},
    {"getprofile", nullptr},
    {"get_avg_response", nullptr},
    {"destruct", debug_destruct},
    {"destroy", debug_destruct},
    {"update snoops", debug_update_snoops},
    {"call_warnings", nullptr},
    {"dump_objects", nullptr},
    {"query_debug_ob", debug_ob_debug_flags},
    {"set_debug_ob", debug_ob_debug_flags},
    {"set_swap", debug_obsolete},
    {"query_swap", debug_obsolete},
    {"set_debug_prog", debug_prog_debug_flags},
    {"query_debug_prog", debug_prog_debug_flags},
    {"inhibitcallouts", debug_inhibitcallouts},
    {"warnobsolete", debug_warnobsolete},
    {"shared_strings", debug_shared_strings},
    {"dump_alarms", debug_dump_alarms},
    {"top_ten_cpu_avg", nullptr},
    {"object_cpu_avg", nullptr},
    {"getprofile_avg", nullptr},
    {"profile_timebase", nullptr},
    {"trace_calls", debug_trace_calls},
    {"top_functions", nullptr},
};
constexpr int NUM_DEBUG_COMMANDS = sizeof debug_commands / sizeof debug_commands[0];
static_assert(NUM_DEBUG_COMMANDS == 52);

static svalue debug_index(svalue *, int) {
    vector *v = allocate_array(NUM_DEBUG_COMMANDS);
    for (int i = 0; i < NUM_DEBUG_COMMANDS; i++)
        v->item[i] = make_string_value(const_cast<char *>(debug_commands[i].name), STRING_CSTRING);
    return make_vector_value(v);
}

// The master's valid_debug with the caller and copies of all arguments;
// without such a function everything is allowed.
static bool debug_allowed(svalue *args, int num_arg) {
    if (current_object && current_object == master_ob) return true;
    svalue caller = object_value(current_object);
    push_svalue(&caller);
    free_svalue(&caller);
    for (int i = 0; i < num_arg; i++) push_svalue(&args[i]);
    svalue *ret = apply_master_ob(M_VALID_DEBUG, num_arg + 1);
    return !ret || (ret->type == T_INTEGER && ret->u.number != 0);
}

void f_debug(int num_arg) {
    svalue *args = sp - num_arg + 1;
    if (!debug_allowed(args, num_arg) || args[0].type != T_STRING) {
        return_value(num_arg, make_int(0));
        return;
    }
    svalue result = make_int(0);
    for (const debug_command &c : debug_commands) {
        if (strcmp(c.name, args[0].u.string) != 0) continue;
        if (!c.handler) error("debug(\"%s\") is not implemented yet.\n", c.name);
        result = c.handler(args + 1, num_arg - 1);
        break;
    }
    return_value(num_arg, result);
}
