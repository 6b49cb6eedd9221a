// The generated instruction tables against the fixed points of the
// instruction set: token numbering, display names, built-in signatures,
// the shared argument type lists and the predefs search.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "exec.h"
#include "instrs.h"
#include "lint.h"

namespace {

class Instrs : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite; the tests share the tables it prepares and
    // must not change them.
    static void SetUpTestSuite() { init_num_args(); }
};

TEST_F(Instrs, TokensHaveTheirFixedIndexes) {
    // Token minus INSTR_TOKEN_BASE gives the index: F_PARSE_COMMAND is token 304, and 304 - 258 =
    // 46. The built-ins are the block from F_ABS at 77 to F_WRITE_SOCKET at 234, which the loops
    // further down walk by token. Inserting a token shifts the index of those behind it.
    static const struct {
        int token;
        int index;
    } cases[] = {
        {F_EXT, 0},          {F_CONST0, 14},    {F_PARSE_COMMAND, 46}, {F_THROW, 76},
        {F_ABS, 77},         {F_CALL_OTHERV, 90}, {F_M_DELETE, 143},   {F_MAP, 150},
        {F_STR2VAL, 214},    {F_THIS_OBJECT, 222}, {F_WRITE_SOCKET, 234}, {F_ELSE, 235},
        {F_BREAK, 252},      {F_DEFAULT, 264},
    };
    for (const auto &c : cases) EXPECT_EQ(instr_index(c.token), c.index) << get_f_name(c.token);
}

// The generated list names every handler after its token, in index order.
TEST_F(Instrs, InstructionListNamesTheHandlers) {
#define HANDLER_NAME(token, handler) #handler,
    // INSTR_LIST applies the macro to its token and handler pairs; HANDLER_NAME drops the token
    // and keeps the handler's name as a string, so the position in the array is the instruction's
    // index.
    static const char *const names[] = {INSTR_LIST(HANDLER_NAME)};
#undef HANDLER_NAME
    // Fatal, because the lookups below index up to NUM_INSTRS - 1.
    ASSERT_EQ(std::size(names), static_cast<size_t>(NUM_INSTRS));
    EXPECT_STREQ(names[0], "f_ext");
    EXPECT_STREQ(names[instr_index(F_CALL_NON_VIRT)], "f_call_non_virt");
    EXPECT_STREQ(names[instr_index(F_M_DELETE)], "f_m_delete");
    EXPECT_STREQ(names[instr_index(F_COLON_COLON)], "f_colon_colon");
    EXPECT_STREQ(names[NUM_INSTRS - 1], "f_default");
}

TEST_F(Instrs, DisplayNames) {
    // Where an instruction has no display name, the fallback shows the token number, not the
    // index: F_EXT has index 0 but prints 258. The last row is one past F_DEFAULT: 258 + 265 =
    // 523.
    static const struct {
        int token;
        const char *name;
    } cases[] = {
        {F_ADD, "+"},
        {F_SUBTRACT, "subtract"},
        {F_INC, "++x"},
        {F_FOREACH_M, "foreach"},
        {F_CALL_NON_VIRT, "call_non_virtual"},
        {F_RANGE, "range"},
        {F_LAND, "&&"},
        {F_BREAK, "break"},
        {F_ABS, "abs"},
        {F_WRITE_SOCKET, "write_socket"},
        {F_PARSE_COMMAND, "<OTHER 304>"},
        {F_EXT, "<OTHER 258>"},
        {F_THROW, "<OTHER 334>"},
        {F_ELSE, "<OTHER 493>"},
        {F_DEFAULT, "<OTHER 522>"},
        {100, "<OTHER 100>"},  // outside the table
        {INSTR_TOKEN_BASE + NUM_INSTRS, "<OTHER 523>"},
    };
    for (const auto &c : cases) EXPECT_EQ(get_f_name(c.token), c.name) << c.token;
    // The table's own names only: parser tokens and codes outside have none.
    EXPECT_STREQ(instr_name(F_ABS), "abs");
    EXPECT_EQ(instr_name(F_PARSE_COMMAND), nullptr);
    EXPECT_EQ(instr_name(100), nullptr);
}

// min, max, the two masks, default and result type of one instruction.
struct signature {
    int token;
    // max_arg is -1 for a variable number of arguments, as in F_SPRINTF.
    int min_arg, max_arg;
    int type0, type1;
    // A token, such as F_THIS_OBJECT for F_ENVIRONMENT, or 0 for none.
    int deflt;
    int ret_type;
};

TEST_F(Instrs, Signatures) {
    // Masks are compared as signed 8-bit values: one with bit 7 set, such as 0x80, reads back as
    // -128 and would not equal 128. The casts in the rows for F_ADD_ACTION and F_FILTER have the
    // same reason.
    const int any = static_cast<int8_t>(ARG_MASK_ANY);
    const signature cases[] = {
        {F_ENVIRONMENT, 1, 1, T_OBJECT, 0, F_THIS_OBJECT, TYPE_OBJECT},
        {F_CALLING_FUNCTION, 1, 1, T_NUMBER, 0, F_CONST0, TYPE_STRING},
        {F_ENABLE_COMMANDS, 0, 1, any, 0, 0, TYPE_VOID},
        {F_SPRINTF, 1, -1, T_STRING, any, 0, TYPE_STRING},
        {F_CALL_OTHER, 2, -1, T_MAPPING | T_OBJECT | T_STRING | T_NUMBER | T_POINTER, T_STRING, 0,
         TYPE_ANY},
        {F_ADD_ACTION, 1, 3, static_cast<int8_t>(T_STRING | T_FUNCTION), T_STRING, 0, TYPE_VOID},
        {F_PRESENT, 2, 2, T_NUMBER | T_OBJECT | T_STRING, T_POINTER | T_OBJECT, F_THIS_OBJECT,
         TYPE_OBJECT},
        {F_FILTER, 2, 4, T_NUMBER | T_MAPPING | T_POINTER, static_cast<int8_t>(T_STRING | T_FUNCTION),
         0, TYPE_MOD_POINTER | TYPE_ANY},
        {F_MEMBER_ARRAY, 2, 2, 0, T_NUMBER | T_POINTER, 0, TYPE_NUMBER},
        {F_DESTRUCT, 0, 0, 0, 0, 0, TYPE_VOID},
        {F_ADD, 2, 2, any, any, 0, TYPE_ANY},
        {F_EQ, 2, 2, any, any, 0, TYPE_NUMBER},
        {F_LSH, 2, 2, T_NUMBER, T_NUMBER, 0, TYPE_NUMBER},
        {F_COMPL, 1, 1, T_NUMBER, 0, 0, TYPE_NUMBER},
        {F_NOT, 1, 1, any, 0, 0, TYPE_NUMBER},
        {F_RANGE, 0, 0, T_STRING | T_POINTER, 0, 0, TYPE_UNKNOWN},
        {F_JUMP, 0, 0, 0, 0, 0, TYPE_UNKNOWN},
    };
    for (const signature &c : cases) {
        const instr &in = instrs[instr_index(c.token)];
        SCOPED_TRACE(get_f_name(c.token));
        EXPECT_EQ(in.min_arg, c.min_arg);
        EXPECT_EQ(in.max_arg, c.max_arg);
        EXPECT_EQ(in.type[0], c.type0);
        EXPECT_EQ(in.type[1], c.type1);
        EXPECT_EQ(in.Default, c.deflt);
        EXPECT_EQ(in.ret_type, c.ret_type);
    }
}

// The type lists of a built-in, read from efun_arg_types: one list per
// declared argument (max_arg of them, or min_arg + 1 with "...").
std::vector<std::vector<int>> arg_lists(int token) {
    const instr &in = instrs[instr_index(token)];
    // F_SPRINTF (min 1, max -1) gets 1 + 1 = 2 lists, one for its first argument and one for all
    // the rest.
    int count = in.max_arg >= 0 ? in.max_arg : in.min_arg + 1;
    std::vector<std::vector<int>> lists;
    int pos = in.arg_index;
    for (int a = 0; a < count; a++) {
        std::vector<int> list;
        // Each list ends with a 0, which the step after the loop skips. An argument without listed
        // types is a lone 0, so F_SPRINTF occupies three cells: TYPE_STRING, 0, 0.
        for (; efun_arg_types[pos] != 0; pos++) list.push_back(efun_arg_types[pos]);
        pos++;
        lists.push_back(list);
    }
    return lists;
}

TEST_F(Instrs, ArgumentTypeLists) {
    using lists = std::vector<std::vector<int>>;
    // An empty list goes with the ARG_MASK_ANY mask seen in the Signatures test. It is a different
    // entry from a list that holds TYPE_ANY, as F_REDUCE has.
    EXPECT_EQ(arg_lists(F_ENABLE_COMMANDS), lists({{}}));
    EXPECT_EQ(arg_lists(F_SPRINTF), lists({{TYPE_STRING}, {}}));
    EXPECT_EQ(arg_lists(F_ABS), lists({{TYPE_FLOAT, TYPE_NUMBER}}));
    // The list is finer than the mask of the same argument: the mask has only T_POINTER, while the
    // list asks for an array of objects.
    EXPECT_EQ(arg_lists(F_CALL_OTHER),
              lists({{TYPE_MAPPING, TYPE_OBJECT, TYPE_STRING, TYPE_NUMBER,
                      TYPE_MOD_POINTER | TYPE_OBJECT},
                     {TYPE_STRING},
                     {}}));
    EXPECT_EQ(arg_lists(F_PRESENT),
              lists({{TYPE_NUMBER, TYPE_OBJECT, TYPE_STRING}, {TYPE_MOD_POINTER | TYPE_OBJECT, TYPE_OBJECT}}));
    EXPECT_EQ(arg_lists(F_ED), lists({{TYPE_STRING}, {TYPE_STRING, TYPE_FUNCTION}}));
    EXPECT_EQ(arg_lists(F_REDUCE), lists({{TYPE_FUNCTION}, {TYPE_ANY}, {TYPE_ANY}}));
}

// Equal runs of lists are stored once, and the shared list holds the runs
// and nothing else.
TEST_F(Instrs, ArgumentRunsAreShared) {
    static const int same[][2] = {
        {F_MAP, F_FILTER}, {F_MAX, F_MIN}, {F_SPRINTF, F_DEBUG}, {F_SPRINTF, F_CALL_SELF},
        {F_ENVIRONMENT, F_FILE_NAME}, {F_PROCESS_STRING, F_PROCESS_VALUE},
    };
    for (const auto &p : same)
        EXPECT_EQ(instrs[instr_index(p[0])].arg_index, instrs[instr_index(p[1])].arg_index)
            << get_f_name(p[0]) << " and " << get_f_name(p[1]);

    EXPECT_EQ(num_efun_arg_types, 188);
    // end becomes the highest cell that a run reaches. It is a maximum and not a sum, since a sum
    // would count shared runs twice. Equal to num_efun_arg_types, it shows that no cells lie past
    // the last run.
    int end = 0;
    for (int t = F_ABS; t <= F_WRITE_SOCKET; t++) {
        const instr &in = instrs[instr_index(t)];
        ASSERT_LT(in.arg_index, 256) << get_f_name(t);
        int pos = in.arg_index;
        // The + 1 is for the 0 that closes each list.
        for (const auto &list : arg_lists(t)) pos += static_cast<int>(list.size()) + 1;
        end = std::max(end, pos);
    }
    EXPECT_EQ(end, num_efun_arg_types);
}

TEST_F(Instrs, LookupPredefFindsEveryBuiltIn) {
    for (int t = F_ABS; t <= F_WRITE_SOCKET; t++) {
        const char *name = instrs[instr_index(t)].name;
        ASSERT_NE(name, nullptr) << t;
        EXPECT_EQ(lookup_predef(name), t) << name;
    }
}

TEST_F(Instrs, LookupPredefMisses) {
    // Near misses around real names: a shorter and a longer form of abs, a longer one of map and
    // of write_socket, the bare prefix of m_delete, and a wrong case. "+" is the display name of
    // F_ADD, but operators are not found by it.
    static const char *const misses[] = {
        "", "a", "abs_", "Abs", "mapp", "m_", "write_socket_", "zzz", "\xff", "+", "add",
    };
    for (const char *word : misses) EXPECT_EQ(lookup_predef(word), -1) << word;
}

}  // namespace
