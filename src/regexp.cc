// Regular expressions.
//
// Design.  regcomp turns the pattern into 16-bit codes first (operator
// characters carry OP_BIT, literal and escaped characters do not), so the
// parser never has to think about backslashes again.  The parser is
// recursive descent over alternatives, pieces and atoms; it recurses only
// into parenthesised groups, and a pattern may open at most nine, so the C
// stack depth is fixed whatever the input.  It emits a node program: each
// node is a 3-byte header (opcode, 16-bit big-endian offset to the next
// node) and an operand (a zero-terminated string for EXACTLY, ANYOF and
// ANYBUT).  A repeated single-character atom becomes a STAR node; any other
// repeated atom becomes a loop of BRANCH and BACK nodes.
//
// regexec is a backtracking matcher that keeps its choice points on an
// explicit stack instead of the C stack.  Leftmost match, greedy stars,
// alternatives left to right.  Because a repeated operand can never match
// the empty text, reaching the same (node, position) state twice means the
// first visit has already failed; once a match has done a fair amount of
// work the matcher starts recording visited states and skips repeats, so
// matching takes at most (nodes x text length) steps instead of
// exponential time.  Every step also counts against the evaluation cost,
// so a long match ends with the ordinary cost-limit error.
#include "regexp.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "comm.h"
#include "interpret.h"
#include "main.h"
#include "simulate.h"

namespace {

// Node opcodes.
enum : unsigned char {
    END = 0,
    BOL = 1,
    EOL = 2,
    ANY = 3,
    ANYOF = 4,
    ANYBUT = 5,
    BRANCH = 6,
    BACK = 7,
    EXACTLY = 8,
    NOTHING = 9,
    STAR = 10,
    WORDSTART = 11,
    WORDEND = 12,
    OPEN = 20,   // OPEN + n for group n (1 ... 9)
    CLOSE = 30,  // CLOSE + n
};

// Flags the parser passes up.
enum : int {
    WORST = 0,
    HASWIDTH = 1,  // never matches the empty text
    SIMPLE = 2,    // one character wide: a STAR operand
    SPSTART = 4,   // starts with a star
};

constexpr uint16_t OP_BIT = 0x100;
constexpr uint16_t op(char c) { return static_cast<uint16_t>(OP_BIT | static_cast<unsigned char>(c)); }
inline unsigned char code_char(uint16_t code) { return static_cast<unsigned char>(code & 0xFF); }

// An operator that ends or shapes a literal run.  ']' and '-' only mean
// something inside a set; elsewhere they are ordinary characters.
inline bool is_meta(uint16_t code) {
    if (!(code & OP_BIT)) return false;
    return strchr("^$.[*|()<>", code_char(code)) != nullptr;
}

struct compile_failure {
    const char *message;
};
[[noreturn]] void fail(const char *message) { throw compile_failure{message}; }

// Turns the pattern into codes ending with 0.  Escapes: \t \r \b are
// control characters, \< \> word boundaries, \{ \} unimplemented; in
// plain mode ( ) group and \( \) are literal, in ex-compatible mode the
// reverse; any other escaped character is literal.  A lone trailing
// backslash stands for itself.
std::vector<uint16_t> pattern_codes(const char *pattern, int excompat) {
    std::vector<uint16_t> codes;
    codes.reserve(strlen(pattern) + 1);
    for (const char *s = pattern; *s; s++) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (c == '\\') {
            unsigned char n = static_cast<unsigned char>(s[1]);
            if (n == '\0') {
                codes.push_back('\\');
                break;
            }
            s++;
            switch (n) {
            case 't': codes.push_back('\t'); break;
            case 'r': codes.push_back('\r'); break;
            case 'b': codes.push_back('\b'); break;
            case '<':
            case '>': codes.push_back(op(static_cast<char>(n))); break;
            case '{':
            case '}': fail("sorry, unimplemented operator");
            case '(':
            case ')': codes.push_back(excompat ? op(static_cast<char>(n)) : n); break;
            default: codes.push_back(n); break;
            }
            continue;
        }
        switch (c) {
        case '^':
        case '$':
        case '.':
        case '[':
        case ']':
        case '-':
        case '*':
        case '|': codes.push_back(op(static_cast<char>(c))); break;
        case '(':
        case ')': codes.push_back(excompat ? c : op(static_cast<char>(c))); break;
        default: codes.push_back(c); break;
        }
    }
    codes.push_back(0);
    return codes;
}

// Node program access, shared by the compiler and the matcher.
inline unsigned char node_op(const unsigned char *prog, int node) { return prog[node]; }
inline int node_offset(const unsigned char *prog, int node) {
    return prog[node + 1] << 8 | prog[node + 2];
}
// The following node, or -1 at the end of a chain.
inline int node_next(const unsigned char *prog, int node) {
    int offset = node_offset(prog, node);
    if (offset == 0) return -1;
    return node_op(prog, node) == BACK ? node - offset : node + offset;
}
inline int node_operand(int node) { return node + 3; }

class compiler {
  public:
    compiler(const char *pattern, int excompat) : codes_(pattern_codes(pattern, excompat)) {
        emit(REGEXP_MAGIC);
    }

    int compile(int *flags) { return parse_alternatives(false, flags); }
    const std::vector<unsigned char> &program() const { return prog_; }

  private:
    std::vector<uint16_t> codes_;
    size_t at_ = 0;
    int groups_ = 1;  // group 0 is the whole match
    std::vector<unsigned char> prog_;

    uint16_t peek() const { return codes_[at_]; }
    uint16_t take() { return codes_[at_++]; }

    void check_size(size_t extra) {
        if (prog_.size() + extra > MAX_REGEXP_PROGRAM) fail("regexp too big");
    }
    void emit(unsigned char b) {
        check_size(1);
        prog_.push_back(b);
    }
    int emit_node(unsigned char opcode) {
        check_size(3);
        int node = static_cast<int>(prog_.size());
        prog_.insert(prog_.end(), {opcode, 0, 0});
        return node;
    }
    // Inserts a node in front of the operand that starts at `node`, which
    // moves up by three bytes (all links are relative).
    void insert_node(unsigned char opcode, int node) {
        check_size(3);
        prog_.insert(prog_.begin() + node, {opcode, 0, 0});
    }
    // Links the last node of the chain starting at `p` to `target`.
    void link_tail(int p, int target) {
        int scan = p;
        for (int next; (next = node_next(prog_.data(), scan)) >= 0;) scan = next;
        int offset = node_op(prog_.data(), scan) == BACK ? scan - target : target - scan;
        prog_[scan + 1] = static_cast<unsigned char>(offset >> 8 & 0xFF);
        prog_[scan + 2] = static_cast<unsigned char>(offset & 0xFF);
    }
    // link_tail on the operand of a BRANCH; nothing for other nodes.
    void link_operand_tail(int p, int target) {
        if (p < 0 || node_op(prog_.data(), p) != BRANCH) return;
        link_tail(node_operand(p), target);
    }

    int parse_alternatives(bool paren, int *flags);
    int parse_branch(int *flags);
    int parse_piece(int *flags);
    int parse_atom(int *flags);
    int parse_set();
    int parse_literal_run(int *flags);
};

// The top level or a parenthesised group: alternatives separated by '|'.
int compiler::parse_alternatives(bool paren, int *flags) {
    *flags = HASWIDTH;
    int ret = -1, group = 0;
    if (paren) {
        if (groups_ >= NSUBEXP) fail("too many ()");
        group = groups_++;
        ret = emit_node(static_cast<unsigned char>(OPEN + group));
    }
    int branch_flags;
    int branch = parse_branch(&branch_flags);
    if (ret >= 0)
        link_tail(ret, branch);
    else
        ret = branch;
    if (!(branch_flags & HASWIDTH)) *flags &= ~HASWIDTH;
    *flags |= branch_flags & SPSTART;
    int last_branch = branch;
    while (peek() == op('|')) {
        take();
        branch = parse_branch(&branch_flags);
        link_tail(last_branch, branch);  // BRANCH -> BRANCH
        last_branch = branch;
        if (!(branch_flags & HASWIDTH)) *flags &= ~HASWIDTH;
        *flags |= branch_flags & SPSTART;
    }
    int ender = emit_node(paren ? static_cast<unsigned char>(CLOSE + group) : static_cast<unsigned char>(END));
    link_tail(ret, ender);
    for (int br = ret; br >= 0; br = node_next(prog_.data(), br)) link_operand_tail(br, ender);
    if (paren) {
        if (take() != op(')')) fail("unmatched ()");
    } else if (peek() != 0) {
        fail(peek() == op(')') ? "unmatched ()" : "junk on end");
    }
    return ret;
}

// One alternative: a BRANCH node followed by its chain of pieces.
int compiler::parse_branch(int *flags) {
    *flags = WORST;
    int ret = emit_node(BRANCH);
    int chain = -1;
    while (peek() != 0 && peek() != op('|') && peek() != op(')')) {
        int piece_flags;
        int latest = parse_piece(&piece_flags);
        *flags |= piece_flags & HASWIDTH;
        if (chain < 0)
            *flags |= piece_flags & SPSTART;
        else
            link_tail(chain, latest);
        chain = latest;
    }
    if (chain < 0) emit_node(NOTHING);
    return ret;
}

// An atom, possibly followed by '*'.
int compiler::parse_piece(int *flags) {
    int atom_flags;
    int ret = parse_atom(&atom_flags);
    if (peek() != op('*')) {
        *flags = atom_flags;
        return ret;
    }
    if (!(atom_flags & HASWIDTH)) fail("* operand could be empty");
    *flags = WORST | SPSTART;
    if (atom_flags & SIMPLE) {
        insert_node(STAR, ret);
    } else {
        // x* becomes (x&|): either x and back to the start, or nothing.
        insert_node(BRANCH, ret);
        link_operand_tail(ret, emit_node(BACK));
        link_operand_tail(ret, ret);
        link_tail(ret, emit_node(BRANCH));
        link_tail(ret, emit_node(NOTHING));
    }
    take();
    if (peek() == op('*')) fail("nested *");
    return ret;
}

int compiler::parse_atom(int *flags) {
    *flags = WORST;
    uint16_t code = peek();
    if (code == op('^')) return take(), emit_node(BOL);
    if (code == op('$')) return take(), emit_node(EOL);
    if (code == op('<')) return take(), emit_node(WORDSTART);
    if (code == op('>')) return take(), emit_node(WORDEND);
    if (code == op('.')) {
        take();
        *flags |= HASWIDTH | SIMPLE;
        return emit_node(ANY);
    }
    if (code == op('[')) {
        take();
        *flags |= HASWIDTH | SIMPLE;
        return parse_set();
    }
    if (code == op('(')) {
        take();
        int group_flags;
        int ret = parse_alternatives(true, &group_flags);
        *flags |= group_flags & (HASWIDTH | SPSTART);
        return ret;
    }
    if (code == 0 || code == op('|') || code == op(')')) fail("internal urp");
    if (code == op('*')) fail("* follows nothing");
    return parse_literal_run(flags);
}

// A set after '['.  ']' or '-' first is a member; x-y is a range of codes.
int compiler::parse_set() {
    int ret;
    if (peek() == op('^')) {
        take();
        ret = emit_node(ANYBUT);
    } else {
        ret = emit_node(ANYOF);
    }
    if (peek() == op(']') || peek() == op('-')) emit(code_char(take()));
    while (peek() != 0 && peek() != op(']')) {
        if (peek() != op('-')) {
            emit(code_char(take()));
            continue;
        }
        take();
        if (peek() == op(']') || peek() == 0) {
            emit('-');
            continue;
        }
        // The range starts after its first character, which is emitted.
        int from = code_char(codes_[at_ - 2]) + 1;
        int to = code_char(take());
        if (from > to + 1) fail("invalid [] range");
        for (; from <= to; from++) emit(static_cast<unsigned char>(from));
    }
    emit(0);
    if (take() != op(']')) fail("unmatched []");
    return ret;
}

// A run of literal characters.  When a '*' follows a run of several, the
// star applies to the last character alone, which is left for the next
// atom.
int compiler::parse_literal_run(int *flags) {
    size_t len = 0;
    while (codes_[at_ + len] != 0 && !is_meta(codes_[at_ + len])) len++;
    if (len == 0) fail("internal disaster");
    if (len > 1 && codes_[at_ + len] == op('*')) len--;
    *flags |= HASWIDTH;
    if (len == 1) *flags |= SIMPLE;
    int ret = emit_node(EXACTLY);
    for (size_t i = 0; i < len; i++) emit(code_char(take()));
    emit(0);
    return ret;
}

inline bool is_word_char(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Size of the node at `node`, operand included.
size_t node_size(const unsigned char *prog, int node) {
    unsigned char o = node_op(prog, node);
    if (o == EXACTLY || o == ANYOF || o == ANYBUT)
        return 3 + strlen(reinterpret_cast<const char *>(prog + node + 3)) + 1;
    return 3;
}

// Fills the search hints: the first character of every match, the start
// anchor and the longest literal every match must contain.
void set_hints(regexp *r, int flags) {
    const unsigned char *prog = r->program;
    int scan = 1;  // the first BRANCH
    if (node_op(prog, node_next(prog, scan)) != END) return;  // several alternatives
    scan = node_operand(scan);
    if (node_op(prog, scan) == EXACTLY)
        r->regstart = static_cast<char>(prog[node_operand(scan)]);
    else if (node_op(prog, scan) == BOL)
        r->reganch = 1;
    if (!(flags & SPSTART)) return;
    // Only mandatory literals lie on the top-level chain: group contents,
    // alternatives and star operands are operands, not chain members.
    size_t longest = 0;
    for (; scan >= 0; scan = node_next(prog, scan)) {
        if (node_op(prog, scan) != EXACTLY) continue;
        const char *s = reinterpret_cast<const char *>(prog + node_operand(scan));
        if (strlen(s) >= longest) {
            r->regmust = s;
            longest = strlen(s);
        }
    }
    r->regmlen = static_cast<int>(longest);
}

}  // namespace

void regerror(const char *message) { add_message("ed: %s\n", message); }

regexp *regcomp(const char *pattern, int excompat) {
    if (pattern == nullptr) {
        regerror("NULL argument");
        return nullptr;
    }
    std::vector<unsigned char> prog;
    int flags;
    try {
        compiler c(pattern, excompat);
        c.compile(&flags);
        prog = c.program();
    } catch (const compile_failure &f) {
        regerror(f.message);
        return nullptr;
    }
    // One block: the record, the program and the node numbering.
    size_t size = prog.size();
    size_t index_at = (offsetof(regexp, program) + size + 1) & ~static_cast<size_t>(1);
    regexp *r = static_cast<regexp *>(xalloc(index_at + size * sizeof(uint16_t)));
    memset(r, 0, offsetof(regexp, program));
    memcpy(r->program, prog.data(), size);
    r->program_size = size;
    r->node_index = reinterpret_cast<uint16_t *>(reinterpret_cast<char *>(r) + index_at);
    int n = 0;
    for (size_t at = 1; at < size; at += node_size(r->program, static_cast<int>(at)))
        r->node_index[at] = static_cast<uint16_t>(n++);
    r->num_nodes = n;
    set_hints(r, flags);
    return r;
}

// ===========================================================================
// Matching

namespace {

// Work units per unit of evaluation cost, and how many are counted before
// the cost is charged and checked.
constexpr int64_t STEPS_PER_COST = 16;
constexpr int64_t STEP_CHUNK = 4096;
// Visited states are recorded once a match has taken this many steps and
// when the record needs at most this many bits.
constexpr int64_t MEMO_AFTER_STEPS = 20000;
constexpr size_t MEMO_MAX_BITS = size_t{1} << 26;

class matcher {
  public:
    matcher(regexp *r, const char *text) : r_(r), prog_(r->program), text_(text), len_(strlen(text)) {}

    // 1 when the program matches starting at text offset `start`.
    bool try_at(size_t start);
    bool broken() const { return broken_; }

  private:
    enum frame_kind : uint8_t { ALTERNATIVE, STAR_CHOICES, RESTORE_START, RESTORE_END };
    struct frame {
        frame_kind kind;
        unsigned char next_char;  // STAR_CHOICES: 0, or the character the follower needs
        int16_t group;            // RESTORE_*: the group
        int node;                 // ALTERNATIVE: node to resume; STAR_CHOICES: the follower
        int64_t pos;              // ALTERNATIVE: its position; STAR_CHOICES: the next one to try
        int64_t min_pos;          // STAR_CHOICES: the fewest repetitions
        const char *old;          // RESTORE_*: the value to put back
    };

    regexp *r_;
    const unsigned char *prog_;
    const char *text_;
    size_t len_;
    std::vector<frame> stack_;
    std::vector<uint64_t> memo_;
    bool memo_on_ = false;
    bool broken_ = false;
    int64_t steps_ = 0;
    int64_t charged_ = 0;
    size_t end_ = 0;

    unsigned char at(int64_t p) const { return static_cast<unsigned char>(text_[p]); }
    const char *operand(int node) const { return reinterpret_cast<const char *>(prog_ + node_operand(node)); }
    void charge(int64_t n);
    bool seen(int node, int64_t pos);
    bool follow(int node, int64_t pos);
    bool backtrack(int *node, int64_t *pos);
    int64_t repeat(int node, int64_t pos);
    void corrupt(const char *message) {
        if (!broken_) regerror(message);
        broken_ = true;
    }
};

void matcher::charge(int64_t n) {
    steps_ += n;
    if (steps_ - charged_ < STEP_CHUNK) return;
    eval_cost += (steps_ - charged_) / STEPS_PER_COST;
    charged_ = steps_ - (steps_ - charged_) % STEPS_PER_COST;
    if (!unlimited && eval_cost > MAX_EVAL_COST) {
        eval_cost = 0;
        error("Too long evaluation. Execution aborted.\n");
    }
    if (!memo_on_ && steps_ >= MEMO_AFTER_STEPS) {
        size_t bits = static_cast<size_t>(r_->num_nodes) * (len_ + 1);
        if (len_ < MEMO_MAX_BITS && bits <= MEMO_MAX_BITS) {
            memo_.assign((bits + 63) / 64, 0);
            memo_on_ = true;
        }
    }
}

// Records the state; true when it was recorded before (and so failed).
bool matcher::seen(int node, int64_t pos) {
    if (!memo_on_) return false;
    size_t bit = static_cast<size_t>(r_->node_index[node]) * (len_ + 1) + static_cast<size_t>(pos);
    uint64_t mask = uint64_t{1} << (bit & 63);
    if (memo_[bit >> 6] & mask) return true;
    memo_[bit >> 6] |= mask;
    return false;
}

// How many times the one-character operand at `node` matches from `pos`.
int64_t matcher::repeat(int node, int64_t pos) {
    const char *opnd = operand(node);
    int64_t p = pos;
    switch (node_op(prog_, node)) {
    case ANY: p = static_cast<int64_t>(len_); break;
    case EXACTLY:
        while (at(p) != 0 && at(p) == static_cast<unsigned char>(*opnd)) p++;
        break;
    case ANYOF:
        while (at(p) != 0 && strchr(opnd, at(p)) != nullptr) p++;
        break;
    case ANYBUT:
        while (at(p) != 0 && strchr(opnd, at(p)) == nullptr) p++;
        break;
    default: corrupt("internal foulup"); return 0;
    }
    charge((p - pos) / 4 + 1);
    return p - pos;
}

// Follows the chain from `node` at `pos`, pushing choice points, until
// the END node (true) or a failure (false).
bool matcher::follow(int node, int64_t pos) {
    for (;;) {
        charge(1);
        if (seen(node, pos)) return false;
        int next = node_next(prog_, node);
        unsigned char o = node_op(prog_, node);
        switch (o) {
        case BOL:
            if (pos != 0) return false;
            break;
        case EOL:
            if (at(pos) != 0) return false;
            break;
        case WORDSTART:
            if (pos == 0) break;
            if (at(pos) == 0 || is_word_char(at(pos - 1)) || !is_word_char(at(pos))) return false;
            break;
        case WORDEND:
            if (at(pos) == 0) break;
            if (pos == 0 || !is_word_char(at(pos - 1)) || is_word_char(at(pos))) return false;
            break;
        case ANY:
            if (at(pos) == 0) return false;
            pos++;
            break;
        case EXACTLY: {
            const char *opnd = operand(node);
            size_t n = strlen(opnd);
            if (static_cast<unsigned char>(*opnd) != at(pos) || strncmp(opnd, text_ + pos, n) != 0) return false;
            pos += static_cast<int64_t>(n);
            break;
        }
        case ANYOF:
            if (at(pos) == 0 || strchr(operand(node), at(pos)) == nullptr) return false;
            pos++;
            break;
        case ANYBUT:
            if (at(pos) == 0 || strchr(operand(node), at(pos)) != nullptr) return false;
            pos++;
            break;
        case NOTHING:
        case BACK: break;
        case BRANCH:
            // With a further alternative, it is the choice point; the last
            // one (or the only one) is simply entered.
            if (next >= 0 && node_op(prog_, next) == BRANCH)
                stack_.push_back({ALTERNATIVE, 0, 0, next, pos, 0, nullptr});
            next = node_operand(node);
            break;
        case STAR: {
            // The choices, longest first, are taken by backtrack.
            unsigned char need = 0;
            if (next >= 0 && node_op(prog_, next) == EXACTLY) need = static_cast<unsigned char>(*operand(next));
            int64_t count = repeat(node_operand(node), pos);
            if (broken_) return false;
            stack_.push_back({STAR_CHOICES, need, 0, next, pos + count, pos, nullptr});
            return false;
        }
        case END: end_ = static_cast<size_t>(pos); return true;
        default:
            if (o > OPEN && o < OPEN + NSUBEXP) {
                int g = o - OPEN;
                stack_.push_back({RESTORE_START, 0, static_cast<int16_t>(g), 0, 0, 0, r_->startp[g]});
                r_->startp[g] = text_ + pos;
            } else if (o > CLOSE && o < CLOSE + NSUBEXP) {
                int g = o - CLOSE;
                stack_.push_back({RESTORE_END, 0, static_cast<int16_t>(g), 0, 0, 0, r_->endp[g]});
                r_->endp[g] = text_ + pos;
            } else {
                corrupt("memory corruption");
                return false;
            }
            break;
        }
        if (next < 0) {
            corrupt("corrupted pointers");
            return false;
        }
        node = next;
    }
}

// Takes the newest choice point: true with the state to resume in
// (*node, *pos), false when there is none left.
bool matcher::backtrack(int *node, int64_t *pos) {
    while (!stack_.empty()) {
        frame &f = stack_.back();
        switch (f.kind) {
        case RESTORE_START:
            r_->startp[f.group] = f.old;
            stack_.pop_back();
            break;
        case RESTORE_END:
            r_->endp[f.group] = f.old;
            stack_.pop_back();
            break;
        case ALTERNATIVE:
            *node = f.node;
            *pos = f.pos;
            stack_.pop_back();
            return true;
        case STAR_CHOICES:
            while (f.pos >= f.min_pos) {
                int64_t p = f.pos--;
                charge(1);
                if (f.next_char != 0 && at(p) != f.next_char) continue;
                *node = f.node;
                *pos = p;
                if (f.pos < f.min_pos) stack_.pop_back();
                return true;
            }
            stack_.pop_back();
            break;
        }
    }
    return false;
}

bool matcher::try_at(size_t start) {
    for (int i = 0; i < NSUBEXP; i++) r_->startp[i] = r_->endp[i] = nullptr;
    stack_.clear();
    int node = 1;
    int64_t pos = static_cast<int64_t>(start);
    for (;;) {
        if (follow(node, pos)) {
            r_->startp[0] = text_ + start;
            r_->endp[0] = text_ + end_;
            return true;
        }
        if (broken_ || !backtrack(&node, &pos)) break;
    }
    for (int i = 0; i < NSUBEXP; i++) r_->startp[i] = r_->endp[i] = nullptr;
    return false;
}

}  // namespace

int regexec(regexp *prog, const char *text) {
    if (prog == nullptr || text == nullptr) {
        regerror("NULL parameter");
        return 0;
    }
    if (prog->program[0] != REGEXP_MAGIC) {
        regerror("corrupted program");
        return 0;
    }
    if (prog->regmust != nullptr && strstr(text, prog->regmust) == nullptr) return 0;
    matcher m(prog, text);
    if (prog->reganch) return m.try_at(0);
    size_t len = strlen(text);
    for (size_t s = 0; s <= len; s++) {
        if (prog->regstart != 0) {
            const char *next = strchr(text + s, prog->regstart);
            if (next == nullptr) return 0;
            s = static_cast<size_t>(next - text);
        }
        if (m.try_at(s)) return 1;
        if (m.broken()) return 0;
    }
    return 0;
}

// ===========================================================================
// Substitution

char *regsub(regexp *prog, const char *source, char *dest, size_t n) {
    if (prog == nullptr || source == nullptr || dest == nullptr) {
        regerror("NULL parm to regsub");
        return nullptr;
    }
    if (prog->program[0] != REGEXP_MAGIC) {
        regerror("damaged regexp fed to regsub");
        return nullptr;
    }
    char *dst = dest;
    char *limit = dest + n;
    for (const char *src = source; *src;) {
        char c = *src++;
        int no = -1;
        if (c == '&')
            no = 0;
        else if (c == '\\' && *src >= '0' && *src <= '9')
            no = *src++ - '0';
        if (no < 0) {
            if (c == '\\' && (*src == '\\' || *src == '&')) c = *src++;
            if (dst >= limit) {
                regerror("line too long");
                return nullptr;
            }
            *dst++ = c;
            continue;
        }
        if (prog->startp[no] == nullptr || prog->endp[no] == nullptr) continue;
        size_t len = static_cast<size_t>(prog->endp[no] - prog->startp[no]);
        if (len > static_cast<size_t>(limit - dst)) {
            regerror("line too long");
            return nullptr;
        }
        if (memchr(prog->startp[no], '\0', len) != nullptr) {
            regerror("damaged match string");
            return nullptr;
        }
        memcpy(dst, prog->startp[no], len);
        dst += len;
    }
    *dst = '\0';
    return dst;
}
