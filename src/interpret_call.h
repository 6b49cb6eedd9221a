// Calls by name and by index: the function lookup with its global cache,
// the host entry points into LPC (call_function, apply_low, apply,
// sapply) and their counters, and the master applies (apply_master_ob,
// master_apply_missing, resolve_master_fkntab).
//
// Names given to s_f_f are shared strings (compared by pointer); every
// other routine takes a plain text and finds its shared string itself.
#ifndef INTERPRET_CALL_H
#define INTERPRET_CALL_H

#include <cstdint>

struct function;
struct object;
struct program;
struct svalue;

// Results of the last successful lookup.  The compiler's defined_function
// reports through the same globals (defined in compiler.cc).  After a
// cached miss, s_f_f leaves function_inherit_found -1 and
// function_prog_found null.
extern int function_inherit_found;          // entry in the searched program's inherit table
extern int function_index_found;            // index in that program's functions
extern program *function_prog_found;        // the defining program
extern unsigned short function_type_mod_found;  // effective modifiers (TYPE_MOD_MASK bits)

// Lookup statistics, reported by the status routine.
extern uint64_t globcache_tries;     // s_f_f calls with a name
extern uint64_t globcache_hits;      // ... answered by the global cache
extern uint64_t searches_needed;     // programs a naive search would have visited
extern uint64_t searches_done;       // programs actually searched
extern uint64_t global_first_saves;  // programs saved by cache hits
extern uint64_t cache_tries;         // F_CALL_VIRT executions
extern uint64_t cache_hits;          // ... that needed no lookup
extern uint64_t call_first_saves;    // programs saved by those
extern uint64_t call_cache_saves;    // always 0
extern uint64_t global_cache_saves;  // always 0

constexpr int FUNCTION_CACHE_SIZE = 16384;

// Looks the shared name up in `prog` and its inherits (own program first,
// then the later inherit before the earlier one).  Returns 1 and sets the
// function_*_found results, or 0.  Misses are cached as well as hits.
int s_f_f(char *name, program *prog);
// s_f_f for a plain text (0 when the text is no shared string).
int search_for_function(const char *name, program *prog);

// The name of the program that defines `fun` in `ob` (borrowed from the
// program), or null: for names beginning with '.', unknown names, and
// static or private functions unless `ob` is current_object.
char *function_exists(const char *fun, object *ob);

// Runs function `fun` of the program at inherit entry `inh_index` of
// `ob`'s program with the `num_arg` arguments on top of the stack; the
// arguments are replaced by the result.  Indexes out of range and a
// function without a body (a prototype) give the number 0 without running
// anything.  No shadows, no visibility, no creation.
void call_function(object *ob, int inh_index, unsigned fun, int num_arg);

// Calls `fun` by name in `ob`, routed through its shadows, with the
// visibility rules (`external` 0: a call of the object on itself).
// Creates the object first if needed.  Returns 1 with the result in place
// of the arguments, or 0 with the arguments popped.
int apply_low(const char *fun, object *ob, int num_arg, int external);

// apply_low for host code: null when `ob` is null or destructed or the
// function is not found (the arguments are popped either way); otherwise
// the result, moved off the stack into a cell shared by apply and sapply
// that stays valid until the next call of either.
svalue *apply(const char *fun, object *ob, int num_arg, int ext);
svalue *sapply(const char *fun, object *ob, int num_arg, int ext);

// call_other's common case, which the dispatch loop runs in its own
// frame: an object target that is created, neither shadows nor is
// shadowed, and a shared function name.  With the stack registers saved
// and `args` the target, the name and the extra arguments up to sp, the
// result is one of
//  - null: not that case, nothing looked at or changed;
//  - &call_other_settled: no function the caller may reach, the
//    arguments are replaced by the number 0;
//  - else the lookup cache's entry for the function, which tells what to
//    enter (ff_prog, ff_funp, ff_inh).
// The dispatch loop tests for a cache hit itself (interpret.cc) and calls
// prepare_call_other_slow for everything else.
struct fcache1;
const fcache1 *prepare_call_other_slow(svalue *args);
extern const fcache1 call_other_settled;

// ---------------------------------------------------------------------------
// The lookup cache

// One cached lookup of `fn` in the program numbered `tp`; `ff_inh` -1
// records a miss.  A zeroed entry never matches because program ids start
// at 1.  Programs never change once compiled, so what a hit gives can be
// kept with the entry: the defining program and function, the effective
// modifiers, the statistics' saving and whether call_other may enter the
// function (it has code and is neither static nor private): then
// `external_tp` repeats `tp`, so that a single compare tells both.
struct fcache1 {
    const char *fn;           // the shared name
    program *ff_prog;         // the defining program (null for a miss)
    function *ff_funp;        // the function in ff_prog
    int tp;                   // id_number of the searched program
    int external_tp;          // tp when callable by name from outside, else 0
    int ff_inh;               // entry in the searched program's inherit table
    int ff_ix;                // index in ff_prog's functions
    int ff_saves;             // num_inherited - ff_inh of the searched program
    unsigned short ff_mods;   // effective modifiers
};

extern fcache1 fcache[FUNCTION_CACHE_SIZE];

// The entry for (name, prog): any hash of the two identities spreads well
// enough; both are heap records, so the bits above the allocation
// alignment tell them apart.
inline fcache1 &fcache_entry(const char *name, const program *searched) {
    uintptr_t x = reinterpret_cast<uintptr_t>(name) ^ reinterpret_cast<uintptr_t>(searched);
    return fcache[(x >> 4) & (FUNCTION_CACHE_SIZE - 1)];
}

// ---------------------------------------------------------------------------
// Master applies

// One name of a generated function-name table, with the inherit and
// function index it was resolved to (0xffff in both when missing).
struct fkntab {
    const char *name;
    uint16_t inherit_index;
    uint16_t function_index;
};

// Calls master apply `index` (an M_* constant of the generated "master.h")
// with the `nargs` values on top of the stack, which are popped.  Returns a
// pointer to a cell owned by this routine, valid until the next master
// apply, or null when the master is missing or lacks the function.
svalue *apply_master_ob(int index, int nargs);
// For a caller that pushes arguments only for a master apply: true when
// there is no master or it lacks the function, after counting the call as
// apply_master_ob would; the caller then pushes nothing.
bool master_apply_missing(int index);

// Binds the master apply names to the master's functions (again after the
// master is replaced).
void resolve_master_fkntab();

#endif
