// The simul_efun module ("secure/simul_efun.c"): sort, atoi and the
// message routines write, say and tell_room; cat_file lives with the
// file services (files.cc).
//
// The message routines deliver through the receivers' catch_tell and
// catch_msg, which run LPC code that may move or destruct anything.  So
// the receivers are chosen first, each held by a reference, and each is
// skipped at its turn if it has been destructed meanwhile.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "array.h"
#include "clib/clib.h"
#include "files.h"
#include "interpret_call.h"
#include "object.h"
#include "simulate.h"

namespace {

// ---------------------------------------------------------------------------
// atoi and write

void efun_atoi(svalue *fp) {
    int64_t n = fp[0].type == T_STRING ? strtoll(fp[0].u.string, nullptr, 10) : 0;
    push_cfun_result(make_int(n));
}

void efun_write(svalue *fp) {
    object *to = command_giver;
    if (to != nullptr && !object_destructed(to)) {
        push_svalue(&fp[0]);
        apply("catch_tell", to, 1, 0);
    } else if (fp[0].type == T_STRING) {
        printf("%s", fp[0].u.string);
        fflush(stdout);
    }
    push_cfun_result(make_int(0));
}

// ---------------------------------------------------------------------------
// say and tell_room

// The receivers of one message, in delivery order, each with a reference
// that is given back however the delivery ends.
class receivers {
  public:
    receivers() = default;
    receivers(const receivers &) = delete;
    receivers &operator=(const receivers &) = delete;
    ~receivers() {
        for (object *ob : list_) free_object(ob, "say");
    }

    // Adds `ob` when it is living and not in the exclusion list.
    void offer(object *ob, const std::vector<object *> &excluded) {
        if (object_destructed(ob) || !(ob->flags & O_ENABLE_COMMANDS)) return;
        for (object *x : excluded)
            if (x == ob) return;
        add_ref(ob, "say");
        list_.push_back(ob);
    }

    // catch_msg(msg, origin) in each receiver still there.
    void deliver(const svalue *msg, object *origin) {
        for (object *ob : list_) {
            if (object_destructed(ob)) continue;
            push_svalue(msg);
            push_object(origin);
            apply("catch_msg", ob, 2, 0);
        }
    }

  private:
    std::vector<object *> list_;
};

// The objects an exclusion argument names: an array's object elements, or
// one object.
std::vector<object *> excluded_objects(const svalue *exclude) {
    std::vector<object *> out;
    if (exclude->type == T_ARRAY) {
        for (int i = 0; i < exclude->u.vec->size; i++)
            if (exclude->u.vec->item[i].type == T_OBJECT) out.push_back(exclude->u.vec->item[i].u.ob);
    } else if (exclude->type == T_OBJECT) {
        out.push_back(exclude->u.ob);
    }
    return out;
}

// Keeps an object alive while LPC code runs.
class object_hold {
  public:
    explicit object_hold(object *ob) : ob_(ob) {
        if (ob_) add_ref(ob_, "say");
    }
    object_hold(const object_hold &) = delete;
    object_hold &operator=(const object_hold &) = delete;
    ~object_hold() {
        if (ob_) free_object(ob_, "say");
    }

  private:
    object *ob_;
};

// say(msg, exclude): to the living objects around the speaker, the ones
// it carries and the speaker itself.
void efun_say(svalue *fp) {
    object *origin = command_giver;
    if (origin == nullptr || object_destructed(origin)) origin = previous_ob;
    if (origin != nullptr && !object_destructed(origin)) {
        std::vector<object *> excluded;
        if (fp[1].type == T_ARRAY || fp[1].type == T_OBJECT)
            excluded = excluded_objects(&fp[1]);
        else
            excluded.push_back(origin);
        object_hold hold(origin);
        receivers to;
        if (object *env = origin->super) {
            for (object *o = env->contains; o; o = o->next_inv) to.offer(o, excluded);
            to.offer(env, excluded);
        }
        for (object *o = origin->contains; o; o = o->next_inv) to.offer(o, excluded);
        to.offer(origin, excluded);
        to.deliver(&fp[0], origin);
    }
    push_cfun_result(make_int(0));
}

// tell_room(room, msg, exclude, origin): to the living objects in the room
// and then the room itself.
void efun_tell_room(svalue *fp) {
    object *room = nullptr;
    if (fp[0].type == T_OBJECT)
        room = fp[0].u.ob;
    else if (fp[0].type == T_STRING)
        room = find_object2(fp[0].u.string);
    if (room != nullptr && !object_destructed(room)) {
        object *origin = fp[3].type == T_OBJECT ? fp[3].u.ob : command_giver;
        if (origin != nullptr && object_destructed(origin)) origin = nullptr;
        std::vector<object *> excluded = excluded_objects(&fp[2]);
        object_hold hold(origin);
        receivers to;
        for (object *o = room->contains; o; o = o->next_inv) to.offer(o, excluded);
        to.offer(room, excluded);
        to.deliver(&fp[1], origin);
    }
    push_cfun_result(make_int(0));
}

// ---------------------------------------------------------------------------
// sort

int sign_of(int64_t d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

// The order without a comparator: by type code first, then strings by
// bytes, floats and numbers by value.  Numbers compare by their full
// 64-bit values, so numbers far apart keep their order.
int default_order(const svalue *a, const svalue *b) {
    if (a->type != b->type) return a->type < b->type ? -1 : 1;
    switch (a->type) {
    case T_STRING: return sign_of(strcmp(a->u.string, b->u.string));
    case T_FLOAT: return a->u.real < b->u.real ? -1 : a->u.real > b->u.real ? 1 : 0;
    case T_INTEGER: return a->u.number < b->u.number ? -1 : a->u.number > b->u.number ? 1 : 0;
    default: return 0;
    }
}

// cmp(element, pivot): below 0 before, above 0 after; anything that is
// not a number is equal.
int compare_by(closure *cmp, const svalue *element, const svalue *pivot) {
    push_svalue(element);
    push_svalue(pivot);
    call_var(2, cmp);
    int order = sp->type == T_INTEGER ? sign_of(sp->u.number) : 0;
    pop_stack();
    return order;
}

void swap_items(vector *v, int i, int j) {
    svalue t = v->item[i];
    v->item[i] = v->item[j];
    v->item[j] = t;
}

// Sorts v in place: an iterative quicksort with three-way partitioning
// around a copy of the middle element.  The smaller part is sorted next
// and the larger one waits on the explicit stack, so it never holds more
// than log2(30000) < 32 ranges.
void quicksort(vector *v, closure *cmp) {
    struct range {
        int lo, hi;
    };
    range pending[32];
    int depth = 0;
    pending[depth++] = {0, v->size};
    while (depth > 0) {
        range r = pending[--depth];
        while (r.hi - r.lo >= 2) {
            // The pivot copy lives on the value stack, so an error in the
            // comparator releases it.
            push_svalue(&v->item[(r.lo + r.hi) / 2]);
            const svalue *pivot = sp;
            int lt = r.lo, i = r.lo, gt = r.hi;
            while (i < gt) {
                int order = cmp ? compare_by(cmp, &v->item[i], pivot) : default_order(&v->item[i], pivot);
                if (order < 0)
                    swap_items(v, lt++, i++);
                else if (order > 0)
                    swap_items(v, i, --gt);
                else
                    i++;
            }
            pop_stack();
            range low{r.lo, lt}, high{gt, r.hi};
            if (low.hi - low.lo < high.hi - high.lo) {
                pending[depth++] = high;
                r = low;
            } else {
                pending[depth++] = low;
                r = high;
            }
        }
    }
}

void efun_sort(svalue *fp) {
    if (fp[0].type != T_ARRAY) {
        push_svalue(&fp[0]);
        return;
    }
    closure *cmp = nullptr;
    if (fp[1].type == T_FUNCTION) {
        cmp = fp[1].u.func;
        if (cmp->funtype == FUN_EFUN) error("sort_array with efun function");
    }
    quicksort(fp[0].u.vec, cmp);
    push_svalue(&fp[0]);
}

func_info sort_info{"sort", efun_sort};
func_info cat_file_info{"cat_file", efun_cat_file};
func_info say_info{"say", efun_say};
func_info write_info{"write", efun_write};
func_info tell_room_info{"tell_room", efun_tell_room};
func_info atoi_info{"atoi", efun_atoi};
func_info *funcs[] = {&sort_info, &cat_file_info, &say_info, &write_info, &tell_room_info, &atoi_info, nullptr};
var_info *vars[] = {nullptr};

}  // namespace

interface efun_interface{"secure/simul_efun.c", vars, funcs};
