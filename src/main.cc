// Process start-up.
//
// `main` reads the command line in two passes: the first, before any LPC
// code exists, takes the port, the mudlib directory, predefinitions and -N;
// the second, after the master object is loaded, takes the flags that the
// master may react to (-f calls its `flag` apply).  Between the passes the
// three core objects are created and the master configures the compiler.
// This unit also owns the allocator that never fails (`xalloc` with its
// 16 MiB reserve) and the debug log.
#include "main.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "backend.h"
#include "call_out.h"
#include "comm.h"
#include "instrs.h"
#include "interface.h"
#include "interpret.h"
#include "interpret_profile.h"
#include "lex.h"
#include "listeners.h"
#include "master.h"
#include "mstring.h"
#include "mudstat.h"
#include "object.h"
#include "parse.h"
#include "signals.h"
#include "simul_efun.h"
#include "simulate.h"

int port_number = 3011;
int service_port = 3003;
int d_flag;
int t_flag;
int e_flag;
int s_flag;
int no_ip_demon;
int unlimited;
int comp_flag;
int warnobsoleteflag;

lpc_predef_s *lpc_predefs;
char *reserved_area;
int slow_shut_down_to_do;
int game_is_being_shut_down;
object *auto_ob;
object *master_ob;
object *vbfc_object;
int xalloc_fail_next;

// ---------------------------------------------------------------------------
// Allocation

// Set while the process is ending because memory ran out; a further
// allocation then ends it at once.
static int exiting_out_of_memory;

static void raw_stdout(const char *text) {
    // The reserve may be gone: write without stdio buffers.
    ssize_t ignored = write(1, text, strlen(text));
    (void)ignored;
}

// Called when malloc failed; returns only when a retry is worth it.
static void out_of_memory() {
    if (reserved_area) {
        free(reserved_area);
        reserved_area = nullptr;
        raw_stdout("Temporary out of MEMORY. Freeing reserve.\n");
        slow_shut_down_to_do = 6;
        return;
    }
    exiting_out_of_memory = 1;
    raw_stdout("Totally out of MEMORY.\n");
    dump_trace(0);
    exit(2);
}

// The test-only failure injector makes the next `xalloc_fail_next`
// allocations behave as if malloc had failed.
static bool allocation_failed(void *p) {
    if (xalloc_fail_next > 0) {
        xalloc_fail_next--;
        free(p);
        return true;
    }
    return p == nullptr;
}

void *xalloc(size_t size) {
    if (exiting_out_of_memory) exit(3);
    if (size == 0) size = 1;
    for (;;) {
        void *p = malloc(size);
        if (!allocation_failed(p)) return p;
        out_of_memory();
    }
}

void *xrealloc(void *ptr, size_t size) {
    if (exiting_out_of_memory) exit(3);
    if (size == 0) size = 1;
    for (;;) {
        if (xalloc_fail_next > 0) {
            xalloc_fail_next--;
        } else {
            void *p = realloc(ptr, size);
            if (p) return p;
        }
        out_of_memory();
    }
}

void memory_exhausted() { out_of_memory(); }

// The library's containers and strings allocate through operator new; in
// the driver it takes the same road as xalloc, so that running out of
// memory there releases the reserve (or ends the process with status 2)
// instead of throwing std::bad_alloc through code that cannot recover.
// The sanitizer build keeps the runtime's own operators, whose checks of
// new/delete pairing would otherwise be lost.
#ifndef DRIVER_SANITIZE
// The trace written on the way out builds its texts with the library, so
// while the process is ending only a failure of the block itself counts
// as running out again.
static void *new_block(size_t size) {
    if (size == 0) size = 1;
    for (;;) {
        if (void *p = malloc(size)) return p;
        if (exiting_out_of_memory) exit(3);
        out_of_memory();
    }
}

void *operator new(size_t size) { return new_block(size); }
void *operator new[](size_t size) { return new_block(size); }
void *operator new(size_t size, const std::nothrow_t &) noexcept { return new_block(size); }
void *operator new[](size_t size, const std::nothrow_t &) noexcept { return new_block(size); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { free(p); }
#endif

char *string_copy(const char *str) {
    size_t len = strlen(str);
    char *copy = static_cast<char *>(xalloc(len + 1));
    memcpy(copy, str, len + 1);
    return copy;
}

void push_predef(const char *text) {
    lpc_predef_s *p = static_cast<lpc_predef_s *>(malloc(sizeof(lpc_predef_s)));
    char *flag = p ? strdup(text) : nullptr;
    if (!flag) {
        free(p);
        fatal("xalloc failed\n");
    }
    p->flag = flag;
    p->next = lpc_predefs;
    lpc_predefs = p;
}

// ---------------------------------------------------------------------------
// Debug log

static FILE *debug_log;

static FILE *open_debug_log() {
    char host[101];
    if (gethostname(host, sizeof host - 1) != 0) strcpy(host, "localhost");
    host[sizeof host - 1] = '\0';
    host[strcspn(host, ".")] = '\0';
    char name[128];
    snprintf(name, sizeof name, "%s.debug.log", host);
    FILE *f = fopen(name, "w");
    if (!f) {
        perror(name);
        abort();
    }
    return f;
}

void debug_message(const char *fmt, ...) {
    if (!debug_log) debug_log = open_debug_log();
    va_list ap;
    va_start(ap, fmt);
    vfprintf(debug_log, fmt, ap);
    va_end(ap);
    fflush(debug_log);
}

void close_debug_log() {
    if (debug_log) fclose(debug_log);
    debug_log = nullptr;
}

void debug_message_svalue(const svalue *v) {
    // Lvalues are followed to what they designate.
    while (v && v->type == T_LVALUE) {
        debug_message("Pointer to ");
        v = v->u.lvalue;
    }
    if (!v) {
        debug_message("<NULL>");
        return;
    }
    switch (v->type) {
    case T_INTEGER:
        debug_message("%lld", static_cast<long long>(v->u.number));
        break;
    case T_STRING:
        debug_message("\"%s\"", v->u.string);
        break;
    case T_OBJECT:
        debug_message("OBJ(%s)", v->u.ob->name);
        break;
    case T_FLOAT:
        debug_message("%.18g", v->u.real);
        break;
    default:
        debug_message("<INVALID>\n");
        break;
    }
}

// ---------------------------------------------------------------------------
// Boot

static void init_constants() {
    const0 = make_int(0);
    const1 = make_int(1);
    catch_value = const0;
    funcempty.ref = 0;  // permanent: never freed
    funcempty.funtype = FUN_EMPTY;
    funcempty.funno = 0xFFFF;
    funcempty.funinh = 0;
    funcempty.funobj = nullptr;
    funcempty.funargs = nullptr;
    constempty.type = T_FUNCTION;
    constempty.string_type = 0;
    constempty.u.func = &funcempty;
}

[[noreturn]] static void fail(const char *fmt, const char *arg) {
    fprintf(stderr, fmt, arg);
    exit(1);
}

// The command line in brief, after "Unknown flag" (so `driver --help`
// shows it, with that message and status).
static const char usage_text[] =
    "usage: driver [port] [flags]\n"
    "  <port>       telnet port, 1 to 65535 (default 3011)\n"
    "  -m<dir>      mudlib directory; several accumulate\n"
    "  -D<name>[=<value>]  predefine a macro\n"
    "  -N           no host-name resolver\n"
    "  -f<text>     call the master's flag(<text>) after boot\n"
    "  -e           counted and passed to the master's start_boot\n"
    "  -l           no evaluation-cost limit\n"
    "  -t           no alarms\n"
    "  -c           print compile progress\n"
    "  -d<n>        debug-trace bit mask for the debug log\n"
    "  -p<n>        service port, 1 to 65535 (default 3003)\n"
    "  -S           statistics mode\n"
    "  -O           warn about obsolete built-in functions\n";

bool parse_int(const char *text, long min, long max, int *out) {
    if (*text == '\0') return false;
    char *end;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (*end != '\0' || errno == ERANGE || v < min || v > max) return false;
    *out = static_cast<int>(v);
    return true;
}

constexpr long MAX_PORT = 65535;

// The leading integer value of an argument, as atoi reads it, but with
// values beyond a long saturated instead of undefined.
static long leading_number(const char *arg) { return strtol(arg, nullptr, 10); }

// First pass: everything that must be known before LPC code exists.
static void first_pass(int argc, char **argv) {
    bool mudlib_chosen = false;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        // An argument that reads as a number is a port: one the system
        // cannot bind (a listener would take it modulo 65536) is refused.
        long number = leading_number(arg);
        if (number != 0) {
            if (number < 1 || number > MAX_PORT) fail("Bad port number: %s\n", arg);
            port_number = static_cast<int>(number);
            continue;
        }
        if (arg[0] != '-') continue;
        switch (arg[1]) {
        case 'N':
            no_ip_demon++;
            break;
        case 'm':
            if (chdir(arg + 2) != 0) fail("Bad mudlib directory: %s\n", arg + 2);
            mudlib_chosen = true;
            break;
        case '-': {
            const char *why = nullptr;
            // An unknown name is reported by the second pass, in its turn.
            if (!listener_option(arg, &why) && why) {
                fprintf(stderr, "Bad option %s: %s\n", arg, why);
                exit(1);
            }
            break;
        }
        case 'D':
            if (arg[2] == '\0') fail("Illegal flag syntax: %s\n", arg);
            if (const char *why = predef_problem(arg + 2)) fail("Bad -D flag: %s\n", why);
            push_predef(arg + 2);
            break;
        default:
            break;
        }
    }
    if (!mudlib_chosen && chdir(DRIVER_LIB_DIR) != 0)
        fail("Bad mudlib directory: %s\n", DRIVER_LIB_DIR);
}

// Steps that load the auto, simul_efun and master objects.  An error unwinds
// to the context here; boot goes on with whatever was loaded.
static void load_core_objects() {
    auto_ob = nullptr;
    master_ob = nullptr;
    bool ok = with_error_context([] {
        auto_ob = load_object("secure/auto", 1);
        if (auto_ob) {
            add_ref(auto_ob, "main");
            mark_program_resident(auto_ob);
        }
        get_simul_efun();
        master_ob = load_object("secure/master", 1);
        if (master_ob) {
            add_ref(master_ob, "main");
            mark_program_resident(master_ob);
            resolve_master_fkntab();
            create_object(master_ob);
            load_parse_information();
            clear_state();
        }
    });
    if (!ok) {
        clear_state();
        add_message("Anomaly in the fabric of world space.\n");
    }
}

// Runs one master apply during boot.  Boot has no task around it, so an
// error here is reported as an uncaught error (trace, runtime_error) and the
// boot step is treated as having produced no result.
static svalue *boot_apply(int index, int nargs) {
    svalue *result = nullptr;
    if (!with_error_context([&] { result = apply_master_ob(index, nargs); })) {
        clear_state();
        return nullptr;
    }
    return result;
}

// Second pass: the flags that may involve the master.
static void second_pass(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (leading_number(arg) != 0) continue;
        if (arg[0] != '-') fail("Bad argument %s\n", arg);
        switch (arg[1]) {
        case 'D':
        case 'N':
        case 'm':
        case 'u':
        case 'y':
            break;
        case 'O':
            warnobsoleteflag++;
            break;
        case 'S':
            s_flag++;
            mudstatus_set(1, -1, -1);
            break;
        case 'c':
            comp_flag++;
            break;
        case 'd':
            // A bare -d clears the mask.
            if (arg[2] != '\0' && !parse_int(arg + 2, INT_MIN, INT_MAX, &d_flag))
                fail("Bad debug mask: %s\n", arg);
            break;
        case 'e':
            e_flag++;
            break;
        case 'f':
            push_mstring(make_mstring(arg + 2));
            boot_apply(M_FLAG, 1);
            if (game_is_being_shut_down) {
                fprintf(stderr, "Shutdown by master object.\n");
                exit(0);
            }
            break;
        case 'l':
            unlimited++;
            break;
        case 'p':
            if (!parse_int(arg + 2, 1, MAX_PORT, &service_port)) fail("Bad service port: %s\n", arg);
            break;
        case 't':
            t_flag++;
            break;
        case '-': {
            const char *why = nullptr;
            if (listener_option(arg, &why)) break;  // taken in the first pass
            [[fallthrough]];
        }
        default:
            fprintf(stderr, "Unknown flag: %s\n%s%s", arg, usage_text, listener_usage);
            exit(1);
        }
    }
}

// Whether the second pass will count a -t.
static bool alarms_left_uninitialised(int argc, char **argv) {
    for (int i = 1; i < argc; i++)
        if (leading_number(argv[i]) == 0 && argv[i][0] == '-' && argv[i][1] == 't') return true;
    return false;
}

// A predefinition from the master; one the compiler cannot take is
// skipped with a warning, and the boot goes on.
static void push_master_predef(const char *text) {
    if (const char *why = predef_problem(text))
        fprintf(stderr, "Warning: predefinition from the master skipped: %s\n", why);
    else
        push_predef(text);
}

// Master configuration of the compiler: include directories and macros.
static void configure_compiler() {
    set_inc_list(boot_apply(M_DEFINE_INCLUDE_DIRS, 0));
    svalue *defs = boot_apply(M_PREDEF_DEFINES, 0);
    if (defs && defs->type == T_ARRAY) {
        for (int i = 0; i < defs->u.vec->size; i++) {
            const svalue *e = &defs->u.vec->item[i];
            if (e->type == T_STRING) push_master_predef(e->u.string);
        }
    }
}

static void query_mud_identity() {
    svalue *name = boot_apply(M_GET_MUD_NAME, 0);
    if (name && name->type == T_STRING) push_master_predef(name->u.string);
    svalue *vbfc = boot_apply(M_GET_VBFC_OBJECT, 0);
    if (vbfc && vbfc->type == T_OBJECT) {
        vbfc_object = vbfc->u.ob;
        add_ref(vbfc_object, "vbfc_object");
    } else {
        vbfc_object = nullptr;
    }
}

static int boot_and_run(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    init_constants();
    set_current_time();
    set_profile_timebase(60.0);
    srand48(static_cast<long>(current_time));
    reserved_area = static_cast<char *>(malloc(RESERVED_SIZE));

    init_tasks();
    query_load_av();
    init_num_args();
    init_machine();
    init_cfuns();
    init_signals();

    first_pass(argc, argv);
    load_core_objects();
    exception = nullptr;
    if (!auto_ob) {
        fprintf(stderr, "The file secure/auto must be loadable.\n");
        exit(1);
    }
    if (!master_ob) {
        fprintf(stderr, "The file secure/master must be loadable.\n");
        exit(1);
    }
    configure_compiler();
    // The master's flag apply may already set alarms, so their numbering
    // is settled before the second pass runs it: from 1, or without the
    // initialisation (from 0) under -t wherever it stands.
    if (!alarms_left_uninitialised(argc, argv)) init_call_out();
    second_pass(argc, argv);
    query_mud_identity();
    if (game_is_being_shut_down) exit(1);

    preload_objects(e_flag);
    boot_apply(M_FINAL_BOOT, 0);
    mainloop();
    return 0;
}

// Memory that runs out where no task or boot step catches it still takes
// the out-of-memory path; boot cannot resume after that, so the process
// then ends with the out-of-memory status.
int main(int argc, char **argv) {
    try {
        return boot_and_run(argc, argv);
    } catch (const std::bad_alloc &) {
        memory_exhausted();
        exit(2);
    }
}
