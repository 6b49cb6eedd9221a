// Mappings: chained hash tables with a power-of-two bucket count that
// doubles when the number of pairs passes 2.5 per bucket.  New pairs go to
// the head of their chain, and iteration walks the buckets in index order
// and each chain from its head; map_domain and map_codomain depend on
// walking the same order so that their results line up.
//
// Each pair keeps the 16-bit hash of its key, which lets a lookup skip most
// comparisons and lets growth rehash without looking at the keys.  The key
// equality defined here is also the element equality of the array set
// operations.
//
// The record's counters are 16-bit.  The threshold of a 16384-bucket table
// (40960) does not fit `mcard`, so it is stored as INT16_MAX, and an
// insertion that would take `card` past INT16_MAX raises the too-large
// error instead of wrapping the count.
#include "mapping.h"

#include <cstdlib>
#include <cstring>

#include "array.h"
#include "hash.h"
#include "interpret.h"
#include "main.h"
#include "object.h"
#include "simulate.h"

int num_mappings = 0;
long total_mapping_size = 0;

constexpr long MAPPING_RECORD_BYTES = 12;
constexpr long BUCKET_BYTES = 4;
constexpr long PAIR_BYTES = 48;

// Records are at least 16-byte aligned, so the low four address bits
// carry no information.
static int16_t address_hash(const void *record) {
    return static_cast<int16_t>(reinterpret_cast<uintptr_t>(record) / 16);
}

int16_t svalue_hash(const svalue *key) {
    switch (key->type) {
    case T_INTEGER:
        return static_cast<int16_t>(key->u.number & 0xFFFF);
    case T_FLOAT: {
        uint64_t bits;
        memcpy(&bits, &key->u.real, sizeof bits);
        return static_cast<int16_t>(bits & 0xFFFF);
    }
    case T_STRING:
        return static_cast<int16_t>(hashstr16(key->u.string, 20));
    case T_ARRAY:
        return address_hash(key->u.vec);
    case T_OBJECT:
        return address_hash(key->u.ob);
    case T_MAPPING:
        return address_hash(key->u.map);
    case T_FUNCTION:
    case T_LVALUE:
    case T_INVALID:
        return 0;
    }
    return 0;
}

static bool is_zero(const svalue *v) { return v->type == T_INTEGER && v->u.number == 0; }

bool equal_svalue(const svalue *a, const svalue *b) {
    if (is_zero(a) && reads_as_zero(b)) return true;
    if (is_zero(b) && reads_as_zero(a)) return true;
    if (a->type != b->type) return false;
    switch (a->type) {
    case T_INTEGER:
        return a->u.number == b->u.number;
    case T_FLOAT:
        return a->u.real == b->u.real;
    case T_STRING:
        return a->u.string == b->u.string || strcmp(a->u.string, b->u.string) == 0;
    case T_OBJECT:
        return a->u.ob == b->u.ob || (object_destructed(a->u.ob) && object_destructed(b->u.ob));
    case T_ARRAY:
        return a->u.vec == b->u.vec;
    case T_MAPPING:
        return a->u.map == b->u.map;
    case T_FUNCTION:
        return a->u.func == b->u.func;
    case T_LVALUE:
    case T_INVALID:
        return false;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Records and sizing

static int16_t threshold_for(int size) {
    int t = size * 250 / 100;
    return static_cast<int16_t>(t > INT16_MAX ? INT16_MAX : t);
}

static apair **new_buckets(int size) {
    apair **b = static_cast<apair **>(xalloc(sizeof(apair *) * size));
    memset(b, 0, sizeof(apair *) * size);
    return b;
}

static mapping *new_mapping(int size, int16_t mcard) {
    mapping *m = static_cast<mapping *>(xalloc(sizeof(mapping)));
    m->size = static_cast<int16_t>(size);
    m->ref = 1;
    m->card = 0;
    m->mcard = mcard;
    m->pairs = new_buckets(size);
    num_mappings++;
    total_mapping_size += MAPPING_RECORD_BYTES + BUCKET_BYTES * size;
    return m;
}

mapping *allocate_map(int n) {
    int u = static_cast<int16_t>(n) * 100 / 250;
    if (u <= 0) return new_mapping(1, 2);
    int size = 1;
    while (size <= u) size <<= 1;
    return new_mapping(size, threshold_for(size));
}

static void free_pair(apair *p) {
    free_svalue(&p->arg);
    free_svalue(&p->val);
    free(p);
}

void free_mapping(mapping *m) {
    if (!drop_count16(m->ref)) return;
    long pairs = 0;
    for (int i = 0; i < m->size; i++) {
        for (apair *p = m->pairs[i], *next; p != nullptr; p = next) {
            next = p->next;
            free_pair(p);
            pairs++;
        }
    }
    num_mappings--;
    total_mapping_size -= MAPPING_RECORD_BYTES + BUCKET_BYTES * m->size + PAIR_BYTES * pairs;
    free(m->pairs);
    free(m);
}

void unlink_map_pair(mapping *m, apair **link) {
    apair *p = *link;
    *link = p->next;
    free_pair(p);
    m->card--;
    total_mapping_size -= PAIR_BYTES;
}

// ---------------------------------------------------------------------------
// Lookup and growth

// Doubles the bucket count, keeping every pair; raises the too-large error
// (leaving the table as it is) when the new count would pass the limit.
static void grow_mapping(mapping *m) {
    int old_size = m->size;
    int new_size = 2 * old_size;
    if (new_size > MAX_MAPPING_BUCKETS) error("Warning, too large mapping.\n");
    apair **pairs = new_buckets(new_size);
    for (int i = 0; i < old_size; i++) {
        for (apair *p = m->pairs[i], *next; p != nullptr; p = next) {
            next = p->next;
            int b = p->hashval & (new_size - 1);
            p->next = pairs[b];
            pairs[b] = p;
        }
    }
    free(m->pairs);
    m->pairs = pairs;
    m->size = static_cast<int16_t>(new_size);
    m->mcard = threshold_for(new_size);
    total_mapping_size += BUCKET_BYTES * (new_size - old_size);
}

const svalue *get_map_value(mapping *m, const svalue *key) {
    int16_t hash = svalue_hash(key);
    for (apair *p = m->pairs[hash & (m->size - 1)]; p != nullptr; p = p->next)
        if (p->hashval == hash && equal_key(&p->arg, key)) return &p->val;
    return &const0;
}

svalue *get_map_lvalue(mapping *m, const svalue *key, int create) {
    int16_t hash = svalue_hash(key);
    apair **bucket = &m->pairs[hash & (m->size - 1)];
    for (apair *p = *bucket; p != nullptr; p = p->next)
        if (p->hashval == hash && equal_key(&p->arg, key)) return &p->val;
    if (!create) return nullptr;
    if (m->card == INT16_MAX) error("Warning, too large mapping.\n");
    apair *p = static_cast<apair *>(xalloc(sizeof(apair)));
    assign_svalue_no_free(&p->arg, key);
    p->val = const0;
    p->hashval = hash;
    p->next = *bucket;
    *bucket = p;
    m->card++;
    total_mapping_size += PAIR_BYTES;
    // On a growth error the new pair stays in the table that did not grow.
    if (m->card > m->mcard) grow_mapping(m);
    return &p->val;
}

int card_mapping(mapping *m) { return m->card; }

// ---------------------------------------------------------------------------
// Lists, copies and merges

static vector *pair_list(mapping *m, bool keys) {
    vector *r = allocate_array(m->card);
    int j = 0;
    for (int i = 0; i < m->size; i++)
        for (apair *p = m->pairs[i]; p != nullptr; p = p->next)
            assign_svalue_no_free(&r->item[j++], keys ? &p->arg : &p->val);
    return r;
}

vector *map_domain(mapping *m) { return pair_list(m, true); }
vector *map_codomain(mapping *m) { return pair_list(m, false); }

mapping *copy_mapping(mapping *m) {
    mapping *r = new_mapping(m->size, m->mcard);
    for (int i = 0; i < m->size; i++) {
        // Pushing each copy at the head reverses the chain.
        for (apair *p = m->pairs[i]; p != nullptr; p = p->next) {
            apair *q = static_cast<apair *>(xalloc(sizeof(apair)));
            assign_svalue_no_free(&q->arg, &p->arg);
            assign_svalue_no_free(&q->val, &p->val);
            q->hashval = p->hashval;
            q->next = r->pairs[i];
            r->pairs[i] = q;
        }
    }
    r->card = m->card;
    total_mapping_size += PAIR_BYTES * m->card;
    return r;
}

// Stores `val` under `key`, releasing the value a present key had.
static void store_pair(mapping *m, const svalue *key, const svalue *val) {
    assign_svalue(get_map_lvalue(m, key, 1), val);
}

void addto_mapping(mapping *m1, mapping *m2) {
    for (int i = 0; i < m2->size; i++)
        for (apair *p = m2->pairs[i]; p != nullptr; p = p->next) store_pair(m1, &p->arg, &p->val);
}

mapping *add_mapping(mapping *m1, mapping *m2) {
    // The result is held on the value stack while it fills, so that a
    // "too large mapping" error releases it.
    mapping *r = allocate_map(m1->card + m2->card);
    push_mapping(r);
    addto_mapping(r, m1);
    addto_mapping(r, m2);
    sp--;  // the caller takes over the stack's reference
    return r;
}

mapping *remove_mapping(mapping *m, const svalue *key) {
    mapping *r = allocate_map(m->size);
    int doomed = svalue_hash(key) & (m->size - 1);
    for (int i = 0; i < m->size; i++)
        for (apair *p = m->pairs[i]; p != nullptr; p = p->next)
            if (i != doomed || !equal_svalue(&p->arg, key)) store_pair(r, &p->arg, &p->val);
    return r;
}

void remove_from_mapping(mapping *m, const svalue *key) {
    apair **link = &m->pairs[svalue_hash(key) & (m->size - 1)];
    for (; *link != nullptr; link = &(*link)->next) {
        if (equal_key(&(*link)->arg, key)) {
            unlink_map_pair(m, link);
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Function values over the values

mapping *map_map(mapping *m, closure *fun) {
    // The copy is owned by the value stack while the calls run, so an
    // error releases it.
    mapping *r = copy_mapping(m);
    push_mapping(r);
    for (int i = 0; i < r->size; i++) {
        for (apair *p = r->pairs[i]; p != nullptr; p = p->next) {
            push_svalue(&p->val);
            call_var(1, fun);
            svalue result = *sp;  // moved, not copied
            sp--;
            free_svalue(&p->val);
            p->val = result;
        }
    }
    sp--;  // the stack's reference to r becomes the caller's
    return r;
}

mapping *filter_map(mapping *m, closure *fun) {
    mapping *r = copy_mapping(m);
    push_mapping(r);
    for (int i = 0; i < r->size; i++) {
        apair **link = &r->pairs[i];
        while (*link != nullptr) {
            push_svalue(&(*link)->val);
            call_var(1, fun);
            // Unlike array filtering, only integer 0 removes: every other
            // result of any type keeps the pair.
            bool keep = !is_zero(sp);
            pop_stack();
            if (keep)
                link = &(*link)->next;
            else
                unlink_map_pair(r, link);
        }
    }
    sp--;
    return r;
}

mapping *make_mapping(vector *keys, vector *values) {
    if (keys == nullptr && values == nullptr) return allocate_map(0);
    if (keys == nullptr) {
        mapping *m = allocate_map(values->size);
        for (int i = 0; i < values->size; i++) {
            svalue index = make_int(i);
            store_pair(m, &index, &values->item[i]);
        }
        return m;
    }
    if (values == nullptr) {
        mapping *m = allocate_map(keys->size);
        for (int i = 0; i < keys->size; i++) {
            svalue index = make_int(i);
            store_pair(m, &keys->item[i], &index);
        }
        return m;
    }
    int n = keys->size < values->size ? keys->size : values->size;
    mapping *m = allocate_map(n);
    for (int i = 0; i < n; i++) store_pair(m, &keys->item[i], &values->item[i]);
    return m;
}
