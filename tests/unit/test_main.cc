// The allocator's reserve and the debug log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "interpret.h"
#include "main.h"

namespace {

// Runs each test in a private directory, because the debug log is written
// to the current directory.
class InTempDir : public ::testing::Test {
protected:
    // The process id in the name keeps test programs running at the same time out of each other's
    // directory. The log is closed after the change of directory, so that the next message opens a
    // new one here and does not go on writing to a file opened elsewhere.
    void SetUp() override {
        old_ = std::filesystem::current_path();
        dir_ = std::filesystem::temp_directory_path() / ("driver-test-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
        close_debug_log();
    }
    // Closed first, so that no later message goes to the deleted file.
    void TearDown() override {
        close_debug_log();
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }
    // gethostname may leave a cut name unterminated, hence the spare byte set to zero. A host
    // "alpha.local" gives "alpha.debug.log"; without a dot the whole name is used.
    static std::string log_name() {
        char host[101];
        gethostname(host, 100);
        host[100] = '\0';
        std::string h(host);
        return h.substr(0, h.find('.')) + ".debug.log";
    }
    // Closing makes the text complete on disk and lets the next message start the file afresh, so
    // each call returns only what was logged since the one before.
    static std::string read_log() {
        close_debug_log();
        std::ifstream in(log_name());
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::filesystem::path old_, dir_;
};

TEST_F(InTempDir, DebugLogIsNamedAfterTheHostAndTruncatedOnReopen) {
    debug_message("first %d\n", 1);
    EXPECT_EQ(read_log(), "first 1\n");
    debug_message("second\n");
    EXPECT_EQ(read_log(), "second\n");
}

TEST_F(InTempDir, DebugMessageSvalueNotation) {
    char text[] = "abc";
    svalue str = make_string_value(text, STRING_CSTRING);
    svalue num = make_int(-42);
    svalue real = make_real(0.5);
    svalue lv;
    lv.type = T_LVALUE;
    lv.string_type = 0;
    lv.u.lvalue = &num;
    // lvlv points to lv and lv to num, so "Pointer to" is printed twice before -42.
    svalue lvlv = lv;
    lvlv.u.lvalue = &lv;
    svalue bad = make_vector_value(nullptr);

    debug_message_svalue(nullptr);
    debug_message(" ");
    debug_message_svalue(&str);
    debug_message(" ");
    debug_message_svalue(&num);
    debug_message(" ");
    debug_message_svalue(&real);
    debug_message(" ");
    debug_message_svalue(&lvlv);
    debug_message(" ");
    // No newline is logged by the test itself; the one at the end of the expected text comes with
    // <INVALID>.
    debug_message_svalue(&bad);
    EXPECT_EQ(read_log(),
              "<NULL> \"abc\" -42 0.5 Pointer to Pointer to -42 <INVALID>\n");
}

// malloc(0) may return null, which must not be taken for running out of memory.
TEST(Xalloc, ZeroBytesIsServed) {
    void *p = xalloc(0);
    EXPECT_NE(p, nullptr);
    free(p);
}

TEST(Xalloc, FirstFailureFreesTheReserveAndContinues) {
    reserved_area = static_cast<char *>(malloc(64));
    slow_shut_down_to_do = 0;
    testing::internal::CaptureStdout();
    // Only one allocation is made to fail, so the retry after freeing the reserve succeeds.
    xalloc_fail_next = 1;
    void *p = xalloc(100);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(out, "Temporary out of MEMORY. Freeing reserve.\n");
    EXPECT_EQ(reserved_area, nullptr);
    EXPECT_EQ(slow_shut_down_to_do, 6);
    free(p);
    // Reset so that later tests do not see a shutdown pending.
    slow_shut_down_to_do = 0;
}

TEST(XallocDeathTest, FailureWithoutReserveExitsWithStatus2) {
    // In this style the child process runs the test again from its start, so the assignment below
    // takes effect there too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    reserved_area = nullptr;
    EXPECT_EXIT(
        {
            xalloc_fail_next = 1;
            xalloc(10);
        },
        testing::ExitedWithCode(2), "");
}

TEST(XallocDeathTest, ReserveIsUsedOnlyOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Two failures in a row: the first releases the reserve and retries,
    // the second finds no reserve left.
    EXPECT_EXIT(
        {
            reserved_area = static_cast<char *>(malloc(64));
            xalloc_fail_next = 2;
            xalloc(10);
        },
        testing::ExitedWithCode(2), "");
}

TEST(XallocDeathTest, ReallocFailureUsesTheSameRules) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The failure is armed after the first allocation, so the exit can only come from xrealloc.
    EXPECT_EXIT(
        {
            reserved_area = nullptr;
            void *p = xalloc(10);
            xalloc_fail_next = 1;
            xrealloc(p, 20);
        },
        testing::ExitedWithCode(2), "");
}

}  // namespace
