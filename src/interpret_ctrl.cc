// Instruction handlers for control flow: the jumps, switch and the two
// foreach steps, and the stack helpers pop and dup.
//
// Addresses are unsigned 16-bit offsets from the start of current_prog's
// code.  A handler that does not jump has read its operands, so `pc` is
// already at the next instruction.
//
// Switch tables are written by the compiler behind the switch body: 10-byte
// entries {signed 64-bit key, 16-bit address} in ascending key order.  A
// range lo..hi is two entries {lo, CASE_RANGE_LOW} {hi, address}.  In a string
// switch the key is a rodata offset, the order is strcmp order, and entry 0
// is reserved for the number 0 and never searched.
#include "interpret_impl.h"

#include <cstring>

#include "array.h"
#include "mapping.h"
#include "simulate.h"

// ---------------------------------------------------------------------------
// Jumps

void f_jump(int) { jump_to(read_u16()); }

// The conditional jumps test only the 64-bit payload, whatever the type:
// the number 0 and the float +0.0 are zero, everything else is not.
static bool payload_is_zero(const svalue *v) { return v->u.number == 0; }

void f_jump_when_zero(int) {
    uint16_t addr = read_u16();
    bool zero = payload_is_zero(sp);
    pop_stack();
    if (zero) jump_to(addr);
}

void f_jump_when_non_zero(int) {
    uint16_t addr = read_u16();
    bool zero = payload_is_zero(sp);
    pop_stack();
    if (!zero) jump_to(addr);
}

// `a ?: b`: the integer 0 is dropped and b is evaluated; any other value
// stays as the result.
void f_skip_nz(int) {
    uint16_t addr = read_u16();
    if (sp->type == T_INTEGER && sp->u.number == 0) {
        sp--;
        return;
    }
    jump_to(addr);
}

// ---------------------------------------------------------------------------
// Stack helpers

void f_pop_value(int) { pop_stack(); }

void f_dup(int) {
    svalue *top = sp;
    assign_svalue_no_free(push_zero_slot(), top);
}

// ---------------------------------------------------------------------------
// Switch

namespace {

struct case_table {
    const unsigned char *entries;
    int count;
    bool strings;
};

}  // namespace

static int64_t case_key(const case_table &t, int e) {
    return static_cast<int64_t>(load_u64(t.entries + CASE_ENTRY_SIZE * e));
}

static uint16_t case_address(const case_table &t, int e) {
    return load_u16(t.entries + CASE_ENTRY_SIZE * e + CASE_ENTRY_ADDRESS_AT);
}

// The order of the switch value against the key of entry e: <0, 0 or >0.
static int compare_case(const case_table &t, const svalue *v, int e) {
    int64_t key = case_key(t, e);
    if (t.strings) return strcmp(v->u.string, current_prog->rodata + key);
    return v->u.number < key ? -1 : v->u.number > key;
}

// Binary search of the entries [first, count); a probe that lands on
// either half of a range tests the whole range.
static uint16_t search_cases(const case_table &t, const svalue *v, int first, uint16_t deflt) {
    int lo = first, hi = t.count - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int range = -1;
        if (case_address(t, mid) == CASE_RANGE_LOW)
            range = mid;
        else if (mid > lo && case_address(t, mid - 1) == CASE_RANGE_LOW)
            range = mid - 1;
        if (range >= 0) {
            if (range + 1 >= t.count) break;  // a malformed table ends the search
            if (compare_case(t, v, range) < 0)
                hi = range - 1;
            else if (compare_case(t, v, range + 1) <= 0)
                return case_address(t, range + 1);
            else
                lo = range + 2;
            continue;
        }
        int c = compare_case(t, v, mid);
        if (c == 0) return case_address(t, mid);
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return deflt;
}

void f_switch(int) {
    uint8_t kind = read_u8();
    uint16_t start = read_u16();
    uint16_t end = read_u16();
    uint16_t deflt = read_u16();
    case_table t{program_code(current_prog) + start, (end - start) / CASE_ENTRY_SIZE,
                 kind == SWITCH_STRINGS};
    uint16_t addr;
    if (t.strings) {
        if (sp->type == T_INTEGER && sp->u.number == 0)
            addr = t.count > 0 ? case_address(t, 0) : deflt;
        else if (sp->type != T_STRING)
            bad_arg(1, F_SWITCH, sp);
        else
            addr = search_cases(t, sp, 1, deflt);
    } else {
        if (sp->type != T_INTEGER) bad_arg(1, F_SWITCH, sp);
        addr = search_cases(t, sp, 0, deflt);
    }
    pop_stack();
    jump_to(addr);
}

// ---------------------------------------------------------------------------
// Foreach.  The loop slots stay on the stack for the whole loop; each step
// either fills the loop variables and falls through into the body, or
// jumps to the exit, where the compiled code pops the slots.

// The variable behind loop slot `slot`, which the compiler pushed as an
// lvalue.
static svalue *loop_variable(svalue *slot, int arg, int instr) {
    if (slot->type != T_LVALUE) bad_arg(arg, instr, slot);
    return slot->u.lvalue;
}

// Slots: variable lvalue, collection, counter.
void f_foreach(int) {
    uint16_t exit = read_u16();
    svalue *collection = sp - 1, *counter = sp;
    if (collection->type == T_INTEGER) {
        jump_to(exit);
        return;
    }
    if (collection->type != T_ARRAY) bad_arg(2, F_FOREACH, collection);
    vector *v = collection->u.vec;
    if (counter->u.number >= v->size) {
        jump_to(exit);
        return;
    }
    assign_svalue(loop_variable(sp - 2, 1, F_FOREACH), &v->item[counter->u.number]);
    counter->u.number++;
}

// Slots: key lvalue, value lvalue, mapping, its keys when the loop
// started, counter.  The value is looked up afresh each step, so a pair
// deleted inside the loop yields 0.
void f_foreach_m(int) {
    uint16_t exit = read_u16();
    svalue *map = sp - 2, *keys = sp - 1, *counter = sp;
    if (map->type == T_INTEGER) {
        jump_to(exit);
        return;
    }
    if (map->type != T_MAPPING) bad_arg(3, F_FOREACH_M, map);
    if (keys->type != T_ARRAY || counter->u.number >= keys->u.vec->size) {
        jump_to(exit);
        return;
    }
    svalue *key = loop_variable(sp - 4, 1, F_FOREACH_M);
    svalue *value = loop_variable(sp - 3, 2, F_FOREACH_M);
    assign_svalue(key, &keys->u.vec->item[counter->u.number]);
    assign_svalue(value, get_map_value(map->u.map, key));
    counter->u.number++;
}
