// Compiling LPC sources in unit tests: a temporary mudlib directory, the
// real lexer, parser and compile_file as the loader runs them, and
// inherited files made available as loaded objects.
//
//     compile_mudlib lib;
//     lib.write("base.c", "int x;\n");
//     ASSERT_NE(lib.load("base"), nullptr);       // inherit "base" finds it
//     compile_result r = lib.compile_source("a.c", "inherit \"base\";\n");
//     EXPECT_EQ(r.err, "");                      // standard error of the compile
//     program *p = r.prog;                       // null after errors
//
// Ownership: the fixture keeps the one reference of every program it
// returns and of every object it makes, and releases them (objects first)
// when it is destroyed.  auto_ob and simul_efun_ob may be pointed at
// objects made here; they are cleared again at the end.  When the test
// has failed by then, the fixture first prints the listing of every
// program it holds (disassemble.h), so a wrong emission can be read.
#ifndef COMPILE_SUPPORT_H
#define COMPILE_SUPPORT_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "backend.h"
#include "compiler.h"
#include "disassemble.h"
#include "exec.h"
#include "work_areas.h"
#include "instrs.h"
#include "lex.h"
#include "main.h"
#include "object.h"
#include "simul_efun.h"
#include "simulate.h"

struct compile_result {
    program *prog = nullptr;   // owned by the fixture; null after errors
    std::string err;           // what the compilation wrote on standard error
    int num_errors = 0;        // num_parse_error afterwards
    std::string inherit_file;  // the pending inherit, "" when none
};

class compile_mudlib {
public:
    compile_mudlib() {
        static bool instrs_ready = false;
        if (!instrs_ready) {
            init_num_args();
            instrs_ready = true;
        }
        old_cwd_ = std::filesystem::current_path();
        char tmpl[] = "/tmp/compile-test-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        root_ = tmpl;
        std::filesystem::current_path(root_);
        set_inc_list(nullptr);
    }
    ~compile_mudlib() {
        // A failed test shows the code it compiled, as build/lpcdis lists it.
        if (::testing::Test::HasFailure()) {
            for (object *ob : objects_)
                if (ob && !object_destructed(ob) && ob->prog) std::cout << disassemble(ob->prog);
            for (program *p : programs_) std::cout << disassemble(p);
        }
        auto_ob = nullptr;
        simul_efun_ob = nullptr;
        while (!objects_.empty()) unload(objects_.back());
        // Objects that a compilation destructed (an out-of-date inherit)
        // wait on the destructed list; release them as the main loop would.
        remove_destructed_objects();
        for (auto it = programs_.rbegin(); it != programs_.rend(); ++it) free_prog(*it);
        std::filesystem::current_path(old_cwd_);
        std::filesystem::remove_all(root_);
    }
    compile_mudlib(const compile_mudlib &) = delete;
    compile_mudlib &operator=(const compile_mudlib &) = delete;

    // Writes a source file, relative to the mudlib root.
    void write(const std::string &path, const std::string &text) {
        std::filesystem::path p = root_ / path;
        if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }

    // Compiles `file` ("dir/name.c") as the loader does.
    compile_result compile(const std::string &file) {
        return run(file, [] { compile_file(); });
    }

    compile_result compile_source(const std::string &file, const std::string &text) {
        write(file, text);
        return compile(file);
    }

    // A compilation of `file` (created empty when missing) in which
    // `declare` takes the parser's place: it calls the declaration
    // interface of compiler.h as grammar actions would, between prolog
    // and epilog.
    template <class Declare>
    compile_result compile_by_hand(const std::string &file, Declare &&declare) {
        if (!std::filesystem::exists(root_ / file)) write(file, "");
        return run(file, [&] {
            prolog();
            declare();
            epilog();
        });
    }

    // Compiles name + ".c" and enters an object of that name with the
    // program, so that `inherit "name"` finds it.  Null (and a test
    // failure) when the file does not compile.
    object *load(const std::string &name) { return adopt(name, compile(name + ".c")); }

    template <class Declare>
    object *load_by_hand(const std::string &name, Declare &&declare) {
        return adopt(name, compile_by_hand(name + ".c", declare));
    }

    // Enters an object named `name` using `p`, taking over one reference.
    object *make_object(const std::string &name, program *p) {
        object *ob = get_empty_object();
        ob->name = string_copy(name.c_str());
        ob->prog = p;
        enter_object_hash(ob);
        objects_.push_back(ob);
        return ob;
    }

    // Takes the object out of the table and releases it and its program.
    void unload(object *ob) {
        std::erase(objects_, ob);
        if (ob == nullptr || object_destructed(ob)) return;
        remove_object_hash(ob);
        ob->flags |= O_DESTRUCTED;
        tot_alloc_dest_object++;
        if (ob->prog) free_prog(ob->prog);
        ob->prog = nullptr;
        free_object(ob, "compile test");
    }

private:
    template <class Body>
    compile_result run(const std::string &file, Body &&body) {
        compile_result r;
        FILE *f = fopen(file.c_str(), "r");
        if (f == nullptr) {
            ADD_FAILURE() << "cannot open " << file;
            return r;
        }
        testing::internal::CaptureStderr();
        start_new_file(f);
        current_file = string_copy(file.c_str());
        body();
        end_new_file();
        free(current_file);
        current_file = nullptr;
        fclose(f);
        r.err = testing::internal::GetCapturedStderr();
        init_smart_log();  // the queued messages have no master to go to
        r.prog = prog;
        prog = nullptr;
        r.num_errors = num_parse_error;
        if (inherit_file) {
            r.inherit_file = inherit_file;
            free(inherit_file);
            inherit_file = nullptr;
        }
        if (r.prog) programs_.push_back(r.prog);
        return r;
    }

    object *adopt(const std::string &name, const compile_result &r) {
        if (r.prog == nullptr) {
            ADD_FAILURE() << name << ".c did not compile:\n" << r.err;
            return nullptr;
        }
        programs_.pop_back();  // the object takes over the reference
        return make_object(name, r.prog);
    }

    std::filesystem::path old_cwd_;
    std::filesystem::path root_;
    std::vector<object *> objects_;
    std::vector<program *> programs_;
};

#endif
