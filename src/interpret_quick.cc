// Translation of quick statements (see interpret_quick.h).
#include "interpret_quick.h"

#include <cstdlib>
#include <cstring>

#include "main.h"

namespace {

// A value of the statement's stack code as the translation follows it: a
// leaf (a local or a constant), or the accumulator.
struct operand {
    bool acc;
    bool local;
    uint8_t slot;
    int64_t k;
};

// The accumulator operation for `index`, the binary operator's
// instruction; `reversed`: the accumulator is the right operand.  -1 for
// any other instruction.
int operator_code(int index, bool reversed) {
    switch (index) {
    case instr_index(F_ADD): return QUICK_ADD;
    case instr_index(F_MULTIPLY): return QUICK_MUL;
    case instr_index(F_AND): return QUICK_AND;
    case instr_index(F_OR): return QUICK_OR;
    case instr_index(F_XOR): return QUICK_XOR;
    case instr_index(F_SUBTRACT): return reversed ? QUICK_RSUB : QUICK_SUB;
    case instr_index(F_DIVIDE): return reversed ? QUICK_RDIV : QUICK_DIV;
    case instr_index(F_MOD): return reversed ? QUICK_RMOD : QUICK_MOD;
    case instr_index(F_LSH): return reversed ? QUICK_RLSH : QUICK_LSH;
    case instr_index(F_RSH): return reversed ? QUICK_RRSH : QUICK_RSH;
    default: return -1;
    }
}

// +1 or -1 for the step instruction `index` (++x, x++, --x, x--), 0 for
// any other.
int step_of(int index) {
    if (index == instr_index(F_INC) || index == instr_index(F_POST_INC)) return 1;
    if (index == instr_index(F_DEC) || index == instr_index(F_POST_DEC)) return -1;
    return 0;
}

struct builder {
    quick_stmt &q;
    int num_ops;
    // An operation on leaf `o`; room is kept for the end.
    bool add(int code, const operand &o) {
        if (num_ops == QUICK_MAX_OPS - 1) return false;
        q.ops[num_ops++] = {static_cast<uintptr_t>(code + o.local), o.local ? o.slot : o.k};
        return true;
    }
};

// The quick form of the statement at `offset`, if it has one.  Every byte
// is read only once the instructions before it are known, and never past
// the code.
bool translate(const program *prog, unsigned offset, quick_stmt &q) {
    const unsigned char *code = program_code(prog);
    const unsigned size = prog->program_size;
    unsigned at = offset;
    if (at + 2 > size || code[at] != instr_index(F_PUSH_LOCAL_VARIABLE_LVALUE)) return false;
    memset(&q, 0, sizeof q);
    builder b{q, 0};
    unsigned target = code[at + 1];
    at += 2;
    int end_code, step = 0;
    int count = 1;
    // The values above the lvalue; at most one of them is the accumulator.
    constexpr int MAX_VALUES = QUICK_MAX_DEPTH - 1;
    operand values[MAX_VALUES];
    int n = 0;
    bool acc_live = false;
    for (;;) {
        if (at >= size) return false;
        int index = code[at];
        count++;
        if (count > 255) return false;
        operand leaf{false, false, 0, 0};
        switch (index) {
        case instr_index(F_LOCAL_NAME):
            if (at + 2 > size) return false;
            leaf.local = true;
            leaf.slot = code[at + 1];
            at += 2;
            break;
        case instr_index(F_NUMBER):
            if (at + 9 > size) return false;
            leaf.k = load_i64(code + at + 1);
            at += 9;
            break;
        case instr_index(F_CONST0): at += 1; break;
        case instr_index(F_CONST1):
            leaf.k = 1;
            at += 1;
            break;
        case instr_index(F_ASSIGN):
        case instr_index(F_ADD_EQ):
            // The value, assigned as a statement.
            if (n != 1 || at + 2 > size || code[at + 1] != instr_index(F_POP_VALUE)) return false;
            if (!values[0].acc && !b.add(QUICK_LOAD, values[0])) return false;
            end_code = index == instr_index(F_ASSIGN) ? QUICK_END_ASSIGN : QUICK_END_ADD_EQ;
            count++;
            at += 2;
            goto done;
        default: {
            if (step_of(index)) {
                // x++; and the like.
                if (n != 0 || at + 2 > size || code[at + 1] != instr_index(F_POP_VALUE)) return false;
                end_code = QUICK_END_STEP;
                step = step_of(index);
                count++;
                at += 2;
                goto done;
            }
            // A binary operator on the two values on top.
            if (n < 2 || operator_code(index, false) < 0) return false;
            operand right = values[--n], left = values[--n];
            if (!left.acc && !right.acc) {
                // Two leaves start the accumulator, which must be free.
                if (acc_live) return false;
                if (!b.add(QUICK_LOAD, left) || !b.add(operator_code(index, false), right)) return false;
            } else if (left.acc && !right.acc) {
                if (!b.add(operator_code(index, false), right)) return false;
            } else if (!left.acc && right.acc) {
                if (!b.add(operator_code(index, true), left)) return false;
            } else {
                return false;
            }
            acc_live = true;
            values[n++] = {true, false, 0, 0};
            at += 1;
            continue;
        }
        }
        // A leaf was pushed.
        if (n == MAX_VALUES) return false;
        values[n++] = leaf;
    }
done:
    q.ops[b.num_ops] = {static_cast<uintptr_t>(end_code), quick_end_pack(target, count - 1, at, step)};
    return true;
}

// The piece of the for loop whose jump back is at `offset` (see
// QUICK_FORS).
bool translate_for(const program *prog, unsigned offset, quick_stmt &q) {
    const unsigned char *code = program_code(prog);
    const unsigned size = prog->program_size;
    if (offset + 3 > size || code[offset] != instr_index(F_JUMP)) return false;
    unsigned to = load_u16(code + offset + 1);
    if (to + 7 > size || code[to] != instr_index(F_PUSH_LOCAL_VARIABLE_LVALUE)) return false;
    unsigned slot = code[to + 1];
    int step = step_of(code[to + 2]);
    if (!step) return false;
    if (code[to + 3] != instr_index(F_POP_VALUE) || code[to + 4] != instr_index(F_JUMP)) return false;
    unsigned test = load_u16(code + to + 5);
    if (test + 15 > size || code[test] != instr_index(F_LOCAL_NAME) || code[test + 1] != slot ||
        code[test + 2] != instr_index(F_NUMBER))
        return false;
    int kind;
    switch (code[test + 11]) {
    case instr_index(F_LT): kind = QUICK_FOR_LT; break;
    case instr_index(F_GT): kind = QUICK_FOR_GT; break;
    case instr_index(F_LE): kind = QUICK_FOR_LE; break;
    case instr_index(F_GE): kind = QUICK_FOR_GE; break;
    case instr_index(F_EQ): kind = QUICK_FOR_EQ; break;
    case instr_index(F_NE): kind = QUICK_FOR_NE; break;
    default: return false;
    }
    int jcc = code[test + 12];
    if (jcc != instr_index(F_JUMP_WHEN_NON_ZERO) && jcc != instr_index(F_JUMP_WHEN_ZERO)) return false;
    unsigned target = load_u16(code + test + 13), behind = test + 15;
    unsigned holds = jcc == instr_index(F_JUMP_WHEN_NON_ZERO) ? target : behind;
    unsigned fails = jcc == instr_index(F_JUMP_WHEN_NON_ZERO) ? behind : target;
    memset(&q, 0, sizeof q);
    q.ops[0] = {static_cast<uintptr_t>(kind), load_i64(code + test + 3)};
    q.ops[1] = {slot | static_cast<uintptr_t>(step + 1) << 8, static_cast<int64_t>(holds | fails << 16)};
    return true;
}

}  // namespace

unsigned quick_translate(program *prog, unsigned offset, void *const *labels) {
    if (prog->ref <= 0 || offset >= prog->program_size) return 1;
    quick_table *t = prog->quick;
    if (!t) {
        t = static_cast<quick_table *>(xalloc(sizeof(quick_table)));
        t->at = static_cast<uint16_t *>(xalloc(prog->program_size * sizeof(uint16_t)));
        memset(t->at, 0, prog->program_size * sizeof(uint16_t));
        t->stmts = nullptr;
        t->count = t->capacity = 0;
        prog->quick = t;
    }
    quick_stmt q;
    unsigned entry = 1;
    // How many ops hold codes: a for loop's second op is data.
    int codes = 0;
    bool found = false;
    if (t->count < 0xfffe) {
        if (translate_for(prog, offset, q)) {
            found = true;
            codes = 1;
        } else if (translate(prog, offset, q)) {
            found = true;
            codes = QUICK_MAX_OPS;
        }
    }
    if (found) {
        if (labels)
            for (int i = 0; i < codes; i++) q.ops[i].op = reinterpret_cast<uintptr_t>(labels[q.ops[i].op]);
        if (t->count == t->capacity) {
            t->capacity = t->capacity ? 2 * t->capacity : 8;
            t->stmts = static_cast<quick_stmt *>(xrealloc(t->stmts, t->capacity * sizeof(quick_stmt)));
        }
        t->stmts[t->count] = q;
        entry = t->count + 2;
        t->count++;
    }
    t->at[offset] = static_cast<uint16_t>(entry);
    return entry;
}

void free_quick_table(program *prog) {
    quick_table *t = prog->quick;
    if (!t) return;
    free(t->at);
    free(t->stmts);
    free(t);
    prog->quick = nullptr;
}
