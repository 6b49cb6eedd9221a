// Object records, their reference counts and the object lists.
#ifndef OBJECT_H
#define OBJECT_H

#include <cstdint>

#include "lint.h"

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

inline bool object_destructed(const object *ob) { return (ob->flags & O_DESTRUCTED) != 0; }

// Adds one reference; `reason` names the holder for the debug trace.
void add_ref(object *ob, const char *reason);
// Drops one reference; the record is freed when the last one goes.
void free_object(object *ob, const char *reason);

#endif
