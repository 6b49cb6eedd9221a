// The debug command: the permission check through the master, the table
// of its 52 sub-commands, and the driver's status reports.
//
// A sub-command gets the arguments after its name and returns its result
// with a reference of its own; wrong argument types or counts give the
// documented result (usually 0), never an error.  The profile reports age
// every average to the present before reading it, so that programs that
// have not run for a while decay as if they had been updated.
#include "debug.h"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "actions.h"
#include "array.h"
#include "backend.h"
#include "bibopmalloc.h"
#include "call_out.h"
#include "comm.h"
#include "exec.h"
#include "interpret.h"
#include "interpret_call.h"
#include "interpret_impl.h"
#include "interpret_profile.h"
#include "main.h"
#include "mapping.h"
#include "master.h"
#include "mstring.h"
#include "mudstat.h"
#include "object.h"
#include "simulate.h"
#include "super_snoop.h"

// Each debug() call enters at f_debug, which finds its arguments on the interpreter stack, asks
// debug_allowed for permission, and then searches the debug_commands table for the name by exact
// comparison. The matching handler gets a pointer to the remaining arguments, still on the stack,
// and builds a fresh value that return_value puts in their place. Handlers share the circular
// program and object lists, the driver's global counters and the flags they switch. Reports on
// averages call age_profiles before they read, and both the handlers and outside callers get
// status texts through get_gamedriver_info.
int call_warnings;

// A destructed object is treated exactly like a missing or wrongly typed argument, so handlers
// need a single null test. The pointer is borrowed from the argument, and no reference is added.
static object *object_arg(const svalue *v) {
    return v->type == T_OBJECT && !object_destructed(v->u.ob) ? v->u.ob : nullptr;
}

// The text is copied, so callers may pass a local buffer or free their own string afterwards. Text
// that is already an mstring must be wrapped with make_string_value directly, since copying it
// here would leave the first one unreleased.
static svalue new_string(const char *s) { return make_string_value(make_mstring(s), STRING_MSTRING); }

// ---------------------------------------------------------------------------
// debug

// A sub-command gets the arguments after its name (possibly none) and
// returns its result with a reference of its own.
using debug_handler = svalue (*)(svalue *args, int nargs);

// Declared ahead because the table names this handler while the handler itself walks the table.
static svalue debug_index(svalue *, int);

// Shared answers for table entries that do no work: "swap", "wizlist", "debug malloc" and
// "set_wizard" give 1, "send_udp" and "functions" give 0, whatever the arguments are.
static svalue constant_one(svalue *, int) { return make_int(1); }
static svalue constant_zero(svalue *, int) { return make_int(0); }

static svalue debug_functionlist(svalue *args, int nargs) {
    object *ob = nargs > 0 ? object_arg(&args[0]) : nullptr;
    if (!ob) return make_int(0);
    program *p = ob->prog;
    vector *v = allocate_array(p->num_functions);
    for (int i = 0; i < p->num_functions; i++) {
        char *name = p->functions[i].name;
        // The array slot shares the program's own name string, so it needs a reference of its own.
        // Without it, releasing the array would take away the reference held by the program.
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

// The precision 6.6 takes six characters of the prefix and %02d pads the number, so the text
// begins "VX.06.02". The date and time are those at which this source file was compiled.
static svalue debug_version(svalue *, int) {
    char buf[100];
    snprintf(buf, sizeof buf, "%6.6s%02d %s %s", "VX.06.", 2, __DATE__, __TIME__);
    return new_string(buf);
}

static svalue debug_load_average(svalue *, int) { return new_string(query_load_av()); }

// Only the flag is raised here. The call returns 1 at once and the LPC code that made it carries
// on.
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

// Serves both "destruct" and "destroy". The answer is 0 whether or not there was a live object to
// destroy.
static svalue debug_destruct(svalue *args, int nargs) {
    if (object *ob = nargs > 0 ? object_arg(&args[0]) : nullptr) destruct_object(ob);
    return make_int(0);
}

// The resource usage, user and system time first, in milliseconds.
static svalue debug_rusage(svalue *, int) {
    struct rusage r;
    if (getrusage(RUSAGE_SELF, &r) == -1) return make_int(0);
    // Whole milliseconds, the rest being dropped: 2 seconds and 345678 microseconds give 2000 +
    // 345 = 2345.
    long user = r.ru_utime.tv_sec * 1000L + r.ru_utime.tv_usec / 1000;
    long sys = r.ru_stime.tv_sec * 1000L + r.ru_stime.tv_usec / 1000;
    // Sixteen longs of at most 20 characters with 15 blanks and the final null need 336 bytes, so
    // the line fits. Recheck this sum when adding a field.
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

// Returns the setting from before the call. Without a recognised word nothing changes, so a call
// with no argument serves as a query.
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
    // The "query" and "set" names both lead here, and an integer second argument is what makes the
    // call a write. The cast keeps the low 16 bits, so 65537 is stored as 1; a second argument of
    // another type is ignored.
    if (nargs > 1 && args[1].type == T_INTEGER) ob->debug_flags = static_cast<uint16_t>(args[1].u.number);
    return make_int(old);
}

// Works like debug_ob_debug_flags, but the flags live in the program, so a change affects each
// object that shares it.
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
    // The switch is touched only when the wanted state differs from the present one. Asking for
    // the state already in force just returns 1.
    if (args[0].u.number && !trace_calls) {
        set_trace_calls(1);
        // Switching on can fail, and set_trace_calls is not asked for a result, so the flag is
        // read again to find out.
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

// Writes to the driver's working directory and replaces an earlier dump. A result of -1 means the
// file could not be opened; otherwise it is the number that dump_callouts returned.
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

// ---------------------------------------------------------------------------
// Reports and switches

static svalue debug_malloc(svalue *, int) { return new_string(dump_malloc_data()); }


// get_gamedriver_info hands over a new mstring, which is wrapped as it is. It returns null for
// names it does not know, so the literals here and in debug_status_tables must match the ones it
// compares.
static svalue debug_status(svalue *, int) {
    return make_string_value(get_gamedriver_info("status"), STRING_MSTRING);
}

static svalue debug_status_tables(svalue *, int) {
    return make_string_value(get_gamedriver_info("status tables"), STRING_MSTRING);
}

// "on" or "off", then optional integer limits (a missing one means none).
static svalue debug_mudstatus(svalue *args, int nargs) {
    if (nargs < 1 || args[0].type != T_STRING) return make_int(0);
    int eval_limit = -1, time_limit = -1;
    if (nargs > 1) {
        // A limit of the wrong type rejects the whole call before anything is switched, even when
        // the word is "off".
        if (args[1].type != T_NUMBER) return make_int(0);
        // Clamping comes before the narrowing cast, so 3000000000 becomes 2147483647 instead of
        // wrapping to a negative number, and anything below -1 becomes -1, which means no limit.
        eval_limit = static_cast<int>(std::clamp<int64_t>(args[1].u.number, -1, INT32_MAX));
    }
    if (nargs > 2) {
        if (args[2].type != T_NUMBER) return make_int(0);
        time_limit = static_cast<int>(std::clamp<int64_t>(args[2].u.number, -1, INT32_MAX));
    }
    if (strcmp(args[0].u.string, "on") == 0) {
        mudstatus_set(1, eval_limit, time_limit);
    } else if (strcmp(args[0].u.string, "off") == 0) {
        mudstatus_set(0, eval_limit, time_limit);
    } else {
        return make_int(0);
    }
    return make_int(1);
}

// The user whose command is running, if it is still connected.
static interactive *current_user() {
    object *ob = current_interactive;
    return ob && !object_destructed(ob) ? ob->interactive : nullptr;
}

// Sets the trace level of the connection whose command is running and returns the earlier level.
// Without such a connection, or without an integer argument, it changes nothing and returns -1.
static svalue debug_trace(svalue *args, int nargs) {
    interactive *ip = current_user();
    if (!ip || nargs < 1 || args[0].type != T_NUMBER) return make_int(-1);
    int old = ip->trace_level;
    ip->trace_level = static_cast<int>(args[0].u.number);
    return make_int(old);
}

// The prefix is a plain copy because the connection releases it with free.
static svalue debug_traceprefix(svalue *args, int nargs) {
    interactive *ip = current_user();
    if (!ip) return make_int(0);
    char *old = ip->trace_prefix;
    // Anything but a string removes the prefix. The old pointer has been saved above, because its
    // text is still to be returned and then freed.
    ip->trace_prefix = nargs > 0 && args[0].type == T_STRING ? string_copy(args[0].u.string) : nullptr;
    if (!old) return make_int(0);
    // The result has to be copied out before the old prefix is freed.
    svalue result = new_string(old);
    free(old);
    return result;
}

static const char *true_false(int set) { return set ? "TRUE" : "FALSE"; }

static std::string object_record_info(object *ob) {
    // snprintf cuts the report at 1199 characters, so an unusually long object name shortens the
    // text but cannot overrun the buffer.
    char buf[1200];
    object *prev = nullptr;
    for (object *o = obj_list; o; o = o->next_all) {
        // The list is circular and linked forwards only, so the predecessor is found by a walk
        // from the head. This test must come before the one for the end of the round: in A, B, C,
        // back to A, the predecessor of A is C, and that is seen only on the last step. If no link
        // leads to the object, the report says NULL.
        if (o->next_all == ob) {
            prev = o;
            break;
        }
        if (o->next_all == obj_list) break;
    }
    snprintf(buf, sizeof buf,
             "O_ENABLE_COMMANDS : %s\nO_CLONE           : %s\nO_DESTRUCTED      : %s\n"
             "O_SWAPPED         : %s\nO_ONCE_INTERACTIVE: %s\nO_CREATED         : %s\n"
             "time_of_ref : %d\nref         : %u\nswap_num    : %d\nname        : '%s'\n"
             "next_all    : OBJ(%s)\nPrevious object in object list: OBJ(%s)\n%s",
             true_false(ob->flags & O_ENABLE_COMMANDS), true_false(ob->flags & O_CLONE),
             true_false(ob->flags & O_DESTRUCTED), true_false(ob->flags & O_SWAPPED),
             true_false(ob->flags & O_ONCE_INTERACTIVE), true_false(ob->flags & O_CREATED), ob->time_of_ref,
             ob->ref, ob->swap_num, ob->name, ob->next_all ? ob->next_all->name : "NULL",
             prev ? prev->name : "NULL", ob == obj_list ? "This object is the head of the object list.\n" : "");
    return buf;
}

// The figures in parentheses are bytes, each being the count times the size of one table record.
static std::string program_info(object *ob) {
    program *p = ob->prog;
    char buf[800];
    snprintf(buf, sizeof buf,
             "program ref's %d\nName %s\nprogram size %d\nnum func's %d (%d)\nnum constants %d\n"
             "num vars %d (%d)\nnum inherits %d (%d)\ntotal size %d\n",
             p->ref, p->name, p->program_size, p->num_functions,
             p->num_functions * static_cast<int>(sizeof(function)), p->rodata_size, p->num_variables,
             p->num_variables * static_cast<int>(sizeof(variable)), p->num_inherited,
             p->num_inherited * static_cast<int>(sizeof(inherit)), p->total_size);
    return buf;
}

// The selector comes first and the object second: 0 describes the object record, 1 its program.
// Any other number gives an explanatory text, while wrong types or a destructed object give 0.
static svalue debug_object_info(svalue *args, int nargs) {
    if (nargs < 2 || args[0].type != T_NUMBER) return make_int(0);
    object *ob = object_arg(&args[1]);
    if (!ob) return make_int(0);
    if (args[0].u.number == 0) return new_string(object_record_info(ob).c_str());
    if (args[0].u.number == 1) return new_string(program_info(ob).c_str());
    char buf[100];
    snprintf(buf, sizeof buf, "Bad number argument to object_info: %lld\n",
             static_cast<long long>(args[0].u.number));
    return new_string(buf);
}

// Calls each(name, slot) for every variable of the object, per inherit
// entry (duplicated inherits once).
template <class Each>
static void for_each_variable(object *ob, Each &&each) {
    program *prog = ob->prog;
    for (int i = 0; i < prog->num_inherited; i++) {
        const inherit &e = prog->inherit[i];
        // A duplicated entry has no pass of its own, otherwise its variables would be reported
        // more than once.
        if (e.type & INHERIT_DUPLICATE) continue;
        // The names belong to the inherited program and the values to the object, joined by the
        // entry's offset: with offset 4, variable 2 of that program is ob->variables[6].
        for (int j = 0; j < e.prog->num_variables; j++)
            each(e.prog->variable_names[j].name, &ob->variables[e.variable_index_offset + j]);
    }
}

static svalue debug_get_variables(svalue *args, int nargs) {
    object *ob = nargs > 0 ? object_arg(&args[0]) : nullptr;
    if (!ob) return make_int(0);
    if (nargs > 1) {
        if (args[1].type != T_STRING) return make_int(0);
        svalue found = make_int(0);
        for_each_variable(ob, [&](char *name, svalue *v) {
            // The result is written only while it still holds the integer 0. An integer owns
            // nothing, so the variant that does not free the old value is enough here. An unknown
            // name leaves the 0 in place.
            if (found.type == T_NUMBER && found.u.number == 0 && strcmp(name, args[1].u.string) == 0)
                assign_svalue_no_free(&found, v);
        });
        return found;
    }
    // The first pass only counts, to give the mapping its size. Different inherited programs may
    // use the same variable name, so the count is an upper limit for the number of keys.
    int count = 0;
    for_each_variable(ob, [&](char *, svalue *) { count++; });
    mapping *m = allocate_map(count);
    for_each_variable(ob, [&](char *name, svalue *v) {
        reference_sstring(name);
        svalue key = make_string_value(name, STRING_SSTRING);
        // The key carries its own reference through the lookup and gives it back right after,
        // which keeps the count of the name balanced here.
        svalue *slot = get_map_lvalue(m, &key, 1);
        free_svalue(&key);
        // A variable name met a second time finds its slot already filled, so the old value must
        // be released on assignment. The later variable wins.
        assign_svalue(slot, v);
    });
    return make_mapping_value(m);
}

static svalue debug_get_avg_response(svalue *, int) {
    int64_t sum = 0;
    int n = 0;
    for (int i = 0; i < 20; i++) {
        // Entries of zero or less do not take part in the average: 100, 0 and 300 give 400 / 2 =
        // 200. With no positive entry the result is 0, which also avoids a division by zero.
        int ms = get_msecs_response(i);
        if (ms > 0) {
            sum += ms;
            n++;
        }
    }
    return make_int(n ? sum / n : 0);
}

// A counter instead of a flag, so that requests nest: "on", "on", "off" leaves 1. An "off" at zero
// has no effect. The result is the new count, or -1 for an unknown word, which changes nothing.
static svalue debug_call_warnings(svalue *args, int nargs) {
    int word = on_off(args, nargs);
    if (word < 0) return make_int(-1);
    if (word)
        call_warnings++;
    else if (call_warnings > 0)
        call_warnings--;
    return make_int(call_warnings);
}

// ---------------------------------------------------------------------------
// Profiles

template <class Each>
static void for_each_program(Each &&each) {
    // The list is circular, so the walk ends on returning to its head, and the empty list needs
    // its own test before the do loop. The callback must not free or unlink the program it is
    // given, because next_all is read afterwards.
    program *p = prog_list;
    if (!p) return;
    do {
        each(p);
        p = p->next_all;
    } while (p != prog_list);
}

// Ages every program and function average to the present.
static void age_profiles() {
    // The time is read once, so that all averages are brought to the same moment and can be
    // compared with each other. The zeros passed below add no time and no calls, which leaves only
    // the decay.
    double now = current_cpu();
    for_each_program([&](program *p) {
        update_prog_profile(p, now, 0, 0);
        for (int i = 0; i < p->num_functions; i++) update_func_profile(&p->functions[i], now, 0, 0, 0);
    });
}

// Rounds to the nearest microsecond: 0.0123456 seconds give 12346.
static long long microseconds(double seconds) { return std::llround(seconds * 1e6); }

// Up to 100 texts "microseconds:program" of the busiest programs.
static svalue top_ten_programs(bool averages) {
    // Ageing must precede the sort, since the order as well as the printed figures depends on the
    // averages.
    if (averages) age_profiles();
    std::vector<program *> progs;
    for_each_program([&](program *p) { progs.push_back(p); });
    auto cpu = [averages](const program *p) { return averages ? p->cpu_avg : p->cpu; };
    // The sort is stable, so programs with equal times, such as those at zero, stay in list order.
    std::stable_sort(progs.begin(), progs.end(), [&](program *a, program *b) { return cpu(a) > cpu(b); });
    size_t n = std::min<size_t>(progs.size(), 100);
    vector *v = allocate_array(static_cast<int64_t>(n));
    for (size_t i = 0; i < n; i++) {
        char buf[600];
        // The time is padded with blanks to 16 places, which lines the colons up for values of up
        // to 16 digits.
        snprintf(buf, sizeof buf, "%16lld:%s", microseconds(cpu(progs[i])), progs[i]->name);
        v->item[i] = new_string(buf);
    }
    return make_vector_value(v);
}

static svalue debug_top_ten_cpu(svalue *, int) { return top_ten_programs(false); }
static svalue debug_top_ten_cpu_avg(svalue *, int) { return top_ten_programs(true); }

// With an object, the figure is that of its program, and so covers each object sharing it. Without
// arguments it is the processor time of the whole driver, whichever variant was called.
static svalue object_cpu(svalue *args, int nargs, bool averages) {
    if (nargs > 0) {
        object *ob = object_arg(&args[0]);
        if (!ob) return make_int(0);
        if (averages) age_profiles();
        return make_int(microseconds(averages ? ob->prog->cpu_avg : ob->prog->cpu));
    }
    struct rusage r;
    getrusage(RUSAGE_SELF, &r);
    // User and system time together in microseconds: 1 s 500000 and 0 s 250000 give 1000000 +
    // 750000 = 1750000. The LL constant makes the product 64 bits wide.
    return make_int((r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000LL + r.ru_utime.tv_usec + r.ru_stime.tv_usec);
}

static svalue debug_object_cpu(svalue *args, int nargs) { return object_cpu(args, nargs, false); }
static svalue debug_object_cpu_avg(svalue *args, int nargs) { return object_cpu(args, nargs, true); }

// Texts "calls:microseconds: name", or with format 1 arrays of
// ({ name, time, total time, calls, average time, average total time,
// average calls }).
static svalue getprofile(svalue *args, int nargs, bool averages) {
    object *ob = nargs > 0 ? object_arg(&args[0]) : nullptr;
    if (!ob) return make_int(0);
    int64_t format = 0;
    if (nargs > 1) {
        // The format is checked before any ageing or allocation. A bad one gives this text, while
        // a missing or destructed object gives 0.
        if (args[1].type != T_NUMBER || (args[1].u.number != 0 && args[1].u.number != 1))
            return new_string("Unknown format.\n");
        format = args[1].u.number;
    }
    if (averages) age_profiles();
    program *p = ob->prog;
    vector *v = allocate_array(p->num_functions);
    for (int i = 0; i < p->num_functions; i++) {
        const function &f = p->functions[i];
        if (format == 0) {
            char buf[600];
            long long calls = averages ? std::llround(f.avg_calls) : static_cast<long long>(f.num_calls);
            // Both numbers are padded with zeros to a fixed width, so sorting the texts also sorts
            // them by calls. With 12 calls and 0.5 seconds the text starts
            // "0000000000000012:00000000000000500000:". Averaged calls are rounded to a whole
            // number first.
            snprintf(buf, sizeof buf, "%016lld:%020lld: %s", calls,
                     microseconds(averages ? f.avg_time : f.time_spent), f.name);
            v->item[i] = new_string(buf);
            continue;
        }
        // The row holds plain and averaged figures in both variants, but only getprofile_avg has
        // aged the averages. Through getprofile they appear as they were last updated.
        vector *row = allocate_array(7);
        reference_sstring(f.name);
        row->item[0] = make_string_value(f.name, STRING_SSTRING);
        row->item[1] = make_real(f.time_spent);
        row->item[2] = make_real(f.tot_time_spent);
        row->item[3] = make_int(static_cast<int64_t>(f.num_calls));
        row->item[4] = make_real(f.avg_time);
        row->item[5] = make_real(f.avg_tot_time);
        row->item[6] = make_real(f.avg_calls);
        v->item[i] = make_vector_value(row);
    }
    return make_vector_value(v);
}

static svalue debug_getprofile(svalue *args, int nargs) { return getprofile(args, nargs, false); }
static svalue debug_getprofile_avg(svalue *args, int nargs) { return getprofile(args, nargs, true); }

// The smallest time base accepted, in seconds.
constexpr double MIN_PROFILE_TIMEBASE = 1e-3;

static svalue debug_profile_timebase(svalue *args, int nargs) {
    if (nargs == 0) return make_real(static_cast<double>(get_profile_timebase()));
    long double t;
    // Integers count whole seconds and must be positive. Floats must lie strictly above the
    // minimum, so 0.001 is refused and 0.002 accepted; a NaN fails the comparison and is refused
    // too.
    if (args[0].type == T_NUMBER && args[0].u.number > 0)
        t = static_cast<long double>(args[0].u.number);
    else if (args[0].type == T_FLOAT && args[0].u.real > MIN_PROFILE_TIMEBASE)
        t = args[0].u.real;
    else
        return make_int(0);
    // The time that has already passed belongs to the old base, so the averages are brought up to
    // date before the base changes. In the other order that time would be aged with the new one.
    age_profiles();
    set_profile_timebase(t);
    return make_int(1);
}

// The ten orders of top_functions: plain and averaged counts, times and
// times per call.
static double function_criterion(const function &f, int criterion) {
    // A function without calls gets 0 and not a division by zero. With 0.6 seconds over 3 calls
    // the value is 0.2.
    auto per = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    switch (criterion) {
    case 0: return static_cast<double>(f.num_calls);
    case 1: return f.time_spent;
    case 2: return f.tot_time_spent;
    case 3: return per(f.time_spent, static_cast<double>(f.num_calls));
    case 4: return per(f.tot_time_spent, static_cast<double>(f.num_calls));
    case 5: return f.avg_calls;
    case 6: return f.avg_time;
    case 7: return f.avg_tot_time;
    case 8: return per(f.avg_time, f.avg_calls);
    // Stands for criterion 9, the one number left, because debug_top_functions admits only 0 to 9.
    // A new criterion needs a case here, a wider range check there, and a look at the test for
    // ageing.
    default: return per(f.avg_tot_time, f.avg_calls);
    }
}

constexpr int64_t MAX_TOP_FUNCTIONS = 1000;

// An array of ({ program name, function name, value }) for the `count`
// functions with the highest value of the criterion, highest first.
static svalue debug_top_functions(svalue *args, int nargs) {
    if (nargs < 2 || args[0].type != T_NUMBER || args[1].type != T_NUMBER) return make_int(0);
    int64_t count = args[0].u.number, criterion = args[1].u.number;
    // Checked in 64 bits, so the later casts of both numbers lose nothing.
    if (count < 1 || count > MAX_TOP_FUNCTIONS || criterion < 0 || criterion > 9) return make_int(0);
    // Criteria 5 to 9 read averages, while 0 to 4 use plain totals and need no ageing.
    if (criterion >= 5) age_profiles();
    // The value is worked out once per function and kept, so the sort does not recompute it and
    // the row shows the very number that was compared.
    struct entry {
        program *prog;
        function *f;
        double value;
    };
    std::vector<entry> all;
    for_each_program([&](program *p) {
        for (int i = 0; i < p->num_functions; i++)
            if (p->functions[i].offset)
                all.push_back({p, &p->functions[i], function_criterion(p->functions[i], static_cast<int>(criterion))});
    });
    // There may be fewer functions than asked for, so the result can be shorter than count.
    size_t n = std::min<size_t>(all.size(), static_cast<size_t>(count));
    // Only the first n places are put in order; for 10 out of 5000 functions the rest stays
    // unsorted. Functions with equal values come in no fixed order.
    std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n), all.end(),
                      [](const entry &a, const entry &b) { return a.value > b.value; });
    vector *v = allocate_array(static_cast<int64_t>(n));
    for (size_t i = 0; i < n; i++) {
        vector *row = allocate_array(3);
        row->item[0] = new_string(all[i].prog->name);
        reference_sstring(all[i].f->name);
        row->item[1] = make_string_value(all[i].f->name, STRING_SSTRING);
        row->item[2] = make_real(all[i].value);
        v->item[i] = make_vector_value(row);
    }
    return make_vector_value(v);
}

// ---------------------------------------------------------------------------
// Object dump

namespace {
// Totals for one object over all its variable cells. array_size counts elements and string_size
// characters, not bytes of memory. The caller must start from zeros, since count_value only adds
// to them.
struct dump_counts {
    int arrays, array_size, mappings, mapping_size, strings, string_size, objects, ints, floats, functions;
};
}  // namespace

// Counts one value; destructed objects met on the way are released, in
// variables as well as in mapping keys.  A container being counted has its
// size set to -1, so meeting it again inside itself counts it without
// descending.  Nesting depth is limited by the work list, not the C stack.
static void count_value(svalue *root, dump_counts &c) {
    // Exactly one of the two pointers is set, and it tells the closing loop which kind of
    // container to repair.
    struct pending {
        vector *vec;      // restore this array's size ...
        mapping *map;     // ... or this mapping's
        int16_t size;
    };
    std::vector<svalue *> work{root};
    // The work list points at these cells, and a deque keeps its elements in place when more are
    // added at the end. A vector could move them and leave those pointers dangling.
    std::deque<svalue> holders;
    std::vector<pending> restore;
    while (!work.empty()) {
        svalue *v = work.back();
        work.pop_back();
        switch (v->type) {
        case T_NUMBER: c.ints++; break;
        case T_FLOAT: c.floats++; break;
        case T_STRING:
            c.strings++;
            c.string_size += static_cast<int>(svalue_strlen(v));
            break;
        case T_OBJECT:
            if (object_destructed(v->u.ob)) {
                free_svalue(v);
                c.ints++;
            } else {
                c.objects++;
            }
            break;
        case T_POINTER: {
            vector *vec = v->u.vec;
            c.arrays++;
            // Already met in this call, so the reference is counted but the contents are not. For
            // ({ a, a }) with a = ({ 1, 2 }) the result is 3 arrays, a size of 2 + 2 = 4, and 2
            // ints.
            if (vec->size < 0) break;
            c.array_size += vec->size;
            restore.push_back({vec, nullptr, vec->size});
            // The work list is a stack, so pushing from the end makes element 0 the first to be
            // counted.
            for (int i = vec->size - 1; i >= 0; i--) work.push_back(&vec->item[i]);
            vec->size = -1;
            break;
        }
        case T_MAPPING: {
            mapping *m = v->u.map;
            c.mappings++;
            if (m->size < 0) break;
            c.mapping_size += m->size;
            for (int b = 0; b < m->size; b++) {
                // The loop holds the address of the link, not the pair, so a pair can be cut out
                // without knowing the one before it. After a removal the link already leads to the
                // next pair and must not be advanced.
                for (apair **link = &m->pairs[b]; *link;) {
                    apair *p = *link;
                    if (p->arg.type == T_OBJECT && object_destructed(p->arg.u.ob)) {
                        *link = p->next;
                        free_svalue(&p->arg);
                        free_svalue(&p->val);
                        free(p);
                        m->card--;
                        c.mapping_size--;
                        continue;
                    }
                    work.push_back(&p->val);
                    work.push_back(&p->arg);
                    link = &p->next;
                }
            }
            // The mark is set only after the bucket loop, because that loop still needs the real
            // size. The pointers pushed above lead into the pairs, which stay where they are.
            restore.push_back({nullptr, m, m->size});
            m->size = -1;
            break;
        }
        case T_FUNCTION:
            c.functions++;
            // The bound arguments count like an array; the holder cell
            // borrows the closure's reference.
            if (v->u.func->funargs) {
                holders.push_back(make_vector_value(v->u.func->funargs));
                work.push_back(&holders.back());
            }
            break;
        default: break;
        }
    }
    // Until this loop has run, each container that was entered has size -1 and is unusable for the
    // rest of the driver. An early return from the function would leave it so, and no LPC code may
    // run in between.
    for (const pending &r : restore) {
        if (r.vec) r.vec->size = r.size;
        else r.map->size = r.size;
    }
}

// Writes one line per object to the driver's working directory, replacing an earlier dump. The
// result is 0 whether or not the file could be opened.
static svalue debug_dump_objects(svalue *, int) {
    FILE *f = fopen("OBJECT_DUMP", "w");
    if (!f) return make_int(0);
    fputs("Array (size), Mapping (size), String (size), Objs, Ints, Floats, Inventory, Callouts, Environment, Name\n", f);
    object *ob = obj_list;
    while (ob) {
        // Fresh totals per object. The visited marks last for a single count_value call, so an
        // array held in two variables has its contents counted for both.
        dump_counts c{};
        if (ob->variables) {
            svalue *cells = ob->variables - 1;
            // The count starts one cell before the variables, hence the extra 1, and ends with
            // those of the last inherit entry. With offset 5 and 3 variables there are 9 cells:
            // the one in front and variables[0] to variables[7].
            int n = ob->prog->inherit[ob->prog->num_inherited - 1].variable_index_offset + ob->prog->num_variables + 1;
            for (int i = 0; i < n; i++) count_value(&cells[i], c);
        }
        int inventory = 0;
        // Only direct contents are counted, not what those objects contain in turn.
        for (object *in = ob->contains; in; in = in->next_inv) inventory++;
        fprintf(f, "%6d %6d %6d %6d %6d %6d %6d %6d %6d %6d %6d %s %s\n", c.arrays, c.array_size, c.mappings,
                c.mapping_size, c.strings, c.string_size, c.objects, c.ints, c.floats, inventory, ob->num_callouts,
                ob->super ? ob->super->name : "(void)", ob->name);
        ob = ob->next_all;
        // The object list is circular, so the dump ends on reaching the head again.
        if (ob == obj_list) break;
    }
    fclose(f);
    return make_int(0);
}

// ---------------------------------------------------------------------------
// Status reports

static void appendf(std::string &buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void appendf(std::string &buf, const char *fmt, ...) {
    // One call adds at most 599 characters, the rest being cut off. Text of unknown length must be
    // appended to the string directly, as get_gamedriver_info does with the living objects report.
    char line[600];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    buf += line;
}

constexpr int SENTENCE_BYTES = 16;
// 16 * 1024 * 1024 = 16777216 bytes, which add_status counts only while reserved_area is set.
constexpr long MEMORY_RESERVE_BYTES = 16L * 1024 * 1024;

// The left column holds counts and the right one bytes. Sentences are the reverse of call_outs:
// their bytes are derived from the count, so 100 sentences give 1600 bytes.
static void add_status(std::string &buf) {
    long sentences = static_cast<long>(tot_alloc_sentence) * SENTENCE_BYTES;
    long alarms = static_cast<long>(call_out_size);
    long strings = bytes_distinct_strings_shared + bytes_distinct_strings_malloced;
    long overhead = overhead_bytes_shared + overhead_bytes_malloced;
    long reserve = reserved_area ? MEMORY_RESERVE_BYTES : 0;
    appendf(buf, "Sentences:\t\t%12d %12ld\n", tot_alloc_sentence, sentences);
    appendf(buf, "Objects:\t\t%12d %12ld (%d dest, %d rmd)\n", tot_alloc_object, tot_alloc_object_size,
            tot_alloc_dest_object, tot_removed_object);
    appendf(buf, "Variables:\t\t\t     %12ld\n", tot_alloc_variable_size);
    appendf(buf, "Arrays:\t\t\t%12d %12ld\n", num_arrays, total_array_size);
    // Only the bytes of the alarm table are at hand, so the number of alarms is found by dividing
    // by the record size.
    appendf(buf, "Call_outs:\t\t%12d %12ld\n", static_cast<int>(alarms / CALL_OUT_RECORD_BYTES), alarms);
    appendf(buf, "Mappings:\t\t%12d %12ld\n", num_mappings, total_mapping_size);
    appendf(buf, "Functions:\t\t%12d %12ld\n", num_closures, total_closure_size);
    appendf(buf, "Strings:\t\t%12d %12ld (%ld overhead)\n",
            num_distinct_strings_shared + num_distinct_strings_malloced, strings, overhead);
    appendf(buf, "Prog blocks:\t\t%12d %12d\n", total_num_prog_blocks, total_prog_block_size);
    appendf(buf, "Programs:\t\t\t     %12d\n", total_program_size);
    appendf(buf, "Memory reserved:\t\t     %12ld\n", reserve);
    // The sum takes in each byte figure printed above, with the string overhead as a separate
    // term. A new line in the report needs its term here as well.
    long total = sentences + tot_alloc_object_size + tot_alloc_variable_size + total_array_size + alarms +
                 total_mapping_size + total_closure_size + strings + overhead + total_prog_block_size +
                 total_program_size + reserve;
    appendf(buf, "Total:\t\t\t\t\t %8ld\n", total);
}

// A percentage: 3 hits in 4 tries give 75. A cache that was never tried shows 0 instead of
// dividing by zero.
static double rate(uint64_t hits, uint64_t tries) { return tries ? 100.0 * static_cast<double>(hits) / static_cast<double>(tries) : 0.0; }

static void add_cache_status(std::string &buf) {
    // uint64_t is not the same basic type on all platforms, so the counters are cast to match
    // %lld.
    auto ll = [](uint64_t n) { return static_cast<long long>(n); };
    appendf(buf, "Call cache,   Tries: %10lld Hits: %10lld Miss: %10lld Rate: %3.2f%%\n", ll(cache_tries),
            ll(cache_hits), ll(cache_tries - cache_hits), rate(cache_hits, cache_tries));
    appendf(buf, "Global cache, Tries: %10lld Hits: %10lld Miss: %10lld Rate: %3.2f%%\n", ll(globcache_tries),
            ll(globcache_hits), ll(globcache_tries - globcache_hits), rate(globcache_hits, globcache_tries));
    appendf(buf, "Searches saved by the call cache:   %10lld (first) %10lld (cache)\n", ll(call_first_saves),
            ll(call_cache_saves));
    appendf(buf, "Searches saved by the global cache: %10lld (first) %10lld (cache)\n", ll(global_first_saves),
            ll(global_cache_saves));
    appendf(buf, "Searches needed: %10lld Searches done: %10lld\n", ll(searches_needed), ll(searches_done));
}

// The caller owns the returned mstring and must release it or wrap it in a value. An unknown name
// gives null, which has to be tested for before use unless the name is one of the two literals
// below.
char *get_gamedriver_info(const char *what) {
    std::string buf;
    if (strcmp(what, "status") == 0) {
        add_status(buf);
    } else if (strcmp(what, "status tables") == 0) {
        buf += stat_living_objects();
        add_otable_status(buf);
        buf += "\n";
        add_cache_status(buf);
        add_string_status(buf);
        buf += "\nReferences:\n--------------------------------\n";
        appendf(buf, "Null vector: %d\n", null_vector.ref);
    } else {
        return nullptr;
    }
    return make_mstring(buf.c_str());
}

struct debug_command {
    // Matched as a whole, with case and blanks, so "status tables" is a single name and not
    // "status" with an argument.
    const char *name;
    debug_handler handler;  // null: not written yet, the call raises an error
};

// In the order "index" reports them.
static const debug_command debug_commands[] = {
    {"index", debug_index},
    {"malloc", debug_malloc},
    {"status", debug_status},
    {"status tables", debug_status_tables},
    {"mudstatus", debug_mudstatus},
    {"functionlist", debug_functionlist},
    {"rusage", debug_rusage},
    {"top_ten_cpu", debug_top_ten_cpu},
    {"object_cpu", debug_object_cpu},
    {"swap", constant_one},
    {"wizlist", constant_one},
    {"debug malloc", constant_one},
    {"version", debug_version},
    {"trace", debug_trace},
    {"traceprefix", debug_traceprefix},
    {"call_out_info", debug_call_out_info},
    {"inherit_list", debug_inherit_list},
    {"load_average", debug_load_average},
    {"shutdown", debug_shutdown},
    {"object_info", debug_object_info},
    {"opcdump", debug_opcdump},
    {"send_udp", constant_zero},
    {"functions", constant_zero},
    {"mud_port", debug_mud_port},
    {"udp_port", debug_udp_port},
    {"set_wizard", constant_one},
    {"ob_flags", debug_ob_flags},
    {"get_variables", debug_get_variables},
    {"get_eval_cost", debug_get_eval_cost},
    {"getprofile", debug_getprofile},
    {"get_avg_response", debug_get_avg_response},
    {"destruct", debug_destruct},
    {"destroy", debug_destruct},
    {"update snoops", debug_update_snoops},
    {"call_warnings", debug_call_warnings},
    {"dump_objects", debug_dump_objects},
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
    {"top_ten_cpu_avg", debug_top_ten_cpu_avg},
    {"object_cpu_avg", debug_object_cpu_avg},
    {"getprofile_avg", debug_getprofile_avg},
    {"profile_timebase", debug_profile_timebase},
    {"trace_calls", debug_trace_calls},
    {"top_functions", debug_top_functions},
};
// Taken from the table itself, so the index array fits its length. The assertion stops the build
// when an entry is added or removed without changing the expected number.
constexpr int NUM_DEBUG_COMMANDS = sizeof debug_commands / sizeof debug_commands[0];
static_assert(NUM_DEBUG_COMMANDS == 52);

// The names are literals that last as long as the program, so they are marked STRING_CSTRING and
// shared without a reference. The const_cast only satisfies the parameter type; the text must not
// be written to. Names that share a handler are listed separately.
static svalue debug_index(svalue *, int) {
    vector *v = allocate_array(NUM_DEBUG_COMMANDS);
    for (int i = 0; i < NUM_DEBUG_COMMANDS; i++)
        v->item[i] = make_string_value(const_cast<char *>(debug_commands[i].name), STRING_CSTRING);
    return make_vector_value(v);
}

// The master's valid_debug with the caller and copies of all arguments;
// without such a function everything is allowed.
static bool debug_allowed(svalue *args, int num_arg) {
    // The master is not asked about its own calls. Otherwise a debug() inside valid_debug would
    // ask for permission again without end.
    if (current_object && current_object == master_ob) return true;
    svalue caller = object_value(current_object);
    // The push gives the stack a reference of its own, so the local one is released at once.
    push_svalue(&caller);
    free_svalue(&caller);
    for (int i = 0; i < num_arg; i++) push_svalue(&args[i]);
    // The caller comes first and the sub-command name with its arguments after it, so
    // debug("status") passes 2 values. The originals stay below these copies for the handler to
    // use.
    svalue *ret = apply_master_ob(M_VALID_DEBUG, num_arg + 1);
    // Null means the master has no such function. If it does answer, only a nonzero integer
    // permits the call; a string or an array counts as a refusal.
    return !ret || (ret->type == T_INTEGER && ret->u.number != 0);
}

void f_debug(int num_arg) {
    // sp points at the last argument, so with 3 arguments the first is at sp - 2.
    svalue *args = sp - num_arg + 1;
    // The master is asked before the type of the name is looked at. Refusal, a name that is not a
    // string and an unknown sub-command all give 0, so the caller cannot tell them apart.
    if (!debug_allowed(args, num_arg) || args[0].type != T_STRING) {
        return_value(num_arg, make_int(0));
        return;
    }
    svalue result = make_int(0);
    for (const debug_command &c : debug_commands) {
        if (strcmp(c.name, args[0].u.string) != 0) continue;
        if (!c.handler) error("debug(\"%s\") is not implemented yet.\n", c.name);
        // For debug("status") the handler gets a count of 0 and a pointer just past the last
        // argument, which is why handlers must test nargs before reading anything. The arguments
        // are only lent to them and stay on the stack until return_value.
        result = c.handler(args + 1, num_arg - 1);
        break;
    }
    return_value(num_arg, result);
}
