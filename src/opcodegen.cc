// opcodegen: build-time generator of the built-in function tables.
//
// Reads "func_spec.i" (func_spec after the C preprocessor) in the current
// directory, one declaration per built-in:
//
//     type name [token-name] ( arg, arg, ... [default: TOKEN] ) ;
//
// where an argument is type|type|... or "...", and writes
//   - on standard output the initialiser of `predefs` (one line per
//     built-in, sorted by name) followed by the definition of
//     `efun_arg_types`, the shared list of argument type lists;
//   - "lang.y": "prelang.y", one "%token F_NAME" line per built-in whose
//     token name is derived from its name, then "postlang.y".
// The token lines fix the built-ins' token codes right after the core
// instructions of prelang.y, in the same sorted order as `predefs`; the
// driver's instruction indexes depend on that.
//
// Every error ends the program with status 1 before anything is written,
// except failures while writing lang.y, which come after standard output.
// The program links nothing of the driver: its type codes are its own
// copy of the compile-time codes, written out only as their macro names.
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Compile-time type codes as the driver numbers them; only the names
// reach the output.  TYPE_UNKNOWN is 0, the same value as a list end.
enum : int {
    TYPE_UNKNOWN = 0,
    TYPE_NUMBER = 1,
    TYPE_STRING = 2,
    TYPE_VOID = 3,
    TYPE_OBJECT = 4,
    TYPE_ANY = 5,
    TYPE_MAPPING = 6,
    TYPE_FLOAT = 7,
    TYPE_FUNCTION = 8,
    TYPE_MOD_POINTER = 0x400,
};

constexpr const char *INPUT_NAME = "func_spec.i";
constexpr size_t MAX_WORD = 98;           // longest word or operator name
constexpr size_t MAX_DECL_ARG_TYPES = 126; // per declaration, ends included
constexpr size_t MAX_ARG_TYPES = 199;     // the shared list
constexpr size_t MAX_DECLARATIONS = 2048;
constexpr size_t MAX_TOKEN_NAME = 500;
constexpr size_t MAX_TABLE_LINE = 500;
constexpr size_t MAX_TYPE_TEXT = 100;
constexpr size_t MAX_MASK_TEXT = 100;
// Mask of an argument that declares no type: every runtime type bit.
constexpr const char *ANY_TYPE_MASK = "254";

enum token_kind { TK_EOF, TK_TYPE, TK_DEFAULT, TK_NAME, TK_CHAR };

struct token {
    token_kind kind = TK_EOF;
    int type = 0;      // TK_TYPE: the type code
    int ch = 0;        // TK_CHAR: the character
    std::string text;  // TK_NAME: the name
};

struct argument {
    std::vector<int> types;  // the non-void alternatives, in source order
    bool has_void = false;
    bool ellipsis = false;
};

// One collected built-in: its sort key and its finished table line.
struct declaration {
    std::string name;
    std::string line;
    std::string token_name;
    bool token_due;  // the token name was derived, so lang.y declares it
};

FILE *input;
int current_line = 1;
bool at_line_start = true;
token lookahead;

std::vector<int> arg_types;  // the shared list, output as efun_arg_types
std::vector<declaration> declarations;

// Messages of the parser and of the table limits name the input position.
[[noreturn]] void fail_at_line(const char *message) {
    fprintf(stderr, "%s:%d: %s\n", INPUT_NAME, current_line, message);
    exit(1);
}

// Internal buffer limits are reported by their fixed texts alone.
[[noreturn]] void fail(const char *message) {
    fputs(message, stderr);
    exit(1);
}

// A '#' line: a marker "# N "file"" gives the following line the number N,
// anything else only counts as a line.
void skip_hash_line() {
    std::string text;
    int c;
    while ((c = getc(input)) != EOF && c != '\n') text += static_cast<char>(c);
    int number;
    std::vector<char> file(text.size() + 1);
    if (sscanf(text.c_str(), "%d \"%s\"", &number, file.data()) == 2)
        current_line = number;
    else
        current_line++;
    at_line_start = true;
}

int type_word(const std::string &word) {
    static const struct {
        const char *word;
        int code;
    } words[] = {
        {"void", TYPE_VOID},       {"int", TYPE_NUMBER},     {"string", TYPE_STRING},
        {"object", TYPE_OBJECT},   {"mixed", TYPE_ANY},      {"unknown", TYPE_UNKNOWN},
        {"mapping", TYPE_MAPPING}, {"function", TYPE_FUNCTION}, {"float", TYPE_FLOAT},
    };
    for (const auto &w : words)
        if (word == w.word) return w.code;
    return -1;
}

token read_word(int c) {
    std::string word;
    while (c != EOF && (isalnum(c) || c == '_')) {
        if (word.size() == MAX_WORD) fail("Local buffer in ident() too small!\n");
        word += static_cast<char>(c);
        c = getc(input);
    }
    if (c != EOF) ungetc(c, input);
    token t;
    if (word == "default") {
        t.kind = TK_DEFAULT;
    } else if (int code = type_word(word); code >= 0) {
        t.kind = TK_TYPE;
        t.type = code;
    } else {
        t.kind = TK_NAME;
        t.text = word;
    }
    return t;
}

// After a backslash everything up to the next '(' names an operator.
token read_operator() {
    token t;
    t.kind = TK_NAME;
    int c;
    while ((c = getc(input)) != EOF && c != '(') {
        if (t.text.size() == MAX_WORD) fail("Local buffer in oper() too small!\n");
        if (c == '\n') current_line++;
        t.text += static_cast<char>(c);
    }
    if (c != EOF) ungetc(c, input);
    return t;
}

token read_token() {
    for (;;) {
        int c = getc(input);
        if (c == EOF) return token{};
        if (c == '#' && at_line_start) {
            skip_hash_line();
            continue;
        }
        at_line_start = false;
        if (c == '\n') {
            current_line++;
            at_line_start = true;
            continue;
        }
        if (c == ' ' || c == '\t') continue;
        if (isalpha(c)) return read_word(c);
        if (c == '\\') return read_operator();
        token t;
        t.kind = TK_CHAR;
        t.ch = c;
        return t;
    }
}

token next_token() {
    token t = lookahead;
    lookahead = read_token();
    return t;
}

bool peek_char(int c) { return lookahead.kind == TK_CHAR && lookahead.ch == c; }

void expect_char(int c) {
    if (!peek_char(c)) fail_at_line("syntax error");
    next_token();
}

std::string expect_name() {
    if (lookahead.kind != TK_NAME) fail_at_line("syntax error");
    return next_token().text;
}

// type: a type word, optionally followed by '*'.
int parse_type() {
    if (lookahead.kind != TK_TYPE) fail_at_line("syntax error");
    int code = next_token().type;
    if (peek_char('*')) {
        next_token();
        code |= TYPE_MOD_POINTER;
    }
    return code;
}

// Counts one entry (a type or a list end) of the declaration's own lists
// against their limit; `count` holds the entries of its arguments so far.
void count_decl_entry(size_t &count) {
    if (count == MAX_DECL_ARG_TYPES) fail_at_line("Too many arguments");
    count++;
}

argument parse_argument(size_t &count) {
    argument arg;
    if (peek_char('.')) {
        for (int i = 0; i < 3; i++) expect_char('.');
        arg.ellipsis = true;
    } else {
        for (;;) {
            int code = parse_type();
            if (code == TYPE_VOID) {
                arg.has_void = true;
            } else {
                count_decl_entry(count);
                arg.types.push_back(code);
            }
            if (!peek_char('|')) break;
            next_token();
        }
    }
    count_decl_entry(count);  // the list end
    return arg;
}

std::string upper_case(const std::string &s) {
    std::string r = s;
    for (char &c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

std::string type_text(int code) {
    static const char *const names[] = {
        "TYPE_UNKNOWN", "TYPE_NUMBER", "TYPE_STRING", "TYPE_VOID", "TYPE_OBJECT",
        "TYPE_ANY",     "TYPE_MAPPING", "TYPE_FLOAT", "TYPE_FUNCTION",
    };
    int basic = code & ~TYPE_MOD_POINTER;
    if (basic < 0 || basic > TYPE_FUNCTION) fail_at_line("Bad type!");
    std::string text = (code & TYPE_MOD_POINTER) ? "TYPE_MOD_POINTER|" : "";
    text += names[basic];
    if (text.size() > MAX_TYPE_TEXT) fail("Local buffer overwritten in ctype()\n");
    return text;
}

const char *runtime_type_name(int code) {
    if (code & TYPE_MOD_POINTER) return "T_POINTER";
    switch (code) {
    case TYPE_NUMBER: return "T_NUMBER";
    case TYPE_STRING: return "T_STRING";
    case TYPE_OBJECT: return "T_OBJECT";
    case TYPE_MAPPING: return "T_MAPPING";
    case TYPE_FLOAT: return "T_FLOAT";
    case TYPE_FUNCTION: return "T_FUNCTION";
    case TYPE_ANY: return "0";  // mixed: not checked
    }
    fail_at_line("Illegal type for argument");
}

// The runtime mask of argument n (1 or 2) as C text.
std::string mask_text(const std::vector<argument> &args, size_t n) {
    if (args.size() < n) return "0";
    std::string text;
    for (int code : args[n - 1].types) {
        if (!text.empty()) text += '|';
        text += runtime_type_name(code);
    }
    if (text.size() > MAX_MASK_TEXT) fail("Buffer overflow!\n");
    return text.empty() ? ANY_TYPE_MASK : text;
}

// Finds `lists` as a run inside the shared list or appends it there;
// returns its start index.
int store_arg_lists(const std::vector<int> &lists) {
    if (lists.empty()) return 0;
    for (size_t start = 0; start + lists.size() <= arg_types.size(); start++)
        if (std::equal(lists.begin(), lists.end(), arg_types.begin() + start))
            return static_cast<int>(start);
    int index = static_cast<int>(arg_types.size());
    for (int code : lists) {
        if (arg_types.size() == MAX_ARG_TYPES) fail_at_line("Array 'arg_types' is too small");
        arg_types.push_back(code);
    }
    return index;
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int size = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string text(static_cast<size_t>(size) + 1, '\0');
    va_start(ap, fmt);
    vsnprintf(text.data(), text.size(), fmt, ap);
    va_end(ap);
    text.pop_back();
    return text;
}

struct parsed_declaration {
    int ret_type = 0;
    std::string name;
    std::string token_name;  // empty when not given
    std::vector<argument> args;
    std::string default_token;
};

// Turns one parsed declaration into its table line, after its closing ';'.
void collect(const parsed_declaration &d) {
    if (declarations.size() == MAX_DECLARATIONS) fail_at_line("Too many declarations");
    bool token_due = d.token_name.empty();
    std::string token_name = token_due ? "F_" + upper_case(d.name) : d.token_name;
    if (token_name.size() > MAX_TOKEN_NAME)
        fail(token_due ? "A local buffer was too small!(1)\n" : "A local buffer was too small(2)!\n");

    // An unknown argument type would be stored as 0, which reads as the
    // end of a list and would shift every later list of the run.
    std::vector<int> lists;
    int min_arg = -1;
    bool ellipsis = false;
    for (size_t i = 0; i < d.args.size(); i++) {
        const argument &a = d.args[i];
        if ((a.has_void || a.ellipsis) && min_arg < 0) min_arg = static_cast<int>(i);
        ellipsis |= a.ellipsis;
        for (int code : a.types) {
            if (code == TYPE_UNKNOWN) fail_at_line("Illegal type for argument");
            lists.push_back(code);
        }
        lists.push_back(0);
    }
    if (min_arg < 0) min_arg = static_cast<int>(d.args.size());
    int max_arg = ellipsis ? -1 : static_cast<int>(d.args.size());
    int arg_index = store_arg_lists(lists);

    std::string ret = type_text(d.ret_type);
    std::string mask1 = mask_text(d.args, 1);
    std::string mask2 = mask_text(d.args, 2);
    const char *deflt = d.default_token.empty() ? "0" : d.default_token.c_str();
    std::string line = format("{\"%s\",%s,%d,%d,%s,%s,%s,%d,%s},\n", d.name.c_str(),
                              token_name.c_str(), min_arg, max_arg, ret.c_str(),
                              mask1.c_str(), mask2.c_str(), arg_index, deflt);
    if (line.size() > MAX_TABLE_LINE) fail("Local buffer overwritten !\n");
    declarations.push_back({d.name, line, token_name, token_due});
}

// declaration: type name [token-name] '(' arguments [default ':' name] ')' ';'
void parse_declaration() {
    parsed_declaration d;
    d.ret_type = parse_type();
    d.name = expect_name();
    if (lookahead.kind == TK_NAME) d.token_name = next_token().text;
    expect_char('(');
    size_t count = 0;
    if (!peek_char(')') && lookahead.kind != TK_DEFAULT) {
        d.args.push_back(parse_argument(count));
        while (peek_char(',')) {
            next_token();
            d.args.push_back(parse_argument(count));
        }
    }
    if (lookahead.kind == TK_DEFAULT) {
        next_token();
        expect_char(':');
        d.default_token = expect_name();
    }
    expect_char(')');
    // The ';' ends the declaration without reading ahead, so that errors
    // found while collecting it name the line of the ';'.
    if (!peek_char(';')) fail_at_line("syntax error");
    collect(d);
    next_token();
}

// The exchange sort keeps equal names in their input order.
void sort_declarations() {
    for (size_t i = 1; i < declarations.size(); i++)
        for (size_t j = 0; j < i; j++)
            if (strcmp(declarations[i].name.c_str(), declarations[j].name.c_str()) < 0)
                std::swap(declarations[i], declarations[j]);
}

void write_tables() {
    fputs("{\n", stdout);
    for (const declaration &d : declarations) fputs(d.line.c_str(), stdout);
    fputs("\n};\nint efun_arg_types[] = {\n", stdout);
    for (int code : arg_types) {
        if (code == 0)
            fputs("0,\n", stdout);
        else
            printf("%s,", type_text(code).c_str());
    }
    fputs("};\n", stdout);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        perror("standard output");
        exit(1);
    }
}

FILE *open_or_fail(const char *name, const char *mode) {
    FILE *f = fopen(name, mode);
    if (!f) {
        perror(name);
        exit(1);
    }
    return f;
}

void copy_file(FILE *from, FILE *to) {
    char block[1024];
    size_t n;
    while ((n = fread(block, 1, sizeof block, from)) > 0) fwrite(block, 1, n, to);
}

// Both grammar pieces are opened before lang.y is created, so that a
// missing piece leaves no half-made grammar behind.
void write_grammar() {
    remove("lang.y");
    FILE *head = open_or_fail("prelang.y", "r");
    FILE *body = open_or_fail("postlang.y", "r");
    FILE *out = open_or_fail("lang.y", "w");
    copy_file(head, out);
    for (const declaration &d : declarations)
        if (d.token_due) fprintf(out, "%%token %s\n", d.token_name.c_str());
    copy_file(body, out);
    bool ok = !ferror(head) && !ferror(body);
    fclose(head);
    fclose(body);
    if (fclose(out) != 0 || !ok) {
        perror("lang.y");
        remove("lang.y");
        exit(1);
    }
}

}  // namespace

int main() {
    input = fopen(INPUT_NAME, "r");
    if (!input) {
        perror(INPUT_NAME);
        return 1;
    }
    lookahead = read_token();
    while (lookahead.kind != TK_EOF) parse_declaration();
    fclose(input);
    sort_declarations();
    write_tables();
    write_grammar();
    return 0;
}
