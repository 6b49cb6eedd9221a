// The lexer tests' harness: a fresh mudlib directory per test, the token
// stream of a source as readable text ("id:x n:8 s:ab"), and the compile
// messages the lexer wrote on standard error.
#ifndef LEX_SUPPORT_H
#define LEX_SUPPORT_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "array.h"
#include "exec.h"
#include "work_areas.h"
#include "interpret.h"
#include "lang.tab.h"
#include "lex.h"
#include "main.h"
#include "mstring.h"

namespace fs = std::filesystem;

#define TOKEN_NAME(t) {t, &#t[2]}
const struct {
    int token;
    const char *name;
} token_names[] = {
    TOKEN_NAME(F_NE), TOKEN_NAME(F_NOT), TOKEN_NAME(F_MOD), TOKEN_NAME(F_MOD_EQ),
    TOKEN_NAME(F_LAND), TOKEN_NAME(F_AND_EQ), TOKEN_NAME(F_LOR), TOKEN_NAME(F_OR_EQ),
    TOKEN_NAME(F_MULT_EQ), TOKEN_NAME(F_INC), TOKEN_NAME(F_ADD_EQ), TOKEN_NAME(F_ARROW),
    TOKEN_NAME(F_DEC), TOKEN_NAME(F_SUB_EQ), TOKEN_NAME(F_VARARG), TOKEN_NAME(F_RANGE),
    TOKEN_NAME(F_DIV_EQ), TOKEN_NAME(F_COLON_COLON), TOKEN_NAME(F_LSH_EQ), TOKEN_NAME(F_LSH),
    TOKEN_NAME(F_LE), TOKEN_NAME(F_RSH_EQ), TOKEN_NAME(F_RSH), TOKEN_NAME(F_GE),
    TOKEN_NAME(F_EQ), TOKEN_NAME(F_XOR_EQ), TOKEN_NAME(F_BREAK), TOKEN_NAME(F_CASE),
    TOKEN_NAME(F_CATCH), TOKEN_NAME(F_CONTINUE), TOKEN_NAME(F_DEFAULT), TOKEN_NAME(F_DO),
    TOKEN_NAME(F_ELSE), TOKEN_NAME(F_FLOAT), TOKEN_NAME(F_FOR), TOKEN_NAME(F_FOREACH),
    TOKEN_NAME(F_FUNCTION), TOKEN_NAME(F_IF), TOKEN_NAME(F_INHERIT), TOKEN_NAME(F_INT),
    TOKEN_NAME(F_MAPPING), TOKEN_NAME(F_MIXED), TOKEN_NAME(F_NO_MASK), TOKEN_NAME(F_OBJECT),
    TOKEN_NAME(F_OPERATOR), TOKEN_NAME(F_PARSE_COMMAND), TOKEN_NAME(F_PRIVATE),
    TOKEN_NAME(F_PUBLIC), TOKEN_NAME(F_RETURN), TOKEN_NAME(F_SSCANF), TOKEN_NAME(F_STATIC),
    TOKEN_NAME(F_STATUS), TOKEN_NAME(F_STRING_DECL), TOKEN_NAME(F_SWITCH), TOKEN_NAME(F_THROW),
    TOKEN_NAME(F_TRY), TOKEN_NAME(F_VARARGS), TOKEN_NAME(F_VOID), TOKEN_NAME(F_WHILE),
};
#undef TOKEN_NAME

// Control characters as C escapes, so expectations stay readable.
inline std::string escaped(const char *s) {
    std::string out;
    for (; *s; s++) {
        switch (*s) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\b': out += "\\b"; break;
        case '\a': out += "\\a"; break;
        case '\v': out += "\\v"; break;
        case '\\': out += "\\\\"; break;
        default: out += *s; break;
        }
    }
    return out;
}

// The token just returned, with its value: "id:x", "n:8", "f:1.5",
// "s:text", a character, or the token's name without "F_".
inline std::string describe(int t) {
    char buf[64];
    switch (t) {
    case F_IDENTIFIER: return std::string("id:") + lex_value.string;
    case F_STRING: return "s:" + escaped(lex_value.string);
    case F_NUMBER: return "n:" + std::to_string(lex_value.number);
    case F_FLOATC:
        snprintf(buf, sizeof buf, "f:%g", lex_value.real);
        return buf;
    default: break;
    }
    if (t == ' ') return "' '";
    if (t > 0 && t < 256) return std::string(1, static_cast<char>(t));
    for (const auto &n : token_names)
        if (n.token == t) return n.name;
    return "<" + std::to_string(t) + ">";
}

struct token {
    std::string text;
    int line;
    std::string file;
    int strict;
};

inline std::string join(const std::vector<token> &v, bool with_lines = false) {
    std::string out;
    for (const token &t : v) {
        if (!out.empty()) out += ' ';
        out += t.text;
        if (with_lines) out += "@" + std::to_string(t.line);
    }
    return out;
}

// The compile message "file: text line n" as it appears on stderr.
inline std::string msg(const std::string &file, const std::string &text, int line) {
    return file + ": " + text + " line " + std::to_string(line) + "\n";
}

// A case of a table: a source (t.c), the tokens and the standard error.
struct lex_case {
    std::string source;
    const char *tokens;
    std::string err;
};

// Each test runs in a fresh mudlib directory `lib` inside a temporary
// directory (so there is a place outside the mudlib too), with the
// compiler's work areas ready for the line-number entries.
class LexTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = fs::current_path();
        char tmpl[] = "/tmp/lex-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        fs::create_directories(root_ / "lib");
        fs::current_path(root_ / "lib");
        init_work_areas();
        num_parse_error = 0;
        set_inc_list(nullptr);
    }
    void TearDown() override {
        set_inc_list(nullptr);
        free_work_areas();
        fs::current_path(old_);
        fs::remove_all(root_);
    }

    static void write(const fs::path &p, const std::string &text) {
        if (p.has_parent_path()) fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }

    // Lexes `f` to its end as the loader does, naming it `name`; standard
    // error goes to err_.  Every token gets a code byte of its own, so
    // that the line-number table shows where each entry was stored.
    std::vector<token> lex_stream(FILE *f, const std::string &name) {
        std::vector<token> out;
        num_parse_error = 0;  // as the compiler does for every file
        testing::internal::CaptureStderr();
        start_new_file(f);
        current_file = string_copy(name.c_str());
        for (int i = 0; i < 100000; i++) {
            int t = yylex();
            if (t == LEX_EOF) break;
            out.push_back({describe(t), current_line, current_file, pragma_strict_types});
            ins_byte(0);
        }
        fatal_ = lex_fatal;
        end_new_file();
        free(current_file);
        current_file = nullptr;
        err_ = testing::internal::GetCapturedStderr();
        return out;
    }

    std::vector<token> lex(const std::string &name) {
        FILE *f = fopen(name.c_str(), "r");
        EXPECT_NE(f, nullptr) << name;
        if (!f) return {};
        std::vector<token> out = lex_stream(f, name);
        fclose(f);
        return out;
    }

    std::string lex_source(const std::string &source, bool with_lines = false) {
        write("t.c", source);
        return join(lex("t.c"), with_lines);
    }

    void run_cases(const std::vector<lex_case> &cases) {
        for (const lex_case &c : cases) {
            SCOPED_TRACE(c.source);
            num_parse_error = 0;
            EXPECT_EQ(lex_source(c.source), c.tokens);
            EXPECT_EQ(err_, c.err);
        }
    }

    // The line-number table as "code:file:line" entries.
    static std::string line_table() {
        std::string out;
        const struct mem_block &mb = mem_block[A_LINENUMBERS];
        for (size_t i = 0; i + sizeof(lineno) <= mb.current_size; i += sizeof(lineno)) {
            lineno l;
            memcpy(&l, mb.block + i, sizeof l);
            if (!out.empty()) out += ' ';
            out += std::to_string(l.code) + ":" + std::to_string(l.file) + ":" + std::to_string(l.lineno);
        }
        return out;
    }

    fs::path old_, root_;
    std::string err_;
    int fatal_ = 0;
};

#endif
