/*
 * The player of the editor test mudlib.  Login asks for a name; then
 * "ed FILE" starts the editor with an exit function that reports
 * "ed_done" and takes commands again, "edx FILE" starts it without one,
 * "ednone" without a file, "edbad" with a bad exit argument, "edtwice"
 * twice, "edthrow FILE" with an exit function that fails, "edvanish
 * FILE" with a catch_tell that destructs the player when it is to show
 * the line "boom".
 */

static string name;
static int vanish;

void
catch_tell(string text)
{
    if (vanish && text == "boom\n") {
        write_socket("vanishing\n");
        destruct();
        return;
    }
    write_socket(text);
}

void
remove()
{
    destruct();
}

string
query_name()
{
    return name;
}

void
logon()
{
    write_socket("Name: ");
    input_to("got_name");
}

static void
got_name(string text)
{
    name = text;
    write_socket("Hello " + name + ".\n");
    input_to("command");
}

void
ed_done()
{
    write_socket("ed_done\n");
    input_to("command");
}

void
ed_throw()
{
    input_to("command");
    throw("exit failed\n");
}

static void
command(string line)
{
    string arg, err;
    mixed bad;

    if (sscanf(line, "ed %s", arg) == 1) {
        ed(arg, &ed_done());
        return;
    }
    if (sscanf(line, "edx %s", arg) == 1) {
        ed(arg);
        return;
    }
    if (sscanf(line, "edvanish %s", arg) == 1) {
        vanish = 1;
        ed(arg, &ed_done());
        return;
    }
    if (sscanf(line, "edthrow %s", arg) == 1) {
        ed(arg, &ed_throw());
        return;
    }
    if (line == "ednone") {
        ed("", &ed_done());
        return;
    }
    if (line == "edbad") {
        bad = 5;
        err = catch(ed("f", bad));
        write_socket("edbad " + err);
    } else if (line == "edtwice") {
        ed("f", &ed_done());
        err = catch(ed("g"));
        write_socket("edtwice " + err);
        return;
    } else if (sscanf(line, "cat %s", arg) == 1) {
        arg = read_file(arg);
        write_socket(arg ? arg : "<none>\n");
    } else {
        write_socket("line [" + line + "]\n");
    }
    input_to("command");
}
