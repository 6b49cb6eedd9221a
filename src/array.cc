// Arrays: one allocation holding the header and the elements, counted with
// the 16-bit rule of lint.h.  There is exactly one empty array,
// `null_vector`; every empty result is that record with one more reference,
// so an empty array is never allocated.  Sizes are checked against
// MAX_ARRAY_SIZE before any memory is taken, so an "Illegal array size.\n"
// error never leaves a half-built result behind.
//
// Element equality for the set operations is the key equality of mappings:
// the second operand (the first for union) is loaded into a temporary
// mapping and every element of the other is looked up in it, which keeps
// the operations linear instead of quadratic.
#include "array.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "backend.h"
#include "comm.h"
#include "interpret.h"
#include "main.h"
#include "mapping.h"
#include "mstring.h"
#include "object.h"
#include "regexp.h"
#include "simulate.h"

// The empty array; the initial count of 1 is the system's own reference,
// which is never dropped, so the record is never handed to free().
vector null_vector = {0, 1, {}};
int num_arrays = 0;
long total_array_size = 0;

static size_t array_bytes(int64_t n) { return sizeof(vector) + static_cast<size_t>(n) * sizeof(svalue); }

// The size statistic is defined as 16 bytes per element plus an 8-byte
// header, whatever the host layout.
static long array_statistic(int64_t n) { return static_cast<long>(16 * n + 8); }

// Raises the size error unless 0 <= n <= MAX_ARRAY_SIZE.
static void check_array_size(int64_t n) {
    if (n < 0 || n > MAX_ARRAY_SIZE) error("Illegal array size.\n");
}

static vector *empty_array() {
    add_count16(null_vector.ref);
    return &null_vector;
}

vector *allocate_array(int64_t n) {
    check_array_size(n);
    if (n == 0) return empty_array();
    vector *v = static_cast<vector *>(xalloc(array_bytes(n)));
    v->size = static_cast<int16_t>(n);
    v->ref = 1;
    for (int64_t i = 0; i < n; i++) v->item[i] = const0;
    num_arrays++;
    total_array_size += array_statistic(n);
    return v;
}

void free_vector(vector *v) {
    if (!drop_count16(v->ref)) return;
    // Only an unbalanced release can bring the empty array to 0; leaving it
    // at 0 makes it permanent instead of freeing a static record.
    if (v == &null_vector) return;
    for (int i = 0; i < v->size; i++) free_svalue(&v->item[i]);
    num_arrays--;
    total_array_size -= array_statistic(v->size);
    free(v);
}

// Copies `n` elements of `from` into the fresh slots starting at `to`.
static void copy_items(svalue *to, const svalue *from, int n) {
    for (int i = 0; i < n; i++) assign_svalue_no_free(&to[i], &from[i]);
}

vector *append_array(vector *a, vector *b) {
    int64_t old_size = a->size, n = b->size, new_size = old_size + n;
    check_array_size(new_size);
    size_t room = (malloc_usable_size(a) - sizeof(vector)) / sizeof(svalue);
    if (static_cast<size_t>(new_size) > room) {
        int64_t grown = std::min<int64_t>(std::max(new_size, 2 * old_size), MAX_ARRAY_SIZE);
        a = static_cast<vector *>(xrealloc(a, array_bytes(grown)));
    }
    // `b` is another record (a has one reference, so b cannot be a).
    copy_items(&a->item[old_size], b->item, static_cast<int>(n));
    a->size = static_cast<int16_t>(new_size);
    total_array_size += array_statistic(new_size) - array_statistic(old_size);
    return a;
}

vector *add_array(vector *a, vector *b) {
    vector *r = allocate_array(int64_t(a->size) + b->size);
    copy_items(r->item, a->item, a->size);
    copy_items(r->item + a->size, b->item, b->size);
    return r;
}

vector *multiply_array(vector *v, int64_t factor) {
    if (factor <= 0 || v->size == 0) return empty_array();
    // factor is bounded first so that the product cannot overflow.
    if (factor > MAX_ARRAY_SIZE) error("Illegal array size.\n");
    vector *r = allocate_array(factor * v->size);
    for (int64_t k = 0; k < factor; k++) copy_items(r->item + k * v->size, v->item, v->size);
    return r;
}

vector *slice_array(vector *v, int64_t from, int64_t to) {
    int64_t size = v->size;
    if (from < 0) {
        from += size;
        if (from < 0) from = 0;
    }
    if (from >= size) return empty_array();
    if (to < 0) to += size;
    if (to >= size) to = size - 1;
    if (to < from) return empty_array();
    vector *r = allocate_array(to - from + 1);
    copy_items(r->item, v->item + from, static_cast<int>(to - from + 1));
    return r;
}

// ---------------------------------------------------------------------------
// Set operations

// A mapping whose keys are the elements of `v`; the caller frees it.
static mapping *element_set(vector *v) {
    mapping *m = allocate_map(v->size);
    for (int i = 0; i < v->size; i++) {
        svalue *slot = get_map_lvalue(m, &v->item[i], 1);
        *slot = const1;
    }
    return m;
}

static bool in_set(mapping *set, const svalue *v) { return get_map_value(set, v) != &const0; }

// The elements of `a` whose membership in the elements of `b` is `want`.
static vector *select_by_membership(vector *a, vector *b, bool want) {
    mapping *set = element_set(b);
    int count = 0;
    for (int i = 0; i < a->size; i++)
        if (in_set(set, &a->item[i]) == want) count++;
    vector *r = allocate_array(count);
    for (int i = 0, j = 0; i < a->size; i++)
        if (in_set(set, &a->item[i]) == want) assign_svalue_no_free(&r->item[j++], &a->item[i]);
    free_mapping(set);
    return r;
}

vector *subtract_array(vector *a, vector *b) {
    if (a->size == 0 || b->size == 0) {
        add_count16(a->ref);
        return a;
    }
    return select_by_membership(a, b, false);
}

vector *intersect_array(vector *a, vector *b) {
    if (a->size == 0 || b->size == 0) return empty_array();
    return select_by_membership(a, b, true);
}

vector *union_array(vector *a, vector *b) {
    if (a->size == 0) {
        add_count16(b->ref);
        return b;
    }
    if (b->size == 0) {
        add_count16(a->ref);
        return a;
    }
    // Only `a` goes into the set, so repetitions inside `b` survive.
    mapping *set = element_set(a);
    int extra = 0;
    for (int i = 0; i < b->size; i++)
        if (!in_set(set, &b->item[i])) extra++;
    int64_t total = int64_t(a->size) + extra;
    if (total > MAX_ARRAY_SIZE) {
        free_mapping(set);
        error("Illegal array size.\n");
    }
    vector *r = allocate_array(total);
    copy_items(r->item, a->item, a->size);
    for (int i = 0, j = a->size; i < b->size; i++)
        if (!in_set(set, &b->item[i])) assign_svalue_no_free(&r->item[j++], &b->item[i]);
    free_mapping(set);
    return r;
}

// ---------------------------------------------------------------------------
// Joining and splitting strings

char *implode_string(vector *v, const char *del) {
    int64_t del_len = static_cast<int64_t>(strlen(del));
    int64_t total = 0;
    int strings = 0;
    for (int i = 0; i < v->size; i++) {
        if (v->item[i].type != T_STRING) continue;
        total += static_cast<int64_t>(svalue_strlen(&v->item[i]));
        strings++;
    }
    if (strings > 1) total += del_len * (strings - 1);
    char *r = allocate_mstring(total);
    char *p = r;
    bool first = true;
    for (int i = 0; i < v->size; i++) {
        if (v->item[i].type != T_STRING) continue;
        if (!first) {
            memcpy(p, del, del_len);
            p += del_len;
        }
        first = false;
        size_t n = svalue_strlen(&v->item[i]);
        memcpy(p, v->item[i].u.string, n);
        p += n;
    }
    *p = '\0';
    return r;
}

// One counted string per character of `str`.
static vector *explode_chars(const char *str) {
    size_t len = strlen(str);
    vector *r = allocate_array(static_cast<int64_t>(len));
    for (size_t i = 0; i < len; i++)
        r->item[i] = make_string_value(make_mstring_len(str + i, 1), STRING_MSTRING);
    return r;
}

// Number of pieces `str` splits into at `del`: one before every
// occurrence, plus the rest after the last one unless that rest is empty.
static int64_t count_pieces(const char *str, const char *del, size_t del_len) {
    int64_t count = 0;
    const char *p = str;
    for (const char *q; (q = strstr(p, del)) != nullptr; p = q + del_len) count++;
    return *p != '\0' ? count + 1 : count;
}

vector *explode_string(const char *str, const char *del) {
    size_t del_len = strlen(del);
    if (del_len == 0) return explode_chars(str);
    if (*str == '\0') return empty_array();
    vector *r = allocate_array(count_pieces(str, del, del_len));
    int j = 0;
    const char *p = str;
    for (const char *q; (q = strstr(p, del)) != nullptr; p = q + del_len)
        r->item[j++] = make_string_value(make_mstring_len(p, q - p), STRING_MSTRING);
    if (*p != '\0') r->item[j] = make_string_value(make_mstring(p), STRING_MSTRING);
    return r;
}

// ---------------------------------------------------------------------------
// Filtering, mapping and grouping through function values

vector *filter_arr(vector *v, closure *fun) {
    if (v->size == 0) return empty_array();
    // The marks live in scratch memory so that an error in a call leaks
    // nothing.
    char *keep = static_cast<char *>(tmpalloc(v->size));
    int count = 0;
    for (int i = 0; i < v->size; i++) {
        push_svalue(&v->item[i]);
        call_var(1, fun);
        keep[i] = sp->type == T_INTEGER && sp->u.number != 0;
        count += keep[i];
        pop_stack();
    }
    vector *r = allocate_array(count);
    for (int i = 0, j = 0; i < v->size; i++)
        if (keep[i]) assign_svalue_no_free(&r->item[j++], &v->item[i]);
    return r;
}

vector *map_array(vector *v, closure *fun) {
    if (v->size == 0) return empty_array();
    // The result is owned by the value stack while the calls run, so an
    // error releases it with everything stored so far.
    vector *r = allocate_array(v->size);
    push_vector(r);
    for (int i = 0; i < v->size; i++) {
        push_svalue(&v->item[i]);
        call_var(1, fun);
        // The fresh slot holds integer 0, so the result moves in without a
        // copy and the stack slot is dropped without a release.
        r->item[i] = *sp;
        sp--;
    }
    sp--;  // the stack's reference to r becomes the caller's
    return r;
}

namespace {
// One group of make_unique: its elements are chained through `next`.
struct unique_group {
    int first;
    int last;
    int count;
};
}  // namespace

// The group whose mark equals `result`, or -1.  equal_svalue already lets
// integer 0 match a destructed object or an illegal function value.
static int find_group(vector *marks, int groups, const svalue *result) {
    for (int g = 0; g < groups; g++)
        if (equal_svalue(result, &marks->item[g])) return g;
    return -1;
}

// Builds the array of groups from the chains; marks are not touched.
static vector *collect_groups(vector *v, const unique_group *group, const int *next, int groups) {
    vector *r = allocate_array(groups);
    for (int g = 0; g < groups; g++) {
        vector *members = allocate_array(group[g].count);
        for (int i = group[g].first, j = 0; i >= 0; i = next[i])
            assign_svalue_no_free(&members->item[j++], &v->item[i]);
        r->item[g] = make_vector_value(members);
    }
    return r;
}

vector *make_unique(vector *v, closure *fun, const svalue *skip) {
    if (v->size == 0) return empty_array();
    // Both v (the extra reference held while the calls run) and the group
    // marks are kept on the value stack, so that an error in a call
    // releases them.  There cannot be more groups than elements.
    svalue hold = make_vector_value(v);
    push_svalue(&hold);
    vector *marks = allocate_array(v->size);
    push_vector(marks);
    unique_group *group = static_cast<unique_group *>(tmpalloc(sizeof(unique_group) * v->size));
    int *next = static_cast<int *>(tmpalloc(sizeof(int) * v->size));
    int groups = 0;
    for (int i = 0; i < v->size; i++) {
        if (v->item[i].type != T_OBJECT) continue;
        push_svalue(&v->item[i]);
        call_var(1, fun);
        if (sp->type == skip->type && equal_svalue(sp, skip)) {
            pop_stack();
            continue;
        }
        next[i] = -1;
        int g = find_group(marks, groups, sp);
        if (g >= 0) {
            next[group[g].last] = i;
            group[g].last = i;
            group[g].count++;
            pop_stack();
            continue;
        }
        group[groups] = {i, i, 1};
        marks->item[groups++] = *sp;  // the mark moves off the stack
        sp--;
    }
    vector *r = collect_groups(v, group, next, groups);
    pop_stack();  // marks
    pop_stack();  // the extra reference to v
    return r;
}

vector *match_regexp(vector *v, const char *pattern) {
    if (v->size == 0) return empty_array();
    // The compiled pattern is released however the matching ends: a long
    // match can stop with the evaluation-cost error.
    std::unique_ptr<regexp, decltype(&free)> prog(regcomp(pattern, 0), &free);
    if (!prog) return nullptr;
    char *keep = static_cast<char *>(tmpalloc(v->size));
    int count = 0;
    for (int i = 0; i < v->size; i++) {
        keep[i] = 0;
        if (v->item[i].type != T_STRING) continue;
        eval_cost++;
        keep[i] = regexec(prog.get(), v->item[i].u.string) != 0;
        count += keep[i];
    }
    vector *r = allocate_array(count);
    for (int i = 0, j = 0; i < v->size; i++)
        if (keep[i]) assign_svalue_no_free(&r->item[j++], &v->item[i]);
    return r;
}

// ---------------------------------------------------------------------------
// Inventories and users

static int64_t count_contents(object *ob) {
    int64_t n = 0;
    for (object *o = ob->contains; o != nullptr; o = o->next_inv) n++;
    return n;
}


vector *all_inventory(object *ob) {
    vector *r = allocate_array(count_contents(ob));
    int i = 0;
    for (object *o = ob->contains; o != nullptr; o = o->next_inv)
        r->item[i++] = object_value(o, "all_inventory");
    return r;
}

// Number of objects inside `ob` at any depth; counting stops soon after
// the array limit is passed.  The walk follows the inventory links and
// climbs back through `super`, so nesting of any depth needs no stack.
static int64_t count_deep(object *ob) {
    int64_t n = 0;
    for (object *o = ob->contains; o != nullptr && n <= MAX_ARRAY_SIZE;) {
        n++;
        if (o->contains != nullptr) {
            o = o->contains;
            continue;
        }
        while (o != ob && o->next_inv == nullptr) o = o->super;
        o = o == ob ? nullptr : o->next_inv;
    }
    return n;
}

// Appends the direct contents of `ob` from r->item[at]; returns the index
// after the last one.
static int fill_contents(object *ob, vector *r, int at) {
    for (object *o = ob->contains; o != nullptr; o = o->next_inv)
        r->item[at++] = object_value(o, "all_inventory");
    return at;
}

// Stores the deep inventory of `ob` from r->item[at]: its direct contents
// first, then the deep inventory of each of them in order.  Each pending
// range of the work list is a run of stored objects whose own contents
// are still to be appended; the newest range is finished first, which
// gives each child's subtree before the next child's.
static void fill_deep(object *ob, vector *r, int at) {
    struct range {
        int next, end;
    };
    std::vector<range> work;
    int end = fill_contents(ob, r, at);
    work.push_back({at, end});
    while (!work.empty()) {
        range &top = work.back();
        if (top.next == top.end) {
            work.pop_back();
            continue;
        }
        object *o = r->item[top.next++].u.ob;
        if (o->contains == nullptr) continue;
        int first = end;
        end = fill_contents(o, r, end);
        work.push_back({first, end});
    }
}

vector *deep_inventory(object *ob, int take_top) {
    // Every intermediate concatenation is a part of the final result and
    // the last one is the result itself, so the limit is passed by some
    // step exactly when the total passes it.  Checking the total first
    // means no reference has been taken when the error is raised.
    int top = take_top ? 1 : 0;
    vector *r = allocate_array(count_deep(ob) + top);
    if (top) r->item[0] = object_value(ob, "deep_inventory");
    fill_deep(ob, r, top);
    return r;
}

// The users' objects in the order of the user table.
vector *users() {
    vector *r = allocate_array(num_player);
    int n = 0;
    for (int slot = 0; slot < MAX_PLAYERS && n < num_player; slot++)
        if (all_players[slot]) r->item[n++] = object_value(all_players[slot]->ob, "users");
    return r;
}
