/*
 * File services: the path gate (the master's question, the refused path
 * forms, symbolic links out of the mudlib) and each file built-in on its
 * edge cases.  Files are made in a scratch directory of this run; the
 * fixed files and links are in obj/files/.
 */

#define FIX "obj/files/"

/* The scratch directory of the running test, without a trailing slash. scratch() sets it and
   done() removes it, so a test may hold just one at a time; a second scratch() would lose track of
   the first. */
string dir;

/* A fresh scratch directory for each test. */
static string
scratch(string name)
{
    /* The result is ignored because mkdir() also answers 0 if the directory exists, which is
       normal after the first test. */
    mkdir("scratch");
    dir = "scratch/" + name + "_" + random(1000000000);
    /* If the random name is already taken, mkdir() gives 0 and the test stops here instead of
       working among old files. */
    if (!mkdir(dir))
        throw("cannot make " + dir + "\n");
    /* The slash is added so that callers can write d + "f". It also matters to get_dir(), which
       lists the contents of a path that ends in a slash. */
    return dir + "/";
}

/* Deletes a directory depth first: subdirectories by recursion, files with rm(), then the
   directory itself. */
static void
remove_tree(string path)
{
    string *names;
    int i;

    /* The trailing slash gives the entries without "." and ".."; with those in the list the
       recursion would not end. */
    names = get_dir(path + "/");
    for (i = 0; i < sizeof(names); i++) {
        if (file_size(path + "/" + names[i]) == -2)
            remove_tree(path + "/" + names[i]);
        else
            rm(path + "/" + names[i]);
    }
    /* This must come last, since rmdir() refuses a directory that is not empty. */
    rmdir(path);
}

/* Each test that calls scratch() ends with this, after its last use of the files. */
static void
done()
{
    remove_tree(dir);
}

/* The master's record of its latest path question: the path, the acting object, the operation name
   and the write flag, at indices 0 to 3. Another file operation replaces it, so it must be read
   directly after the call under test. */
static mixed *
last_check()
{
    return "secure/master"->query_last_path_check();
}

void
test_refused_path_forms()
{
    string *bad;
    int i;

    /* The forms are a double slash, ".." as a component or inside a name, a space, a forbidden
       name, and links that lead outside, are passed through, or point to nothing. */
    bad = ({ "//" + FIX + "lines.txt", FIX + "../files/lines.txt", "a..b", "with space",
             "../outside", "forbidden_file", FIX + "outside_file", FIX + "outside_dir/hostname",
             FIX + "outside_dir", FIX + "dangling" });
    /* A refused path raises no error. file_size() answers -1, as for a missing file, and the
       others answer 0. */
    for (i = 0; i < sizeof(bad); i++) {
        expect(read_file(bad[i]), 0, "read_file " + bad[i]);
        expect(read_bytes(bad[i], 0, 10), 0, "read_bytes " + bad[i]);
        expect(file_size(bad[i]), -1, "file_size " + bad[i]);
        expect(file_time(bad[i]), 0, "file_time " + bad[i]);
        expect(get_dir(bad[i]), 0, "get_dir " + bad[i]);
        expect(write_file(bad[i], "x"), 0, "write_file " + bad[i]);
        expect(rm(bad[i]), 0, "rm " + bad[i]);
        expect(mkdir(bad[i]), 0, "mkdir " + bad[i]);
    }
    /* Writing through the dangling link would have created its target. This path has a single
       leading slash, so it is looked up inside the mudlib. */
    expect(file_size("/nonexistent-lpc-test-target"), -1, "nothing was created through the link");
}

void
test_one_leading_slash_names_the_same_file()
{
    expect(read_file("/" + FIX + "lines.txt"), read_file(FIX + "lines.txt"), "same text");
    expect(read_file(FIX + "lines.txt") != 0, 1, "readable");
    expect(read_file(FIX + "inside_link", 2, 1), "line two\n", "a link inside the mudlib works");
    expect(file_size("/"), -2, "the root is the mudlib directory");
}

void
test_master_is_asked_with_the_operation_name()
{
    mixed *cases;
    string d;
    int i;

    d = scratch("ops");
    write_file(d + "f", "tail of the test file\n");
    /* Each row pairs an operation name with the write flag the master should get: 0 for reading, 1
       for anything that changes files. The order counts, as mkdir has to make "sub" before rmdir
       can remove it. */
    cases = ({
        ({ "read_file", 0 }), ({ "read_bytes", 0 }), ({ "file_size", 0 }),
        ({ "file_time", 0 }), ({ "get_dir", 0 }), ({ "tail", 0 }),
        ({ "write_file", 1 }), ({ "write_bytes", 1 }), ({ "remove_file", 1 }),
        ({ "mkdir", 1 }), ({ "rmdir", 1 }),
    });
    for (i = 0; i < sizeof(cases); i++) {
        switch (cases[i][0]) {
        case "read_file": read_file(d + "f"); break;
        case "read_bytes": read_bytes(d + "f", 0, 1); break;
        case "file_size": file_size(d + "f"); break;
        case "file_time": file_time(d + "f"); break;
        case "get_dir": get_dir(d); break;
        case "tail": tail(d + "f"); break;
        case "write_file": write_file(d + "f", "x"); break;
        case "write_bytes": write_bytes(d + "f", 0, "y"); break;
        /* The file "g" does not exist, yet the master is asked. Using another name keeps "f" for
           the rename after the loop. */
        case "remove_file": rm(d + "g"); break;
        case "mkdir": mkdir(d + "sub"); break;
        case "rmdir": rmdir(d + "sub"); break;
        }
        expect(last_check()[2], cases[i][0], "operation name");
        expect(last_check()[3], cases[i][1], "write flag of " + cases[i][0]);
        expect(last_check()[1], this_object(), "the acting object");
    }
    /* A rename asks more than one question and only the last is kept, so this sees the one about
       the target. */
    rename(d + "f", d + "h");
    expect(last_check()[2], "do_rename_to", "rename asks for the target last");
    expect(last_check()[0], d + "h", "with the path as given");
    done();
}

void
test_read_bytes()
{
    string d;
    mixed x;

    d = scratch("rb");
    write_file(d + "f", "0123456789abcdefghij");
    /* The file holds 20 bytes. A negative start counts from the end, so -10 is byte 10, while -30
       falls before byte 0 and is refused instead of being moved to the start. */
    expect(read_bytes(d + "f", 0, 5), "01234", "from the start");
    expect(read_bytes(d + "f", -10, 10), "abcdefghij", "the last ten");
    expect(read_bytes(d + "f", 15, 100), "fghij", "cut at the end");
    expect(read_bytes(d + "f", 20, 1), 0, "at the end");
    expect(read_bytes(d + "f", -30, 5), 0, "before the start");
    expect(read_bytes(d + "f", 0, 0), 0, "nothing to read");
    expect(read_bytes(d + "f"), "0123456789abcdefghij", "without a length");
    /* The limit applies to the length asked for, not to the bytes found: this file has only 20
       bytes, and still 50000 is accepted and 50001 refused. */
    expect(read_bytes(d + "f", 0, 50000), "0123456789abcdefghij", "at the limit");
    expect(read_bytes(d + "f", 0, 50001), 0, "one past the limit");
    expect(read_bytes(d + "missing", 0, 5), 0, "missing file");
    expect(read_bytes(d, 0, 5), 0, "a directory");
    /* Being mixed, x brings the string to the built-in's own argument check at run time. */
    x = "x";
    expect(catch(read_bytes(d + "f", 0, x)),
           "*Bad argument 3 to read_bytes(), received type was String \n", "third argument");
    done();
}

void
test_write_bytes()
{
    string d, big;

    d = scratch("wb");
    write_file(d + "f", "0123456789");
    expect(write_bytes(d + "f", 2, "ab"), 1, "inside");
    expect(read_file(d + "f"), "01ab456789", "overwritten");
    /* Three from the end of ten bytes is offset 7, so "01ab456789" becomes "01ab456XYZ". */
    expect(write_bytes(d + "f", -3, "XYZ"), 1, "from the end");
    /* Offset 8 plus 3 bytes would end at 11 in a file of 10. The whole write is refused; the part
       that fits is not written either. */
    expect(write_bytes(d + "f", 8, "abc"), 0, "would extend the file");
    expect(write_bytes(d + "f", 10, "a"), 0, "at the end");
    expect(read_file(d + "f"), "01ab456XYZ", "unchanged by the refusals");
    expect(write_bytes(d + "new", 0, "a"), 0, "never creates a file");
    expect(file_size(d + "new"), -1, "not created");
    expect(catch(write_bytes(d + "f", 0, 0)), "*Attempt to write empty string.\n", "the number 0");
    big = "x";
    /* Doubling from one byte stops at 65536, more than either write below needs, so only the limit
       can refuse the second. */
    while (strlen(big) < 50001)
        big += big;
    write_file(d + "big", big);
    expect(write_bytes(d + "big", 0, big[0..49999]), 1, "50000 bytes at the limit");
    expect(write_bytes(d + "big", 0, big[0..50000]), 0, "one past the limit");
    done();
}

void
test_read_file()
{
    string d, big;
    mixed x;

    d = scratch("rf");
    expect(read_file(FIX + "lines.txt", 2, 1), "line two\n", "second line");
    expect(read_file(FIX + "lines.txt", 2), "line two\nline three\n", "from the second line on");
    expect(read_file(FIX + "lines.txt", 0, 2), "line one\nline two\n", "start 0 is line 1");
    expect(read_file(FIX + "lines.txt", 4, 1), 0, "beyond the end");
    expect(read_file(FIX + "lines.txt", 1, -1), 0, "negative length");
    expect(read_file(FIX + "lines.txt", -1, 1), 0, "negative start");
    /* The tab is kept; the other control characters are the ones replaced. */
    expect(read_file(FIX + "control.txt"), "a\tb c\n d", "control characters become spaces");
    expect(read_file(FIX + "control.txt", 2, 5), " d", "a last line without newline");
    expect(read_file(d + "missing"), 0, "missing file");
    expect(read_file(d), 0, "a directory");
    big = "0123456789abcdef\n";
    /* Doubling 17 bytes stops at 557056, the first size above 500000, and still ends on a whole
       line. */
    while (strlen(big) <= 500000)
        big += big;
    write_file(d + "big", big);
    expect(read_file(d + "big"), 0, "more than 500000 bytes read completely");
    /* The limit is on what is read, not on the file's size, so a single line of the same file can
       be had. */
    expect(read_file(d + "big", 2, 1), "0123456789abcdef\n", "a part of it");
    x = "x";
    expect(catch(read_file(d + "big", 1, x)),
           "*Bad argument 3 to read_file(), received type was String \n", "third argument");
    done();
}

void
test_write_file()
{
    string d, err;

    d = scratch("wf");
    expect(write_file(d + "f", "one\n"), 1, "created");
    expect(write_file(d + "f", "two\n"), 1, "appended");
    expect(read_file(d + "f"), "one\ntwo\n", "both");
    /* A directory raises an error here, unlike a path refused by the gate, which gives 0. */
    err = catch(write_file(d, "x"));
    expect(err, "*Wrong permissions for opening file " + d + " for append.\n", "a directory");
    done();
}

void
test_get_dir()
{
    string d;

    d = scratch("gd");
    /* An empty text still creates the file. The names are made out of order to show that get_dir()
       sorts them. */
    write_file(d + "b.c", "");
    write_file(d + "a.c", "");
    write_file(d + ".c", "");
    write_file(d + "a.cc", "");
    write_file(d + "x*y", "");
    mkdir(d + "sub");
    /* The star also matches nothing, so ".c" is included. The pattern must cover the whole name,
       which leaves out "a.cc". */
    expect(get_dir(d + "*.c"), ({ ".c", "a.c", "b.c" }), "pattern");
    expect(get_dir(d + "?.c"), ({ "a.c", "b.c" }), "one character");
    expect(get_dir(d + "x\\*y"), ({ "x*y" }), "escaped star");
    expect(get_dir(d), ({ ".c", "a.c", "a.cc", "b.c", "sub", "x*y" }), "trailing slash");
    expect(get_dir(d + "sub/."), ({}), "trailing /.");
    expect(get_dir(d + "a.c"), ({ "a.c" }), "a file gives its name");
    /* No match in an existing directory gives an empty array, while a missing directory gives 0. */
    expect(get_dir(d + "nothing*"), ({}), "no match");
    expect(get_dir(d + "missing/*"), 0, "missing directory");
    expect(member_array("..", get_dir(d + "*")) >= 0, 1, "a pattern may match the dot entries");
    done();
}

void
test_rm_mkdir_rmdir()
{
    string d;

    d = scratch("dirs");
    expect(mkdir(d + "sub"), 1, "mkdir");
    expect(mkdir(d + "sub"), 0, "exists already");
    expect(file_size(d + "sub"), -2, "a directory");
    write_file(d + "sub/f", "x");
    expect(rmdir(d + "sub"), 0, "not empty");
    expect(rm(d + "sub"), 0, "rm of a directory");
    expect(rm(d + "sub/f"), 1, "rm");
    expect(rm(d + "sub/f"), 0, "gone already");
    expect(rmdir(d + "sub"), 1, "rmdir");
    expect(file_size(d + "sub"), -1, "gone");
    done();
}

void
test_rename()
{
    string d;

    d = scratch("mv");
    write_file(d + "f", "data");
    mkdir(d + "sub");
    /* rename() answers 0 for success and 1 for a refusal, the reverse of mkdir() and rm(). */
    expect(rename(d + "f", d + "g"), 0, "renamed");
    expect(read_file(d + "g"), "data", "moved");
    expect(rename(d + "g", d + "sub"), 0, "into a directory");
    expect(read_file(d + "sub/g"), "data", "keeps its name inside");
    expect(rename(d + "sub/g", "forbidden"), 1, "refused");
    expect(catch(rename(d + "nothing", d + "x")), "*" + d + "nothing: lstat failed\n", "missing source");
    write_file(d + "a", "a");
    expect(catch(rename(d + "a", d + "a")), "*`" + d + "a' and `" + d + "a' are the same file", "same file");
    /* Moving "a" into "sub" would put it at "sub/a", which is now a directory. */
    mkdir(d + "sub/a");
    expect(catch(rename(d + "a", d + "sub")), "*" + d + "sub/a: cannot overwrite directory",
           "a directory in the way");
    done();
}

void
test_file_size_and_time()
{
    string d;

    d = scratch("st");
    write_file(d + "f", "1234\n");
    expect(file_size(d + "f"), 5, "size");
    expect(file_size(d), -2, "directory");
    expect(file_size(d + "missing"), -1, "missing");
    /* The 100 seconds either way allow for clock differences and slow runs. */
    expect(file_time(d + "f") >= time() - 100 && file_time(d + "f") <= time() + 100, 1, "time");
    expect(file_time(d + "missing"), 0, "missing");
    expect(tail(d + "f"), 1, "tail of a file");
    expect(tail(d + "missing"), 0, "tail of a missing file");
    done();
}

static string told;

/* Receives what is sent to this object as command giver. The text may come in several calls, so it
   is appended; told is 0 until the first one, which lets a test see that nothing was sent. */
void
catch_tell(string text)
{
    told = (told ? told : "") + text;
}

void
test_cat_file()
{
    /* Makes this object the command giver, so the output reaches catch_tell(). disable_commands()
       at the end undoes it for later tests. */
    enable_commands();
    told = 0;
    expect(cat_file(FIX + "lines.txt", 2, 2), 2, "lines read");
    expect(told, "line two\nline three\n", "sent to the command giver");
    told = 0;
    expect(cat_file(FIX + "lines.txt", 3, 5), 1, "fewer lines than asked for");
    expect(told, "line three\n", "the last line");
    told = 0;
    expect(cat_file(FIX + "lines.txt", 9, 1), 0, "beyond the end");
    expect(cat_file("missing_file", 0, 0), 0, "missing file");
    expect(cat_file(FIX + "outside_file", 0, 0), 0, "refused by the gate");
    expect(cat_file(5, 0, 0), 0, "not a path");
    expect(cat_file(FIX + "lines.txt", "x", 0), 0, "start not a number");
    expect(told, 0, "nothing sent for the failures");
    disable_commands();
}

void
test_tail_shows_the_last_whole_lines()
{
    string d, text;
    int i;

    d = scratch("tail");
    text = "";
    /* Starting at 1000 keeps the numbers at four digits, so each line is exactly 10 bytes and the
       file 2000. */
    for (i = 0; i < 200; i++)
        text += "line " + (1000 + i) + "\n";
    write_file(d + "f", text);
    enable_commands();
    told = 0;
    expect(tail(d + "f"), 1, "shown");
    /* 1080 bytes from the end start inside line 1080 / 10 = 108 from the
     * end; that partial line is skipped. */
    expect(told, text[(200 - 107) * 10..], "the last 107 whole lines");
    told = 0;
    /* The file is shorter than the distance tail() goes back, so it is shown from its first byte
       and no line is skipped. */
    write_file(d + "short", "one\ntwo");
    expect(tail(d + "short"), 1, "a short file");
    expect(told, "one\ntwo", "shown from the start");
    disable_commands();
    done();
}
