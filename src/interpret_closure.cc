// Function values: the closure records, their creation, calls and release.
#include "interpret.h"

#include <cstdlib>

#include "array.h"
#include "object.h"
#include "simulate.h"

void free_closure(closure *f) {
    if (!drop_count16(f->ref)) return;
    if (f->funargs) free_vector(f->funargs);
    if (f->funobj) free_object(f->funobj, "free_closure");
    free(f);
    num_closures--;
    total_closure_size -= 16;
}

int legal_closure(closure *f) {
    if (f->funobj && object_destructed(f->funobj)) return 0;
    if (f->funtype == FUN_COMPOSITE && f->funargs) {
        for (int i = 0; i < f->funargs->size; i++) {
            const svalue *part = &f->funargs->item[i];
            if (part->type == T_FUNCTION && !legal_closure(part->u.func)) return 0;
        }
    }
    return 1;
}

int call_var(int, closure *) {
    // Function values need the evaluator, which is not part of the driver
    // yet; refuse loudly instead of pretending.
    error("Calling function values is not supported yet.\n");
}

