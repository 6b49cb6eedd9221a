// Calls by name and by index: function lookup, the host entry points and
// the master applies.
//
// Master applies are called by index into master_fkntab, which the build
// generates from the list of apply names; the indexes are resolved against
// the master's program whenever a master is loaded.
#include "simulate.h"

#include "interpret.h"
#include "main.h"
#include "master.h"

#include "master.t"

void resolve_master_fkntab() {
    // Without compiled programs no name can be found; every apply is missing.
    for (fkntab *f = master_fkntab; f->name; f++) {
        f->inherit_index = 0xffff;
        f->function_index = 0xffff;
    }
}

svalue *apply_master_ob(int index, int nargs) {
    const fkntab &f = master_fkntab[index];
    if (!master_ob || (f.inherit_index == 0xffff && f.function_index == 0xffff)) {
        pop_n_elems(nargs);
        return nullptr;
    }
    pop_n_elems(nargs);
    error("Calling the master object is not supported yet.\n");
}

