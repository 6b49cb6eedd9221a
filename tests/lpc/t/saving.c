/*
 * The saved-object format: round trips of every value kind, the exact
 * file text of a small object, malformed files, the nesting limit, failed
 * saves that keep the old file, save_map / restore_map, val2str /
 * str2val and m_save_object / m_restore_object.  Helpers are in
 * obj/saving/; files go to a scratch directory of this run.
 */

#define HOLDER "obj/saving/holder"
#define TARGET "obj/saving/target"

/* Directory made by the latest scratch() call and removed by done(). There is one slot, so a test
   calls scratch() once and ends with done(). */
string dir;

static string
scratch(string name)
{
    /* The result is ignored because the parent directory may be left from an earlier test. */
    mkdir("scratch");
    /* The random suffix keeps tests and runs apart. If the name is already taken, mkdir() fails
       and the test stops instead of sharing a directory. */
    dir = "scratch/" + name + "_" + random(1000000000);
    if (!mkdir(dir))
        throw("cannot make " + dir + "\n");
    /* The returned path ends in a slash so that file names can be appended directly; dir itself is
       kept without one. */
    return dir + "/";
}

/* Works depth first: rmdir() needs an empty directory, so files and subdirectories go before the
   directory itself. */
static void
remove_tree(string path)
{
    string *names;
    int i;

    names = get_dir(path + "/");
    for (i = 0; i < sizeof(names); i++) {
        /* A file_size() of -2 marks a directory, which needs the recursive call rather than rm(). */
        if (file_size(path + "/" + names[i]) == -2)
            remove_tree(path + "/" + names[i]);
        else
            rm(path + "/" + names[i]);
    }
    rmdir(path);
}

static void
done()
{
    remove_tree(dir);
}

/* Structural equality, mappings included. */
static int
deep_same(mixed a, mixed b)
{
    mixed *keys;
    int i;

    /* Neither argument may contain itself, since the recursion has no depth limit of its own. */
    if (mappingp(a) && mappingp(b)) {
        /* With equal sizes, finding every key of a in b is enough: b has no room for an extra key. */
        if (m_sizeof(a) != m_sizeof(b))
            return 0;
        keys = m_indexes(a);
        /* The key is looked up explicitly because a missing key also reads as 0 and would pass for
           a stored 0. */
        for (i = 0; i < sizeof(keys); i++)
            if (member_array(keys[i], m_indexes(b)) < 0 || !deep_same(a[keys[i]], b[keys[i]]))
                return 0;
        return 1;
    }
    if (pointerp(a) && pointerp(b)) {
        if (sizeof(a) != sizeof(b))
            return 0;
        for (i = 0; i < sizeof(a); i++)
            if (!deep_same(a[i], b[i]))
                return 0;
        return 1;
    }
    /* The type check keeps 0 and 0.0 apart. A mapping against an array also ends here and is
       unequal. */
    return typeof(a) == typeof(b) && a == b;
}

/* The report is built with val2str(), so a function value shows up in it as 0, and a value nested
   more than 1000 levels deep raises val2str's own error instead. */
static void
expect_deep(mixed got, mixed want, string what)
{
    if (!deep_same(got, want))
        throw(what + ": got " + val2str(got) + ", want " + val2str(want) + "\n");
}

/* Passed by name as a function value for the holder's function variable; this test program does
   not call it itself. */
int
one()
{
    return 1;
}

static object
holder()
{
    return clone_object(HOLDER);
}

void
test_exact_file_of_a_small_object()
{
    string d;
    object h;

    d = scratch("exact");
    h = holder();
    /* set_all() takes ten values in a fixed order: base_var, n, s, f, a, m and o, which are saved,
       then the static hidden, the function variable and the inherited static base_static. The last
       three, here 99, &time() and 5, must not appear in the file. */
    h->set_all(({ 7, -12, "a\"b\\c\nd", 0.5, ({ 1, "x", ({}) }), ([ "k": 1 ]), 0, 99, &time(), 5 }));
    h->save(d + "h");
    /* The inherited variable comes first. Floats are written in hexadecimal between # signs, so
       0.5 is 0x1p-1, that is 1 times 2 to the power -1. Each array element and mapping pair is
       followed by a comma, the last one included. */
    expect(read_file(d + "h.o"),
           "base_var 7\n" +
           "n -12\n" +
           "s \"a\\\"b\\\\c\\nd\"\n" +
           "f #0x1p-1#\n" +
           "a ({1,\"x\",({}),})\n" +
           "m ([\"k\":1,])\n" +
           "o 0\n",
           "file text");
    /* A save goes through h.o.tmp. A file_size() of -1 means that no such file exists. */
    expect(file_size(d + "h.o.tmp"), -1, "no temporary file left");
    h->die();
    done();
}

void
test_round_trip_of_every_kind()
{
    string d;
    object h, g, t;
    mixed *values, *got;

    d = scratch("trip");
    t = clone_object(TARGET);
    /* The values sit at the edges of what the format must carry: both ends of the 64-bit integers,
       the smallest positive double 4.9e-324, and 0.1, which has no exact binary form. The lowest
       integer is written as a subtraction because its positive counterpart does not fit. */
    values = ({ 9223372036854775807, -9223372036854775807 - 1, "q\"uote \\back\nnew\ttab", 0.1,
                ({ 1.5, -0.25, 1.0e300, 4.9e-324, ({ ({ "deep" }) }), ([]) }),
                ([ "s": "t", 3: ({ 4 }), 2.5: ([ "in": ({}) ]) ]), t, 0, one, 0 });
    h = holder();
    h->set_all(values);
    h->save(d + "h");
    g = holder();
    /* Slots 0 to 7 and 9 get values other than the saved ones, so a slot that was wrongly skipped
       or wrongly restored shows up. */
    g->set_all(({ 1, 1, "old", 1.0, 0, 0, 0, 42, one, 17 }));
    expect(g->restore(d + "h"), 1, "restored");
    got = g->query_all();
    /* The range includes both ends: slots 0 to 6 are the seven saved variables. */
    expect_deep(got[0..6], values[0..6], "every saved variable");
    expect(got[3] == 0.1, 1, "0.1 is bit-identical");
    expect(got[6] == t, 1, "the same object");
    expect(got[7], 42, "a static variable is not restored");
    expect(functionp(got[8]), 1, "a function variable is neither saved nor restored");
    expect(got[9], 17, "an inherited static variable is not restored");
    expect(g->restore(d + "h.c"), 1, "a final .c names the .o file");
    h->die();
    g->die();
    t->die();
    done();
}

void
test_object_reference_to_a_replaced_object()
{
    string d;
    object h, t;

    d = scratch("ref");
    t = clone_object(TARGET);
    h = holder();
    h->set_all(({ 0, 0, 0, 0.0, 0, 0, t, 0, 0, 0 }));
    h->save(d + "h");
    expect(read_file(d + "h.o") != 0, 1, "saved");
    /* The target goes away only after the save, so the file still refers to it. */
    t->die();
    /* Puts a live object in the slot, so that the 0 checked below must come from restore() and not
       from the old value. */
    h->set_all(({ 0, 0, 0, 0.0, 0, 0, this_object(), 0, 0, 0 }));
    h->restore(d + "h");
    expect(h->query_all()[6], 0, "a destructed object restores as 0");
    h->die();
    done();
}

void
test_unknown_variables_and_trailing_text()
{
    string d;
    object h;

    d = scratch("unknown");
    /* The holder has no variable "gone", and its line is passed over without an error. The lines
       for hidden and base_static name existing variables that are static, so their 3 and 4 must
       not replace the 8 and 9 set below. */
    write_file(d + "h.o", "gone 1\nn 5 trailing text\nhidden 3\nbase_static 4\ns \"x\"\n");
    h = holder();
    h->set_all(({ 0, 0, 0, 0.0, 0, 0, 0, 8, 0, 9 }));
    expect(h->restore(d + "h"), 1, "restored");
    expect(h->query_all()[1], 5, "text after the value is ignored");
    expect(h->query_all()[2], "x", "later lines are read");
    expect(h->query_all()[7], 8, "a static variable is skipped");
    expect(h->query_all()[9], 9, "an inherited static variable is skipped");
    h->die();
    done();
}

void
test_missing_and_empty_files()
{
    string d;
    object h;

    d = scratch("missing");
    h = holder();
    expect(h->restore(d + "nothing"), 0, "missing");
    write_file(d + "empty.o", "");
    expect(h->restore(d + "empty"), 0, "empty");
    /* Named with the .o ending so that restore() meets a directory at the very path it looks for. */
    mkdir(d + "dir.o");
    expect(h->restore(d + "dir"), 0, "a directory is no save file");
    h->die();
    done();
}

void
test_malformed_files()
{
    string d, file, deep;
    object h;
    mixed *cases;
    int i;

    d = scratch("bad");
    file = d + "h.o";
    /* 1001 opening brackets, one more than the 1000 levels that test_nesting_limit() saves and
       restores. */
    deep = "({" * 1001 + "})" * 1001;
    /* The message names the variable when its value is at fault, even an empty value as in "n ". A
       line without a space, an empty line and a 100-character name are reported for the file
       alone. */
    cases = ({
        ({ "n", "*Illegal format when restoring " + file + ".\n" }),
        ({ "x" * 100 + " 1", "*Illegal format when restoring " + file + ".\n" }),
        ({ "n \"unterminated", "*Illegal format when restoring n from " + file + ".\n" }),
        ({ "n \"ends in a backslash\\", "*Illegal format when restoring n from " + file + ".\n" }),
        ({ "a ({1,2", "*Illegal format when restoring a from " + file + ".\n" }),
        ({ "a ({1,2,}", "*Illegal format when restoring a from " + file + ".\n" }),
        ({ "a ({1 2,})", "*Illegal format when restoring a from " + file + ".\n" }),
        ({ "a ( {1,})", "*Illegal format when restoring a from " + file + ".\n" }),
        ({ "m ([1:2", "*Illegal format when restoring m from " + file + ".\n" }),
        ({ "m ([1 2,])", "*Illegal format when restoring m from " + file + ".\n" }),
        ({ "m ([1:2 ])", "*Illegal format when restoring m from " + file + ".\n" }),
        ({ "f #0x1p-1", "*Illegal format when restoring f from " + file + ".\n" }),
        ({ "o $12@name", "*Illegal format when restoring o from " + file + ".\n" }),
        ({ "o $@name$", "*Illegal format when restoring o from " + file + ".\n" }),
        ({ "o $12@na me$", "*Illegal format when restoring o from " + file + ".\n" }),
        ({ "n abc", "*Illegal format when restoring n from " + file + ".\n" }),
        ({ "n ", "*Illegal format when restoring n from " + file + ".\n" }),
        ({ "a " + deep, "*Illegal format when restoring a from " + file + ".\n" }),
        ({ "n 1\n\nn 2", "*Illegal format when restoring " + file + ".\n" }),
    });
    h = holder();
    for (i = 0; i < sizeof(cases); i++) {
        /* write_file() appends to an existing file, so the text of the previous case has to go
           first. */
        rm(file);
        write_file(file, cases[i][0]);
        /* The label is cut to 41 characters because the deeply nested case is over 4000 long. */
        expect(catch(h->restore(d + "h")), cases[i][1], "case " + i + ": " + cases[i][0][0..40]);
    }
    h->die();
    done();
}

void
test_a_failed_restore_keeps_what_was_read()
{
    string d;
    object h;

    d = scratch("half");
    /* The string in the second line has no closing quote. Values are assigned line by line, so n
       is already 5 when the error is raised, while s keeps "old". */
    write_file(d + "h.o", "n 5\ns \"x\nm ([])\n");
    h = holder();
    h->set_all(({ 0, 1, "old", 0.0, 0, 0, 0, 0, 0, 0 }));
    catch(h->restore(d + "h"));
    expect(h->query_all()[1], 5, "the first line was restored");
    expect(h->query_all()[2], "old", "the broken line left the variable alone");
    h->die();
    done();
}

void
test_nesting_limit()
{
    string d;
    object h;
    mixed a;
    mapping m;
    int i;

    d = scratch("nest");
    a = ({});
    /* The innermost ({}) counts as a level, so 999 wraps around it make 1000. */
    for (i = 1; i < 1000; i++)
        a = ({ a });
    h = holder();
    h->set_all(({ 0, 0, 0, 0.0, a, 0, 0, 0, 0, 0 }));
    h->save(d + "h");
    expect(h->restore(d + "h"), 1, "1000 levels round-trip");
    /* The two sides are compared as text, which avoids a recursive comparison of the arrays. */
    expect(val2str(str2val(val2str(a))) == val2str(a), 1, "val2str and str2val at the limit");
    a = ({ a });
    expect(catch(val2str(a)), "*Value nested too deep to save.\n", "1001 levels");
    expect(str2val("({" * 1001 + "})" * 1001), 0, "1001 levels of text");
    /* The holder now has a value that is one level too deep, while h.o still has the 1000-level
       value from the save above. The refused save must leave that file as it was. */
    h->set_all(({ 0, 0, 0, 0.0, a, 0, 0, 0, 0, 0 }));
    expect(catch(h->save(d + "h")), "*Value nested too deep to save.\n", "save refuses");
    expect(file_size(d + "h.o.tmp"), -1, "the temporary file is removed");
    expect(h->restore(d + "h"), 1, "the old file is still there");
    m = ([]);
    /* Following this mapping would never end, so it is the nesting limit that stops val2str(). */
    m["self"] = m;
    expect(catch(val2str(m)), "*Value nested too deep to save.\n", "a mapping that contains itself");
    /* Breaks the cycle, so that the mapping does not keep itself alive. */
    m["self"] = 0;
    h->die();
    done();
}

void
test_failed_saves_keep_the_old_file()
{
    string d, old;
    object h;

    d = scratch("fail");
    h = holder();
    h->set_all(({ 1, 2, "old", 0.0, 0, 0, 0, 0, 0, 0 }));
    h->save(d + "h");
    old = read_file(d + "h.o");
    h->set_all(({ 3, 4, "new", 0.0, 0, 0, 0, 0, 0, 0 }));
    /* A directory under the temporary name makes opening that file for writing fail. */
    mkdir(d + "h.o.tmp");
    expect(catch(h->save(d + "h")), "*Could not open " + d + "h.o.tmp for a save.\n", "temporary file blocked");
    expect(read_file(d + "h.o"), old, "old file intact");
    rmdir(d + "h.o.tmp");
    mkdir(d + "x.o");
    /* The file inside keeps x.o from being an empty directory that could simply be replaced. Its
       size of 0, checked below, shows that it still exists; a missing file would give -1. */
    write_file(d + "x.o/inside", "");
    expect(catch(h->save(d + "x")), "*Failed to save object !\n", "a directory in the way");
    expect(file_size(d + "x.o.tmp"), -1, "temporary file removed");
    expect(file_size(d + "x.o/inside"), 0, "the directory is untouched");
    expect(catch(h->save("forbidden")), "*Illegal use of save_object()\n", "refused path");
    expect(catch(h->restore("forbidden")), "*Illegal use of restore_object()\n", "refused restore");
    expect(catch(h->save("a/../b")), "*Illegal use of save_object()\n", "dotted path");
    h->die();
    done();
}

void
test_save_map_and_restore_map()
{
    string d;
    mapping m, got;
    string err;

    d = scratch("map");
    /* The function under "f" is left out of the file altogether, whereas val2str() writes a
       function as 0. */
    m = ([ "a": 1, "b": ({ "x", 2.5 }), "c": ([ 1: 2 ]), "f": &time() ]);
    save_map(m, d + "m");
    got = restore_map(d + "m");
    expect_deep(got, ([ "a": 1, "b": ({ "x", 2.5 }), "c": ([ 1: 2 ]) ]), "function values are left out");
    expect_deep(restore_map(d + "missing"), ([]), "a missing file gives an empty mapping");
    /* In the file a key is separated from its value by a space, so a key must be a string without
       whitespace. After all three refusals bad.o must not exist. */
    err = catch(save_map(([ 1: 2 ]), d + "bad"));
    expect(err, "*Non-string index in mapping\n", "integer key");
    err = catch(save_map(([ "a b": 2 ]), d + "bad"));
    expect(err, "*Mapping index cannot have whitespace\n", "key with a space");
    err = catch(save_map(([ "a\tb": 2 ]), d + "bad"));
    expect(err, "*Mapping index cannot have whitespace\n", "key with a tab");
    expect(file_size(d + "bad.o"), -1, "nothing written");
    /* Reading stops quietly at "nospace", so x and y are kept and z is not read. A bad value, as
       in broken.o below, raises an error instead. */
    write_file(d + "lines.o", "x 1\ny \"two\"\nnospace\nz 3\n");
    expect_deep(restore_map(d + "lines"), ([ "x": 1, "y": "two" ]), "a line without a space ends reading");
    write_file(d + "broken.o", "x ({\n");
    expect(catch(restore_map(d + "broken")), "*Illegal format when restoring " + d + "broken.o.\n",
           "format error");
    expect(catch(save_map(m, "forbidden")), "*Illegal use of save_map()\n", "refused save");
    expect(catch(restore_map("forbidden")), "*Illegal use of restore_map()\n", "refused restore");
    done();
}

void
test_val2str_and_str2val()
{
    mixed *cases;
    int i;

    /* Each pair is used in both directions. 0.1 is written as 0x1.999999999999a times 2 to the
       power -4, which keeps every bit, and -2.0 as -1 times 2 to the power 1. */
    cases = ({
        ({ 0, "0" }), ({ -5, "-5" }), ({ "", "\"\"" }), ({ "a\"\\\n", "\"a\\\"\\\\\\n\"" }),
        ({ 0.1, "#0x1.999999999999ap-4#" }), ({ -2.0, "#-0x1p+1#" }), ({ ({}), "({})" }),
        ({ ({ 1, ({ 2 }) }), "({1,({2,}),})" }), ({ ([]), "([])" }), ({ ([ "k": ({}) ]), "([\"k\":({}),])" }),
        ({ &time(), "0" }),
    });
    for (i = 0; i < sizeof(cases); i++) {
        expect(val2str(cases[i][0]), cases[i][1], "val2str " + cases[i][1]);
        /* A function is written as "0" and would read back as the integer 0, so that case goes one
           way only. */
        if (!functionp(cases[i][0]))
            expect_deep(str2val(cases[i][1]), cases[i][0], "str2val " + cases[i][1]);
    }
    expect_deep(str2val("({1,\"x\",([\"a\":1,]),})"), ({ 1, "x", ([ "a": 1 ]) }), "the array of the example");
    /* str2val() answers malformed text with 0 and no error, unlike restore(). A caller cannot tell
       this from the valid text "0". */
    expect(str2val("({1,\"x\",([\"a\":1,]),"), 0, "no closing brackets");
    expect(str2val("#1.5#"), 1.5, "decimal float");
    expect(str2val("\"cr\rlf\""), "cr\nlf", "a carriage return becomes a newline");
    expect(str2val("\"a\\qb\""), "aqb", "a backslash before another character");
    expect(str2val("12-3"), 12, "digits and minus signs after the number are skipped");
    expect(str2val("99999999999999999999"), 9223372036854775807, "too large numbers saturate");
    expect(str2val(""), 0, "empty");
    expect(str2val("x"), 0, "garbage");
}

void
test_m_save_and_m_restore()
{
    object h;
    mapping m;

    h = holder();
    h->set_all(({ 1, 2, "s", 1.5, ({ 3 }), ([ "k": 4 ]), 0, 5, &time(), 6 }));
    m = h->msave();
    /* The static variables and the function variable have no key, but o is listed although its
       value is 0. */
    expect_deep(m, ([ "base_var": 1, "n": 2, "s": "s", "f": 1.5, "a": ({ 3 }), "m": ([ "k": 4 ]), "o": 0 ]),
                "saved variables");
    h->set_all(({ 0, 0, 0, 0.0, 0, 0, 0, 7, 0, 8 }));
    /* Only n and s may change. The static names, the unknown name and the integer key are passed
       over without an error. */
    h->mrestore(([ "n": 20, "s": "t", "hidden": 9, "base_static": 9, "nothing": 1, 5: 5 ]));
    expect(h->query_all()[1], 20, "restored");
    expect(h->query_all()[2], "t", "restored string");
    expect(h->query_all()[7], 7, "static untouched");
    expect(h->query_all()[9], 8, "inherited static untouched");
    h->die();
}
