// The disassembler.
//
// The code block is walked once from offset 0 to its end.  Regions that
// hold data rather than instructions are known before the walk reaches
// them: a function's entry table sits at its `offset` (2 bytes per
// argument), and a switch's case table is announced by the F_SWITCH in
// front of it.  Everything else decodes as instructions whose operand
// layouts come from instr_operands and whose names come from the generated
// instruction list, so new instructions need nothing here.  Reads never go
// past the code block: a damaged image ends its listing with a note.
#include "disassemble.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "exec.h"
#include "instr_operands.h"
#include "instrs.h"

namespace {

// Handler names without their "f_": every instruction has one.
#define INSTR_NAME(token, handler) &#handler[2],
const char *const instr_names[NUM_INSTRS] = {INSTR_LIST(INSTR_NAME)};
#undef INSTR_NAME

// The shape of a case table entry as the compiler writes it: a signed
// 64-bit key and a 16-bit address, the address 0xFFFF marking the low end
// of a range whose high end is the next entry.
constexpr int CASE_ENTRY_SIZE = 10;
constexpr unsigned CASE_RANGE_LOW = 0xFFFF;

struct listing {
    const program *p;
    const unsigned char *code;
    unsigned size;
    std::string out;

    void printf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    bool fits(unsigned at, unsigned n) const { return at <= size && n <= size - at; }
    uint64_t read(unsigned at, unsigned n) const {
        uint64_t v = 0;
        for (unsigned i = 0; i < n; i++) v |= uint64_t(code[at + i]) << (8 * i);
        return v;
    }
};

void listing::printf(const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof buf) {
        out += buf;
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_start(ap, fmt);
    vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    big.pop_back();
    out += big;
}

// A rodata string for the listing, quoted, or a note when the offset is
// outside rodata.
std::string rodata_text(const program *p, uint64_t offset) {
    if (offset >= p->rodata_size) return "<bad string offset " + std::to_string(offset) + ">";
    std::string s = "\"";
    for (const char *c = p->rodata + offset; *c && c < p->rodata + p->rodata_size; c++) {
        if (*c == '"' || *c == '\\') s += '\\';
        if (*c == '\n')
            s += "\\n";
        else if (static_cast<unsigned char>(*c) < 32)
            s += "\\x" + std::to_string(static_cast<unsigned char>(*c));
        else
            s += *c;
    }
    return s + "\"";
}

void list_tables(listing &l) {
    const program *p = l.p;
    l.printf("program %s: %u bytes of code, %u bytes of rodata\n", p->name ? p->name : "?",
             p->program_size, p->rodata_size);
    l.printf("inherits (%u):\n", p->num_inherited);
    for (int i = 0; i < p->num_inherited; i++) {
        const inherit &in = p->inherit[i];
        l.printf("  %3d %s, variables from %u, type 0x%x%s\n", i, in.name ? in.name : "?",
                 in.variable_index_offset, in.type, in.prog == p ? " (this program)" : "");
    }
    l.printf("variables (%u):\n", p->num_variables);
    for (int i = 0; i < p->num_variables; i++)
        l.printf("  %3d %s%s\n", i, get_type_name(p->variable_names[i].type).c_str(), p->variable_names[i].name);
    l.printf("functions (%u):\n", p->num_functions);
    for (int i = 0; i < p->num_functions; i++) {
        const function &f = p->functions[i];
        l.printf("  %3d %s%s: %d arguments, %u locals, first default %d, at %u%s\n", i,
                 get_type_name(f.type_flags).c_str(), f.name, f.num_arg, f.num_local, f.first_default,
                 f.offset, f.type_flags & NAME_PROTOTYPE ? " (prototype)" : "");
    }
}

// Where a function's code begins (`header`: its first offset, the lowest
// of its entry table's targets and the table itself) and where its entry
// table sits (`table`).
struct code_start {
    int function;
    bool header;
    bool table;
};

std::multimap<unsigned, code_start> function_starts(const listing &l) {
    std::multimap<unsigned, code_start> starts;
    const program *p = l.p;
    for (int i = 0; i < p->num_functions; i++) {
        const function &f = p->functions[i];
        // Offset 0 is the constructor's, or no code at all.
        if ((f.offset == 0 && i != p->ctor_index) || (f.type_flags & NAME_PROTOTYPE)) continue;
        unsigned first = f.offset;
        for (int k = 0; k < f.num_arg && l.fits(f.offset + 2u * k, 2); k++)
            first = std::min<unsigned>(first, static_cast<unsigned>(l.read(f.offset + 2u * k, 2)));
        if (first == f.offset) {
            starts.insert({first, {i, true, true}});
        } else {
            starts.insert({first, {i, true, false}});
            starts.insert({f.offset, {i, false, true}});
        }
    }
    return starts;
}

// One decoded instruction.
struct insn {
    unsigned next = 0;              // offset behind it; 0 when it runs past the code
    std::string text;
    std::vector<unsigned> targets;  // code addresses among its operands
    bool falls_through = true;      // execution may go on behind it
};

struct case_table {
    unsigned end;
    int kind;  // 0 numbers, 1 strings
};

// Decodes the instruction at `at`.  A switch's case table is recorded in
// `tables`, and its entries' addresses become targets.
insn decode(const listing &l, unsigned at, std::map<unsigned, case_table> &tables) {
    insn i;
    unsigned pc = at;
    unsigned index = l.code[pc++];
    if (index == 0) {  // the escape to a two-byte index
        if (!l.fits(pc, 2)) return i;
        index = static_cast<unsigned>(l.read(pc, 2));
        pc += 2;
    }
    if (index >= NUM_INSTRS) {
        i.text = "<bad instruction index " + std::to_string(index) + ">";
        i.falls_through = false;
        i.next = pc;
        return i;
    }
    int token = static_cast<int>(index) + INSTR_TOKEN_BASE;
    i.text = instr_names[index];
    if (instrs[index].min_arg != instrs[index].max_arg) {
        if (!l.fits(pc, 1)) return i;
        i.text += " (" + std::to_string(l.code[pc++]) + " args)";
    }
    i.falls_through = token != F_JUMP && token != F_RETURN;
    std::string layout = instr_operands(token);
    for (size_t k = 0; k < layout.size(); k++) {
        char kind = layout[k];
        unsigned width = kind == 'b' || kind == 'k' ? 1
                         : kind == 'q' || kind == 'd' ? 8
                         : kind == 'p' ? sizeof(void *)
                         : kind == 't' ? 7
                                       : 2;
        if (!l.fits(pc, width)) return i;
        uint64_t v = l.read(pc, kind == 't' ? 1 : width);
        switch (kind) {
        case 'a':
            i.text += " ->" + std::to_string(v);
            i.targets.push_back(static_cast<unsigned>(v));
            break;
        case 's': i.text += " " + rodata_text(l.p, v); break;
        case 'q': i.text += " " + std::to_string(static_cast<int64_t>(v)); break;
        case 'd': {
            double d;
            memcpy(&d, &v, sizeof d);
            char buf[40];
            snprintf(buf, sizeof buf, " %.17g", d);
            i.text += buf;
            break;
        }
        case 'p': i.text += " <native routine>"; break;
        case 'k':
            i.text += " kind " + std::to_string(v);
            layout += closure_kind_operands(static_cast<int>(v));
            break;
        case 't': {
            unsigned table = static_cast<unsigned>(l.read(pc + 1, 2));
            unsigned end = static_cast<unsigned>(l.read(pc + 3, 2));
            unsigned deflt = static_cast<unsigned>(l.read(pc + 5, 2));
            i.text += v == 0 ? " numbers" : v == 1 ? " strings" : " kind " + std::to_string(v);
            i.text += ", table " + std::to_string(table) + ".." + std::to_string(end) + ", default ->" +
                      std::to_string(deflt);
            i.targets.push_back(deflt);
            if (end > table && l.fits(table, end - table)) {
                tables[table] = {end, static_cast<int>(v)};
                for (unsigned e = table; e + CASE_ENTRY_SIZE <= end; e += CASE_ENTRY_SIZE) {
                    unsigned addr = static_cast<unsigned>(l.read(e + 8, 2));
                    if (addr != CASE_RANGE_LOW) i.targets.push_back(addr);
                }
            }
            break;
        }
        default: i.text += " " + std::to_string(v); break;
        }
        pc += width;
    }
    i.next = pc;
    return i;
}

void list_case_table(listing &l, unsigned at, const case_table &t) {
    l.printf("  %5u  case table, %u entries\n", at, (t.end - at) / CASE_ENTRY_SIZE);
    std::string low;
    for (unsigned e = at; e + CASE_ENTRY_SIZE <= t.end; e += CASE_ENTRY_SIZE) {
        int64_t key = static_cast<int64_t>(l.read(e, 8));
        unsigned addr = static_cast<unsigned>(l.read(e + 8, 2));
        // The first entry of a string switch is the one for the number 0.
        std::string k = t.kind == 1 && e != at ? rodata_text(l.p, static_cast<uint64_t>(key)) : std::to_string(key);
        if (addr == CASE_RANGE_LOW) {
            low = k;
            continue;
        }
        l.printf("           case %s%s ->%u\n", low.empty() ? "" : (low + "..").c_str(), k.c_str(), addr);
        low.clear();
    }
}

// Follows the control flow from every function's entry points with a work
// list, so that bytes no path reaches (the operand byte left behind when
// the constructor's last jump became "const1 return", say) are never taken
// for instructions.  Then lists everything in code order.
void list_code(listing &l) {
    std::multimap<unsigned, code_start> starts = function_starts(l);
    std::map<unsigned, insn> decoded;
    std::map<unsigned, case_table> tables;
    std::vector<unsigned> work;
    for (const auto &[at, start] : starts) {
        const function &f = l.p->functions[start.function];
        if (start.table) {
            work.push_back(f.offset + 2u * f.num_arg);
            for (int k = 0; k < f.num_arg; k++) work.push_back(static_cast<unsigned>(l.read(f.offset + 2u * k, 2)));
        }
    }
    while (!work.empty()) {
        unsigned at = work.back();
        work.pop_back();
        if (at >= l.size || decoded.count(at)) continue;
        insn i = decode(l, at, tables);
        for (unsigned t : i.targets) work.push_back(t);
        if (i.next && i.falls_through) work.push_back(i.next);
        decoded.emplace(at, std::move(i));
    }

    std::string position;
    unsigned pc = 0;
    while (pc < l.size) {
        unsigned skip = 0;
        auto [first, last] = starts.equal_range(pc);
        for (auto it = first; it != last; ++it) {
            const function &f = l.p->functions[it->second.function];
            if (it->second.header) l.printf("\nfunction %s\n", f.name);
            if (!it->second.table || f.num_arg == 0) continue;
            l.printf("  %5u  entry table:", pc);
            for (int k = 0; k < f.num_arg && l.fits(pc + 2u * k, 2); k++)
                l.printf(" ->%u", static_cast<unsigned>(l.read(pc + 2u * k, 2)));
            l.printf("; body at %u\n", pc + 2u * f.num_arg);
            skip = std::max(skip, 2u * f.num_arg);
        }
        if (skip) {
            pc += skip;
            continue;
        }
        if (auto t = tables.find(pc); t != tables.end()) {
            list_case_table(l, pc, t->second);
            pc = t->second.end;
            continue;
        }
        auto d = decoded.find(pc);
        if (d == decoded.end()) {
            // Bytes up to the next thing that is listed.
            unsigned end = l.size;
            if (auto n = decoded.upper_bound(pc); n != decoded.end()) end = std::min(end, n->first);
            if (auto n = tables.upper_bound(pc); n != tables.end()) end = std::min(end, n->first);
            if (auto n = starts.upper_bound(pc); n != starts.end()) end = std::min(end, n->first);
            l.printf("  %5u  (%u %s no path reaches)\n", pc, end - pc, end - pc == 1 ? "byte" : "bytes");
            pc = end;
            continue;
        }
        std::string here = get_srccode_position(static_cast<int>(pc), const_cast<program *>(l.p));
        if (here != position) {
            l.printf("         %s\n", here.c_str());
            position = here;
        }
        l.printf("  %5u  %s\n", pc, d->second.text.c_str());
        if (d->second.next == 0) {
            l.printf("         <the code ends inside this instruction>\n");
            break;
        }
        pc = d->second.next;
    }
}

}  // namespace

std::string disassemble(const program *p) {
    listing l{p, program_code(p), p->program_size, {}};
    list_tables(l);
    list_code(l);
    return l.out;
}
