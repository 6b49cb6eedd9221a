// Function values: creating, releasing, checking and calling closure
// records, partial application, names and the printed form.  The record
// itself is declared in interpret.h, which includes this header.
//
// Every routine returning a closure returns one reference owned by the
// caller; object arguments are borrowed (the record takes its own
// reference, tagged with the caller's `refstr`).
#ifndef INTERPRET_CLOSURE_H
#define INTERPRET_CLOSURE_H

#include "interpret.h"

// The closure cache: the last CLOSURE_CACHE_SIZE object-bound and
// built-in values created, each held by one reference.
constexpr int CLOSURE_CACHE_SIZE = 8;

// A composition may hold at most this many non-composite function values
// in its tree.  Validity checks, calls and printing walk the whole tree,
// so an unbounded one (f = f @ f in a loop doubles it every step) would
// let LPC code stall or crash the driver.
constexpr int MAX_COMPOSITION_PARTS = 1024;

// Releases one reference; the last one frees the record, its bound
// arguments and its object reference.
void free_closure(closure *f);
// False when the value's object is destructed or, for a composition, when
// a component is not legal.
int legal_closure(closure *f);
// Calls `f` with the `num_arg` values on top of the stack; the result
// replaces them.
int call_var(int num_arg, closure *f);

// A new record of kind `ftype` with one reference, no object, function
// index 0xFFFF and an empty argument array.
closure *alloc_closure(int ftype);

// A value of function `no` of the program at inherit index `inh` of ob's
// program (kinds 1, 2, 4), or of the built-in with token `no` (kind 3, ob
// null).  With `usecache` an equal record from the cache may be returned.
// Kind 6 is fatal: only the permanent funcempty has that kind.
closure *alloc_objclosure(int ftype, int inh, int no, object *ob, const char *refstr, int usecache);

// The same, finding `funstr` in ob's program under the visibility rules of
// calls from the current object; null when ob is destructed or the
// function does not exist or may not be used.  Kind 4 becomes kind 1 when
// ob is the current object.
closure *alloc_objclosurestr(int ftype, const char *funstr, object *ob, const char *refstr,
                             int usecache);

// Binds the `num_arg` values on top of the stack to the function value
// below them: all of them are replaced by the new function value.
void papply(int num_arg);

// The bare name of the value: the built-in's display name, "@" for a
// composition, "_" for the placeholder, "<<DESTRUCTED>>" when its object
// is destructed, else the function's name.  Borrowed text.
const char *getclosurename(closure *f);

// The printed form, whole.
std::string closure_text(closure *f);
// Writes the printed form into [buf, end), never at or past `end`, always
// zero-terminated (when buf < end), cut to fit; returns the position of
// the terminating zero.
char *write_closure(closure *f, char *buf, char *end);
// The printed form, whole, in a static string that the next call
// overwrites.
char *show_closure(closure *f);

// Releases the records held by the closure cache (for a clean shutdown and
// for tests that count references).
void clear_closure_cache();

#endif
