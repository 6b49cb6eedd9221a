/*
 * A master that fails in every apply the boot and the shutdown call; the
 * -f text "quiet" leaves only flag() defined in effect (the others return
 * at once).  runtime_error itself fails too.
 */

static int zero, quiet;

static void
fail(string where)
{
    if (quiet)
        return;
    write_socket(where + "\n");
    zero = 1 / zero;
}

void
flag(string arg)
{
    if (arg == "quiet") {
        quiet = 1;
        debug("shutdown");
        return;
    }
    write_socket("flag\n");
    zero = 1 / zero;
}

void runtime_error(string msg, mixed ob, string prog, string pos) { fail("runtime_error"); }
string *define_include_dirs() { fail("define_include_dirs"); }
string *predef_defines() { fail("predef_defines"); }
string get_mud_name() { fail("get_mud_name"); }
object get_vbfc_object() { fail("get_vbfc_object"); }
mixed start_boot(int e) { fail("start_boot"); }
void final_boot() { debug("shutdown"); fail("final_boot"); }
mixed start_shutdown() { fail("start_shutdown"); }
void final_shutdown() { fail("final_shutdown"); }
void log_error(string file, string msg) { fail("log_error"); }
