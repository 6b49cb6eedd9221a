// Signal recording and delivery, the alarm clock, time texts and the
// random-number helpers.
#include "signals.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "backend.h"
#include "main.h"

namespace {

// The order matters twice: it is the order of delivery, and the index is the signal's bit in
// pending_signals, so SIGCHLD is bit 0 and SIGINT bit 2. table_names runs parallel to it, and the
// fixture's loops and saved array rely on there being nine entries.
const int table_signals[] = {SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGTSTP, SIGCONT};
const char *const table_names[] = {"CHLD", "HUP", "INT", "QUIT", "TERM", "USR1", "USR2", "TSTP", "CONT"};

std::vector<std::string> delivered;
int raise_during_delivery;  // a signal the hook raises once, 0 for none

// Installed as the delivery hook, it logs names in the order they are delivered. It can also raise
// a signal from inside a delivery, to imitate one that arrives at that moment.
void record_delivery(const char *name) {
    delivered.push_back(name);
    if (raise_during_delivery) {
        int sig = raise_during_delivery;
        // Cleared before raise(), so that delivering the raised signal later does not raise it
        // again.
        raise_during_delivery = 0;
        raise(sig);
    }
}

// Runs one queued task; false when the queue was empty.
bool run_one() {
    task *t = dequeue_task();
    if (!t) return false;
    runtask(t);
    finish_task(t);
    return true;
}

// Installs the driver's handlers for the test and gives the process its
// own back afterwards.
class Signals : public ::testing::Test {
  protected:
    // Earlier dispositions, indexed like table_signals.
    struct sigaction saved[9];
    void SetUp() override {
        // The old dispositions must be read before init_signals replaces them, or TearDown would
        // restore the driver's handlers.
        for (int i = 0; i < 9; i++) sigaction(table_signals[i], nullptr, &saved[i]);
        init_signals();
        init_tasks();
        // Pending bits, the task pointer and the log are globals that outlive a test, so each test
        // starts by clearing them.
        pending_signals = 0;
        signal_task = nullptr;
        delivered.clear();
        raise_during_delivery = 0;
        signal_delivery_hook = record_delivery;
    }
    void TearDown() override {
        // Without a master, TERM, INT and HUP ask for the shutdown.
        game_is_being_shut_down = 0;
        signal_delivery_hook = nullptr;
        while (task *t = dequeue_task()) free(t);
        // The queued tasks have just been freed, so a kept pointer would dangle and make the next
        // test believe a delivery is under way.
        signal_task = nullptr;
        for (int i = 0; i < 9; i++) sigaction(table_signals[i], &saved[i], nullptr);
    }
};

// With the whole set in the mask, no listed signal can interrupt the handler of another.
// SA_RESTART lets an interrupted system call resume where it can, instead of failing with EINTR.
TEST_F(Signals, HandlersBlockTheWholeSetAndRestartCalls) {
    for (int sig : table_signals) {
        struct sigaction sa;
        sigaction(sig, nullptr, &sa);
        EXPECT_EQ(sa.sa_handler, sig_handler) << sig;
        EXPECT_TRUE(sa.sa_flags & SA_RESTART) << sig;
        for (int other : table_signals) EXPECT_TRUE(sigismember(&sa.sa_mask, other)) << sig << " " << other;
    }
}

TEST_F(Signals, DeliveredInTableOrderOnePerTaskRun) {
    // Raised in reverse, plus one the table does not list.
    sig_handler(SIGALRM);
    // SIGALRM had to be passed to the handler by a direct call, because raising it would run its
    // own disposition, by default the end of the process. The reverse order here shows that
    // arrival order has no influence.
    for (int i = 8; i >= 0; i--) raise(table_signals[i]);
    deliver_signals();
    ASSERT_NE(signal_task, nullptr);
    // Ten recorded signals still share a single queued task.
    EXPECT_EQ(num_tasks, 1);

    std::vector<std::string> expected(table_names, table_names + 9);
    expected.push_back("UNKNOWN");
    // run counts from 1, so after run n exactly n names are logged. While signals are left,
    // signal_task stays set and the queue yields another run; after the tenth it is null.
    for (size_t run = 1; run <= expected.size(); run++) {
        ASSERT_TRUE(run_one());
        ASSERT_EQ(delivered.size(), run);
        EXPECT_EQ(delivered.back(), expected[run - 1]);
        EXPECT_EQ(signal_task != nullptr, run < expected.size()) << run;
    }
    EXPECT_FALSE(run_one());
    EXPECT_EQ(pending_signals, 0u);
}

// With no master to decide (tests/cli/signals.sh runs masters with and
// without the apply), HUP, INT and TERM start the normal shutdown and the
// other signals are dropped.
TEST_F(Signals, WithoutAMasterHupIntAndTermStartTheShutdown) {
    object *saved_master = master_ob;
    master_ob = nullptr;
    for (int i = 0; i < 9; i++) {
        int sig = table_signals[i];
        // Reset in each round, so that a shutdown started by one signal is not credited to the
        // next.
        game_is_being_shut_down = 0;
        raise(sig);
        deliver_signals();
        while (run_one()) {
        }
        bool ends = sig == SIGHUP || sig == SIGINT || sig == SIGTERM;
        EXPECT_EQ(game_is_being_shut_down, ends ? 1 : 0) << table_names[i];
    }
    // The hook sees the dropped signals too. The order equals the table because each signal is
    // delivered before the next is raised.
    EXPECT_EQ(delivered, std::vector<std::string>(table_names, table_names + 9));
    game_is_being_shut_down = 0;
    master_ob = saved_master;
}

// Pending signals are bits, not counts: the second raise sets a bit that is already set.
TEST_F(Signals, SameSignalTwiceIsDeliveredOnce) {
    raise(SIGUSR1);
    raise(SIGUSR1);
    deliver_signals();
    while (run_one()) {
    }
    EXPECT_EQ(delivered, std::vector<std::string>{"USR1"});
}

// The second deliver_signals finds a task already queued and adds none. Which signal goes out is
// settled when the task runs, so HUP, at index 1, precedes TERM, at index 4, although TERM came
// first.
TEST_F(Signals, OneDeliveryTaskAtATime) {
    deliver_signals();
    EXPECT_EQ(signal_task, nullptr);  // nothing pending
    raise(SIGTERM);
    deliver_signals();
    raise(SIGHUP);
    deliver_signals();
    EXPECT_EQ(num_tasks, 1);
    while (run_one()) {
    }
    EXPECT_EQ(delivered, (std::vector<std::string>{"HUP", "TERM"}));
}

// INT arrives while CHLD is being delivered. The task ends without taking it and leaves bit 2 set,
// so it needs another deliver_signals call; this keeps a steady stream of signals from prolonging
// one task.
TEST_F(Signals, SignalArrivingDuringDeliveryWaitsForTheNextTask) {
    raise(SIGCHLD);
    raise_during_delivery = SIGINT;
    deliver_signals();
    while (run_one()) {
    }
    EXPECT_EQ(delivered, std::vector<std::string>{"CHLD"});
    EXPECT_EQ(signal_task, nullptr);
    EXPECT_EQ(pending_signals, uint64_t(1) << 2);
    deliver_signals();
    while (run_one()) {
    }
    EXPECT_EQ(delivered, (std::vector<std::string>{"CHLD", "INT"}));
}

TEST_F(Signals, ChildIsReapedByTheHandler) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // _exit skips the exit handlers and stdio buffers inherited from the test process, which would
    // otherwise run or be written twice.
    if (pid == 0) _exit(0);
    // SIGCHLD arrives asynchronously, so the test polls bit 0. The deadline turns a lost signal
    // into a failure instead of a hang.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(pending_signals & 1) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(pending_signals & 1);
    // Cleared first so that a stale ECHILD cannot satisfy the check. waitpid fails with ECHILD
    // here because the handler has already collected the child.
    errno = 0;
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    deliver_signals();
    while (run_one()) {
    }
    EXPECT_EQ(delivered, std::vector<std::string>{"CHLD"});
}

// ---------------------------------------------------------------------------
// Clock

TEST(AlarmClock, NeverGoesBackwards) {
    struct reading {
        double wall, alarm;
    };
    // The wall clock is set back at 50 and again, a little, at 51.
    const reading readings[] = {{100, 0}, {105, 5}, {50, 5}, {52, 7}, {51, 7}, {60, 16}};
    // After a restart the next reading becomes the zero point, which is why wall time 100 gives
    // alarm time 0.
    restart_alarm_clock();
    for (const reading &r : readings) {
        set_current_time_from(r.wall);
        EXPECT_EQ(current_time, r.wall);
        EXPECT_EQ(alarm_time, r.alarm) << "at wall time " << r.wall;
    }
    restart_alarm_clock();
}

TEST(AlarmClock, ReadsTheWallClock) {
    restart_alarm_clock();
    set_current_time();
    EXPECT_EQ(alarm_time, 0);
    // time() drops the fraction of a second, so the two clocks may differ by nearly one second
    // even when both are right.
    EXPECT_NEAR(current_time, static_cast<double>(time(nullptr)), 2.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    set_current_time();
    // The lower bound sits a little under the 20 ms sleep to allow for clock granularity; the
    // upper one tolerates a busy machine.
    EXPECT_GE(alarm_time, 0.015);
    EXPECT_LT(alarm_time, 2.0);
    restart_alarm_clock();
}

TEST(TimeString, CtimeTextAndUnrepresentableTimes) {
    const char *old_tz = getenv("TZ");
    // Copied because setenv may invalidate the pointer that getenv returned.
    std::string saved = old_tz ? old_tz : "";
    setenv("TZ", "UTC", 1);
    // The expected texts are in UTC, so the changed TZ must be read in before the first
    // conversion, and once more after it is restored.
    tzset();
    EXPECT_STREQ(time_string(0), "Thu Jan  1 00:00:00 1970\n");
    EXPECT_STREQ(time_string(86400 * 365), "Fri Jan  1 00:00:00 1971\n");
    // The year of such a time does not fit the calendar structure, so the result is a bare
    // newline, which still ends the line for callers.
    EXPECT_STREQ(time_string(INT64_MAX), "\n");
    if (old_tz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// ---------------------------------------------------------------------------
// Random numbers

double from_draws(long a, long b) { return (a * 0x1p-31 + b) * 0x1p-31; }

// The seed bytes form the 48-bit state of nrand48, low byte first, so byte 7 followed by zeros is
// the word 7. The repeated calls show that the state is rebuilt from the seed each time.
TEST(Random, SeededValueComesFromThePrivateState) {
    const unsigned char seed[8] = {7, 0, 0, 0, 0, 0, 0, 0};  // the integer 7
    unsigned short state[3] = {7, 0, 0};
    long a = nrand48(state);
    long b = nrand48(state);
    double expected = from_draws(a, b);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(random_float(8, seed), expected);
        EXPECT_EQ(random_number(100, 8, seed), static_cast<int64_t>(100 * expected));
    }
}

// Bytes past the sixth are XORed in again from the start: byte value 7 meets 1 and gives 6, and 8
// meets 2 and gives 10. Twelve equal bytes cancel in pairs, which leaves the all-zero state.
TEST(Random, SeedBytesFoldIntoSixStateBytes) {
    const unsigned char eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const unsigned char folded[6] = {0x1 ^ 7, 0x2 ^ 8, 3, 4, 5, 6};
    EXPECT_EQ(random_float(8, eight), random_float(6, folded));
    const unsigned char twelve[12] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    const unsigned char zero[6] = {};
    EXPECT_EQ(random_float(12, twelve), random_float(6, zero));
}

TEST(Random, UnseededDrawsUseTheProcessGenerator) {
    srand48(99);
    // The draw order matters, since the first value supplies the low bits.
    long a = lrand48();
    long b = lrand48();
    srand48(99);
    EXPECT_EQ(random_float(0, nullptr), from_draws(a, b));
}

// The same process seed is replayed with seeded calls in between. If those took draws from the
// shared generator, the second value would differ.
TEST(Random, SeededCallsLeaveTheProcessSequenceAlone) {
    const unsigned char seed[8] = {42, 1, 2, 3, 4, 5, 6, 7};
    srand48(1234);
    double first = random_float(0, nullptr);
    double second = random_float(0, nullptr);
    srand48(1234);
    EXPECT_EQ(random_float(0, nullptr), first);
    random_float(8, seed);
    random_number(1000, 8, seed);
    EXPECT_EQ(random_float(0, nullptr), second);
}

TEST(Random, ResultsStayInRange) {
    // INT64_MAX is the hard case: as a double it becomes 2^63, so the result stays in range only
    // if the random factor is below 1. The limit 1 leaves 0 as the sole valid result.
    const int64_t limits[] = {1, 2, 7, 100, int64_t(1) << 40, INT64_MAX};
    srand48(5);
    for (int64_t n : limits) {
        for (int i = 0; i < 2000; i++) {
            int64_t r = random_number(n, 0, nullptr);
            ASSERT_GE(r, 0) << n;
            ASSERT_LT(r, n) << n;
        }
    }
    for (int s = 0; s < 256; s++) {
        const unsigned char seed[8] = {static_cast<unsigned char>(s), 0, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(random_number(1, 8, seed), 0);
        int64_t r = random_number(100, 8, seed);
        EXPECT_GE(r, 0);
        EXPECT_LT(r, 100);
    }
}

// Two top draws give 1 - 2^-62, which needs 62 significant bits where a double has 53, so the
// plain formula rounds to 1.0. random_from_draws must stay below that and still agree with the
// exact value for small draws.
TEST(Random, LargestDrawsStayBelowOne) {
    const long top = (long(1) << 31) - 1;
    EXPECT_EQ(random_from_draws(0, 0), 0.0);
    EXPECT_EQ(random_from_draws(1, 0), 0x1p-62);
    EXPECT_EQ(random_from_draws(0, 1), 0x1p-31);
    EXPECT_EQ(random_from_draws(0, top), from_draws(0, top));
    // The exact value rounds to 1.0 in double arithmetic.
    ASSERT_EQ(from_draws(top, top), 1.0);
    EXPECT_LT(random_from_draws(top, top), 1.0);
    // Any double below 1 times 2^63 is at most 2^63 - 1024, which fits an int64_t. A factor of 1.0
    // would put the conversion out of range.
    EXPECT_LT(static_cast<int64_t>(static_cast<double>(INT64_MAX) * random_from_draws(top, top)), INT64_MAX);
}

}  // namespace
