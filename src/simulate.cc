// Errors, the master apply entry and the object loader.
//
// `error` formats the message into a fixed buffer behind a '*'.  When the
// innermost context catches, the message becomes `catch_value`; otherwise
// the error is reported (debug log, trace, the master's runtime_error) and
// unwinds to the innermost host-level context.  Unwinding is a C++ throw of
// error_unwind; the try that guards the context restores its state.
#include "simulate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "actions.h"
#include "backend.h"
#include "call_out.h"
#include "comm.h"
#include "compiler.h"
#include "ed.h"
#include "exec.h"
#include "files.h"
#include "hash.h"
#include "interpret.h"
#include "interpret_call.h"
#include "lex.h"
#include "main.h"
#include "master.h"
#include "mstring.h"
#include "mudstat.h"
#include "object.h"
#include "parse.h"
#include "signals.h"
#include "simul_efun.h"


gdexception *exception;
int num_error;

static char emsg_buf[ERROR_BUF_SIZE];

// ---------------------------------------------------------------------------
// Raising errors

// Hands an uncaught error to the master.  Errors inside runtime_error are
// caught here and logged; they never recurse.
static void report_to_master() {
    push_mstring(make_mstring(emsg_buf));
    if (current_object) {
        svalue ob = make_object_value(current_object);
        push_svalue(&ob);
    } else {
        push_number(0);
    }
    if (current_object && current_prog) {
        push_mstring(make_mstring(current_prog->name));
        push_mstring(make_mstring(get_srccode_position_if_any().c_str()));
    } else {
        push_constant_string("<?? >");
        push_constant_string("");
    }
    gdexception ctx{exception, 1};
    exception = &ctx;
    try {
        apply_master_ob(M_RUNTIME_ERROR, 4);
    } catch (const error_unwind &) {
        debug_message("Error while calling runtime_error()\n");
        reset_machine();
    }
    exception = ctx.e_exception;
}

void error(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(emsg_buf + 1, sizeof emsg_buf - 1, fmt, ap);
    va_end(ap);
    emsg_buf[0] = '*';

    if (exception && exception->e_catch) {
        free_svalue(&catch_value);
        catch_value = make_string_value(make_mstring(emsg_buf), STRING_MSTRING);
        throw error_unwind{};
    }
    if (num_error) {
        debug_message("Too many simultaneous errors.\n");
        if (!exception) abort();
        throw error_unwind{};
    }
    num_error = 1;
    debug_message("%s%s", time_string(static_cast<int64_t>(current_time)), emsg_buf + 1);
    if (const char *hb = dump_trace(0)) {
        if (!find_object2(hb)) debug_message("error when executing program in destroyed object %s\n", hb);
    }
    fflush(stdout);
    reset_machine();
    report_to_master();
    num_error = 0;
    if (!exception) abort();
    throw error_unwind{};
}

void warning(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fflush(stderr);
}

void fatal(const char *fmt, ...) {
    static int in_fatal;
    if (in_fatal) abort();
    in_fatal = 1;

    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fflush(stderr);
    if (current_object) fprintf(stderr, "Current object was %s\n", current_object->name);

    char buf[512];
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    debug_message("%s", buf);
    if (current_object) debug_message("Current object was %s\n", current_object->name);
    debug_message("Dump of variables:\n");
    dump_trace(1);
    abort();
}

// One trace entry: the function, the program and object it ran in, and
// the position reached in it.
static void trace_entry(const function *funp, const program *p, const object *ob, unsigned offset) {
    std::string pos = get_srccode_position(static_cast<int>(offset), p);
    debug_message("%-15s in /%s\n                   /%s\n                   %s\n",
                  funp ? funp->name : "CATCH", p ? p->name : "", ob && ob->name ? ob->name : "", pos.c_str());
}

char *dump_trace(int) {
    if (!current_prog) return nullptr;
    if (csp < control_stack) {
        puts("No trace.");
        debug_message("No trace.\n");
        return nullptr;
    }
    char *heart_beat_ob = nullptr;
    // Each frame records its caller's registers, so the program, object and
    // position a frame's function ran in are found in the frame above it.
    for (struct control_stack *p = control_stack; p < csp; p++) {
        trace_entry(p->funp, p[1].prog, p[1].ob, p[1].pc);
        if (p->funp && strcmp(p->funp->name, "heart_beat") == 0)
            heart_beat_ob = p[1].ob ? p[1].ob->name : nullptr;
    }
    trace_entry(csp->funp, current_prog, current_object,
                static_cast<unsigned>(pc - program_code(current_prog)));
    if (csp->funp && strcmp(csp->funp->name, "heart_beat") == 0)
        heart_beat_ob = current_object ? current_object->name : nullptr;
    return heart_beat_ob;
}

void throw_error() {
    if (exception && exception->e_catch) throw error_unwind{};
    if (catch_value.type == T_STRING) error("%s", catch_value.u.string);
    error("Throw with no catch.\n");
}

// ---------------------------------------------------------------------------
// Compile messages

struct error_msg {
    error_msg *next;
    char *file;  // counted string
    char *msg;   // counted string
};

static error_msg *smart_log_msg;
static error_msg **smart_log_tail = &smart_log_msg;

void smart_log(const char *error_file, int line, const char *what) {
    if (smart_log_msg && !error_file) return;
    if (!error_file) error_file = "";
    // Keep the formatted text inside its 500 bytes.
    if (strlen(what) + strlen(error_file) > 400) {
        what = "...[too long error message]...";
        if (strlen(error_file) + 30 >= 401) error_file = "...[too long filename]...";
    }
    char text[500];
    snprintf(text, sizeof text, "%s line %d:%s\n", error_file, line, what);
    error_msg *m = static_cast<error_msg *>(xalloc(sizeof(error_msg)));
    m->next = nullptr;
    m->file = make_mstring(error_file);
    m->msg = make_mstring(text);
    *smart_log_tail = m;
    smart_log_tail = &m->next;
}

// Removes and returns the oldest queued message, or null.
static error_msg *take_smart_log() {
    error_msg *m = smart_log_msg;
    if (!m) return nullptr;
    smart_log_msg = m->next;
    if (!smart_log_msg) smart_log_tail = &smart_log_msg;
    return m;
}

static void free_error_msg(error_msg *m) {
    free_mstring(m->file);
    free_mstring(m->msg);
    free(m);
}

void init_smart_log() {
    while (error_msg *m = take_smart_log()) free_error_msg(m);
}

void dump_smart_log() {
    if (!master_ob) {
        init_smart_log();
        return;
    }
    while (error_msg *m = take_smart_log()) {
        // The stack slots take over the two strings.
        push_mstring(m->file);
        push_mstring(m->msg);
        free(m);
        apply_master_ob(M_LOG_ERROR, 2);
    }
}

// ---------------------------------------------------------------------------
// Loading, cloning and destruction
//
// Names.  Every entry point strips all leading "/"; the loader works on a
// 200-byte name buffer (at most 196 characters once every trailing ".c" is
// cut; a longer name is refused, never cut to another one) and compiles
// name + ".c".  The name is checked before the file system is asked about
// it, so that an error never tells whether a file outside the mudlib
// exists, and only a regular file is a source file.
//
// Inherit on demand.  A compilation that meets an inherit of a file that
// is not loaded stops and leaves the file's name in `inherit_file`; the
// loader loads that file one level deeper and then compiles this file again
// from the start.  The depth is what bounds a cycle of inherits.
//
// References.  The object lists hold the reference get_empty_object made;
// an object holds the one reference of its program (the compiler's for a
// blueprint, a new one for each clone).  Objects pushed here for master
// applies are counted stack references; destruction clears those that are
// left (remove_object_from_stack).
//
// Variable blocks.  A program whose own inherit entry has the variable
// offset v gets v + num_variables + 1 cells: `variables` points at the
// second, the first is the authority cell.

long tot_alloc_variable_size;
const char *current_loaded_file;

// One counter for the clones of all programs, never reset.
static int clone_counter = 1;

constexpr size_t NAME_BUF_SIZE = 200;
constexpr size_t MAX_OBJECT_NAME = 196;
constexpr int MAX_INHERIT_DEPTH = 42;

// The object name of `lname`: no leading "/", no trailing ".c"; a name
// of more than 196 characters raises "Object name too long.\n".
static void make_object_name(const char *lname, char (&buf)[NAME_BUF_SIZE]) {
    while (*lname == '/') lname++;
    size_t len = strlen(lname);
    while (len >= 2 && lname[len - 2] == '.' && lname[len - 1] == 'c') len -= 2;
    if (len > MAX_OBJECT_NAME) error("Object name too long.\n");
    memcpy(buf, lname, len);
    buf[len] = '\0';
}

object *find_object2(const char *name) {
    while (*name == '/') name++;
    size_t len = strlen(name);
    if (len < 2 || name[len - 2] != '.' || name[len - 1] != 'c') return lookup_object_hash(name);
    std::string n(name, len);
    while (n.size() >= 2 && n.compare(n.size() - 2, 2, ".c") == 0) n.resize(n.size() - 2);
    return lookup_object_hash(n.c_str());
}

static int variable_block_cells(const program *p) {
    return p->inherit[p->num_inherited - 1].variable_index_offset + p->num_variables + 1;
}

// Without variables `variables` would point just past the block, where a
// leak checker no longer sees a reference to it; a spare cell keeps it
// inside.  The spare cell is neither used nor counted.
static int variable_block_allocated(int cells) { return cells > 1 ? cells : 2; }

// Fills `block`, room for variable_block_allocated(cells) cells, and makes
// it the object's variables.
static void install_variables(object *ob, svalue *block, int cells) {
    if (ob->variables) fatal("Object allready initialized!\n");
    int allocated = variable_block_allocated(cells);
    for (int i = 0; i < allocated; i++) block[i] = const0;
    ob->variables = block + 1;
    tot_alloc_variable_size += cells * sizeof(svalue);
}

void allocate_variables(object *ob) {
    int cells = variable_block_cells(ob->prog);
    size_t bytes = variable_block_allocated(cells) * sizeof(svalue);
    install_variables(ob, static_cast<svalue *>(xalloc(bytes)), cells);
}

// A clone's block sits in its record's allocation, after the name (see
// get_empty_object_named); every other block was allocated on its own.
static bool variables_inline(object *ob, const svalue *block) {
    char *name_area = reinterpret_cast<char *>(ob + 1);
    if (ob->name != name_area) return false;
    size_t len = strlen(ob->name);
    size_t area = (len + 1 + alignof(svalue) - 1) & ~(alignof(svalue) - 1);
    return reinterpret_cast<const char *>(block) == name_area + area;
}

// Releases every cell of the block, the authority cell included.  The
// program must still be the one the block was made for.
static void free_variables(object *ob) {
    if (!ob->variables) return;
    int cells = variable_block_cells(ob->prog);
    svalue *block = ob->variables - 1;
    ob->variables = nullptr;
    for (int i = 0; i < cells; i++) free_svalue(&block[i]);
    if (!variables_inline(ob, block)) free(block);
    tot_alloc_variable_size -= cells * sizeof(svalue);
}

// The lexer, the file and the names are released also when an LPC error
// (a master apply from the lexer, a destruction of a stale inherit)
// unwinds the compilation.
void compile_source_file(FILE *f, const char *file) {
    struct session {
        FILE *f;
        ~session() {
            end_new_file();
            current_loaded_file = nullptr;
            update_compile_av(total_lines);
            total_lines = 0;
            fclose(f);
            free(current_file);
            current_file = nullptr;
        }
    } s{f};
    init_smart_log();
    start_new_file(f);
    current_file = string_copy(file);
    current_loaded_file = file;
    compile_file();
}

namespace {
// What one compilation left, taken out of the compiler's globals before
// any LPC code runs again: the master's log_error may load other files,
// which reuses them.  Whatever is still held when the load unwinds is
// released.
struct compiled {
    program *prog = nullptr;
    char *inherit = nullptr;  // owned
    int errors = 0;
    compiled() = default;
    compiled(const compiled &) = delete;
    compiled &operator=(const compiled &) = delete;
    ~compiled() {
        if (prog) free_prog(prog);
        free(inherit);
    }
};
}  // namespace

// The object name of the pending inherit (leading "/" skipped, one ".c"
// cut); the program of this attempt, if any, is dropped.
static std::string take_inherit_name(compiled &c) {
    if (c.prog) free_prog(c.prog);
    c.prog = nullptr;
    const char *p = c.inherit;
    while (*p == '/') p++;
    std::string name(p);
    if (name.size() >= 2 && name.compare(name.size() - 2, 2, ".c") == 0) name.resize(name.size() - 2);
    free(c.inherit);
    c.inherit = nullptr;
    return name;
}

// The compilation of `name` stopped at an inherit of a file not loaded yet.  Loads that file and compiles `name` again.
static object *load_inherit_first(const char *name, int dont_reset, object *old_ob, int depth,
                                  compiled &c) {
    std::string inherited = take_inherit_name(c);
    if (inherited == name) error("Illegal to inherit self.\n");
    // A file whose inherit does not stay loaded (its loaded_object
    // destructed it) would suspend on it again forever at the same depth.
    if (!load_object(inherited.c_str(), 1, nullptr, depth + 1)) error("Error in loading object\n");
    return load_object(name, dont_reset, old_ob, depth);
}

// The checks before a compilation: the depth of the inherit chain, the
// name (a blank, an absolute path or ".." is refused before the file
// system is asked, so the error is the same whether such a file exists or
// not), and a regular file to read, opened at once so that what was
// checked is what gets read.  Each error is also printed on standard error
// in other words.
static FILE *open_source_file(const char *file, int depth) {
    if (depth > MAX_INHERIT_DEPTH) {
        fprintf(stderr, "Inherit chain too long for %s\n", file);
        error("Inherit chain too long: %s\n", file);
    }
    if (!legal_path(file)) {
        fprintf(stderr, "Illegal pathname: %s\n", file);
        error("Illegal path name: %s\n", file);
    }
    // A directory or a device is no source file: the same as a missing one.
    int fd = open_regular_file(file, O_RDONLY, 0);
    if (fd < 0) {
        fprintf(stderr, "File not found: %s\n", file);
        error("File not found: %s\n", file);
    }
    FILE *f = fdopen(fd, "r");
    if (!f) close(fd);
    return f;
}

// Destructs a copy left over from an earlier replacement, checks and opens
// the file, compiles it and hands its messages to the master.
static void compile_object_file(const char *name, const char *file, object *old_ob, int depth,
                                compiled &out) {
    if (old_ob) {
        std::string left_over = std::string(name) + "#0";
        if (object *ob = lookup_object_hash(left_over.c_str())) {
            ob->prog->flags &= static_cast<uint8_t>(~PROG_RESIDENT);
            destruct_object(ob);
        }
    }
    FILE *f = open_source_file(file, depth);
    if (comp_flag) {
        printf(" compiling %s ...", file);
        fflush(stdout);
    }
    if (s_flag) {
        num_fileread++;
        num_compile++;
    }
    if (!f) {
        perror(file);
        error("Could not read the file: %s\n", file);
    }
    compile_source_file(f, file);
    out.prog = prog;
    out.inherit = inherit_file;
    out.errors = num_parse_error;
    prog = nullptr;
    inherit_file = nullptr;
    if (comp_flag) fputs(out.inherit ? " suspended, compiling inherited file(s)\n" : " done\n", stdout);
    dump_smart_log();
}

// The object record for the program just compiled.  An object of
// that name may have been loaded meanwhile by LPC code that the master's
// log_error ran; that one is kept and the new program dropped, since two
// objects can never share a name.
static object *enter_new_object(const char *name, object *old_ob, compiled &c, bool &fresh) {
    std::string full = old_ob ? std::string(name) + "#0" : std::string(name);
    fresh = false;
    if (object *existing = lookup_object_hash(full.c_str())) return existing;
    fresh = true;
    object *ob = get_empty_object();
    ob->name = string_copy(full.c_str());
    ob->prog = c.prog;  // the compiler's reference passes to the object
    c.prog = nullptr;
    enter_object_hash(ob);
    allocate_variables(ob);
    return ob;
}

// The master's loaded_object, with the resident flag cleared for the
// duration of the call.
static void tell_master_loaded(object *ob) {
    if (!master_ob) return;
    push_object(current_object);
    push_object(ob);
    program *p = ob->prog;
    uint8_t resident = p->flags & PROG_RESIDENT;
    p->flags &= static_cast<uint8_t>(~PROG_RESIDENT);
    apply_master_ob(M_LOADED_OBJECT, 2);
    if (!object_destructed(ob)) p->flags |= resident;
}

// After the object is created, the master may refuse residence; no answer
// keeps the flag.
static void check_resident(object *ob) {
    if (!master_ob || !(ob->prog->flags & PROG_RESIDENT)) return;
    push_object(ob);
    svalue *ret = apply_master_ob(M_VALID_RESIDENT, 1);
    if (ret && !(ret->type == T_INTEGER && ret->u.number != 0))
        ob->prog->flags &= static_cast<uint8_t>(~PROG_RESIDENT);
}

object *load_object(const char *lname, int dont_reset, object *old_ob, int depth) {
    object *save_command_giver = command_giver;
    char name[NAME_BUF_SIZE];
    make_object_name(lname, name);
    char file[NAME_BUF_SIZE + 2];  // the name is at most 196 characters
    snprintf(file, sizeof file, "%s.c", name);

    compiled c;
    compile_object_file(name, file, old_ob, depth, c);
    if (c.inherit) return load_inherit_first(name, dont_reset, old_ob, depth, c);
    if (c.errors > 0 || !c.prog) {
        if (c.errors == 0) error("No program in object !\n");
        if (old_ob) return nullptr;
        error("Error in loading object\n");
    }

    bool fresh;
    object *ob = enter_new_object(name, old_ob, c, fresh);
    if (!fresh) return object_destructed(ob) ? nullptr : ob;
    tell_master_loaded(ob);
    if (!dont_reset && !(ob->flags & (O_CREATED | O_DESTRUCTED))) create_object(ob);
    command_giver = save_command_giver;
    if (object_destructed(ob)) return nullptr;
    if (d_flag & 0x400) debug_message("--%s loaded\n", ob->name);
    check_resident(ob);
    return ob;
}

object *find_object(const char *name) {
    object *ob = find_object2(name);
    if (!ob) ob = load_object(name, 0);
    return ob && !object_destructed(ob) ? ob : nullptr;
}

object *find_object_no_create(const char *name) {
    object *ob = find_object2(name);
    if (!ob) ob = load_object(name, 1);
    return ob && !object_destructed(ob) ? ob : nullptr;
}

void mark_program_resident(object *ob) { ob->prog->flags |= PROG_RESIDENT; }

// ---------------------------------------------------------------------------
// Creation

// Calls function `fun` of inherit entry `inh` in `ob` without arguments and
// drops the result.
static void call_discarding(object *ob, int inh, unsigned fun) {
    call_function(ob, inh, fun, 0);
    pop_stack();
}

// The constructors of every inherited program in inherit order (the
// program's own last), each program once.  They stop when one of them
// destructs the object.
static void run_constructors(object *ob) {
    program *p = ob->prog;
    for (int i = 0; i < p->num_inherited; i++) {
        const inherit &e = p->inherit[i];
        if (e.type & INHERIT_DUPLICATE) continue;
        if (e.prog->ctor_index == 0xffff) continue;
        call_discarding(ob, i, e.prog->ctor_index);
        if (object_destructed(ob)) return;
    }
}

// Calls the program's function `fun` with the `num_arg` values on the
// stack when it has one (the values are dropped otherwise); the result is
// dropped.  True when the function exists.
static bool call_if_defined(object *ob, const char *fun, int num_arg) {
    if (!search_for_function(fun, ob->prog)) {
        pop_n_elems(num_arg);
        return false;
    }
    call_function(ob, function_inherit_found, function_index_found, num_arg);
    pop_stack();
    return true;
}

// The shared string "create", made once and referenced for the whole run
// so that each create needs no search of the string table; s_f_f's cache
// then answers the lookup by pointer.
static char *create_name() {
    static char *name = make_sstring("create");
    return name;
}

void create_object(object *ob) {
    if (ob->flags & O_CREATED) return;
    ob->flags |= O_CREATED;
    ob->created = static_cast<int32_t>(current_time);
    run_constructors(ob);
    if (object_destructed(ob)) return;
    if (!s_f_f(create_name(), ob->prog)) return;
    call_function(ob, function_inherit_found, function_index_found, 0);
    pop_stack();
}

void recreate_object(object *ob, object *old_ob) {
    bool need_create = false;
    if (!(ob->flags & O_CREATED)) {
        ob->flags |= O_CREATED;
        if (!ob->created) ob->created = static_cast<int32_t>(current_time);
        run_constructors(ob);
        need_create = true;
    }
    if (object_destructed(ob)) return;
    push_object(old_ob);
    if (!call_if_defined(ob, "recreate", 1) && need_create) call_if_defined(ob, "create", 0);
}

// ---------------------------------------------------------------------------
// Cloning

constexpr size_t CLONE_NAME_MAX = NAME_BUF_SIZE + 15;

// "<name>#<number>" written into `out` (CLONE_NAME_MAX + 1 bytes),
// truncated to the CLONE_NAME_MAX characters a snprintf into the old
// buffer would have kept, but written by hand: every clone needs one.
// Returns the length.
static size_t format_clone_name(const char *name, char *out) {
    char digits[24];
    long long n = clone_counter++;
    unsigned long long mag = n < 0 ? 0ULL - static_cast<unsigned long long>(n)
                                   : static_cast<unsigned long long>(n);
    char *d = digits + sizeof digits;
    do {
        *--d = static_cast<char>('0' + mag % 10);
        mag /= 10;
    } while (mag);
    if (n < 0) *--d = '-';
    size_t name_len = strlen(name);
    size_t digits_len = static_cast<size_t>(digits + sizeof digits - d);
    size_t len = name_len + 1 + digits_len;
    if (len > CLONE_NAME_MAX) len = CLONE_NAME_MAX;
    size_t pos = name_len < len ? name_len : len;
    memcpy(out, name, pos);
    if (pos < len) out[pos++] = '#';
    memcpy(out + pos, d, len - pos);
    out[len] = '\0';
    return len;
}

char *make_new_name(const char *name) {
    char buf[CLONE_NAME_MAX + 1];
    size_t len = format_clone_name(name, buf);
    char *out = static_cast<char *>(xalloc(len + 1));
    memcpy(out, buf, len + 1);
    return out;
}

// The blueprint to clone from, loaded without create when absent.
static object *clone_blueprint(const char *name) {
    object *ob = find_object2(name);
    if (!ob) ob = load_object(name, 1);
    if (!ob || object_destructed(ob) || ob->super || (ob->flags & O_CLONE) ||
        (ob->prog->flags & PROG_NO_CLONE))
        error("Cloning a bad object! (No Master, Master in environment or Master is clone)\n");
    return ob;
}

object *clone_object(const char *name) {
    object *save_command_giver = command_giver;
    while (*name == '/') name++;
    object *blueprint = clone_blueprint(name);

    // A loaded file may itself be named like a clone ("x#5.c"); its number
    // is skipped rather than entered twice.  The name is settled before
    // the record exists so that both share one allocation.
    // Clone names all begin with the blueprint's name and '#': the hash of
    // that part is kept on the blueprint.
    if (!blueprint->clone_hash_set) {
        std::string prefix = std::string(blueprint->name) + "#";
        hash16_prefix p = hashstr16_prefix(prefix.c_str(), static_cast<int>(prefix.size()),
                                           OBJECT_NAME_HASH_CHARS);
        blueprint->clone_hash_h1 = p.h1;
        blueprint->clone_hash_h2 = p.h2;
        blueprint->clone_hash_set = 1;
    }
    size_t blueprint_len = strlen(blueprint->name);
    hash16_prefix prefix = {static_cast<uint8_t>(blueprint->name[0]), blueprint->clone_hash_h1,
                            blueprint->clone_hash_h2,
                            static_cast<int>(std::min<size_t>(blueprint_len + 1, OBJECT_NAME_HASH_CHARS)) - 1};
    char name_buf[CLONE_NAME_MAX + 1];
    size_t name_len;
    uint16_t hash;
    do {
        name_len = format_clone_name(blueprint->name, name_buf);
        hash = name_len > blueprint_len ? hashstr16_from(prefix, name_buf, OBJECT_NAME_HASH_CHARS)
                                        : object_name_hash(name_buf);
    } while (lookup_object_hash_at(name_buf, hash));
    int cells = variable_block_cells(blueprint->prog);
    void *block;
    object *ob = get_empty_object_named(
        name_buf, name_len, variable_block_allocated(cells) * sizeof(svalue), &block);
    ob->flags |= O_CLONE;
    ob->prog = blueprint->prog;
    reference_prog(ob->prog, "clone_object");
    enter_object_hash_at(ob, hash);
    if (!current_object) fatal("clone_object() from no current_object !\n");
    install_variables(ob, static_cast<svalue *>(block), cells);

    if (master_ob && !master_apply_missing(M_CLONED_OBJECT)) {
        push_object(current_object);
        push_object(ob);
        apply_master_ob(M_CLONED_OBJECT, 2);
        if (object_destructed(ob)) return nullptr;
    }
    if (!(blueprint->flags & O_CREATED)) create_object(ob);
    command_giver = save_command_giver;
    return object_destructed(ob) ? nullptr : ob;
}

// ---------------------------------------------------------------------------
// Destruction

// Replacement of a resident object by a freshly compiled copy of its file:
// the copy is loaded as "<name>#0", the running code, the alarms, the
// variables and the programs change places, the copy's create runs as
// the old object's recreate, and the resident flag of the new program is
// cleared.  Returns the object that now holds the old program,
// to be destructed in the ordinary way, or null when that one is gone
// already.
static object *replace_resident(object *ob) {
    object *copy = load_object(ob->name, 1, ob, 0);
    if (!copy) error("Can not compile the new %s, aborting destruction of the old.\n", ob->prog->name);
    if (ob == master_ob || ob == auto_ob || ob == simul_efun_ob) ob->prog->flags |= PROG_RESIDENT;

    // Code running in `ob` goes on in the copy, which takes over the old
    // program, and so do the alarms.
    stack_swap_objects(ob, copy);
    call_out_swap_objects(ob, copy);
    std::swap(ob->variables, copy->variables);
    std::swap(ob->prog, copy->prog);
    uint16_t created = (ob->flags ^ copy->flags) & O_CREATED;
    ob->flags ^= created;
    copy->flags ^= created;
    if (ob == master_ob) resolve_master_fkntab();

    // Both stay referenced from the stack while the new code runs.
    push_object(copy);
    push_object(ob);
    if (copy->flags & O_CREATED) recreate_object(ob, copy);
    if (ob == master_ob) load_parse_information();
    pop_stack();
    if (object_destructed(copy)) {
        pop_stack();
        return nullptr;
    }
    pop_stack();
    copy->prog->flags &= static_cast<uint8_t>(~PROG_RESIDENT);
    return copy;
}

// Takes `ob` out of a chain of shadows; the references move with the
// links.  A shadowed base loses its nearest shadow, which becomes the base
// of whatever chain lies above it.
static void unlink_shadows(object *ob) {
    object *below = ob->shadowing, *above = ob->shadowed;
    if (below) {
        below->shadowed = above;
        change_ref(ob, above, "destruct_object(shadowed)");
        if (above) {
            above->shadowing = below;
            change_ref(ob, below, "destruct_object(shadowing)");
        }
        free_object(below, "destruct_object(shadowing)");
        if (above) free_object(above, "destruct_object(shadowed)");
    } else if (above) {
        above->shadowing = nullptr;
        free_object(ob, "destruct_object(shadowing)");
        free_object(above, "destruct_object(shadowed)");
    }
    ob->shadowing = ob->shadowed = nullptr;
}

static void unlink_from_environment(object *ob) {
    object **link = &ob->super->contains;
    while (*link && *link != ob) link = &(*link)->next_inv;
    if (!*link) fatal("Failed to find object in super list\n");
    *link = ob->next_inv;
    ob->next_inv = nullptr;
}

// Runs one destructor in a catch context of its own: an error in it is
// dropped and the remaining destructors still run.
static void call_destructor(object *ob, int inh, unsigned fun) {
    push_pop_error_context(1);
    gdexception ctx{exception, 1};
    exception = &ctx;
    try {
        call_discarding(ob, inh, fun);
    } catch (const error_unwind &) {
        // The context pop below unwinds the frames and values of the call.
    }
    push_pop_error_context(-1);
    free_svalue(&catch_value);
    catch_value = const1;
}

// The destructors, the program's own first, each program once.
static void run_destructors(object *ob) {
    program *p = ob->prog;
    for (int i = p->num_inherited - 1; i >= 0; i--) {
        const inherit &e = p->inherit[i];
        if (e.type & INHERIT_DUPLICATE) continue;
        if (e.prog->dtor_index == 0xffff) continue;
        call_destructor(ob, i, e.prog->dtor_index);
        if (object_destructed(ob)) return;
    }
}

// Off the stacks, the name table, the alarm list and the living names,
// and onto the destructed list.
static void remove_destructed(object *ob) {
    remove_object_from_stack(ob);
    remove_object_hash(ob);
    delete_all_calls(ob);
    if (ob->living_name) remove_living_name(ob);

    tot_alloc_dest_object++;
    ob->flags &= static_cast<uint16_t>(~O_ENABLE_COMMANDS);
    ob->flags |= O_DESTRUCTED;
    ob->super = ob->next_inv = ob->contains = nullptr;
    ob->next_all = obj_list_destruct;
    ob->prev_all = nullptr;
    obj_list_destruct = ob;

    if (ob != vbfc_object) return;
    free_object(vbfc_object, "vbfc_object");
    vbfc_object = nullptr;
    svalue *ret = apply_master_ob(M_GET_VBFC_OBJECT, 0);
    if (ret && ret->type == T_OBJECT && !object_destructed(ret->u.ob)) {
        vbfc_object = ret->u.ob;
        add_ref(vbfc_object, "vbfc_object");
    }
}

// The start of a destruction: a resident or core object is replaced by a
// fresh copy first, the master's destructed_object is told, and the
// object leaves its chain of shadows.  Returns the object whose inventory
// and removal follow (for a replaced resident object, its old copy), or
// null when the destruction ends here.
static object *begin_destruct(object *ob) {
    if (!ob || object_destructed(ob)) return nullptr;
    bool core = ob == auto_ob || ob == master_ob || ob == simul_efun_ob;
    if (core || (!(ob->flags & O_CLONE) && (ob->prog->flags & PROG_RESIDENT))) {
        ob = replace_resident(ob);
        if (!ob) return nullptr;
    }
    if (!master_apply_missing(M_DESTRUCTED_OBJECT)) {
        push_object(ob);
        apply_master_ob(M_DESTRUCTED_OBJECT, 1);
        if (object_destructed(ob)) return nullptr;
    }
    unlink_shadows(ob);
    if (d_flag & 0x800) debug_message("Destruct object %s (ref %u)\n", ob->name, ob->ref);
    return ob;
}

// The end of a destruction, once the inventory is empty: the connection
// closes, the object leaves its environment, its destructors run and it
// comes off every table.
static void finish_destruct(object *ob) {
    // The connection closes, an open editor buffer saved first with the
    // object as command giver; the master's remove_interactive may
    // destruct the object itself.
    if (ob->interactive) {
        object *save = command_giver;
        command_giver = ob;
        if (ob->interactive->ed_buffer) save_ed_buffer();
        if (ob->interactive) remove_interactive(ob->interactive, 0);
        command_giver = save && !object_destructed(save) ? save : nullptr;
        if (object_destructed(ob)) return;
    }
    if (ob->super) {
        remove_sent_from_environment(ob);
        unlink_from_environment(ob);
        // Cleared at once, not only when the object is marked: a destructor
        // that moves the object must not find it still inside.
        ob->super = nullptr;
    }
    if (ob->flags & O_CREATED) {
        run_destructors(ob);
        if (object_destructed(ob)) return;
    }
    remove_destructed(ob);
}

// Emptying the inventory asks the master about each item and destructs
// what it leaves in place, each item completely before the next.  The
// nesting of inventories is up to LPC code, so the objects whose
// inventories are being emptied are kept on a work list instead of the C
// stack: each entry is one such object and the item it is destructing.
void destruct_object(object *ob) {
    ob = begin_destruct(ob);
    if (!ob) return;
    struct level {
        object *ob;
        object *item;  // the inventory object being destructed, or null
    };
    std::vector<level> work{{ob, nullptr}};
    while (!work.empty()) {
        level &top = work.back();
        object *cur = top.ob;
        if (object_destructed(cur)) {
            work.pop_back();
            continue;
        }
        if (object *done = top.item) {
            top.item = nullptr;
            // A resident item survives as its replacement; it leaves the
            // inventory so that the loop ends.
            if (cur->contains == done) {
                unlink_from_environment(done);
                done->super = nullptr;
            }
        }
        object *item = cur->contains;
        if (!item) {
            work.pop_back();
            finish_destruct(cur);
            continue;
        }
        push_object(item);
        apply_master_ob(M_DESTRUCT_ENVIRONMENT_OF, 1);
        if (object_destructed(cur) || cur->contains != item) continue;
        top.item = item;
        if (object *next = begin_destruct(item)) work.push_back({next, nullptr});
    }
}

void destruct2(object *ob) {
    if (d_flag & 0x800) debug_message("Destruct-2 object %s (ref %u)\n", ob->name, ob->ref);
    if (ob->interactive) remove_interactive(ob->interactive, 0);
    if (ob->prog) {
        free_variables(ob);
        free_prog(ob->prog);
        ob->prog = nullptr;
    }
    free_all_sentences(ob);
    // The object's alarms are freed here once they are kept per object.
    free_object(ob, "destruct_object");
}
