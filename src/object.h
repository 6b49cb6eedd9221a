// Object records, their reference counts and the object lists.
#ifndef OBJECT_H
#define OBJECT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "lint.h"
#include "main.h"

struct call;

enum : uint16_t {
    O_CREATED = 0x02,
    O_ENABLE_COMMANDS = 0x04,
    O_CLONE = 0x08,
    O_DESTRUCTED = 0x10,
    O_SWAPPED = 0x20,
    O_ONCE_INTERACTIVE = 0x40,
    O_OBSOLETE_WARNED = 0x80,
};

struct object {
    uint16_t flags;
    uint16_t debug_flags;
    int32_t created;
    int32_t time_of_ref;
    uint32_t ref;
    int32_t swap_num;
    program *prog;
    char *name;  // plain allocated string owned by the object
    task *callout_task;
    call *call_outs;
    int16_t num_callouts;
    uint16_t name_bucket;  // the name's bucket while the object is in the name table
    // For naming clones of this object: the name hash lanes after the
    // object's name and '#' (valid when clone_hash_set).
    uint8_t clone_hash_h1, clone_hash_h2, clone_hash_set;
    object *next_call_out;
    object *next_all;
    object *prev_all;
    object *next_inv;
    object *next_hash;
    object *contains;
    object *super;
    object *shadowing;
    object *shadowed;
    ::interactive *interactive;  // the connection while a user is attached
    sentence *sent;
    object *next_hashed_living;
    char *living_name;  // shared string or null
    svalue *variables;
};

extern object *obj_list;           // circular list of all live objects
extern object *obj_list_destruct;  // destructed objects awaiting release

constexpr int OBJ_TABLE_SIZE = 262144;
constexpr int LIVING_TABLE_SIZE = 4096;

extern int tot_alloc_object;
extern long tot_alloc_object_size;
extern int tot_alloc_dest_object;
extern int tot_removed_object;
extern int objs_in_table;
extern int64_t obj_searches;
extern int64_t obj_probes;
extern int64_t objs_found;
extern int user_obj_lookups;
extern int user_obj_found;
extern int num_living_names;
extern int num_searches;
extern int search_length;

inline bool object_destructed(const object *ob) { return (ob->flags & O_DESTRUCTED) != 0; }

// A zero-filled record with one reference and no name.
object *get_empty_object();
// The same, with the name (`len` characters of `name`) and `extra` further
// bytes, aligned for svalues, in the record's own allocation; the address
// of the extra bytes goes to `*extra_area`.  Such a name must never be
// freed or replaced on its own (free_object knows it).
object *get_empty_object_named(const char *name, size_t len, size_t extra, void **extra_area);
// The debug trace of references (d_flag bit 0x100) and the release of
// a count that may reach 0, behind the two inline routines below.
void trace_add_ref(const object *ob, const char *reason);
void drop_ref(object *ob, const char *reason);
// Adds one reference (a count of 0 stays 0); `reason` names the holder for
// the debug trace.
inline void add_ref(object *ob, const char *reason) {
    if (ob->ref != 0) ob->ref++;
    if (d_flag & 0x100) trace_add_ref(ob, reason);
}
// Drops one reference; the record is freed when the last one goes, and
// must be destructed and out of the object table by then.
inline void free_object(object *ob, const char *reason) {
    if (ob->ref > 1 && !(d_flag & 0x100)) {
        ob->ref--;
        return;
    }
    drop_ref(ob, reason);
}
// Moves a pointer from `to` to `from`: references `from`, releases `to`.
void change_ref(object *to, object *from, const char *reason);

// The object list and the name table.
void enter_object_hash(object *ob);
void remove_object_hash(object *ob);
object *lookup_object_hash(const char *name);
// The name's bucket index, and the two routines for a name whose index is
// already known (computed by hashstr16 over OBJECT_NAME_HASH_CHARS).
constexpr int OBJECT_NAME_HASH_CHARS = 100;
uint16_t object_name_hash(const char *name);
void enter_object_hash_at(object *ob, uint16_t hash);
object *lookup_object_hash_at(const char *name, uint16_t hash);
void add_otable_status(std::string &buf);

// Living names.
void set_living_name(object *ob, const char *name);
void remove_living_name(object *ob);
object *find_living_object(const char *name);
vector *find_living_objects(const char *name);
std::string stat_living_objects();

// The names of the object's program and everything it inherits, "/"-led.
vector *inherit_list(object *ob);
// Warns once per object about an obsolete feature.
void warnobsolete(object *ob, const char *msg);

#endif
