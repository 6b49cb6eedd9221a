// Raising and catching errors, warnings and the fatal end.
//
// An error context is a gdexception record chained through `exception`,
// paired with a C++ try/catch over the same region.  `error` formats its
// message and, after reporting an uncaught error, throws error_unwind; the
// innermost try that guards a context catches it and restores the state
// that context saved.  Nothing else may catch error_unwind.
#ifndef SIMULATE_H
#define SIMULATE_H

#include <cstdint>
#include <cstdio>
#include <new>

#include "lint.h"
#include "main.h"  // memory_exhausted

struct gdexception {
    gdexception *e_exception;  // the enclosing context
    int e_catch;               // 1: LPC code catches here; 0: host level
};

struct error_unwind {};

extern gdexception *exception;
extern int num_error;

constexpr int ERROR_BUF_SIZE = 2000;

[[noreturn]] void error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void warning(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Loading, cloning and destruction (simulate.cc, loader section)
//
// Object names are mudlib paths without leading "/" and without ".c"; every
// entry point strips both.  The routines below may run LPC code (master
// applies, constructors, create, destructors) and raise LPC errors.

extern long tot_alloc_variable_size;  // bytes of all variable blocks
extern const char *current_loaded_file;  // file being compiled by the loader, else null

// Loads the object of `name`, compiling it (and, first, every file it
// inherits that is not loaded) when needed.  `dont_reset`: leave `create`
// for the first call into the object.  `old_ob`: the resident object this
// load replaces; the new object is named name + "#0" and a failed compile
// returns null instead of raising.  `depth`: inherit nesting, 0 from
// outside.  Null when the object got destructed while it was set up.
object *load_object(const char *name, int dont_reset, object *old_ob = nullptr, int depth = 0);
// The loaded object of that name, or null; never loads.
object *find_object2(const char *name);
// find_object2, loading (with create) when absent; null for a destructed
// result.  find_object_no_create loads without running create.
object *find_object(const char *name);
object *find_object_no_create(const char *name);
// A new clone of the blueprint `name` (loaded without create if needed),
// or null when the master's cloned_object destructed it.
object *clone_object(const char *name);
// "<name>#<n>" with the next clone number, as a new xalloc'd string.
char *make_new_name(const char *name);
// Runs the constructors and `create` of an object that is not created yet.
void create_object(object *ob);
// Creation of `ob` after it took over the program of `old_ob` (resident
// replacement): `recreate(old_ob)` when defined, else `create()` if the
// object was not created before.
void recreate_object(object *ob, object *old_ob);
// Destructs `ob` (nothing for null or a destructed object).  The master,
// the auto and simul_efun objects and blueprints of resident programs are
// recompiled in place instead.
void destruct_object(object *ob);
// Final release of one object taken off the destructed list: its
// variables, program and actions, and the list's reference.
void destruct2(object *ob);
// Marks the object's program resident, as the `resident` pragma does.
void mark_program_resident(object *ob);

// For the simul_efun loader.  compile_source_file runs the compiler over
// the open file `f` named `file` as the loader does (queued messages
// dropped first, lexer set up and torn down, compile load average) and
// closes `f`; the results are the compiler's prog, num_parse_error and
// inherit_file.  allocate_variables gives a new object with a program its
// zeroed variable block.
void compile_source_file(FILE *f, const char *file);
void allocate_variables(object *ob);

// Compile messages: queued during a compilation, then handed to the
// master's log_error (or dropped when there is no master).
void smart_log(const char *error_file, int line, const char *what);
void init_smart_log();
void dump_smart_log();

// Continues a throw whose value is already in catch_value: a catching
// context receives the value itself; otherwise it is an ordinary error.
[[noreturn]] void throw_error();

// Writes the call trace to the debug log; returns the name of the object
// whose heart_beat frame was found, or null.
char *dump_trace(int how);

// Host-level error context for a region of driver code: installs a
// non-catching context, runs `body`, and returns false (with the context
// removed) when an error unwound to it.  Memory that ran out inside goes
// into the driver's out-of-memory path and counts as such an error.
template <class Body>
bool with_error_context(Body &&body) {
    gdexception ctx{exception, 0};
    exception = &ctx;
    try {
        body();
    } catch (const error_unwind &) {
        exception = ctx.e_exception;
        return false;
    } catch (const std::bad_alloc &) {
        exception = ctx.e_exception;
        memory_exhausted();
        return false;
    }
    exception = ctx.e_exception;
    return true;
}

// Always-on internal consistency check: ends the process through fatal.
#define DRIVER_CHECK(cond)                                                        \
    do {                                                                          \
        if (!(cond)) fatal("Internal check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
    } while (0)

// The master applies (apply_master_ob and its siblings) are declared by
// their unit, for the many callers that look for them here.
#include "interpret_call.h"

#endif
