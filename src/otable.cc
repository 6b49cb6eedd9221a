// The object list and the object name table.
//
// Every live object is on the circular list `obj_list` and in one of the
// 2^18 name buckets.  The bucket index comes from the 16-bit string hash,
// so only the first 65536 buckets are ever used.  A hit moves to the front
// of its bucket: names are looked up in bursts.  Clones of one program are
// kept next to each other on the list, newest first, so that the program's
// `clones` pointer starts a run of them.
#include "object.h"

#include <cstdio>
#include <cstring>

#include "exec.h"
#include "hash.h"
#include "simulate.h"

static object *obj_table[OBJ_TABLE_SIZE];

int objs_in_table;
int64_t obj_searches;
int64_t obj_probes;
int64_t objs_found;
int user_obj_lookups;
int user_obj_found;

// Characters of a name that decide its bucket.
constexpr int NAME_HASH_CHARS = OBJECT_NAME_HASH_CHARS;

// The hashes of the two names hashed last, kept by text.  A clone's name
// is looked up, entered and later removed, with lookups of its blueprint's
// name in between; comparing the text is far cheaper than hashing it.
struct name_hash_memo {
    char text[NAME_HASH_CHARS + 1];  // the first NAME_HASH_CHARS characters
    uint16_t hash;
    bool valid;
};
static name_hash_memo hash_memo[2];
static int hash_memo_last;  // the entry used last; a miss replaces the other

static uint16_t name_hash(const char *name) {
    for (int i = 0; i < 2; i++) {
        name_hash_memo &m = hash_memo[(hash_memo_last + i) & 1];
        if (m.valid && strncmp(m.text, name, NAME_HASH_CHARS) == 0) {
            hash_memo_last = (hash_memo_last + i) & 1;
            return m.hash;
        }
    }
    hash_memo_last ^= 1;
    name_hash_memo &m = hash_memo[hash_memo_last];
    m.hash = hashstr16(name, NAME_HASH_CHARS);
    size_t len = strnlen(name, NAME_HASH_CHARS);
    memcpy(m.text, name, len);
    m.text[len] = '\0';
    m.valid = true;
    return m.hash;
}

// Finds `name` in the bucket `head` and moves the hit to the front.
static object *find_in(object **head, const char *name) {
    obj_searches++;
    for (object **link = head; *link; link = &(*link)->next_hash) {
        obj_probes++;
        object *ob = *link;
        if (strcmp(ob->name, name) != 0) continue;
        if (link != head) {
            *link = ob->next_hash;
            ob->next_hash = *head;
            *head = ob;
        }
        objs_found++;
        return ob;
    }
    return nullptr;
}

// Links `ob` into the ring in front of `before`.
static void link_in_front(object *ob, object *before) {
    ob->next_all = before;
    ob->prev_all = before->prev_all;
    before->prev_all->next_all = ob;
    before->prev_all = ob;
}

static void insert_in_list(object *ob) {
    program *prog = ob->prog;
    object *newest_clone = (ob->flags & O_CLONE) && prog ? prog->clones : nullptr;
    if (newest_clone) {
        link_in_front(ob, newest_clone);
        if (obj_list == newest_clone) obj_list = ob;
    } else if (!obj_list) {
        ob->next_all = ob->prev_all = ob;
        obj_list = ob;
    } else {
        link_in_front(ob, obj_list);
        obj_list = ob;
    }
    if ((ob->flags & O_CLONE) && prog) {
        prog->num_clones++;
        prog->clones = ob;
    }
}

uint16_t object_name_hash(const char *name) { return name_hash(name); }

void enter_object_hash(object *ob) { enter_object_hash_at(ob, name_hash(ob->name)); }

void enter_object_hash_at(object *ob, uint16_t hash) {
    insert_in_list(ob);
    ob->name_bucket = hash;
    object **head = &obj_table[ob->name_bucket];
    object *found = find_in(head, ob->name);
    if (found == ob) fatal("Entering object \"%s\" twice in object table\n", ob->name);
    if (found) fatal("Duplicate object \"%s\" in object hash table\n", ob->name);
    if (ob->next_hash) fatal("Object \"%s\" not found in object table but next link not null\n", ob->name);
    objs_in_table++;
    ob->next_hash = *head;
    *head = ob;
}

static void remove_from_list(object *ob) {
    if (ob->next_all == ob) {
        obj_list = nullptr;
    } else {
        if (obj_list == ob) obj_list = ob->next_all;
        ob->prev_all->next_all = ob->next_all;
        ob->next_all->prev_all = ob->prev_all;
    }
    ob->next_all = ob->prev_all = nullptr;
}

void remove_object_hash(object *ob) {
    object **head = &obj_table[ob->name_bucket];
    if (find_in(head, ob->name) != ob)
        fatal("Remove object \"%s\": found a different object!\n", ob->name);
    objs_in_table--;
    *head = ob->next_hash;  // the search moved ob to the front
    ob->next_hash = nullptr;

    program *prog = ob->prog;
    if ((ob->flags & O_CLONE) && prog) {
        prog->num_clones--;
        if (prog->clones == ob) {
            object *next = ob->next_all;
            bool same_run = next != ob && (next->flags & O_CLONE) && next->prog == prog;
            prog->clones = same_run ? next : nullptr;
        }
    }
    remove_from_list(ob);
}

object *lookup_object_hash(const char *name) { return lookup_object_hash_at(name, name_hash(name)); }

object *lookup_object_hash_at(const char *name, uint16_t hash) {
    object *ob = find_in(&obj_table[hash], name);
    user_obj_lookups++;
    if (ob) user_obj_found++;
    return ob;
}

void add_otable_status(std::string &buf) {
    char line[200];
    buf += "\nObject name hash table status:\n";
    buf += std::string(30, '-') + "\n";
    snprintf(line, sizeof line, "Average hash chain length            %.2f\n",
             static_cast<double>(objs_in_table) / OBJ_TABLE_SIZE);
    buf += line;
    snprintf(line, sizeof line, "Searches/average search length       %lld (%.2f)\n",
             static_cast<long long>(obj_searches), static_cast<double>(obj_probes) / obj_searches);
    buf += line;
    snprintf(line, sizeof line, "External lookups succeeded (succeed) %d (%d)\n", user_obj_lookups,
             user_obj_found);
    buf += line;
}
