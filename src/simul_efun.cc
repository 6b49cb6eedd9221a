// The simul_efun object: LPC functions that every program may call like
// built-ins.  The compiler turns a call of an unknown name that this
// object's program provides into F_CALL_SIMUL (compiler.cc).
//
// The object is made once at boot, after the auto object and before the
// master.  It is built by hand rather than by load_object: there is no
// master yet to be told, `create` is not run, and an inherit of a file that
// is not loaded cannot be satisfied here, so it counts as an error.
#include "simul_efun.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "compiler.h"
#include "exec.h"
#include "files.h"
#include "interpret.h"
#include "lex.h"
#include "main.h"
#include "object.h"
#include "simulate.h"

object *simul_efun_ob;

static const char SIMUL_EFUN_FILE[] = "secure/simul_efun.c";
static const char SIMUL_EFUN_NAME[] = "secure/simul_efun";

// Enters the object that owns `p` (taking over its reference).
static void make_simul_efun_object(program *p) {
    object *ob = get_empty_object();
    ob->name = string_copy(SIMUL_EFUN_NAME);
    ob->prog = p;
    p->flags |= PROG_RESIDENT;
    simul_efun_ob = ob;
    add_ref(ob, "simul_efun");
    enter_object_hash(ob);
    allocate_variables(ob);
    current_object = nullptr;
}

void get_simul_efun() {
    // Only a regular file counts; a directory of that name is as missing.
    int fd = open_regular_file(SIMUL_EFUN_FILE, O_RDONLY, 0);
    FILE *f = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!f) {
        if (fd >= 0) close(fd);
        printf("secure/simul_efun.c not found.\n");
        exit(1);
    }
    compile_source_file(f, SIMUL_EFUN_FILE);
    program *p = prog;
    prog = nullptr;
    bool pending_inherit = inherit_file != nullptr;
    free(inherit_file);
    inherit_file = nullptr;
    dump_smart_log();
    if (pending_inherit || num_parse_error > 0 || !p) {
        if (p) free_prog(p);
        printf("Error in secure/simul_efun.c.\n");
        return;
    }
    printf("%s loaded: %d functions\n", SIMUL_EFUN_FILE, p->num_functions);
    if (p->num_functions > 0)
        make_simul_efun_object(p);
    else
        free_prog(p);
}
