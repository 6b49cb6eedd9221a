// Tests of the program image: code emission into the work areas, line
// records and source positions, include records, the function hash table,
// segment assembly, the release of programs and the printing of types.
#include <gtest/gtest.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "exec.h"
#include "work_areas.h"
#include "main.h"
#include "mstring.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes area_bytes(int n) {
    const struct mem_block &mb = mem_block[n];
    return bytes(mb.block, mb.block + mb.current_size);
}

// Every test starts a fresh compilation's work areas and releases them;
// the sanitizer build reports whatever a test leaves behind.
class WorkAreas : public ::testing::Test {
protected:
    void SetUp() override { init_work_areas(); }
    void TearDown() override { free_work_areas(); }
};

// A fatal end writes the debug log into the current directory, so a dying
// child first moves into a scratch directory.  The test process creates it
// and names it in the environment; the child (which re-runs the test from
// the start) finds it there and leaves the removal to its parent.
class ProgramDeathTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (const char *d = getenv(ENV_NAME)) {
            dir_ = d;
            return;
        }
        dir_ = std::filesystem::temp_directory_path() /
               ("program-test-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        setenv(ENV_NAME, dir_.c_str(), 1);
        owner_ = true;
    }
    void TearDown() override {
        if (!owner_) return;
        unsetenv(ENV_NAME);
        std::filesystem::remove_all(dir_);
    }
    void enter_scratch_dir() const { std::filesystem::current_path(dir_); }
    static constexpr const char *ENV_NAME = "PROGRAM_TEST_SCRATCH";
    std::filesystem::path dir_;
    bool owner_ = false;
};

/* ---------------------------------------------------------------------------
 * Code emission
 * ------------------------------------------------------------------------- */

TEST_F(WorkAreas, InsFByteEncodings) {
    struct {
        int token;
        bytes expected;
    } cases[] = {
        {258 + 0, {0}},
        {258 + 5, {5}},
        {258 + 255, {255}},
        {258 + 256, {0, 0x00, 0x01}},         // F_EXT, then the index low byte first
        {258 + 264, {0, 0x08, 0x01}},
        {258 + 0x1234, {0, 0x34, 0x12}},
    };
    for (const auto &c : cases) {
        mem_block[A_PROGRAM].current_size = 0;
        ins_f_byte(c.token);
        EXPECT_EQ(area_bytes(A_PROGRAM), c.expected) << "token " << c.token;
    }
}

TEST_F(WorkAreas, InsShortIsLowByteFirst) {
    struct {
        int value;
        bytes expected;
    } cases[] = {
        {0x1234, {0x34, 0x12}},
        {0x00ff, {0xff, 0x00}},
        {0xff00, {0x00, 0xff}},
        {65535, {0xff, 0xff}},
        {-1, {0xff, 0xff}},
    };
    for (const auto &c : cases) {
        mem_block[A_PROGRAM].current_size = 0;
        ins_short(c.value);
        EXPECT_EQ(area_bytes(A_PROGRAM), c.expected) << "value " << c.value;
    }
}

TEST_F(ProgramDeathTest, InsFByteRejectsTokensBelowTheInstructions) {
    EXPECT_DEATH(
        {
            enter_scratch_dir();
            init_work_areas();
            ins_f_byte(257);
        },
        "not an instruction");
}

TEST_F(WorkAreas, AreasStartAt4096BytesAndDoubleWhenFull) {
    for (const struct mem_block &mb : mem_block) {
        EXPECT_NE(mb.block, nullptr);
        EXPECT_EQ(mb.current_size, 0u);
        EXPECT_EQ(mb.max_size, 4096u);
    }
    // Filling the code area to the byte keeps its capacity; one more byte
    // doubles it, and the bytes written so far survive the move.
    for (int i = 0; i < 4096; i++) ins_byte(static_cast<uint8_t>(i * 7));
    EXPECT_EQ(mem_block[A_PROGRAM].max_size, 4096u);
    ins_byte(0xab);
    EXPECT_EQ(mem_block[A_PROGRAM].max_size, 8192u);
    EXPECT_EQ(mem_block[A_PROGRAM].current_size, 4097u);
    bytes code = area_bytes(A_PROGRAM);
    for (int i = 0; i < 4096; i++) ASSERT_EQ(code[i], static_cast<uint8_t>(i * 7)) << i;
    EXPECT_EQ(code[4096], 0xab);

    // An append larger than twice the capacity doubles until it fits.
    std::vector<char> big(20000, 'x');
    add_to_mem_block(A_RODATA, "ab", 2);
    add_to_mem_block(A_RODATA, big.data(), big.size());
    EXPECT_EQ(mem_block[A_RODATA].max_size, 32768u);
    EXPECT_EQ(mem_block[A_RODATA].current_size, 20002u);
    EXPECT_EQ(std::string(mem_block[A_RODATA].block, 3), "abx");

    // Without data the bytes are zeroed (used to size the hash area).
    memset(mem_block[A_FUNC_HASH].block, 0x55, 16);
    add_to_mem_block(A_FUNC_HASH, nullptr, 16);
    EXPECT_EQ(area_bytes(A_FUNC_HASH), bytes(16, 0));
}

TEST(WorkAreaLifetime, FreeIsIdempotentAndInitStartsOver) {
    init_work_areas();
    add_to_mem_block(A_STRTAB, "abcd", 4);
    init_work_areas();  // a second start drops the first one's contents
    EXPECT_EQ(mem_block[A_STRTAB].current_size, 0u);
    free_work_areas();
    free_work_areas();
    for (const struct mem_block &mb : mem_block) EXPECT_EQ(mb.block, nullptr);
}

TEST_F(WorkAreas, RelocRecordsHoldAPrivateCopyOfTheName) {
    char name[] = "later_fun";
    store_reloc_data(RELOC_FUNCTION_CALL, 0x1234, name, 7, 3);
    name[0] = 'X';
    ASSERT_EQ(mem_block[A_RELOC].current_size, sizeof(reloc));
    const reloc *r = reinterpret_cast<const reloc *>(mem_block[A_RELOC].block);
    EXPECT_STREQ(r->name, "later_fun");
    EXPECT_EQ(r->address, 0x1234);
    EXPECT_EQ(r->type, RELOC_FUNCTION_CALL);
    EXPECT_EQ(r->value, 7);
    EXPECT_EQ(r->modifier, 3);
    // The copy is released by free_work_areas (TearDown); releasing it
    // first, as assembly does, must not make that a double free.
    release_reloc_names();
    EXPECT_EQ(r->name, nullptr);
}

/* ---------------------------------------------------------------------------
 * Line records, include records and source positions
 * ------------------------------------------------------------------------- */

std::vector<lineno> line_records() {
    const struct mem_block &mb = mem_block[A_LINENUMBERS];
    std::vector<lineno> v(mb.current_size / sizeof(lineno));
    memcpy(v.data(), mb.block, v.size() * sizeof(lineno));
    return v;
}

TEST_F(WorkAreas, LineRecordsOverwriteAtTheSameCodeSizeAndAppendOtherwise) {
    struct step {
        int emit;  // code bytes emitted before the call
        int file, line;
        std::vector<uint32_t> expected;  // code, file, line of every record
    } steps[] = {
        {0, 0, 1, {0, 0, 1}},
        {0, 0, 2, {0, 0, 2}},                     // no code yet: overwritten
        {3, 1, 1, {0, 0, 2, 3, 1, 1}},            // entering an include
        {0, 0, 5, {0, 0, 2, 3, 0, 5}},            // and leaving it again at once
        {2, 0, 6, {0, 0, 2, 3, 0, 5, 5, 0, 6}},
        {0, 0, 70000, {0, 0, 2, 3, 0, 5, 5, 0, 70000}},  // 32-bit line numbers
    };
    for (const step &s : steps) {
        for (int i = 0; i < s.emit; i++) ins_byte(0);
        store_line_number_info(s.file, s.line);
        std::vector<uint32_t> got;
        for (const lineno &l : line_records()) {
            got.push_back(l.code);
            got.push_back(l.file);
            got.push_back(l.lineno);
        }
        EXPECT_EQ(got, s.expected) << "after line " << s.line;
    }
}

TEST_F(WorkAreas, IncludeRecordsCarryTheModificationTime) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("program-include-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    struct {
        std::string path;
        long mtime;
    } files[] = {{dir / "first.h", 1234567890}, {dir / "sub_second.h", 42}};
    std::string expected;
    for (const auto &f : files) {
        FILE *fp = fopen(f.path.c_str(), "w");
        ASSERT_NE(fp, nullptr);
        fclose(fp);
        struct utimbuf t{f.mtime, f.mtime};
        ASSERT_EQ(utime(f.path.c_str(), &t), 0);
        remember_include(f.path.c_str());
        expected += std::to_string(f.mtime) + ":" + f.path + std::string(1, '\0');
    }
    const struct mem_block &mb = mem_block[A_INCLUDES];
    EXPECT_EQ(std::string(mb.block, mb.current_size), expected);
    std::filesystem::remove_all(dir);
}

TEST_F(ProgramDeathTest, IncludeThatCannotBeStatedIsFatal) {
    EXPECT_DEATH(
        {
            enter_scratch_dir();
            init_work_areas();
            remember_include("no/such/file.h");
        },
        "LIB not able to stat open file\n");
}

class SourcePositions : public ::testing::Test {
protected:
    // Code 2..4 own file line 10, 5..8 the first include, 9..11 the second
    // (whose path itself holds a ':'), from 12 on the own file again.
    lineno table_[4] = {{2, 0, 10}, {5, 1, 20}, {9, 2, 30}, {12, 0, 40}};
    char includes_[26] = "100:a.h\0" "200:dir/b:c.h";
    char name_[8] = "obj/x.c";
};

TEST_F(SourcePositions, OffsetsMapToTheEntryAtOrBelowThem) {
    struct {
        int offset;
        const char *expected;
    } cases[] = {
        {0, "/obj/x.c Line: 10"},   // before the first entry: the first entry
        {2, "/obj/x.c Line: 10"},
        {4, "/obj/x.c Line: 10"},
        {5, "/a.h Line: 20"},
        {8, "/a.h Line: 20"},
        {9, "/dir/b:c.h Line: 30"},  // only the first ':' separates the time
        {11, "/dir/b:c.h Line: 30"},
        {12, "/obj/x.c Line: 40"},
        {60000, "/obj/x.c Line: 40"},  // beyond the last entry: the last one
    };
    for (const auto &c : cases)
        EXPECT_EQ(inner_get_srccode_position(c.offset, table_, 4, includes_, name_), c.expected)
            << "offset " << c.offset;
}

TEST(SourcePositionSearch, AgreesWithALinearScanOnEveryOffset) {
    for (int count = 1; count <= 9; count++) {
        std::vector<lineno> table;
        for (int i = 0; i < count; i++)
            table.push_back({static_cast<uint16_t>(4 + 3 * i), 0, static_cast<uint32_t>(100 + i)});
        char name[] = "f.c";
        for (int offset = 0; offset < 4 + 3 * count + 3; offset++) {
            int best = 0;
            for (int i = 0; i < count; i++)
                if (table[i].code <= offset) best = i;
            std::string expected = "/f.c Line: " + std::to_string(100 + best);
            EXPECT_EQ(inner_get_srccode_position(offset, table.data(), count, nullptr, name),
                      expected)
                << count << " entries, offset " << offset;
        }
    }
}

TEST(SourcePositionText, NullProgramEmptyTableAndLongNames) {
    EXPECT_EQ(get_srccode_position(5, nullptr), "");
    char name[] = "empty.c";
    EXPECT_EQ(inner_get_srccode_position(0, nullptr, 0, nullptr, name), "/empty.c Line: 0");
    // A long file name (an include path may have 924 characters) keeps the
    // line number after it.
    std::string long_name(1000, 'n');
    lineno entry{0, 0, 7};
    EXPECT_EQ(inner_get_srccode_position(0, &entry, 1, nullptr, long_name.data()),
              "/" + long_name + " Line: 7");
}

/* ---------------------------------------------------------------------------
 * Function hash table
 * ------------------------------------------------------------------------- */

// Shared-string names chosen so that each lands on a wanted home slot of a
// table with `size` slots.  Rejected candidates stay alive until the end,
// so that the next candidate gets a different address.
class HashPlacement : public ::testing::Test {
protected:
    void TearDown() override {
        for (char *s : names_) free_sstring(s);
    }
    std::vector<function> functions_with_homes(int size, const std::vector<int> &homes) {
        std::vector<function> funcs;
        for (int home : homes) {
            function f{};
            f.hash_idx = -1;
            for (int k = 0; f.name == nullptr; k++) {
                EXPECT_LT(k, 100000) << "no name found for slot " << home;
                if (k >= 100000) break;
                char *s = make_sstring(("hash_probe_" + std::to_string(k)).c_str());
                names_.push_back(s);
                bool used = false;
                for (const function &g : funcs) used = used || g.name == s;
                if (!used && static_cast<int>(function_name_hash(s) % size) == home) f.name = s;
            }
            funcs.push_back(f);
        }
        return funcs;
    }
    std::vector<char *> names_;
};

struct hash_case {
    int size;
    std::vector<int> homes;      // home slot of each function, in table order
    std::vector<int> slot_func;  // expected func_index of each slot
    std::vector<int> slot_next;  // expected next_hashed_function of each slot
};

TEST_F(HashPlacement, CollisionsTakeTheLowestFreeSlotsAndJoinTheirChain) {
    // Odd sizes only: shared-string texts are 16-byte aligned, so with an
    // even size some home slots cannot be reached by any name.
    const hash_case cases[] = {
        {1, {0}, {0}, {-1}},
        {3, {2, 2, 0}, {2, 1, 0}, {-1, -1, 1}},
        // f1 and f3 collide on slot 2: f1 takes slot 1 (0 is f2's home),
        // f3 the next free slot 3, each appended at the chain's end.
        {5, {2, 2, 0, 2, 4}, {2, 1, 0, 3, 4}, {-1, 3, 1, -1, -1}},
        {3, {1, 1, 1}, {1, 0, 2}, {2, 0, -1}},
        // Two chains: slot 0 (f0, f2) and slot 3 (f1, f3, f4).
        {5, {0, 3, 0, 3, 3}, {0, 2, 3, 1, 4}, {1, -1, 4, 2, -1}},
        // One chain through the whole table.
        {7, {6, 6, 6, 6, 6, 6, 6}, {1, 2, 3, 4, 5, 6, 0}, {1, 2, 3, 4, 5, -1, 0}},
    };
    for (const hash_case &c : cases) {
        std::vector<function> funcs = functions_with_homes(c.size, c.homes);
        std::vector<function_hash> hash(c.size, function_hash{nullptr, 99, 99});
        hash_func(c.size, funcs.data(), hash.data());
        for (int slot = 0; slot < c.size; slot++) {
            SCOPED_TRACE("size " + std::to_string(c.size) + " slot " + std::to_string(slot));
            EXPECT_EQ(hash[slot].func_index, c.slot_func[slot]);
            EXPECT_EQ(hash[slot].next_hashed_function, c.slot_next[slot]);
            EXPECT_EQ(hash[slot].name, funcs[c.slot_func[slot]].name);
            EXPECT_EQ(funcs[c.slot_func[slot]].hash_idx, slot);
        }
    }
}

TEST_F(HashPlacement, EveryFunctionIsFoundFromItsHomeSlot) {
    // Many functions in a table of their own size, with whatever homes
    // their addresses give: the lookup walk must reach each of them.
    for (int size : {37, 64}) {
        std::vector<function> funcs;
        for (int k = 0; k < size; k++) {
            function f{};
            f.name = make_sstring(("hash_walk_" + std::to_string(k)).c_str());
            names_.push_back(f.name);
            funcs.push_back(f);
        }
        std::vector<function_hash> hash(size);
        hash_func(size, funcs.data(), hash.data());
        for (int j = 0; j < size; j++) {
            int slot = static_cast<int>(function_name_hash(funcs[j].name) % size);
            int steps = 0;
            while (slot != -1 && hash[slot].name != funcs[j].name && steps++ < size)
                slot = hash[slot].next_hashed_function;
            ASSERT_NE(slot, -1) << "size " << size << " function " << j;
            EXPECT_EQ(hash[slot].func_index, j);
            EXPECT_EQ(funcs[j].hash_idx, slot);
        }
    }
}

/* ---------------------------------------------------------------------------
 * Segment assembly and release
 * ------------------------------------------------------------------------- */

size_t round8(size_t n) { return (n + 7) / 8 * 8; }

struct program_parts {
    std::vector<const char *> functions;
    std::vector<const char *> variables;
    std::vector<inherit> inherits;
    bytes code{1, 0, 0};
};

// Hand-fills the work areas the way assembly does and returns the program
// from load_segments, with the fields and statistics assembly sets
// afterwards.  `inherits` are added before the program's own entry; their
// program references and names pass to the new program.
program *assemble(const char *name, const program_parts &parts) {
    init_work_areas();
    program image{};
    image.id_number = 4711;
    add_to_mem_block(A_HEADER, &image, sizeof image);
    add_to_mem_block(A_PROGRAM, parts.code.data(), parts.code.size());
    for (const char *f : parts.functions) {
        function fn{};
        fn.name = make_sstring(f);
        fn.hash_idx = -1;
        add_to_mem_block(A_FUNCTIONS, &fn, sizeof fn);
    }
    for (const char *v : parts.variables) {
        variable var{make_sstring(v), TYPE_NUMBER};
        add_to_mem_block(A_VARIABLES, &var, sizeof var);
    }
    for (const inherit &inh : parts.inherits) add_to_mem_block(A_INHERITS, &inh, sizeof inh);
    inherit self{nullptr, make_sstring("this"), 0, 0};
    add_to_mem_block(A_INHERITS, &self, sizeof self);
    int nfun = static_cast<int>(parts.functions.size());
    add_to_mem_block(A_FUNC_HASH, nullptr, nfun * sizeof(function_hash));
    hash_func(nfun, reinterpret_cast<function *>(mem_block[A_FUNCTIONS].block),
              reinterpret_cast<function_hash *>(mem_block[A_FUNC_HASH].block));
    program *prog = load_segments(segm_desc, mem_block);
    prog->ref = 1;
    prog->name = string_copy(name);
    prog->inherit[prog->num_inherited - 1].prog = prog;
    total_program_size += prog->exec_size;
    total_prog_block_size += prog->total_size;
    total_num_prog_blocks += 1;
    free_work_areas();
    return prog;
}

const char *as_chars(const void *p) { return static_cast<const char *>(p); }

TEST(LoadSegments, SectionsLandAtRoundedOffsetsWithTheirCounts) {
    init_work_areas();
    program image{};
    image.id_number = 4711;
    add_to_mem_block(A_HEADER, &image, sizeof image);
    store_line_number_info(0, 1);
    ins_byte(1);
    store_line_number_info(0, 2);
    ins_short(0);
    add_to_mem_block(A_RODATA, "hello", 6);
    for (const char *f : {"seg_alpha", "seg_beta"}) {
        function fn{};
        fn.name = make_sstring(f);
        add_to_mem_block(A_FUNCTIONS, &fn, sizeof fn);
    }
    for (const char *v : {"seg_v1", "seg_v2", "seg_v3"}) {
        variable var{make_sstring(v), TYPE_STRING};
        add_to_mem_block(A_VARIABLES, &var, sizeof var);
    }
    inherit self{nullptr, make_sstring("this"), 0, 0};
    add_to_mem_block(A_INHERITS, &self, sizeof self);
    cfun_desc c{-1, 2};
    add_to_mem_block(A_CFUN, &c, sizeof c);
    add_to_mem_block(A_INCLUDES, "5:a.h", 6);
    add_to_mem_block(A_FUNC_HASH, nullptr, 2 * sizeof(function_hash));
    hash_func(2, reinterpret_cast<function *>(mem_block[A_FUNCTIONS].block),
              reinterpret_cast<function_hash *>(mem_block[A_FUNC_HASH].block));
    size_t sizes_before[NUMAREAS];
    for (int i = 0; i < NUMAREAS; i++) sizes_before[i] = mem_block[i].current_size;
    program *prog = load_segments(segm_desc, mem_block);
    for (int i = 0; i < NUMAREAS; i++) EXPECT_EQ(mem_block[i].current_size, sizes_before[i]) << i;
    free_work_areas();
    prog->ref = 1;
    prog->name = string_copy("seg.c");
    prog->inherit[0].prog = prog;
    total_program_size += prog->exec_size;
    total_prog_block_size += prog->total_size;
    total_num_prog_blocks += 1;

    // Header segment: the record image, the inherit table, the hash table.
    const char *header = as_chars(prog);
    EXPECT_EQ(prog->id_number, 4711);  // carried over from the image
    EXPECT_EQ(as_chars(prog->inherit), header + round8(sizeof(program)));
    EXPECT_EQ(prog->num_inherited, 1);
    EXPECT_EQ(as_chars(prog->func_hash), as_chars(prog->inherit) + round8(sizeof(inherit)));
    EXPECT_EQ(prog->total_size, static_cast<int>(round8(sizeof(program)) + round8(sizeof(inherit)) +
                                                 round8(2 * sizeof(function_hash))));
    EXPECT_STREQ(prog->inherit[0].name, "this");

    // Execution segment: 3 code bytes and 6 rodata bytes each take 8.
    const char *exec = prog->program;
    EXPECT_EQ(prog->program_size, 3);
    EXPECT_EQ(bytes(exec, exec + 3), (bytes{1, 0, 0}));
    EXPECT_EQ(prog->rodata, exec + 8);
    EXPECT_EQ(prog->rodata_size, 6);
    EXPECT_STREQ(prog->rodata, "hello");
    EXPECT_EQ(as_chars(prog->functions), exec + 16);
    EXPECT_EQ(prog->num_functions, 2);
    EXPECT_STREQ(prog->functions[1].name, "seg_beta");
    EXPECT_EQ(as_chars(prog->variable_names), exec + 16 + round8(2 * sizeof(function)));
    EXPECT_EQ(prog->num_variables, 3);
    EXPECT_STREQ(prog->variable_names[2].name, "seg_v3");
    EXPECT_EQ(as_chars(prog->cfuns), as_chars(prog->variable_names) + round8(3 * sizeof(variable)));
    EXPECT_EQ(prog->cfuns[0].inh, -1);
    EXPECT_EQ(prog->cfuns[0].idx, 2);
    EXPECT_EQ(prog->exec_size, static_cast<int>(8 + 8 + round8(2 * sizeof(function)) +
                                                round8(3 * sizeof(variable)) + 8));

    // Debug segment: two line records and one include record.
    EXPECT_EQ(prog->sizeof_line_numbers, 2);
    EXPECT_EQ(prog->line_numbers[1].code, 1);
    EXPECT_EQ(prog->line_numbers[1].lineno, 2u);
    EXPECT_EQ(prog->include_files, as_chars(prog->line_numbers) + 16);
    EXPECT_EQ(prog->sizeof_include_files, 6);
    EXPECT_EQ(prog->debug_size, 24);
    EXPECT_EQ(get_srccode_position(2, prog), "/seg.c Line: 2");

    // The hash table was copied with the functions it indexes.
    for (int j = 0; j < 2; j++) {
        const function_hash &slot = prog->func_hash[prog->functions[j].hash_idx];
        EXPECT_EQ(slot.func_index, j);
        EXPECT_EQ(slot.name, prog->functions[j].name);
    }
    EXPECT_EQ(prog->argument_types, nullptr);

    free_prog(prog);
    EXPECT_EQ(find_sstring("seg_alpha"), nullptr);
    EXPECT_EQ(find_sstring("seg_v3"), nullptr);
}

TEST(LoadSegments, ProgramWithoutFunctionsHasAnEmptyHashTable) {
    program_parts parts;
    program *prog = assemble("empty.c", parts);
    EXPECT_EQ(prog->num_functions, 0);
    EXPECT_EQ(prog->num_variables, 0);
    EXPECT_EQ(prog->num_inherited, 1);
    EXPECT_EQ(prog->program_size, 3);
    // Nothing of the header block follows the inherit table.
    EXPECT_EQ(prog->total_size,
              static_cast<int>(round8(sizeof(program)) + round8(sizeof(inherit))));
    EXPECT_EQ(as_chars(prog->func_hash), as_chars(prog) + prog->total_size);
    EXPECT_EQ(prog->debug_size, 0);
    EXPECT_NE(prog->line_numbers, nullptr);  // still one (empty) block
    EXPECT_EQ(get_srccode_position(0, prog), "/empty.c Line: 0");
    free_prog(prog);
}

// Program list bookkeeping around the tests below.
class ProgramRelease : public ::testing::Test {
protected:
    void SetUp() override { saved_list_ = prog_list; prog_list = nullptr; }
    void TearDown() override { prog_list = saved_list_; }
    static std::vector<program *> ring() {
        std::vector<program *> v;
        if (!prog_list) return v;
        program *p = prog_list;
        do {
            EXPECT_EQ(p->next_all->prev_all, p);
            v.push_back(p);
            p = p->next_all;
        } while (p != prog_list && v.size() < 100);
        return v;
    }
    program *saved_list_ = nullptr;
};

TEST_F(ProgramRelease, ProgramListKeepsTheNewestFirst) {
    program_parts parts;
    program *a = assemble("a.c", parts);
    program *b = assemble("b.c", parts);
    program *c = assemble("c.c", parts);
    register_program(a);
    register_program(b);
    register_program(c);
    EXPECT_EQ(ring(), (std::vector<program *>{c, b, a}));
    free_prog(b);  // from the middle
    EXPECT_EQ(ring(), (std::vector<program *>{c, a}));
    free_prog(c);  // the head: its successor takes over
    EXPECT_EQ(ring(), (std::vector<program *>{a}));
    free_prog(a);  // the last one
    EXPECT_EQ(prog_list, nullptr);
}

TEST_F(ProgramRelease, StatisticsShrinkByTheFreedProgram) {
    program_parts parts;
    parts.functions = {"stat_f"};
    program *p = assemble("stat.c", parts);
    int blocks = total_num_prog_blocks, block_size = total_prog_block_size,
        code_size = total_program_size;
    int total = p->total_size, exec = p->exec_size;
    free_prog(p);
    EXPECT_EQ(total_num_prog_blocks, blocks - 1);
    EXPECT_EQ(total_prog_block_size, block_size - total);
    EXPECT_EQ(total_program_size, code_size - exec);
}

TEST_F(ProgramRelease, InheritedProgramsAreReleasedByCount) {
    // The parent is used by an object (one reference) and by the child (a
    // second one, as assembly takes it).  Freeing the child leaves the
    // parent alive; the parent goes with its own last reference.
    program_parts base;
    base.functions = {"rel_parent_fun"};
    program *parent = assemble("parent.c", base);
    reference_prog(parent, "inheritance");
    ASSERT_EQ(parent->ref, 2);

    program_parts derived;
    derived.functions = {"rel_child_fun"};
    derived.variables = {"rel_child_var"};
    derived.inherits = {{parent, make_sstring("rel_parent_inh"), 0, 0}};
    program *child = assemble("child.c", derived);
    ASSERT_EQ(child->num_inherited, 2);

    free_prog(child);
    EXPECT_EQ(parent->ref, 1);
    EXPECT_EQ(find_sstring("rel_child_fun"), nullptr);
    EXPECT_EQ(find_sstring("rel_child_var"), nullptr);
    EXPECT_EQ(find_sstring("rel_parent_inh"), nullptr);
    EXPECT_NE(find_sstring("rel_parent_fun"), nullptr);

    // With the child holding the only reference, the parent goes with it.
    program_parts again = derived;
    again.inherits = {{parent, make_sstring("rel_parent_inh"), 0, 0}};
    child = assemble("child.c", again);
    free_prog(child);
    EXPECT_EQ(find_sstring("rel_parent_fun"), nullptr);
}

TEST_F(ProgramRelease, CountZeroIsPermanent) {
    program_parts parts;
    parts.functions = {"perm_fun"};
    program *p = assemble("perm.c", parts);
    p->ref = 0;
    reference_prog(p, "test");
    EXPECT_EQ(p->ref, 0);
    free_prog(p);
    EXPECT_EQ(p->ref, 0);
    EXPECT_NE(find_sstring("perm_fun"), nullptr);
    p->ref = 1;
    free_prog(p);
    EXPECT_EQ(find_sstring("perm_fun"), nullptr);
}

TEST_F(ProgramDeathTest, NegativeCountIsFatal) {
    EXPECT_DEATH(
        {
            enter_scratch_dir();
            program_parts parts;
            program *p = assemble("neg.c", parts);
            p->ref = -1;
            free_prog(p);
        },
        "Negative ref count for prog ref.\n");
}

/* ---------------------------------------------------------------------------
 * Type texts
 * ------------------------------------------------------------------------- */

TEST(TypeNames, ModifierWordsThenTheBasicWordThenTheArrayMark) {
    struct {
        int type;
        const char *expected;
    } cases[] = {
        {TYPE_NUMBER, "int "},
        {TYPE_UNKNOWN, "unknown "},
        {TYPE_STRING | TYPE_MOD_POINTER, "string * "},
        {TYPE_ANY | TYPE_MOD_STATIC | TYPE_MOD_NO_MASK | TYPE_MOD_VARARGS,
         "static nomask varargs mixed "},
        {TYPE_FUNCTION | TYPE_MOD_POINTER | TYPE_MOD_MASK,
         "static nomask private public varargs function * "},
        {TYPE_MAPPING | TYPE_MOD_PUBLIC | TYPE_MOD_PRIVATE, "private public mapping "},
        {TYPE_FLOAT, "float "},
        {TYPE_OBJECT | TYPE_MOD_POINTER, "object * "},
        {TYPE_VOID | TYPE_MOD_TRUE_VARARGS, "void "},              // no word of its own
        {TYPE_NUMBER | NAME_STRICT_TYPES | NAME_PROTOTYPE, "int "},  // function flags
        {TYPE_NO_VALUE, "no value "},
    };
    for (const auto &c : cases) EXPECT_EQ(get_type_name(c.type), c.expected) << c.type;
}

TEST_F(ProgramDeathTest, BadBasicTypeIsFatal) {
    const int bad[] = {10, 15, TYPE_NUMBER | INHERIT_DUPLICATE, TYPE_NUMBER | 0x8000,
                       TYPE_NUMBER | 0x10000, -1};
    for (int type : bad) {
        EXPECT_DEATH(
            {
                enter_scratch_dir();
                get_type_name(type);
            },
            "Bad type\n")
            << type;
    }
}

}  // namespace
