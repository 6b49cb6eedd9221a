// Mappings: counted hash tables from values to values, and the key
// equality that the array set operations share.
#ifndef MAPPING_H
#define MAPPING_H

#include <cstdint>
#include <cstring>

#include "lint.h"

constexpr int MAX_MAPPING_BUCKETS = 30000;

extern int num_mappings;
extern long total_mapping_size;

// The hash a key is stored under.
int16_t svalue_hash(const svalue *key);
// Key equality: same type and value (strings by text, objects by identity
// or both destructed, records by identity), or integer 0 against a
// destructed object or an illegal function value.
bool equal_svalue(const svalue *a, const svalue *b);
// equal_svalue with the string case inline, for the lookups, whose keys
// are mostly strings.  A string equals only a string: integer 0 matches
// nothing but destructed objects and illegal function values.
inline bool equal_key(const svalue *a, const svalue *b) {
    if (b->type == T_STRING)
        return a->type == T_STRING && (a->u.string == b->u.string || strcmp(a->u.string, b->u.string) == 0);
    return equal_svalue(a, b);
}

mapping *allocate_map(int n);
// The value slot for `key`.  A missing key is inserted with the value 0
// when `create` is non-zero; with `create` 0 the result is null for it.
svalue *get_map_lvalue(mapping *m, const svalue *key, int create);
// The value stored under `key` for reading, or the shared constant 0 when
// the key is missing (which is why the result is const).
const svalue *get_map_value(mapping *m, const svalue *key);
int card_mapping(mapping *m);
vector *map_domain(mapping *m);
vector *map_codomain(mapping *m);
mapping *copy_mapping(mapping *m);
void addto_mapping(mapping *m1, mapping *m2);
mapping *add_mapping(mapping *m1, mapping *m2);
mapping *remove_mapping(mapping *m, const svalue *key);
void remove_from_mapping(mapping *m, const svalue *key);
mapping *map_map(mapping *m, closure *fun);
mapping *filter_map(mapping *m, closure *fun);
mapping *make_mapping(vector *keys, vector *values);  // either may be null
void free_mapping(mapping *m);
// Unlinks the pair at `*link` (a chain head of m->pairs or a pair's `next`),
// releases its key and value, frees it and lowers `card` and the size
// counter.  For code that deletes pairs while walking a chain.
void unlink_map_pair(mapping *m, apair **link);

#endif
