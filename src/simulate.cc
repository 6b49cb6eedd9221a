// Errors, the master apply entry and the object loader.
//
// `error` formats the message into a fixed buffer behind a '*'.  When the
// innermost context catches, the message becomes `catch_value`; otherwise
// the error is reported (debug log, trace, the master's runtime_error) and
// unwinds to the innermost host-level context.  Unwinding is a C++ throw of
// error_unwind; the try that guards the context restores its state.
#include "simulate.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exec.h"
#include "interpret.h"
#include "main.h"
#include "master.h"
#include "mstring.h"
#include "object.h"
#include "signals.h"

gdexception *exception;
int num_error;

static char emsg_buf[ERROR_BUF_SIZE];

// ---------------------------------------------------------------------------
// Raising errors

// Hands an uncaught error to the master.  Errors inside runtime_error are
// caught here and logged; they never recurse.
static void report_to_master() {
    push_mstring(make_mstring(emsg_buf));
    if (current_object) {
        svalue ob;
        ob.type = T_OBJECT;
        ob.string_type = 0;
        ob.u.ob = current_object;
        push_svalue(&ob);
    } else {
        push_number(0);
    }
    if (current_object && current_prog) {
        push_mstring(make_mstring(current_prog->name));
        push_mstring(make_mstring(get_srccode_position_if_any()));
    } else {
        push_constant_string("<?? >");
        push_constant_string("");
    }
    gdexception ctx{exception, 1};
    exception = &ctx;
    try {
        apply_master_ob(M_RUNTIME_ERROR, 4);
    } catch (const error_unwind &) {
        debug_message("Error while calling runtime_error()\n");
        reset_machine();
    }
    exception = ctx.e_exception;
}

void error(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(emsg_buf + 1, sizeof emsg_buf - 1, fmt, ap);
    va_end(ap);
    emsg_buf[0] = '*';

    if (exception && exception->e_catch) {
        free_svalue(&catch_value);
        catch_value = make_string_value(make_mstring(emsg_buf), STRING_MSTRING);
        throw error_unwind{};
    }
    if (num_error) {
        debug_message("Too many simultaneous errors.\n");
        if (!exception) abort();
        throw error_unwind{};
    }
    num_error = 1;
    debug_message("%s%s", time_string(static_cast<int64_t>(current_time)), emsg_buf + 1);
    if (const char *hb = dump_trace(0)) {
        if (!find_object2(hb)) debug_message("error when executing program in destroyed object %s\n", hb);
    }
    fflush(stdout);
    reset_machine();
    report_to_master();
    num_error = 0;
    if (!exception) abort();
    throw error_unwind{};
}

void warning(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fflush(stderr);
}

void fatal(const char *fmt, ...) {
    static int in_fatal;
    if (in_fatal) abort();
    in_fatal = 1;

    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fflush(stderr);
    if (current_object) fprintf(stderr, "Current object was %s\n", current_object->name);

    char buf[512];
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    debug_message("%s", buf);
    if (current_object) debug_message("Current object was %s\n", current_object->name);
    debug_message("Dump of variables:\n");
    dump_trace(1);
    abort();
}

// One trace entry: the function, the program and object it ran in, and
// the position reached in it.
static void trace_entry(const function *funp, const program *prog, const object *ob, unsigned offset) {
    const char *pos = prog ? get_srccode_position(static_cast<int>(offset), const_cast<program *>(prog)) : "";
    debug_message("%-15s in /%s\n                   /%s\n                   %s\n",
                  funp ? funp->name : "CATCH", prog ? prog->name : "", ob && ob->name ? ob->name : "", pos);
}

char *dump_trace(int) {
    if (!current_prog) return nullptr;
    if (csp < control_stack) {
        puts("No trace.");
        debug_message("No trace.\n");
        return nullptr;
    }
    char *heart_beat_ob = nullptr;
    // Each frame records its caller's registers, so the program, object and
    // position a frame's function ran in are found in the frame above it.
    for (struct control_stack *p = control_stack; p < csp; p++) {
        trace_entry(p->funp, p[1].prog, p[1].ob, p[1].pc);
        if (p->funp && strcmp(p->funp->name, "heart_beat") == 0)
            heart_beat_ob = p[1].ob ? p[1].ob->name : nullptr;
    }
    trace_entry(csp->funp, current_prog, current_object,
                static_cast<unsigned>(pc - program_code(current_prog)));
    if (csp->funp && strcmp(csp->funp->name, "heart_beat") == 0)
        heart_beat_ob = current_object ? current_object->name : nullptr;
    return heart_beat_ob;
}

void throw_error() {
    if (exception && exception->e_catch) throw error_unwind{};
    if (catch_value.type == T_STRING) error("%s", catch_value.u.string);
    error("Throw with no catch.\n");
}

// ---------------------------------------------------------------------------
// Compile messages

struct error_msg {
    error_msg *next;
    char *file;  // counted string
    char *msg;   // counted string
};

static error_msg *smart_log_msg;
static error_msg **smart_log_tail = &smart_log_msg;

void smart_log(const char *error_file, int line, const char *what) {
    if (smart_log_msg && !error_file) return;
    if (!error_file) error_file = "";
    // Keep the formatted text inside its 500 bytes.
    if (strlen(what) + strlen(error_file) > 400) {
        what = "...[too long error message]...";
        if (strlen(error_file) + 30 >= 401) error_file = "...[too long filename]...";
    }
    char text[500];
    snprintf(text, sizeof text, "%s line %d:%s\n", error_file, line, what);
    error_msg *m = static_cast<error_msg *>(xalloc(sizeof(error_msg)));
    m->next = nullptr;
    m->file = make_mstring(error_file);
    m->msg = make_mstring(text);
    *smart_log_tail = m;
    smart_log_tail = &m->next;
}

// Removes and returns the oldest queued message, or null.
static error_msg *take_smart_log() {
    error_msg *m = smart_log_msg;
    if (!m) return nullptr;
    smart_log_msg = m->next;
    if (!smart_log_msg) smart_log_tail = &smart_log_msg;
    return m;
}

static void free_error_msg(error_msg *m) {
    free_mstring(m->file);
    free_mstring(m->msg);
    free(m);
}

void init_smart_log() {
    while (error_msg *m = take_smart_log()) free_error_msg(m);
}

void dump_smart_log() {
    if (!master_ob) {
        init_smart_log();
        return;
    }
    while (error_msg *m = take_smart_log()) {
        // The stack slots take over the two strings.
        push_mstring(m->file);
        push_mstring(m->msg);
        free(m);
        apply_master_ob(M_LOG_ERROR, 2);
    }
}

// ---------------------------------------------------------------------------
// Loading

object *load_object(const char *, int) {
    // LPC files cannot be compiled yet, so no object can be loaded.
    return nullptr;
}

object *find_object2(const char *name) {
    while (*name == '/') name++;
    std::string n(name);
    while (n.size() >= 2 && n.compare(n.size() - 2, 2, ".c") == 0) n.resize(n.size() - 2);
    return lookup_object_hash(n.c_str());
}

void create_object(object *) {}

void mark_program_resident(object *) {}
