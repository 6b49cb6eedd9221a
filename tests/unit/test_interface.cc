// Native function binding: routines found by file and name, and the
// links from a module's variables to the declaring program's variables,
// own or inherited, with the compile errors of both.
#include "interface.h"

#include <gtest/gtest.h>

#include <string>

#include "compile_support.h"
#include "exec.h"

namespace {

// Each line binds a function to the routine named in the string. The tests put their variables in
// front, and the names and order of those decide the links.
const char kNatives[] =
    "mixed check_call(mixed v, mixed w) = \"check_call\";\n"
    "int add_prop(mixed p, mixed v) = \"add_prop\";\n";

TEST(Interface, RoutinesByFileAndName) {
    init_cfuns();
    EXPECT_NE(get_C_fun_address("secure/simul_efun.c", "sort"), nullptr);
    EXPECT_NE(get_C_fun_address("sys/global/language.c", "plural_word"), nullptr);
    EXPECT_EQ(get_C_fun_address("std/object.c", "add_prop"), get_C_fun_address("std/object.c", "change_prop"));
    EXPECT_EQ(get_C_fun_address("std/object.c", "sort"), nullptr);  // another module's routine
    EXPECT_EQ(get_C_fun_address("std/object", "add_prop"), nullptr);  // names carry ".c"
    EXPECT_EQ(get_C_fun_address("a.c", "atoi"), nullptr);
    // Both arrays end with a null pointer. num being equal to the position is what lets the tests
    // below read links[i] as the module's variable i.
    for (interface **m = interfaces; *m; m++)
        for (int i = 0; (*m)->vars[i]; i++) EXPECT_EQ((*m)->vars[i]->num, i) << (*m)->program;
}

TEST(Interface, OwnVariablesAreLinkedInModuleOrder) {
    init_cfuns();
    compile_mudlib lib;
    // Declared in another order than the module lists them.
    compile_result r = lib.compile_source(
        "std/object.c", std::string("int x; int obj_no_change; mapping obj_props; mixed obj_previous;\n") + kNatives);
    ASSERT_EQ(r.err, "");
    ASSERT_NE(r.prog, nullptr);
    // Entries follow the module's list, while idx follows the program's own declarations: x 0,
    // obj_no_change 1, obj_props 2, obj_previous 3. inh 0 means a variable of the program itself.
    const cfun_desc *links = r.prog->cfuns;
    EXPECT_EQ(links[0].inh, 0);
    EXPECT_EQ(links[0].idx, 3);  // obj_previous
    EXPECT_EQ(links[1].inh, 0);
    EXPECT_EQ(links[1].idx, 2);  // obj_props
    EXPECT_EQ(links[2].inh, 0);
    EXPECT_EQ(links[2].idx, 1);  // obj_no_change
}

TEST(Interface, InheritedVariablesGetNegativeInherits) {
    init_cfuns();
    compile_mudlib lib;
    // pad moves obj_props to index 1, so that a link which merely stayed 0 is noticed.
    lib.write("base.c", "int pad; mapping obj_props;\n");
    ASSERT_NE(lib.load("base"), nullptr);
    compile_result r = lib.compile_source(
        "std/object.c",
        std::string("inherit \"base\";\nmixed obj_previous; int obj_no_change;\n") + kNatives);
    ASSERT_EQ(r.err, "");
    ASSERT_NE(r.prog, nullptr);
    const cfun_desc *links = r.prog->cfuns;
    EXPECT_EQ(links[0].inh, 0);
    EXPECT_EQ(links[0].idx, 0);
    EXPECT_LT(links[1].inh, 0);
    // A negative inh counts back from the program's own entry, the last one. With base as the only
    // inherit, that entry is 1, and inh -1 leads to 1 - 1 = 0, base.
    EXPECT_EQ(r.prog->inherit[r.prog->num_inherited - 1 + links[1].inh].prog->name, std::string("base.c"));
    EXPECT_EQ(links[1].idx, 1);
    EXPECT_EQ(links[2].inh, 0);
    EXPECT_EQ(links[2].idx, 1);
}

TEST(Interface, MissingVariableFailsTheCompilation) {
    init_cfuns();
    compile_mudlib lib;
    // obj_no_change is left out, and one missing variable of the module is enough to refuse the
    // program. The message gives line -1 instead of a source line.
    compile_result r =
        lib.compile_source("std/object.c", std::string("mixed obj_previous; mapping obj_props;\n") + kNatives);
    EXPECT_EQ(r.prog, nullptr);
    EXPECT_NE(r.err.find("Variable obj_no_change (referenced from cfun) not defined.\n line -1\n"),
              std::string::npos)
        << r.err;
}

TEST(Interface, UnknownRoutineOfAModuleFile) {
    init_cfuns();
    compile_mudlib lib;
    // The file has a module, but no routine of that name in it.
    compile_result r = lib.compile_source("sys/global/language.c", "string f(string s) = \"nope\";\n");
    EXPECT_EQ(r.prog, nullptr);
    EXPECT_NE(r.err.find("Undefined interface f() = \"nope\".\n"), std::string::npos) << r.err;
}

}  // namespace
