// Object records, their reference counts and living names.
//
// Objects are counted with 32-bit counts; each change names its holder so
// that the object trace (debug bit 0x100) can show who took or dropped a
// reference.  A count of 0 is never raised again.  A record is freed only
// when the last reference goes, and by then it must be destructed, without
// a connection and out of the name table.
#include "object.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "array.h"
#include "exec.h"
#include "hash.h"
#include "interpret.h"
#include "main.h"
#include "super_snoop.h"
#include "mstring.h"
#include "simulate.h"

object *obj_list;
object *obj_list_destruct;

int tot_alloc_object;
long tot_alloc_object_size;
int tot_alloc_dest_object;
int tot_removed_object;
int num_living_names;
int num_searches;
int search_length;

static object *hashed_living[LIVING_TABLE_SIZE];

object *get_empty_object() {
    object *ob = static_cast<object *>(xalloc(sizeof(object)));
    memset(ob, 0, sizeof *ob);
    ob->ref = 1;
    tot_alloc_object++;
    tot_alloc_object_size += sizeof(object);
    return ob;
}

// The name of a record made by get_empty_object_named lives in the same
// allocation, just past the record; free_object then frees only the record.
static char *inline_name(object *ob) { return reinterpret_cast<char *>(ob + 1); }

object *get_empty_object_named(const char *name, size_t len, size_t extra, void **extra_area) {
    size_t name_area = (len + 1 + alignof(svalue) - 1) & ~(alignof(svalue) - 1);
    char *mem = static_cast<char *>(xalloc(sizeof(object) + name_area + extra));
    object *ob = reinterpret_cast<object *>(mem);
    memset(ob, 0, sizeof *ob);
    ob->ref = 1;
    ob->name = inline_name(ob);
    memcpy(ob->name, name, len);
    ob->name[len] = '\0';
    *extra_area = mem + sizeof(object) + name_area;
    tot_alloc_object++;
    tot_alloc_object_size += sizeof(object);
    return ob;
}

void trace_add_ref(const object *ob, const char *reason) {
    debug_message("Add reference to object %s: %u (%s)\n", ob->name ? ob->name : "", ob->ref, reason);
}

void drop_ref(object *ob, const char *reason) {
    if (d_flag & 0x100)
        debug_message("Subtr ref to ob %s: %u (%s)\n", ob->name ? ob->name : "", ob->ref, reason);
    if (ob->ref == 0 || --ob->ref > 0) return;
    if (!object_destructed(ob))
        fatal("FATAL: Object %p %s ref count 0, but not destructed (from %s).\n",
              static_cast<void *>(ob), ob->name ? ob->name : "", reason);
    if (ob->interactive) fatal("Tried to free an interactive object.\n");
    if (ob->name && lookup_object_hash(ob->name) == ob)
        fatal("Freeing object %s but name still in name table\n", ob->name);
    if (ob->name != inline_name(ob)) free(ob->name);
    free(ob);
    tot_alloc_object--;
    tot_alloc_dest_object--;
    tot_removed_object++;
    tot_alloc_object_size -= sizeof(object);
}

void change_ref(object *to, object *from, const char *reason) {
    if (from) add_ref(from, reason);
    if (to) free_object(to, reason);
}

// ---------------------------------------------------------------------------
// Living names

static object **living_bucket(const char *name) {
    return &hashed_living[hashstr16(name, 100) & (LIVING_TABLE_SIZE - 1)];
}

// Unlinks `ob` from the chain of its living name and drops the name.
static void unlink_living(object *ob) {
    object **link = living_bucket(ob->living_name);
    while (*link && *link != ob) link = &(*link)->next_hashed_living;
    if (!*link) fatal("remove_living_name: Object named %s no in hash list.\n", ob->living_name);
    *link = ob->next_hashed_living;
    free_sstring(ob->living_name);
    ob->living_name = nullptr;
    ob->next_hashed_living = nullptr;
}

void set_living_name(object *ob, const char *name) {
    if (object_destructed(ob)) return;
    if (ob->living_name) {
        num_living_names--;
        unlink_living(ob);
        // The old name's snoop log closes; the new name may open one.
        if (ob->interactive) close_supersnoop(ob->interactive);
    }
    if (!name || !*name) return;
    num_living_names++;
    object **head = living_bucket(name);
    ob->next_hashed_living = *head;
    *head = ob;
    ob->living_name = make_sstring(name);
    check_supersnoop(ob);
}

void remove_living_name(object *ob) {
    num_living_names--;
    if (!ob->living_name) fatal("remove_living_name: no living name set.\n");
    unlink_living(ob);
}

static bool living_match(const object *ob, const char *name) {
    return (ob->flags & O_ENABLE_COMMANDS) && strcmp(ob->living_name, name) == 0;
}

object *find_living_object(const char *name) {
    num_searches++;
    object **head = living_bucket(name);
    for (object **link = head; *link; link = &(*link)->next_hashed_living) {
        search_length++;
        object *ob = *link;
        if (!living_match(ob, name)) continue;
        if (link != head) {
            *link = ob->next_hashed_living;
            ob->next_hashed_living = *head;
            *head = ob;
        }
        return ob;
    }
    return nullptr;
}

vector *find_living_objects(const char *name) {
    object *head = *living_bucket(name);
    int n = 0;
    for (object *ob = head; ob; ob = ob->next_hashed_living) {
        search_length++;
        if (living_match(ob, name)) n++;
    }
    vector *v = allocate_array(n);
    int i = 0;
    for (object *ob = head; ob; ob = ob->next_hashed_living) {
        if (!living_match(ob, name)) continue;
        add_ref(ob, "find_living_objects");
        v->item[i] = make_object_value(ob);
        i++;
    }
    return v;
}

std::string stat_living_objects() {
    char buf[200];
    snprintf(buf, sizeof buf,
             "Hash table of living objects:\n-----------------------------\n%d living named "
             "objects, average search length: %4.2f\n",
             num_living_names, static_cast<double>(search_length) / num_searches);
    return buf;
}

// ---------------------------------------------------------------------------
// Program information

vector *inherit_list(object *ob) {
    program *prog = ob->prog;
    vector *v = allocate_array(prog->num_inherited);
    for (int i = 0; i < prog->num_inherited; i++) {
        const program *p = prog->inherit[i].prog;
        std::string name = std::string("/") + p->name;
        v->item[i] = make_string_value(make_mstring(name.c_str()), STRING_MSTRING);
    }
    return v;
}

void warnobsolete(object *ob, const char *msg) {
    ob->flags |= O_OBSOLETE_WARNED;
    if (warnobsoleteflag) fprintf(stderr, "OBSOLETE: %s: %s\n", ob->name, msg);
}
