// libFuzzer target for the whole compiler: every input is a source file,
// compiled by the lexer, the parser, the code generator and the assembly
// exactly as the loader drives a compilation, and the program (if any) is
// released again.
//
// The target runs in a private directory with a few include files and an
// already "loaded" object to inherit, so inputs can reach the include and
// inherit paths.  Nothing may crash, hang, leak or invoke undefined
// behaviour; the sanitizers check that.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "compiler.h"
#include "exec.h"
#include "work_areas.h"
#include "interpret.h"
#include "lex.h"
#include "main.h"
#include "object.h"
#include "simulate.h"

static void write_text(const char *path, const std::string &text) {
    FILE *f = fopen(path, "wb");
    if (!f) abort();
    if (!text.empty() && fwrite(text.data(), 1, text.size(), f) != text.size()) abort();
    fclose(f);
}

// Compiles `file`; returns the program or null.  Compile messages go to
// the queue, which is dropped.
static program *compile(const char *file) {
    FILE *f = fopen(file, "r");
    if (!f) abort();
    start_new_file(f);
    current_file = string_copy(file);
    compile_file();
    end_new_file();
    free(current_file);
    current_file = nullptr;
    fclose(f);
    init_smart_log();
    free(inherit_file);
    inherit_file = nullptr;
    program *p = prog;
    prog = nullptr;
    return p;
}

// Makes a compiled base program available to `inherit "base";`.
static void load_base() {
    write_text("base.c",
               "int x = 3;\nstatic int hidden() { return 1; }\n"
               "varargs int f(int a, int b) { return a + b; }\nnomask void g() {}\n");
    program *p = compile("base.c");
    if (!p) abort();
    object *ob = get_empty_object();
    ob->name = string_copy("base");
    ob->prog = p;
    enter_object_hash(ob);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char dir[] = "/tmp/fuzz-compile-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) abort();
    if (mkdir("secure", 0700) != 0) abort();
    write_text("secure/auto.h", "#define AUTO_H 1\n");
    write_text("a.h", "#define MAX(a,b) ((a)>(b)?(a):(b))\nint a = MAX(1, 2);\n");
    load_base();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    write_text("in.c", std::string(reinterpret_cast<const char *>(data), size));
    // An LPC error can only come from the master apply of #error and
    // friends, and there is no master here; still, keep the contract.
    with_error_context([] {
        if (program *p = compile("in.c")) free_prog(p);
    });
    return 0;
}
