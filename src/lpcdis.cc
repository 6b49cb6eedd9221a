// lpcdis: compiles one LPC file with the driver's own compiler and prints
// the program image (see disassemble.h).
//
//     lpcdis -m<mudlib> <file>
//
// File names are relative to the mudlib, as the driver's are.  The file is
// compiled the way the loader compiles it, without running any LPC code:
// when the mudlib has "secure/auto.c" and "secure/simul_efun.c" they are
// compiled first and stand for the auto and simul_efun objects, and every
// inherited file is compiled (and entered as an object) before the file
// that inherits it, its own inherits first.  No
// master object takes part, so include directories and macros that a
// master would add are absent.  Compile errors go to standard error as the
// driver prints them; the exit status is then 1.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compiler.h"
#include "disassemble.h"
#include "exec.h"
#include "instrs.h"
#include "lex.h"
#include "main.h"
#include "object.h"
#include "interface.h"
#include "simul_efun.h"
#include "simulate.h"

namespace {

// More pending inherits than this is a chain no mudlib needs, or a cycle.
constexpr size_t MAX_INHERIT_DEPTH = 100;

[[noreturn]] void usage() {
    fprintf(stderr, "usage: lpcdis -m<mudlib> <file>\n");
    exit(2);
}

// The object name of a file name: no leading '/', no ".c".
std::string object_name_of(std::string name) {
    while (!name.empty() && name[0] == '/') name.erase(0, 1);
    if (name.size() > 2 && name.compare(name.size() - 2, 2, ".c") == 0) name.resize(name.size() - 2);
    return name;
}

// Compiles `name`.c; returns the program, or null with `inherit` set to the
// object name of an inherited file that must be compiled first, or null
// with `inherit` empty after errors.
program *compile_one(const std::string &name, std::string &inherit) {
    inherit.clear();
    std::string file = name + ".c";
    FILE *f = fopen(file.c_str(), "r");
    struct stat st;
    if (!f || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (f) fclose(f);
        fprintf(stderr, "lpcdis: %s is no readable file\n", file.c_str());
        return nullptr;
    }
    start_new_file(f);
    current_file = string_copy(file.c_str());
    compile_file();
    end_new_file();
    free(current_file);
    current_file = nullptr;
    fclose(f);
    init_smart_log();  // no master to pass the messages to
    program *p = prog;
    prog = nullptr;
    if (inherit_file) {
        inherit = object_name_of(inherit_file);
        free(inherit_file);
        inherit_file = nullptr;
    }
    return p;
}

object *enter_object(const std::string &name, program *p) {
    object *ob = get_empty_object();
    ob->name = string_copy(name.c_str());
    ob->prog = p;
    enter_object_hash(ob);
    return ob;
}

// Compiles `name` and, first, everything it inherits.  Null after errors.
program *compile_with_inherits(const std::string &name) {
    std::vector<std::string> pending{name};
    for (;;) {
        std::string inherit;
        program *p = compile_one(pending.back(), inherit);
        if (p && pending.size() == 1) return p;
        if (p) {
            enter_object(pending.back(), p);
            pending.pop_back();
            continue;
        }
        if (inherit.empty()) return nullptr;
        for (const std::string &n : pending) {
            if (n == inherit) {
                fprintf(stderr, "lpcdis: %s.c inherits itself\n", inherit.c_str());
                return nullptr;
            }
        }
        if (pending.size() >= MAX_INHERIT_DEPTH) {
            fprintf(stderr, "lpcdis: inherits nested deeper than %zu files\n", MAX_INHERIT_DEPTH);
            return nullptr;
        }
        pending.push_back(inherit);
    }
}

}  // namespace

int main(int argc, char **argv) {
    const char *mudlib = nullptr;
    const char *file = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "-m", 2) == 0 && argv[i][2])
            mudlib = argv[i] + 2;
        else if (argv[i][0] != '-' && !file)
            file = argv[i];
        else
            usage();
    }
    if (!mudlib || !file) usage();
    if (chdir(mudlib) != 0) {
        fprintf(stderr, "lpcdis: bad mudlib directory: %s\n", mudlib);
        return 1;
    }
    init_num_args();
    init_cfuns();
    bool ok = false;
    with_error_context([&] {
        struct stat st;
        if (stat("secure/auto.c", &st) == 0) {
            program *auto_prog = compile_with_inherits("secure/auto");
            if (!auto_prog) return;
            auto_ob = enter_object("secure/auto", auto_prog);
        }
        if (stat("secure/simul_efun.c", &st) == 0) {
            program *simul_prog = compile_with_inherits("secure/simul_efun");
            if (!simul_prog) return;
            simul_efun_ob = enter_object("secure/simul_efun", simul_prog);
        }
        program *p = compile_with_inherits(object_name_of(file));
        if (!p) return;
        fputs(disassemble(p).c_str(), stdout);
        ok = true;
    });
    if (!ok) fprintf(stderr, "lpcdis: %s did not compile\n", file);
    return ok ? 0 : 1;
}
