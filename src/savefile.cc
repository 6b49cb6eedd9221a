// The saved-object format.
//
// Writing: save_one walks a value depth-first with a depth limit (a value
// that contains itself reaches it too) and appends to a savebuf, which
// either collects the text in memory or hands it to a file in large
// pieces.  A save goes to "<path>.o.tmp" first and is renamed over
// "<path>.o" only when everything was written and closed, so a failed
// save leaves the old file as it was.
//
// Reading: the whole file is read into one private buffer, split into
// lines in place and parsed line by line; the parser never looks past a
// line's terminating zero, so truncated or binary files end in a format
// error, and every step moves forward, so the time is linear in the size.
#include "savefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "array.h"
#include "exec.h"
#include "files.h"
#include "interpret.h"
#include "interpret_impl.h"
#include "main.h"
#include "mapping.h"
#include "mstring.h"
#include "mudstat.h"
#include "object.h"
#include "simulate.h"

// ---------------------------------------------------------------------------
// Output

// A file-mode buffer is handed to its file once it holds this much.
constexpr uint32_t SAVEBUF_FLUSH = 65536;
// Starting size in memory mode. The first growth already rounds up to 4096 bytes, so only short
// texts stay in this small block.
constexpr uint32_t SAVEBUF_START = 80;

// Does nothing in memory mode or when the buffer is empty. The result of fwrite is not looked at
// here: a failed write sets the stream's error flag, which write_save_file tests before it renames
// anything.
static void flush_strbuf(savebuf *sb) {
    if (sb->f && sb->size) {
        fwrite(sb->buf, 1, sb->size, sb->f);
        sb->size = 0;
    }
}

// Makes room for `len` more characters and the terminator.
static void reserve_strbuf(savebuf *sb, size_t len) {
    // In file mode the pending text is written out first, so the buffer grows only when one single
    // piece is larger than the whole buffer. With 69000 of 69632 bytes used, a piece of 1000
    // causes a flush and then fits.
    if (sb->f && sb->size + len + 1 > sb->max_size) flush_strbuf(sb);
    if (sb->size + len + 1 <= sb->max_size) return;
    // The sum is taken in size_t and tested before any reallocation, so an oversized request
    // raises the error with the buffer still intact for its owner to free.
    if (static_cast<int64_t>(sb->size + len) > MAX_STRING_LENGTH) error("Illegal string size.\n");
    // Steps of 4096 bytes, at least doubling, so that a long text is
    // copied a bounded number of times.
    size_t want = std::max<size_t>(sb->size + len + 1, 2 * static_cast<size_t>(sb->max_size));
    // Rounds up to a multiple of 4096. A full 80-byte buffer asks for 160 and gets 4096; the next
    // growth asks for 8192, which is already a multiple and stays as it is.
    want = (want + 4095) & ~static_cast<size_t>(4095);
    sb->buf = static_cast<char *>(xrealloc(sb->buf, want));
    sb->max_size = static_cast<uint32_t>(want);
}

// `text` must not point into sb->buf, because making room may move that block before the copy. The
// length is explicit, so `text` needs no terminator and an empty piece is fine.
static void add_bytes(savebuf *sb, const char *text, size_t len) {
    reserve_strbuf(sb, len);
    memcpy(sb->buf + sb->size, text, len);
    sb->size += static_cast<uint32_t>(len);
    sb->buf[sb->size] = '\0';
}

void add_strbuf(savebuf *sb, const char *text) { add_bytes(sb, text, strlen(text)); }

static void add_char(savebuf *sb, char c) {
    // Two bytes are needed, the character and the terminator. This is the same test reserve_strbuf
    // makes for a length of 1, done here to spare a call for nearly every character.
    if (sb->size + 2 > sb->max_size) reserve_strbuf(sb, 1);
    sb->buf[sb->size++] = c;
    sb->buf[sb->size] = '\0';
}

// Owns a savebuf's memory (and, in file mode, nothing else).
struct savebuf_owner {
    savebuf sb;
    explicit savebuf_owner(FILE *f) {
        sb.f = f;
        sb.size = 0;
        // In file mode the buffer has 65536 + 4096 = 69632 bytes and is normally emptied and
        // reused rather than enlarged.
        sb.max_size = f ? SAVEBUF_FLUSH + 4096 : SAVEBUF_START;
        sb.buf = static_cast<char *>(xalloc(sb.max_size));
        sb.buf[0] = '\0';
    }
    // Also runs when an error unwinds through the writer. After valtostr has taken the text,
    // sb.buf is null and free does nothing.
    ~savebuf_owner() { free(sb.buf); }
    savebuf_owner(const savebuf_owner &) = delete;
    savebuf_owner &operator=(const savebuf_owner &) = delete;
};

// Copies stretches of ordinary characters in one go and stops only at a quote, backslash or
// newline. For a"b the stop at index 1 writes a, then \", and sets `run` to 2, so the last
// add_bytes writes b. The newline must be escaped because the files are split into lines before
// they are parsed.
static void save_string(savebuf *sb, const char *s, size_t len) {
    add_char(sb, '"');
    size_t run = 0;
    for (size_t i = 0; i < len; i++) {
        char c = s[i];
        if (c != '"' && c != '\\' && c != '\n') continue;
        add_bytes(sb, s + run, i - run);
        add_char(sb, '\\');
        add_char(sb, c == '\n' ? 'n' : c);
        run = i + 1;
    }
    add_bytes(sb, s + run, len - run);
    add_char(sb, '"');
}

// Appends the notation of one value and calls itself for elements, keys and values. `depth` counts
// the containers around `v`, so callers start with 0. An error raised halfway leaves partial text
// in the buffer, which the caller's savebuf_owner releases.
static void save_one(savebuf *sb, const svalue *v, int depth) {
    char num[64];
    switch (v->type) {
    case T_NUMBER: {
        // to_chars writes no terminator, so the length comes from the returned end pointer. A
        // 64-bit number takes at most 20 characters including its sign.
        auto r = std::to_chars(num, num + sizeof num, static_cast<long long>(v->u.number));
        add_bytes(sb, num, static_cast<size_t>(r.ptr - num));
        return;
    }
    case T_FLOAT: {
        // Hexadecimal notation keeps every binary digit, so strtod gets the same finite value
        // back, which a short decimal form would not promise. 1.0 is typically written as
        // #0x1p+0#.
        int n = snprintf(num, sizeof num, "#%a#", v->u.real);
        add_bytes(sb, num, static_cast<size_t>(n));
        return;
    }
    case T_STRING:
        save_string(sb, v->u.string, svalue_strlen(v));
        return;
    case T_OBJECT: {
        // A destructed object leaves the switch and is written as 0 below, like the types that
        // have no notation.
        if (object_destructed(v->u.ob)) break;
        // The creation value goes in along with the name, so that restore_object_ref can tell this
        // object from a later one with the same name.
        int n = snprintf(num, sizeof num, "$%d@", static_cast<int>(v->u.ob->created));
        add_bytes(sb, num, static_cast<size_t>(n));
        add_strbuf(sb, v->u.ob->name);
        add_char(sb, '$');
        return;
    }
    case T_ARRAY: {
        // The top value has depth 0, so 1000 nested containers pass and the 1001st raises the
        // error. restore_array and restore_mapping apply the same test, so whatever nesting can be
        // written can also be read.
        if (depth >= MAX_SAVE_DEPTH) error(SAVE_TOO_DEEP);
        add_bytes(sb, "({", 2);
        const vector *vec = v->u.vec;
        // The comma follows each element, the last one included, and the reader insists on it. An
        // array of 1 and 2 becomes ({1,2,}) and an empty one ({}).
        for (int i = 0; i < vec->size; i++) {
            save_one(sb, &vec->item[i], depth + 1);
            add_char(sb, ',');
        }
        add_bytes(sb, "})", 2);
        return;
    }
    case T_MAPPING: {
        if (depth >= MAX_SAVE_DEPTH) error(SAVE_TOO_DEEP);
        add_bytes(sb, "([", 2);
        const mapping *m = v->u.map;
        // Pairs come out in bucket and chain order, not sorted, so the order in the text carries
        // no meaning.
        for (int b = 0; b < m->size; b++) {
            for (const apair *p = m->pairs[b]; p; p = p->next) {
                save_one(sb, &p->arg, depth + 1);
                add_char(sb, ':');
                save_one(sb, &p->val, depth + 1);
                add_char(sb, ',');
            }
        }
        add_bytes(sb, "])", 2);
        return;
    }
    case T_INVALID:
    case T_LVALUE:
    case T_FUNCTION:
        break;
    }
    // Reached only by a break above. Writing 0 instead of nothing keeps the following elements at
    // their index and keeps each mapping key paired with a value.
    add_char(sb, '0');
}

// The text is taken away from the owner by clearing its pointer, so its destructor frees nothing.
// If save_one raises an error first, the owner still holds the buffer and frees it.
char *valtostr(const svalue *v) {
    savebuf_owner out(nullptr);
    save_one(&out.sb, v, 0);
    char *text = out.sb.buf;
    out.sb.buf = nullptr;
    return text;
}

// ---------------------------------------------------------------------------
// Input

// Releases a value on every way out unless it was handed on.
struct value_holder {
    // Starting from the number 0 makes the destructor harmless when parsing fails before a value
    // was stored.
    svalue v = const0;
    ~value_holder() { free_svalue(&v); }
    // Moves the value out without touching its reference count. The holder goes back to 0, so
    // exactly one side releases the value.
    svalue take() {
        svalue out = v;
        v = const0;
        return out;
    }
};

// Declared early because arrays and mappings call back into it. Each parser below returns 1 with
// an owned value in `out` and *pp just past it, or 0 with both untouched, though string text may
// already have been altered in place. `out` is overwritten without a release, so it must hold
// nothing that needs one.
static int restore_value(svalue *out, char **pp, int depth);

// Decodes over its own input: `r` reads, `w` writes, and `w` can't overtake `r` because an escape
// takes two characters and yields one. The five characters a\nbc become four. A backslash before
// anything but n gives that character itself, which covers quotes and backslashes. An unescaped
// carriage return is read as a newline.
static int restore_string(svalue *out, char **pp) {
    char *start = *pp + 1, *r = start, *w = start;
    for (;;) {
        char c = *r;
        // The end of the line before the closing quote is a format error. The same test after a
        // backslash keeps `r` from stepping over the terminator.
        if (c == '\0') return 0;
        if (c == '"') break;
        if (c == '\\') {
            c = *++r;
            if (c == '\0') return 0;
            if (c == 'n') c = '\n';
        } else if (c == '\r') {
            c = '\n';
        }
        *w++ = c;
        r++;
    }
    *out = make_string_value(make_mstring_len(start, w - start), STRING_MSTRING);
    *pp = r + 1;
    return 1;
}

static int restore_float(svalue *out, char **pp) {
    // The closing # is replaced by a zero while strtod runs, so the conversion can't read past it,
    // and is then put back. strtod accepts decimal as well as hexadecimal text.
    char *start = *pp + 1;
    char *end = strchr(start, '#');
    if (!end) return 0;
    *end = '\0';
    double d = strtod(start, nullptr);
    *end = '#';
    *out = make_real(d);
    *pp = end + 1;
    return 1;
}

// $<created>@<name>$: the object when it is loaded and was created then,
// else the number 0.
static int restore_object_ref(svalue *out, char **pp) {
    // Scans an optional minus sign and digits, then an @, then the name up to the closing $. White
    // space inside the name, or an empty name, is a format error, while a well-formed reference to
    // an object that is gone is not.
    char *p = *pp + 1;
    char *digits = p;
    if (*p == '-') p++;
    while (*p >= '0' && *p <= '9') p++;
    if (p == digits || *p != '@') return 0;
    int64_t created = strtoll(digits, nullptr, 10);
    char *name = ++p;
    while (*p && *p != '$' && *p != ' ' && *p != '\n' && *p != '\t') p++;
    if (*p != '$' || p == name) return 0;
    *p = '\0';
    // The closing $ is a zero only during this lookup, since the name is passed as a C string from
    // the middle of the line.
    object *ob = find_object2(name);
    *p = '$';
    *pp = p + 1;
    // The name alone is not enough: an object destructed and loaded again has the same name but
    // may have another creation value, and then the reference turns into 0.
    if (ob && !object_destructed(ob) && ob->created == created) {
        // The restored value owns a reference of its own, which free_svalue gives back later.
        add_ref(ob, "restore_object");
        *out = make_object_value(ob);
    } else {
        *out = const0;
    }
    return 1;
}

static int restore_array(svalue *out, char **pp, int depth) {
    // A format error rather than a raised one, so that the caller decides: the file readers raise
    // their own message and str2val yields 0.
    if (depth >= MAX_SAVE_DEPTH) return 0;
    // The elements collected so far are released if anything fails.
    struct collected {
        // The text doesn't give the length in advance, so elements gather here and the array is
        // allocated once, at its exact size.
        std::vector<svalue> items;
        ~collected() {
            for (svalue &v : items) free_svalue(&v);
        }
    } elems;
    elems.items.reserve(16);
    char *p = *pp + 2;
    for (;;) {
        // Tested before each element, which accepts both the empty ({}) and the closing bracket
        // after the last comma.
        if (*p == '}') {
            if (p[1] != ')') return 0;
            p += 2;
            break;
        }
        // Checked before another element is parsed, so exactly MAX_ARRAY_SIZE elements are
        // accepted and one more is a format error.
        if (elems.items.size() >= static_cast<size_t>(MAX_ARRAY_SIZE)) return 0;
        // Owns the element until it is in the list. If the comma after it is missing, the return
        // releases it.
        value_holder item;
        if (!restore_value(&item.v, &p, depth + 1) || *p != ',') return 0;
        p++;
        elems.items.push_back(item.take());
    }
    vector *vec = allocate_array(static_cast<int64_t>(elems.items.size()));
    // Moves the elements without changing reference counts. The clear that follows is essential:
    // otherwise the destructor of `elems` would release values the array now owns.
    for (size_t i = 0; i < elems.items.size(); i++) vec->item[i] = elems.items[i];
    elems.items.clear();
    *out = make_vector_value(vec);
    *pp = p;
    return 1;
}

static int restore_mapping(svalue *out, char **pp, int depth) {
    if (depth >= MAX_SAVE_DEPTH) return 0;
    value_holder result;
    // The mapping belongs to `result` from the start, so each early return below releases it with
    // the pairs stored so far. `m` is only a shortcut to it.
    result.v = make_mapping_value(allocate_map(0));
    mapping *m = result.v.u.map;
    char *p = *pp + 2;
    for (;;) {
        if (*p == ']') {
            if (p[1] != ')') return 0;
            p += 2;
            break;
        }
        // Both are released at the end of every turn. Only `val` is emptied by take(), so the
        // parsed key is always released here.
        value_holder key, val;
        if (!restore_value(&key.v, &p, depth + 1) || *p != ':') return 0;
        p++;
        if (!restore_value(&val.v, &p, depth + 1) || *p != ',') return 0;
        p++;
        svalue *slot = get_map_lvalue(m, &key.v, 1);
        // Whatever the slot holds is released before the new value moves in; without this, an
        // earlier value for the same key would leak.
        free_svalue(slot);
        *slot = val.take();
    }
    *out = result.take();
    *pp = p;
    return 1;
}

// Parses one value into the empty slot `out`.
static int restore_value(svalue *out, char **pp, int depth) {
    // The first character alone selects the parser, except that an opening parenthesis needs the
    // next one too. Reading p[1] is fine there, since *p is not the terminator. White space is not
    // skipped, so a blank before a value is a format error.
    char *p = *pp;
    switch (*p) {
    case '"':
        return restore_string(out, pp);
    case '#':
        return restore_float(out, pp);
    case '$':
        return restore_object_ref(out, pp);
    case '(':
        if (p[1] == '{') return restore_array(out, pp, depth);
        if (p[1] == '[') return restore_mapping(out, pp, depth);
        return 0;
    default:
        break;
    }
    if (*p != '-' && !(*p >= '0' && *p <= '9')) return 0;
    // strtoll saturates where atoll would overflow.
    *out = make_int(strtoll(p, nullptr, 10));
    while (*p == '-' || (*p >= '0' && *p <= '9')) p++;
    *pp = p;
    return 1;
}

// Parses into a holder first and releases the old value only after the whole text was accepted.
int restore_one(svalue *v, char **pp) {
    value_holder parsed;
    if (!restore_value(&parsed.v, pp, 0)) return 0;
    free_svalue(v);
    *v = parsed.take();
    return 1;
}

// ---------------------------------------------------------------------------
// Variables

static int sub_table_size(const program *p) { return p->num_inherited > 0 ? p->num_inherited : 1; }

// Searches the program at entry `entry` of top's inherit table: its own
// variables (unless `skip_own`), then what it inherited directly, from
// the last inherit backwards.
static int search_variables(const program *top, int entry, const char *name, int not_type, bool skip_own) {
    // A program's table lies in top's table as a consecutive block that ends at the program's own
    // entry. The result is an index into the variable block of an object of `top`, the entry's
    // offset plus the position within the program.
    const inherit &e = top->inherit[entry];
    const program *p = e.prog;
    if (!skip_own) {
        for (int j = 0; j < p->num_variables; j++) {
            const variable &v = p->variable_names[j];
            // Names are compared by address. That works because find_status passes the shared
            // string, not the caller's text. A variable excluded by `not_type` doesn't end the
            // search, so an inherited one of the same name can still be found.
            if (v.name == name && !(v.type & not_type)) return e.variable_index_offset + j;
        }
    }
    // `base` is where p's own table begins inside top's. For entry 4 and a table of 3 it is 2, so
    // p's index 1 is top's entry 3.
    int base = entry - sub_table_size(p) + 1;
    // Starts just below p's own entry and steps over each direct inherit's whole block, because
    // the recursive call already covers what lies inside it.
    for (int d = p->num_inherited - 2; d >= 0; d -= sub_table_size(p->inherit[d].prog)) {
        int found = search_variables(top, base + d, name, not_type, false);
        if (found >= 0) return found;
    }
    return -1;
}

int find_status(program *prog, const char *name, int not_type) {
    // The program's own entry is the last one of its table, so without a table there is nothing to
    // search.
    if (prog->num_inherited == 0) return -1;
    // Cuts at the last colon, so a label may contain :: itself: a::b::x gives the name x and the
    // label a::b once the trailing colons are dropped.
    const char *colon = strrchr(name, ':');
    const char *base = colon ? colon + 1 : name;
    // Looks the text up among the shared strings. If it is not there, no variable can bear that
    // name.
    const char *s = find_sstring(base);
    if (!s) return -1;
    int top = prog->num_inherited - 1;
    if (!colon) return search_variables(prog, top, s, not_type, false);
    std::string label(name, static_cast<size_t>(colon - name));
    while (!label.empty() && label.back() == ':') label.pop_back();
    if (label.empty()) return search_variables(prog, top, s, not_type, true);
    if (label == "this") return search_variables(prog, top, s, not_type, false);
    // Compares the label with the direct inherits only, the last one first. If several carry the
    // same label, the search goes on until one of them has the variable.
    for (int d = prog->num_inherited - 2; d >= 0; d -= sub_table_size(prog->inherit[d].prog)) {
        if (strcmp(prog->inherit[d].name, label.c_str()) != 0) continue;
        int found = search_variables(prog, d, s, not_type, false);
        if (found >= 0) return found;
    }
    return -1;
}

// Calls `each(name, value)` for every variable that is saved: per inherit
// entry in order (duplicates once), the non-static variables holding a
// number, string, array, object, mapping or float.
template <class Each>
static void for_saved_variables(object *ob, Each &&each) {
    program *prog = ob->prog;
    for (int i = 0; i < prog->num_inherited; i++) {
        const inherit &e = prog->inherit[i];
        if (e.type & INHERIT_DUPLICATE) continue;
        for (int j = 0; j < e.prog->num_variables; j++) {
            const variable &var = e.prog->variable_names[j];
            if (var.type & TYPE_MOD_STATIC) continue;
            // The offset belongs to the inherit entry, not to the program, so a program inherited
            // through two entries can have separate variables in the object.
            svalue *v = &ob->variables[e.variable_index_offset + j];
            // Other types are left out entirely, so a variable holding a function gets no line.
            // The same value inside an array or mapping is written as 0 instead.
            switch (v->type) {
            case T_NUMBER:
            case T_STRING:
            case T_ARRAY:
            case T_OBJECT:
            case T_MAPPING:
            case T_FLOAT:
                each(var.name, v);
                break;
            case T_INVALID:
            case T_LVALUE:
            case T_FUNCTION:
                break;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Files

// The save file of a restore: a final ".c" becomes ".o", else ".o" is
// appended.
static std::string restore_name(const char *path) {
    // "room.c" gives "room.o" and "room" gives "room.o"; only an ending of exactly .c is cut off.
    std::string name = path;
    size_t len = name.size();
    if (len >= 2 && name.compare(len - 2, 2, ".c") == 0) name.resize(len - 2);
    return name + ".o";
}

// Writes "<path>.o" through "<path>.o.tmp" with `write_lines`; `failed`
// is the message of a failed rename.
template <class Write>
static void write_save_file(const char *path, const char *failed, Write &&write_lines) {
    std::string final_name = std::string(path) + ".o";
    std::string tmp = final_name + ".tmp";
    if (s_flag) num_filewrite++;
    // A link in the temporary file's place is not followed.
    int fd = open_regular_file(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
    FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        // When fdopen fails no stream owns the descriptor, so it has to be closed by hand.
        if (fd >= 0) close(fd);
        error("Could not open %s for a save.\n", tmp.c_str());
    }
    // An error while writing (a value nested too deep) removes the
    // temporary file; the old save file stays.
    struct tmp_file {
        // Armed while `f` is set: if write_lines raises an error, the stream is closed and the
        // temporary file removed during unwinding.
        FILE *f;
        const std::string &name;
        ~tmp_file() {
            if (f) {
                fclose(f);
                unlink(name.c_str());
            }
        }
    } guard{f, tmp};
    {
        savebuf_owner out(f);
        write_lines(&out.sb);
        // The owner's destructor only frees memory, so the remaining text must be flushed by hand
        // before this block ends.
        flush_strbuf(&out.sb);
    }
    // Checks both the last flush and the error flag left by earlier writes. The result of fclose
    // counts as well, since closing can still report a failed write.
    bool ok = fflush(f) == 0 && !ferror(f);
    // Disarmed before the fclose below, because closing a stream twice is undefined behaviour.
    guard.f = nullptr;
    if (fclose(f) != 0) ok = false;
    if (!ok) {
        unlink(tmp.c_str());
        error("Failed to save to file. Disk could be full.\n");
    }
    // Both names are in the same directory, and rename replaces the target in one step, so a
    // reader sees either the old file or the complete new one.
    if (rename(tmp.c_str(), final_name.c_str()) != 0) {
        unlink(tmp.c_str());
        perror(final_name.c_str());
        printf("Failed to link %s to %s\n", tmp.c_str(), final_name.c_str());
        fflush(stdout);
        error("%s", failed);
    }
}

// The whole of the regular file `name` with a terminating zero, or false
// when it is missing or empty.
static bool read_save_file(const std::string &name, std::string &text) {
    int fd = open_regular_file(name.c_str(), O_RDONLY, 0);
    if (fd < 0) return false;
    if (s_flag) num_fileread++;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    // The size is only an upper limit. If the file ends earlier or a read fails, the loop stops
    // and the text is cut to what arrived.
    text.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = read(fd, text.data() + done, text.size() - done);
        // A read interrupted by a signal transferred nothing and is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    text.resize(done);
    return !text.empty();
}

// Calls `each(line)` for every line of `text` (a final line without a
// newline included), each zero-terminated in place; stops when `each`
// returns false.
template <class Each>
static void for_lines(std::string &text, Each &&each) {
    // Lines are found with memchr, so a zero byte inside a line doesn't hide the lines after it.
    // For a last line without a newline, `stop` is the string's own terminator. `stop` is fixed
    // before `each` runs, so `each` may rewrite its line freely.
    char *p = text.data(), *end = p + text.size();
    while (p < end) {
        char *nl = static_cast<char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        char *stop = nl ? nl : end;
        *stop = '\0';
        if (!each(p)) return;
        p = stop + 1;
    }
}

void save_object(object *ob, const char *file) {
    if (object_destructed(ob)) return;
    const char *path = check_valid_path(file, current_object, "save_object", 1);
    if (!path) error("Illegal use of save_object()\n");
    // Copied into a string of its own, so the path no longer depends on the buffer
    // check_valid_path returned.
    std::string checked = path;
    // Each variable becomes one line such as "hp 12". Newlines inside strings are escaped, so a
    // value can't spill into the next line.
    write_save_file(checked.c_str(), "Failed to save object !\n", [&](savebuf *sb) {
        for_saved_variables(ob, [&](const char *name, const svalue *v) {
            add_strbuf(sb, name);
            add_char(sb, ' ');
            save_one(sb, v, 0);
            add_char(sb, '\n');
        });
    });
}

int restore_object(object *ob, const char *file) {
    if (ob != current_object) fatal("Bad argument to restore_object()\n");
    if (object_destructed(ob)) return 0;
    const char *path = check_valid_path(file, current_object, "restore_object", 0);
    if (!path) error("Illegal use of restore_object()\n");
    std::string name = restore_name(path);
    // Tested on the final name, because check_valid_path saw the path before its ending was
    // changed.
    if (!inside_mudlib(name.c_str())) error("Illegal use of restore_object()\n");
    std::string text;
    // A missing or empty file gives 0 and leaves the variables as they were.
    if (!read_save_file(name, text)) return 0;
    for_lines(text, [&](char *line) {
        char *space = strchr(line, ' ');
        // Names of up to 99 characters are accepted. An empty line has no space and is therefore a
        // format error too. Lines already handled keep their effect when a later one raises the
        // error.
        if (!space || space - line >= MAX_SAVE_NAME) error("Illegal format when restoring %s.\n", name.c_str());
        *space = '\0';
        // Static variables are excluded, as they are when saving, so a file can't set them.
        int index = find_status(ob->prog, line, TYPE_MOD_STATIC);
        // A name the program no longer has is skipped without parsing its value. Variables that
        // have no line in the file keep their present value.
        if (index < 0) return true;
        char *p = space + 1;
        if (!restore_one(&ob->variables[index], &p))
            error("Illegal format when restoring %s from %s.\n", line, name.c_str());
        return true;
    });
    current_object = ob;
    if (d_flag & 0x80) debug_message("Object %s restored from %s.\n", ob->name, name.c_str());
    return 1;
}

// Keys of a saved mapping are strings without white space.
static void check_map_keys(mapping *map) {
    // Keys are written without quotes or escapes: a space would end the key too early on reading
    // and a newline would split the line. Checking all of them before the file is opened means a
    // bad key creates no temporary file.
    for (int b = 0; b < map->size; b++) {
        for (const apair *p = map->pairs[b]; p; p = p->next) {
            if (p->arg.type != T_STRING) error("Non-string index in mapping\n");
            if (strpbrk(p->arg.u.string, " \n\r\t\f\v\b")) error("Mapping index cannot have whitespace\n");
        }
    }
}

void save_map(object *, mapping *map, const char *file) {
    check_map_keys(map);
    const char *path = check_valid_path(file, current_object, "save_map", 1);
    if (!path) error("Illegal use of save_map()\n");
    std::string checked = path;
    write_save_file(checked.c_str(), "Failed to save mapping !\n", [&](savebuf *sb) {
        for (int b = 0; b < map->size; b++) {
            for (const apair *p = map->pairs[b]; p; p = p->next) {
                switch (p->val.type) {
                case T_NUMBER:
                case T_STRING:
                case T_ARRAY:
                case T_OBJECT:
                case T_MAPPING:
                case T_FLOAT:
                    break;
                case T_INVALID:
                case T_LVALUE:
                case T_FUNCTION:
                    // Continues the loop over the chain, not the switch, so the pair is left out
                    // and no line is begun for it.
                    continue;
                }
                add_strbuf(sb, p->arg.u.string);
                add_char(sb, ' ');
                save_one(sb, &p->val, 0);
                add_char(sb, '\n');
            }
        }
    });
}

void restore_map(object *ob, mapping *map, const char *file) {
    if (ob != current_object) fatal("Bad argument to restore_map()\n");
    const char *path = check_valid_path(file, current_object, "restore_map", 0);
    if (!path) error("Illegal use of restore_map()\n");
    std::string name = restore_name(path);
    if (!inside_mudlib(name.c_str())) error("Illegal use of restore_map()\n");
    std::string text;
    // Without a readable file the mapping stays as the caller passed it.
    if (!read_save_file(name, text)) return;
    restore_map_text(map, text, name.c_str());
}

void restore_map_text(mapping *map, std::string &text, const char *name) {
    for_lines(text, [&](char *line) {
        char *space = strchr(line, ' ');
        // A line without a space, such as an empty one, ends the reading quietly; pairs stored
        // before it stay.
        if (!space) return false;
        svalue key = make_string_value(make_mstring_len(line, space - line), STRING_MSTRING);
        value_holder parsed;
        char *p = space + 1;
        // The result is kept so that the key can be released before the error is raised, as no
        // holder owns it.
        bool ok = restore_value(&parsed.v, &p, 0);
        if (ok) {
            svalue *slot = get_map_lvalue(map, &key, 1);
            free_svalue(slot);
            *slot = parsed.take();
        }
        free_svalue(&key);
        if (!ok) error("Illegal format when restoring %s.\n", name);
        return true;
    });
}

mapping *m_save_object(object *ob) {
    if (object_destructed(ob)) return allocate_map(0);
    int n = 0;
    // A first pass counts the variables so that the mapping is allocated with that size; the
    // second pass fills it.
    for_saved_variables(ob, [&](const char *, const svalue *) { n++; });
    mapping *m = allocate_map(n);
    for_saved_variables(ob, [&](const char *name, const svalue *v) {
        svalue key = make_string_value(make_mstring(name), STRING_MSTRING);
        svalue *slot = get_map_lvalue(m, &key, 1);
        // The local key is released once the slot is found. assign_svalue stores the value without
        // taking it away from the object's variable.
        free_svalue(&key);
        assign_svalue(slot, v);
    });
    return m;
}

int m_restore_object(object *ob, mapping *map) {
    if (object_destructed(ob)) return 0;
    for (int b = 0; b < map->size; b++) {
        for (const apair *p = map->pairs[b]; p; p = p->next) {
            if (p->arg.type != T_STRING) continue;
            // Keys go through the same lookup as names in a file, so "inh::name" works here too.
            // Keys that are not strings and names that are not found are passed over.
            int index = find_status(ob->prog, p->arg.u.string, TYPE_MOD_STATIC);
            if (index >= 0) assign_svalue(&ob->variables[index], &p->val);
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Built-in functions

void f_save_object(int) {
    // The path is read from the stack slot during the save, so the argument is released only
    // afterwards and its slot then takes the result.
    save_object(current_object, sp->u.string);
    free_svalue(sp);
    *sp = const0;
}

void f_restore_object(int) {
    int ok = restore_object(current_object, sp->u.string);
    free_svalue(sp);
    *sp = make_int(ok);
}

void f_save_map(int) {
    // The mapping was pushed first and the path last, so the path is on top. Both stay on the
    // stack until the save is done.
    save_map(current_object, sp[-1].u.map, sp->u.string);
    pop_n_elems(2);
    push_number(0);
}

void f_restore_map(int) {
    mapping *m = allocate_map(0);
    svalue result = make_mapping_value(m);
    // The mapping is released if the restore raises an error.
    struct holder {
        svalue *v;
        ~holder() {
            if (v) free_svalue(v);
        }
    } hold{&result};
    restore_map(current_object, m, sp->u.string);
    // Disarmed once the restore has succeeded, since the stack slot then takes over the mapping's
    // reference.
    hold.v = nullptr;
    free_svalue(sp);
    *sp = result;
}

void f_m_save_object(int num_arg) {
    pop_n_elems(num_arg);
    push_mapping(m_save_object(current_object));
}

void f_m_restore_object(int) {
    m_restore_object(current_object, sp->u.map);
    free_svalue(sp);
    *sp = const0;
}

void f_val2str(int) {
    char *text = valtostr(sp);
    // The counted copy may raise "Illegal string size.\n"; the text goes first.
    struct holder {
        char *t;
        ~holder() { free(t); }
    } hold{text};
    // Two separate strings exist here: the plain text, freed by the holder, and the counted copy,
    // which goes onto the stack.
    char *s = make_mstring(text);
    free_svalue(sp);
    *sp = make_string_value(s, STRING_MSTRING);
}

void f_str2val(int) {
    // The parser decodes strings in place, so it works on a copy and leaves the argument's
    // characters alone.
    std::string copy(sp->u.string, svalue_strlen(sp));
    value_holder parsed;
    char *p = copy.data();
    // Malformed text yields the number 0 instead of an error, so a caller can't tell it from the
    // text "0".
    svalue result = restore_value(&parsed.v, &p, 0) ? parsed.take() : const0;
    free_svalue(sp);
    *sp = result;
}
