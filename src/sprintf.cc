// Formatted output and value-by-function-call strings.
//
// The formatter walks the format once, appending to an output buffer that
// is checked against SPRINTF_BUFF_SIZE before every append.  Wrapped
// columns ('=') and tables ('#') print their first line where their
// directive stands and stay pending; at each newline of the format
// (and at its end) the pending records print their further lines, each
// from the output column where it started, until all are used up.
//
// Nothing is cut in place: pieces of the format and of argument strings
// are handled as (pointer, length), and a pending record keeps its own
// copy of its text, so the caller's strings never change and an error can
// leave at any point.  All state lives in standard containers that the
// error's unwinding releases.  The master's object_name may run LPC code
// in the middle of a conversion, and that code may call sprintf again, so
// each call has its own state; the outermost call reuses one buffer.
//
// The value printer walks containers with an explicit stack of frames.
// Every frame holds a reference to what it walks (a mapping through copies
// of its keys and values), so LPC code run by object_name cannot free what
// is being printed.  Each container appends its header before its frame
// is pushed, so the text limit also bounds the depth of the frame stack:
// a value that contains itself ends in the overflow error.
#include "sprintf.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "array.h"
#include "interpret.h"
#include "interpret_call.h"
#include "interpret_closure.h"
#include "interpret_impl.h"
#include "main.h"
#include "mapping.h"
#include "master.h"
#include "mstring.h"
#include "object.h"
#include "simulate.h"

namespace {

[[noreturn]] void sprintf_error(const char *what) { error("ERROR: (s)printf(): %s\n", what); }
[[noreturn]] void buff_overflow() { sprintf_error("BUFF_SIZE overflowed..."); }

// ---------------------------------------------------------------------------
// Value printer

// A container being printed: the array, or a mapping's keys and values.
struct print_frame {
    vector *items;   // counted reference
    vector *values;  // mapping values (counted), null for an array
    int index;       // next element (array) or pair (mapping)
    int indent;      // base indent of the container's lines
    bool trailing;   // ",\n" after the closing bracket
    bool key_done;   // mapping: the key of pair `index` is printed
};

class value_printer {
  public:
    value_printer(std::string &text, bool call_master) : text_(text), call_master_(call_master) {}
    ~value_printer() {
        for (print_frame &f : frames_) release(f);
    }
    value_printer(const value_printer &) = delete;
    value_printer &operator=(const value_printer &) = delete;

    void print(const svalue *v, int indent, bool trailing) {
        emit(v, indent, trailing);
        while (!frames_.empty()) step();
    }

  private:
    std::string &text_;
    bool call_master_;
    std::vector<print_frame> frames_;

    void add(const char *s, size_t n) {
        if (text_.size() + n > VALUE_TEXT_MAX) buff_overflow();
        text_.append(s, n);
    }
    void add(std::string_view s) { add(s.data(), s.size()); }
    void add_spaces(size_t n) {
        if (text_.size() + n > VALUE_TEXT_MAX) buff_overflow();
        text_.append(n, ' ');
    }
    void end_item(bool trailing) {
        if (trailing) add(",\n", 2);
    }

    static void release(print_frame &f) {
        free_vector(f.items);
        if (f.values) free_vector(f.values);
    }

    // Opens a container whose header is already printed; takes over the
    // references in `items` and `values`.
    void push_frame(vector *items, vector *values, int indent, bool trailing) {
        frames_.push_back({items, values, 0, indent, trailing, false});
    }

    // Prints the next piece of the innermost container.  The frame is
    // copied out first: emit may push a frame and move the stack.
    void step() {
        print_frame &top = frames_.back();
        bool mapping = top.values != nullptr;
        if (top.index >= top.items->size) {
            bool trailing = top.trailing;
            release(top);
            frames_.pop_back();
            add(mapping ? " ])" : " })", 3);
            end_item(trailing);
            return;
        }
        int i = top.index, indent = top.indent;
        bool last = i == top.items->size - 1;
        if (!mapping) {
            top.index++;
            emit(&top.items->item[i], indent + 2, !last);
        } else if (!top.key_done) {
            top.key_done = true;
            emit(&top.items->item[i], indent + 2, false);
        } else {
            top.key_done = false;
            top.index++;
            const svalue *value = &top.values->item[i];
            add(" : ", 3);
            emit(value, -(indent + 2), !last);
        }
    }

    // Prints `v` completely, or the header of a non-empty container whose
    // elements the frame stack prints next.  Everything needed from `v`
    // is read before any LPC code can run.
    void emit(const svalue *v, int indent, bool trailing) {
        if (indent >= 0) add_spaces(static_cast<size_t>(indent));
        int base = indent < 0 ? -indent : indent;
        while (v->type == T_LVALUE) {
            add("lvalue: ", 8);
            v = v->u.lvalue;
        }
        char num[64];
        switch (v->type) {
        case T_INVALID:
            add("T_INVALID");
            break;
        case T_INTEGER:
            add(num, static_cast<size_t>(snprintf(num, sizeof num, "%lld",
                                                  static_cast<long long>(v->u.number))));
            break;
        case T_FLOAT:
            add(num, static_cast<size_t>(snprintf(num, sizeof num, "%.18g", v->u.real)));
            break;
        case T_STRING:
            add("\"", 1);
            add(v->u.string, strlen(v->u.string));
            add("\"", 1);
            break;
        case T_OBJECT:
            emit_object(v->u.ob);
            break;
        case T_FUNCTION: {
            char buf[1024];
            char *end = write_closure(v->u.func, buf, buf + sizeof buf);
            add("<<FUNCTION ");
            add(buf, static_cast<size_t>(end - buf));
            add(">>");
            break;
        }
        case T_ARRAY: {
            vector *vec = v->u.vec;
            if (vec->size == 0) {
                add("({ })");
                break;
            }
            add("({ /* sizeof() == ");
            add(num, static_cast<size_t>(snprintf(num, sizeof num, "%d", vec->size)));
            add(" */\n");
            add_count16(vec->ref);
            push_frame(vec, nullptr, base, trailing);
            return;
        }
        case T_MAPPING: {
            mapping *m = v->u.map;
            if (card_mapping(m) == 0) {
                add("([ ])");
                break;
            }
            add("([ /* sizeof() == ");
            add(num, static_cast<size_t>(snprintf(num, sizeof num, "%d", card_mapping(m))));
            add(" */\n");
            vector *keys = map_domain(m);
            vector *values = map_codomain(m);
            push_frame(keys, values, base, trailing);
            return;
        }
        default:
            add("!ERROR: GARBAGE SVALUE!");
            break;
        }
        end_item(trailing);
    }

    void emit_object(object *ob) {
        if (object_destructed(ob)) {
            add("0", 1);
            return;
        }
        add(ob->name, strlen(ob->name));
        if (!call_master_) return;
        push_object(ob);
        svalue *name = apply_master_ob(M_OBJECT_NAME, 1);
        if (name && name->type == T_STRING) {
            add(" (\"", 3);
            add(name->u.string, strlen(name->u.string));
            add("\")", 2);
        }
    }
};

// ---------------------------------------------------------------------------
// Formatter

// Flags of one conversion.
enum : unsigned {
    INFO_CENTRE = 0x10,
    INFO_LEFT = 0x20,
    INFO_SPACE = 0x40,
    INFO_PLUS = 0x80,
    INFO_ARRAY = 0x100,
    INFO_COLS = 0x200,
    INFO_TABLE = 0x400,
    INFO_COMMAS = 0x800,
};

// Widths and precisions saturate here; anything this wide overflows the
// buffer long before, so the saturation changes no result.
constexpr unsigned MAX_FIELD = 0x7fffffff;
// A float precision beyond this gives the same digits (%g) or more than
// the buffer holds (%e, %f) anyway.
constexpr int MAX_FLOAT_PRECISION = SPRINTF_BUFF_SIZE;

struct conversion {
    unsigned info = 0;
    unsigned width = 0;
    int prec = 0;  // 0: none
    std::string pad = " ";
    char type = 0;
};

// A wrapped column or a table still printing lines.
struct pending_record {
    bool table;
    std::string text;  // own copy of the text
    std::string pad;
    unsigned info;
    unsigned start;  // output column of the record's lines
    unsigned size;   // field width (column) or column width (table)
    // Column mode.
    size_t pos = 0;           // start of the rest still to print
    size_t wrap = 0;          // longest line
    bool ended_newline = false;  // the last line printed ended at a newline
    // Table mode: items top to bottom, `rows` per column, as offsets and
    // lengths in `text` (which moves with the record).
    std::vector<std::pair<size_t, size_t>> items;
    size_t columns = 0, rows = 0, row = 0;

    bool exhausted() const { return table ? row >= rows : pos >= text.size(); }
};

class formatter {
  public:
    formatter(std::string &out, bool call_master, const char *format, int argc, const svalue *argv)
        : out_(out), call_master_(call_master), fmt_(format), argc_(argc), argv_(argv) {
        out_.clear();
    }

    void run() {
        size_t f = 0;
        for (;;) {
            char c = fmt_[f];
            if (c == '\0' || c == '\n') {
                if (!pending_.empty())
                    continuation_rows(c == '\n');
                else if (c == '\n')
                    line_end();
                if (c == '\0') return;
                f++;
            } else if (c != '%') {
                size_t run = f + 1;
                while (fmt_[run] != '\0' && fmt_[run] != '\n' && fmt_[run] != '%') run++;
                add(fmt_ + f, run - f);
                f = run;
            } else if (fmt_[f + 1] == '%') {
                add("%", 1);
                f += 2;
            } else {
                f = directive(f + 1);
            }
        }
    }

  private:
    std::string &out_;
    bool call_master_;
    const char *fmt_;
    int argc_;
    const svalue *argv_;
    int arg_ = 0;
    unsigned curpos_ = 0;
    std::vector<pending_record> pending_;

    // -- Output

    void reserve(size_t n) {
        if (out_.size() + n >= static_cast<size_t>(SPRINTF_BUFF_SIZE)) buff_overflow();
    }
    void add(const char *s, size_t n) {
        reserve(n);
        out_.append(s, n);
        curpos_ += static_cast<unsigned>(n);
    }
    void add(std::string_view s) { add(s.data(), s.size()); }
    void add_spaces(size_t n) {
        reserve(n);
        out_.append(n, ' ');
        curpos_ += static_cast<unsigned>(n);
    }
    void line_end() {
        reserve(1);
        out_.push_back('\n');
        curpos_ = 0;
    }
    // n characters taken cyclically from the pad string.
    void add_pad(const std::string &pad, size_t n) {
        reserve(n);
        if (pad.size() == 1) {
            out_.append(n, pad[0]);
        } else {
            for (size_t i = 0; i < n; i++) out_.push_back(pad[i % pad.size()]);
        }
        curpos_ += static_cast<unsigned>(n);
    }

    // The text in a field of `width`: right-justified by default, left or
    // centred by the flags; the pad after the text only with `trailing`.
    void add_justified(std::string_view s, const std::string &pad, size_t width, unsigned info,
                       bool trailing) {
        if (s.size() >= width) {
            add(s);
            return;
        }
        size_t n = width - s.size();
        switch (info & (INFO_LEFT | INFO_CENTRE)) {
        case INFO_LEFT:
            add(s);
            if (trailing) add_pad(pad, n);
            break;
        case INFO_CENTRE:
            add_pad(pad, (n + 1) / 2);
            add(s);
            if (trailing) add_pad(pad, n / 2);
            break;
        default:  // right, also with both flags
            add_pad(pad, n);
            add(s);
            break;
        }
    }

    // -- Arguments

    const svalue *next_arg() {
        if (arg_ >= argc_) sprintf_error("More arguments specified than passed.");
        return &argv_[arg_];
    }

    // A '*' field: the current argument, then the value is the next one.
    int64_t star_arg() {
        const svalue *v = next_arg();
        if (v->type != T_INTEGER) sprintf_error("Incorrect argument type to *.");
        arg_++;
        next_arg();
        return v->u.number;
    }

    static unsigned star_width(int64_t n) {
        // An unsigned field: a negative width is enormous.
        return n < 0 || n > MAX_FIELD ? MAX_FIELD : static_cast<unsigned>(n);
    }
    static int star_precision(int64_t n) {
        // A negative precision counts as none.
        return n < 0 ? 0 : n > MAX_FIELD ? static_cast<int>(MAX_FIELD) : static_cast<int>(n);
    }

    // Reads the digits at f; f ends on the last digit.
    unsigned read_number(size_t &f) {
        uint64_t n = 0;
        while (fmt_[f] >= '0' && fmt_[f] <= '9') {
            n = n * 10 + static_cast<unsigned>(fmt_[f] - '0');
            if (n > MAX_FIELD) n = MAX_FIELD;
            f++;
        }
        f--;
        return static_cast<unsigned>(n);
    }

    // A precision after '.' or ':' at f + 1; f ends on its last character.
    int read_precision(size_t &f) {
        char c = fmt_[f + 1];
        if (c == '*') {
            f++;
            return star_precision(star_arg());
        }
        if (c < '0' || c > '9') sprintf_error("Expected precision not found.");
        f++;
        return static_cast<int>(read_number(f));
    }

    // The pad string of a quote at f; f ends on the closing quote.
    std::string read_pad(size_t &f) {
        std::string pad;
        for (f++;; f++) {
            char c = fmt_[f];
            if (c == '\0') sprintf_error("Unexpected end of format string.");
            if (c == '\'') break;
            if (c == '\\') {
                c = fmt_[++f];
                if (c == '\0') sprintf_error("Unexpected end of format string.");
            }
            pad.push_back(c);
        }
        if (pad.empty()) sprintf_error("Null pad string specified.");
        return pad;
    }

    // -- Conversion directives

    // Reads the conversion directive whose first character is at f, converts its
    // argument and returns the position after it.
    size_t directive(size_t f) {
        next_arg();
        conversion cv;
        bool width_seen = false;
        for (;; f++) {
            char c = fmt_[f];
            switch (c) {
            case '0':
                if (!width_seen && ((fmt_[f + 1] >= '1' && fmt_[f + 1] <= '9') || fmt_[f + 1] == '*')) {
                    cv.pad = "0";
                    continue;
                }
                [[fallthrough]];
            case '1': case '2': case '3': case '4': case '5':
            case '6': case '7': case '8': case '9':
                cv.width = read_number(f);
                width_seen = true;
                continue;
            case '*':
                cv.width = star_width(star_arg());
                width_seen = true;
                continue;
            case '.':
                cv.prec = read_precision(f);
                continue;
            case ':':
                cv.prec = read_precision(f);
                cv.width = static_cast<unsigned>(cv.prec);
                width_seen = true;
                continue;
            case ' ': cv.info |= INFO_SPACE; continue;
            case '+': cv.info |= INFO_PLUS; continue;
            case '-': cv.info |= INFO_LEFT; continue;
            case '|': cv.info |= INFO_CENTRE; continue;
            case '=': cv.info |= INFO_COLS; continue;
            case '#': cv.info |= INFO_TABLE; continue;
            case '@': cv.info |= INFO_ARRAY; continue;
            case ',': cv.info |= INFO_COMMAS; continue;
            case '\'':
                cv.pad = read_pad(f);
                continue;
            case 's': case 'O': case 'd': case 'i': case 'c': case 'o':
            case 'x': case 'X': case 'e': case 'f': case 'g': case '%':
                cv.type = c;
                break;
            default:
                sprintf_error("Error in format string.");
            }
            break;
        }
        if ((cv.info & (INFO_SPACE | INFO_PLUS)) == (INFO_SPACE | INFO_PLUS))
            cv.info &= ~(INFO_SPACE | INFO_PLUS);
        bool more_on_line = fmt_[f + 1] != '\0' && fmt_[f + 1] != '\n';
        bool at_end = fmt_[f + 1] == '\0';
        const svalue *v = &argv_[arg_++];
        if (!(cv.info & INFO_ARRAY)) {
            convert(cv, v, more_on_line, at_end);
        } else if (v->type == T_ARRAY) {
            // The argument slot keeps the array alive; its size is fixed.
            vector *vec = v->u.vec;
            for (int i = 0; i < vec->size; i++)
                convert(cv, &vec->item[i], more_on_line || i + 1 < vec->size, at_end);
        }
        return f + 1;
    }

    // One conversion of `v`.  `more`: more format follows on the line or
    // more '@' elements follow.
    void convert(const conversion &cv, const svalue *v, bool more, bool at_end) {
        switch (cv.type) {
        case 's':
            if (v->type != T_STRING) sprintf_error("Incorrect argument to type %s");
            convert_text(cv, std::string_view(v->u.string), more, at_end);
            return;
        case 'O': {
            std::string text;
            text.reserve(512);
            svalue_to_string(v, text, 0, false, call_master_);
            convert_text(cv, text, more, at_end);
            return;
        }
        case 'd': case 'i': case 'c': case 'o': case 'x': case 'X':
            if (v->type != T_INTEGER) error("ERROR: (s)printf(): incorrect argument type to %%d.\n");
            convert_integer(cv, v->u.number, more);
            return;
        case 'e': case 'f': case 'g':
            if (v->type != T_FLOAT) error("ERROR: (s)printf(): incorrect argument type to %%f.\n");
            convert_float(cv, v->u.real, more);
            return;
        default:  // '%' after modifiers
            fprintf(stderr, "%s: (s)printf: INFO_T_NULL.... found.\n",
                    current_object ? current_object->name : "");
            add("%", 1);
            return;
        }
    }

    void convert_text(const conversion &cv, std::string_view s, bool more, bool at_end) {
        if (cv.info & (INFO_COLS | INFO_TABLE)) {
            if (cv.width == 0) sprintf_error("Column/table mode requires a field size.");
            if (cv.info & INFO_COLS)
                start_column(cv, s, more, at_end);
            else
                start_table(cv, s, more);
            return;
        }
        if (cv.prec > 0 && static_cast<size_t>(cv.prec) < s.size()) s = s.substr(0, static_cast<size_t>(cv.prec));
        bool trailing = more || s.empty() || s.back() != '\n';
        add_justified(s, cv.pad, cv.width, cv.info, trailing);
    }

    // The 64 bits of u in octal (shift 3) or hexadecimal (shift 4), as
    // %llo and %llx print them, into buf; returns the length.
    static size_t unsigned_text(char *buf, uint64_t u, int shift, const char *digit) {
        char digits[24];
        size_t nd = 0;
        uint64_t mask = (uint64_t(1) << shift) - 1;
        do {
            digits[nd++] = digit[u & mask];
            u >>= shift;
        } while (u != 0);
        for (size_t i = 0; i < nd; i++) buf[i] = digits[nd - 1 - i];
        return nd;
    }

    // The printf text of an integer conversion (decimal, octal, hexadecimal
    // or one character) into buf, which holds at least 24 bytes; returns
    // its length.  Written by hand: sprintf's common case.
    static size_t integer_text(char *buf, char type, unsigned info, int64_t n) {
        switch (type) {
        case 'c':
            buf[0] = static_cast<char>(n);
            return 1;
        case 'o':
            return unsigned_text(buf, static_cast<uint64_t>(n), 3, "01234567");
        case 'x':
            return unsigned_text(buf, static_cast<uint64_t>(n), 4, "0123456789abcdef");
        case 'X':
            return unsigned_text(buf, static_cast<uint64_t>(n), 4, "0123456789ABCDEF");
        default:
            break;
        }
        char digits[24];
        size_t nd = 0;
        uint64_t u = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
        do {
            digits[nd++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        size_t len = 0;
        if (n < 0)
            buf[len++] = '-';
        else if (info & INFO_PLUS)
            buf[len++] = '+';
        else if (info & INFO_SPACE)
            buf[len++] = ' ';
        while (nd > 0) buf[len++] = digits[--nd];
        return len;
    }

    static bool is_hex_digit(char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    // Groups the first run of digits in threes; what follows the run goes.
    static size_t group_digits(char *buf, size_t len) {
        size_t start = 0;
        while (start < len && !is_hex_digit(buf[start])) start++;
        size_t end = start;
        while (end < len && is_hex_digit(buf[end])) end++;
        char digits[32];
        size_t nd = end - start;
        memcpy(digits, buf + start, nd);
        size_t out = start;
        for (size_t i = 0; i < nd; i++) {
            if (i > 0 && (nd - i) % 3 == 0) buf[out++] = ',';
            buf[out++] = digits[i];
        }
        return out;
    }

    void convert_integer(const conversion &cv, int64_t n, bool more) {
        char buf[64];
        size_t len = integer_text(buf, cv.type, cv.info, n);
        if (cv.info & INFO_COMMAS) len = group_digits(buf, len);
        if (cv.prec > 0 && static_cast<size_t>(cv.prec) < len) len = static_cast<size_t>(cv.prec);
        add_justified(std::string_view(buf, len), cv.pad, cv.width, cv.info, more);
    }

    void convert_float(const conversion &cv, double d, bool more) {
        int prec = cv.prec < 1 ? 6 : cv.prec > MAX_FLOAT_PRECISION ? MAX_FLOAT_PRECISION : cv.prec;
        char format[8] = "%";
        size_t k = 1;
        if (cv.info & INFO_SPACE) format[k++] = ' ';
        if (cv.info & INFO_PLUS) format[k++] = '+';
        format[k++] = '.';
        format[k++] = '*';
        format[k++] = cv.type;
        format[k] = '\0';
        char small[128];
        int len = snprintf(small, sizeof small, format, prec, d);
        if (len < 0) len = 0;
        if (static_cast<size_t>(len) < sizeof small) {
            add_justified(std::string_view(small, static_cast<size_t>(len)), cv.pad, cv.width, cv.info, more);
            return;
        }
        std::string big(static_cast<size_t>(len) + 1, '\0');
        snprintf(big.data(), big.size(), format, prec, d);
        big.pop_back();
        add_justified(big, cv.pad, cv.width, cv.info, more);
    }

    // -- Columns and tables

    // Prints the next line of a column record.
    void column_line(pending_record &r, bool trailing) {
        std::string_view t = std::string_view(r.text).substr(r.pos);
        size_t w = r.wrap, j = 0;
        while (j < w && j < t.size() && t[j] != '\n') j++;
        size_t line = j, next = j;
        if (j == w && j < t.size() && t[j] != ' ' && t[j] != '\n') {
            // Break before the last space after the first character, which
            // is dropped; a word longer than the line is cut.
            size_t space = t.substr(1, w - 1).rfind(' ');
            if (space != std::string_view::npos) {
                line = space + 1;
                next = line + 1;
            }
        }
        add_justified(t.substr(0, line), r.pad, r.size, r.info, trailing);
        r.ended_newline = false;
        if (next == line && next < t.size() && t[next] == '\n') {
            next++;
            r.ended_newline = true;
        } else {
            while (next < t.size() && t[next] == ' ') next++;
        }
        r.pos += next;
    }

    void start_column(const conversion &cv, std::string_view s, bool more, bool at_end) {
        pending_record r;
        r.table = false;
        r.text.assign(s);
        r.pad = cv.pad;
        r.info = cv.info;
        r.start = curpos_;
        r.size = cv.width;
        r.wrap = cv.prec > 0 ? static_cast<size_t>(cv.prec) : cv.width;
        column_line(r, more);
        if (!r.exhausted())
            pending_.push_back(std::move(r));
        else if (r.ended_newline && at_end)
            line_end();
    }

    // Prints the next row of a table record.
    void table_row(pending_record &r, bool trailing) {
        size_t k = r.items.size();
        for (size_t col = 0; col < r.columns; col++) {
            size_t idx = col * r.rows + r.row;
            if (idx >= k) {
                if (trailing) add_spaces(static_cast<size_t>(r.size) * (r.columns - col));
                break;
            }
            bool next_present = col + 1 < r.columns && idx + r.rows < k;
            std::string_view item = std::string_view(r.text).substr(r.items[idx].first, r.items[idx].second);
            add_justified(item, r.pad, r.size, r.info, next_present || trailing);
        }
        r.row++;
    }

    void start_table(const conversion &cv, std::string_view s, bool more) {
        pending_record r;
        r.table = true;
        r.text.assign(s);
        r.pad = cv.pad;
        r.info = cv.info;
        r.start = curpos_;
        std::string_view t(r.text);
        size_t longest = 0;
        for (size_t p = 0; p < t.size();) {
            size_t nl = t.find('\n', p);
            size_t end = nl == std::string_view::npos ? t.size() : nl;
            r.items.emplace_back(p, end - p);
            longest = std::max(longest, end - p);
            p = end + 1;
        }
        size_t k = r.items.size();
        if (k == 0) return;  // an empty text has no items and prints nothing
        size_t c = cv.prec > 0 ? static_cast<size_t>(cv.prec) : cv.width / (longest + 2);
        if (c < 1) c = 1;
        r.size = static_cast<unsigned>(cv.width / c);
        if (k < c) c = k;
        size_t rows = (k + c - 1) / c;
        if (rows >= 2 && k % c != 0) c -= (c - k % c) / rows;
        r.columns = c;
        r.rows = rows;
        table_row(r, more);
        if (!r.exhausted()) pending_.push_back(std::move(r));
    }

    // At a newline of the format (`newline`) or its end with records
    // pending: row after row of every pending record.
    void continuation_rows(bool newline) {
        line_end();
        bool last_column_newline = false;
        while (!pending_.empty()) {
            last_column_newline = false;
            for (size_t i = 0; i < pending_.size();) {
                pending_record &r = pending_[i];
                if (curpos_ < r.start) add_spaces(r.start - curpos_);
                bool trailing = i + 1 < pending_.size();
                if (r.table)
                    table_row(r, trailing);
                else
                    column_line(r, trailing);
                if (r.exhausted()) {
                    if (!r.table) last_column_newline = r.ended_newline;
                    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
                } else {
                    i++;
                }
            }
            if (!pending_.empty() || newline) {
                line_end();
            }
            curpos_ = 0;
        }
        if (last_column_newline) line_end();
    }
};

// The outermost call's buffer keeps its capacity from call to call; a call
// made while another is formatting (through object_name) uses its own.
std::string outer_buffer;
int format_depth = 0;

struct depth_guard {
    depth_guard() { format_depth++; }
    ~depth_guard() { format_depth--; }
    depth_guard(const depth_guard &) = delete;
    depth_guard &operator=(const depth_guard &) = delete;
};

}  // namespace

void svalue_to_string(const svalue *v, std::string &text, int indent, bool trailing,
                      bool call_master) {
    value_printer printer(text, call_master);
    printer.print(v, indent, trailing);
}

char *string_print_formatted(int call_master, const char *format, int argc, const svalue *argv) {
    depth_guard depth;
    std::string nested;
    std::string &out = format_depth == 1 ? outer_buffer : nested;
    formatter fm(out, call_master != 0, format, argc, argv);
    fm.run();
    return make_mstring_len(out.data(), static_cast<int64_t>(strlen(out.c_str())));
}

void f_sprintf(int num_arg) {
    svalue *argv = sp - num_arg + 1;
    char *r = string_print_formatted(1, argv[0].u.string, num_arg - 1, argv + 1);
    pop_n_elems(num_arg);
    push_mstring(r);
}

// ---------------------------------------------------------------------------
// Value-by-function-call strings

// Only a text starting in the byte range 'A' to 'z' names a call.
static bool call_text_start(char c) { return c >= 'A' && c <= 'z'; }

// Pushes the pieces of `args` between '|' characters as strings; returns
// how many.
static int push_call_arguments(std::string_view args) {
    int n = 0;
    for (size_t p = 0;; n++) {
        size_t bar = args.find('|', p);
        std::string_view piece = args.substr(p, bar == std::string_view::npos ? bar : bar - p);
        push_mstring(make_mstring_len(piece.data(), static_cast<int64_t>(piece.size())));
        if (bar == std::string_view::npos) return n + 1;
        p = bar + 1;
    }
}

svalue *process_value(const char *str, int other_ob) {
    if (!call_text_start(str[0])) return &const0;
    std::string_view text(str);
    size_t bar = text.find('|');
    std::string_view call = text.substr(0, bar);
    size_t colon = call.find(':');
    std::string fun(call.substr(0, colon));
    object *ob = colon == std::string_view::npos
                     ? current_object
                     : find_object2(std::string(call.substr(colon + 1)).c_str());
    if (!ob) return &const0;
    // Both checks come before the arguments are pushed; the errors are the
    // same either way.
    if (object_destructed(ob)) error("object used by process_string/process_value destructed\n");
    if (other_ob && !vbfc_object) error("No vbfc object.\n");
    int n = bar == std::string_view::npos ? 0 : push_call_arguments(text.substr(bar + 1));
    svalue *ret;
    if (!other_ob) {
        ret = apply(fun.c_str(), ob, n, 1);
    } else {
        // A frame in which vbfc_object runs, entered from the running
        // object, so that the called function sees vbfc_object as its
        // caller.  An error unwinds this frame with the others.
        push_control_stack(vbfc_object, vbfc_object->prog, nullptr);
        csp->ext_call = 1;
        previous_ob = current_object;
        current_object = vbfc_object;
        current_prog = vbfc_object->prog;
        inh_offset = vbfc_object->prog->num_inherited - 1;
        ret = apply(fun.c_str(), ob, n, 1);
        pop_control_stack();
    }
    return ret ? ret : &const0;
}

namespace {

// Makes command_giver the running object while no object runs, for the
// duration of one process_string.
struct running_object_guard {
    bool replaced;
    explicit running_object_guard() : replaced(current_object == nullptr) {
        if (replaced) current_object = command_giver;
    }
    ~running_object_guard() {
        if (replaced) current_object = nullptr;
    }
    running_object_guard(const running_object_guard &) = delete;
    running_object_guard &operator=(const running_object_guard &) = delete;
};

struct vector_guard {
    vector *v;
    ~vector_guard() { free_vector(v); }
};

}  // namespace

char *process_string(const char *str, int other_ob) {
    if (str == nullptr || strstr(str, "@@") == nullptr) return nullptr;
    running_object_guard running;
    // Split at every "@@": the pieces at odd positions are call texts.
    vector_guard parts{explode_string(str, "@@")};
    std::string result;
    bool replaced = false;
    for (int i = 0; i < parts.v->size; i++) {
        const char *piece = parts.v->item[i].u.string;
        if (i % 2 == 0) {
            result += piece;
            continue;
        }
        svalue *v = call_text_start(piece[0]) ? process_value(piece, other_ob) : nullptr;
        if (v && v->type == T_STRING) {
            result += v->u.string;
            replaced = true;
        } else {
            result += "@@";
            result += piece;
            result += "@@";
        }
    }
    if (!replaced) return nullptr;
    return make_mstring_len(result.data(), static_cast<int64_t>(result.size()));
}

// process_string(str, flag): the substituted text, or str itself.  Called
// through a function value the flag may be missing.
void f_process_string(int num_arg) {
    svalue *text = sp - num_arg + 1;
    int other_ob = num_arg >= 2 && sp->type == T_INTEGER && sp->u.number != 0;
    char *r = process_string(text->u.string, other_ob);
    pop_n_elems(num_arg - 1);
    if (r) {
        free_svalue(sp);
        *sp = make_string_value(r, STRING_MSTRING);
    }
}

// process_value(str, flag): the call's value, or 0.
void f_process_value(int num_arg) {
    svalue *text = sp - num_arg + 1;
    int other_ob = num_arg >= 2 && sp->type == T_INTEGER && sp->u.number != 0;
    svalue result;
    assign_svalue_no_free(&result, process_value(text->u.string, other_ob));
    pop_n_elems(num_arg);
    *++sp = result;
}
