// libFuzzer target for the line editor: every input is a script of command
// lines (split at newlines) typed into one editor session, as a user's
// input lines reach it, with the evaluation budget renewed per line as a
// connection task renews it.  The session starts on a scratch file of a
// few lines; a script that ends without quitting has its session ended as
// a disconnect ends it, through the buffer save.
//
// The target runs in a private temporary mudlib.  Its master lets the
// editor read and write only the few names listed in it, so whatever the
// commands name, no file outside that directory is touched; the path gate
// refuses names that leave the mudlib in any case.  The user is an object
// with a connection record of its own and no socket: its catch_tell drops
// the editor's output.  Nothing may crash, leak or invoke undefined
// behaviour; the sanitizers check that.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "backend.h"
#include "comm.h"
#include "ed.h"
#include "instrs.h"
#include "interpret.h"
#include "lex.h"
#include "master.h"
#include "object.h"
#include "simulate.h"

static object *user;
static interactive user_ip;
static char scratch_dir[] = "/tmp/fuzz-ed-XXXXXX";

static const char scratch_text[] =
    "int x;\n"
    "void create() {\n"
    "if (x) { x = 1; }\n"
    "  else\n"
    "    x = 2;\n"
    "}\n"
    "string s = \"a/b\";\n";

static void write_text(const char *path, const std::string &text) {
    FILE *f = fopen(path, "wb");
    if (!f) abort();
    if (!text.empty() && fwrite(text.data(), 1, text.size(), f) != text.size()) abort();
    fclose(f);
}

// The editor's applies.  The file names the commands may use are those of
// `files` (with or without a leading slash); the setup kept by "set save"
// comes back with the next session.
static const char master_source[] =
    "static string *files = ({ \"f\", \"g\", \"d/h\" });\n"
    "static int setup;\n"
    "static int listed(string path) {\n"
    "    if (strlen(path) && path[0] == '/') path = path[1..];\n"
    "    return member_array(path, files) >= 0;\n"
    "}\n"
    "int valid_read(string path, object who, string fun) { return listed(path); }\n"
    "int valid_write(string path, object who, string fun) { return listed(path); }\n"
    "int save_ed_setup(object who, int s) { setup = s; return 1; }\n"
    "int retrieve_ed_setup(object who) { return setup; }\n"
    "string get_ed_buffer_save_file_name(string file) { return \"g\"; }\n"
    "mixed get_ed_empty_file(object who, string file) { return ({ \"new\", \"file\" }); }\n"
    "void runtime_error(string message, object ob, string prog, string pos) { }\n"
    "void log_error(string file, string message) { }\n";

static object *load(const char *name) {
    object *ob = nullptr;
    if (!with_error_context([&] { ob = load_object(name, 1); }) || !ob) abort();
    return ob;
}

// The mudlib goes with the process (a crash leaves it for a look).
static void remove_scratch_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_dir, ignored);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!mkdtemp(scratch_dir) || chdir(scratch_dir) != 0) abort();
    atexit(remove_scratch_dir);
    if (mkdir("secure", 0700) != 0 || mkdir("d", 0700) != 0) abort();
    init_num_args();
    set_inc_list(nullptr);
    catch_value = make_int(0);
    write_text("secure/master.c", master_source);
    write_text("user.c", "void catch_tell(string text) { }\n");
    master_ob = load("secure/master");
    add_ref(master_ob, "fuzz_ed");
    resolve_master_fkntab();
    user = load("user");
    add_ref(user, "fuzz_ed");
    user_ip.ob = user;
    user_ip.snoop_fd = -1;
    user->interactive = &user_ip;
    return 0;
}

// Runs `body` as a connection task runs a line: the user is the command
// giver, the budget is full, and an error ends only this line.
template <class Body>
static void as_input_line(Body &&body) {
    command_giver = current_interactive = previous_ob = user;
    current_object = nullptr;
    eval_cost = 0;
    if (!with_error_context(body)) clear_state();
    command_giver = current_interactive = previous_ob = nullptr;
    tmpclean();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    write_text("f", scratch_text);
    unlink("g");
    unlink("d/h");
    as_input_line([] { ed_start("f", nullptr); });
    std::string script(reinterpret_cast<const char *>(data), size);
    size_t at = 0;
    while (at <= script.size() && user_ip.ed_buffer) {
        size_t end = script.find('\n', at);
        if (end == std::string::npos) end = script.size();
        // An input line ends at a NUL byte, as the telnet layer hands it on.
        std::string line = script.substr(at, end - at).c_str();
        as_input_line([&] { ed_cmd(line.c_str()); });
        at = end + 1;
    }
    if (user_ip.ed_buffer) as_input_line([] { save_ed_buffer(); });
    return 0;
}
