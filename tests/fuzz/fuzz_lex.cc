// libFuzzer target for the lexer and preprocessor: every input is a source
// file, lexed to its end exactly as the loader drives a compilation.
//
// The target runs in a private directory that holds a few include files
// (one found through the include directory list, one that includes
// itself), and the input itself is written to "in.c" there, so an input
// that includes "in.c" recurses over its own text.  Nothing may crash,
// hang, leak or invoke undefined behaviour; the sanitizers check that.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "array.h"
#include "exec.h"
#include "work_areas.h"
#include "interpret.h"
#include "lex.h"
#include "main.h"
#include "mstring.h"
#include "simulate.h"

static void write_file(const char *path, const void *data, size_t size) {
    FILE *f = fopen(path, "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
}

static void write_text(const char *path, const std::string &text) {
    write_file(path, text.data(), text.size());
}

// The include directories "sys/" and "std/" (through "std/%s").
static void set_include_dirs() {
    vector *v = allocate_array(2);
    v->item[0] = make_string_value(make_mstring("sys"), STRING_MSTRING);
    v->item[1] = make_string_value(make_mstring("/std/%s"), STRING_MSTRING);
    svalue sv = make_vector_value(v);
    set_inc_list(&sv);
    free_svalue(&sv);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char dir[] = "/tmp/fuzz-lex-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) abort();
    if (mkdir("sys", 0700) != 0 || mkdir("std", 0700) != 0 || mkdir("room", 0700) != 0) abort();
    write_text("a.h", "#define A_H 1\n#define MAX(a,b) ((a)>(b)?(a):(b))\nint a = MAX(1, 2);\n");
    write_text("sys/b.h", "#include \"../a.h\"\n#pragma strict_types\nstring b = \"b\" + \"h\";\n");
    write_text("std/c.h", "#ifndef C_H\n#define C_H\n#include \"c.h\"\n#endif\nfloat c = 1.5e3;\n");
    write_text("self.h", "#include \"self.h\"\nx\n");
    write_text("room/r.h", "#include \"/a.h\"\n#include <b.h>\n");
    set_include_dirs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    write_file("in.c", data, size);
    FILE *f = fopen("in.c", "r");
    if (!f) abort();
    init_work_areas();
    init_smart_log();
    num_parse_error = 0;
    start_new_file(f);
    current_file = string_copy("in.c");
    // Every token gets a code byte, so line-number entries are appended
    // as they would be while code is generated; the 16-bit offsets wrap
    // harmlessly on long inputs.
    while (yylex() != LEX_EOF) ins_byte(0);
    end_new_file();
    free(current_file);
    current_file = nullptr;
    fclose(f);
    free_work_areas();
    init_smart_log();
    total_lines = 0;
    return 0;
}
