// The run queue, the task runner's clean-up, scratch memory, the main loop
// on its way to shutdown, the SIGFPE handler and the load averages.
#include "backend.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "interpret.h"
#include "main.h"
#include "ndesc.h"
#include "object.h"
#include "signals.h"
#include "simulate.h"

namespace {

// ---------------------------------------------------------------------------
// Scripted tasks: each has a one-letter label.  A run appends the label and
// the queue length at that moment to `trace`, then performs the action set
// for the task's first run.

struct queue_script {
    std::string trace;
    task *tasks[26] = {};
    std::function<void(task *self)> first_run[26];
    int runs[26] = {};

    task *add(char label);
    task *add_hiprio(char label);
    task *get(char label) const { return tasks[label - 'A']; }
    void on_first_run(char label, std::function<void(task *)> f) { first_run[label - 'A'] = std::move(f); }
};

queue_script *active_script;

void scripted_task(void *arg) {
    int i = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    queue_script &s = *active_script;
    s.trace += static_cast<char>('A' + i);
    s.trace += std::to_string(num_tasks);
    if (s.runs[i]++ == 0 && s.first_run[i]) s.first_run[i](s.tasks[i]);
}

void *label_arg(char label) { return reinterpret_cast<void *>(static_cast<intptr_t>(label - 'A')); }

task *queue_script::add(char label) { return tasks[label - 'A'] = create_task(scripted_task, label_arg(label)); }

task *queue_script::add_hiprio(char label) {
    return tasks[label - 'A'] = create_hiprio_task(scripted_task, label_arg(label));
}

// Runs the queue empty the way the main loop takes tasks, without the
// select passes in between.
void run_queue() {
    while (task *t = dequeue_task()) {
        runtask(t);
        finish_task(t);
    }
}

// Drops whatever a test left queued.
void drain_queue() {
    while (task *t = dequeue_task()) free(t);
}

struct queue_case {
    const char *name;
    void (*setup)(queue_script &s);
    const char *expected;  // label, then num_tasks while it runs
};

const queue_case queue_cases[] = {
    {"append_runs_in_creation_order", [](queue_script &s) { s.add('A'); s.add('B'); s.add('C'); },
     "A2B1C0"},
    {"hiprio_runs_before_waiting_tasks",
     [](queue_script &s) {
         s.add('A'); s.add('B');
         s.add_hiprio('C');
     },
     "C2A1B0"},
    {"hiprio_created_by_a_task_runs_next",
     [](queue_script &s) {
         s.add('A'); s.add('B'); s.add('C');
         s.on_first_run('A', [&s](task *) { s.add_hiprio('D'); });
     },
     "A2D2B1C0"},
    {"removed_queued_task_never_runs",
     [](queue_script &s) {
         s.add('A'); s.add('B'); s.add('C');
         remove_task(s.get('B'));
     },
     "A1C0"},
    {"task_removes_a_queued_task",
     [](queue_script &s) {
         s.add('A'); s.add('B'); s.add('C');
         s.on_first_run('A', [&s](task *) { remove_task(s.get('C')); });
     },
     "A2B0"},
    {"running_task_removing_itself_leaves_the_queue_alone",
     [](queue_script &s) {
         s.add('A'); s.add('B');
         s.on_first_run('A', [](task *self) { remove_task(self); });
     },
     "A1B0"},
    {"removing_itself_cancels_its_reschedule",
     [](queue_script &s) {
         s.add('A'); s.add('B');
         s.on_first_run('A', [](task *self) {
             reschedule_task(self);
             remove_task(self);
         });
     },
     "A1B0"},
    // A is counted again only once it is back: B sees D and A queued.
    {"rescheduled_running_task_goes_behind_tasks_queued_meanwhile",
     [](queue_script &s) {
         s.add('A'); s.add('B');
         s.on_first_run('A', [&s](task *self) {
             reschedule_task(self);
             s.add('D');
         });
     },
     "A1B2D1A0"},
    {"second_reschedule_of_a_marked_task_is_ignored",
     [](queue_script &s) {
         s.add('A'); s.add('B');
         s.on_first_run('A', [](task *self) {
             reschedule_task(self);
             reschedule_task(self);
         });
     },
     "A1B1A0"},
    {"rescheduled_queued_task_moves_to_the_tail",
     [](queue_script &s) {
         s.add('A'); s.add('B'); s.add('C');
         reschedule_task(s.get('A'));
     },
     "B2C1A0"},
    {"task_moves_a_queued_task_to_the_tail",
     [](queue_script &s) {
         s.add('A'); s.add('B'); s.add('C');
         s.on_first_run('A', [&s](task *) { reschedule_task(s.get('B')); });
     },
     "A2C1B0"},
    {"null_task_is_ignored",
     [](queue_script &s) {
         s.add('A');
         remove_task(nullptr);
         reschedule_task(nullptr);
     },
     "A0"},
    {"error_after_reschedule_still_requeues",
     [](queue_script &s) {
         s.add('A'); s.add('B');
         s.on_first_run('A', [](task *self) {
             reschedule_task(self);
             error("boom\n");
         });
     },
     "A1B1A0"},
};

class RunQueueOrder : public ::testing::TestWithParam<queue_case> {
  protected:
    queue_script script;
    void SetUp() override {
        init_tasks();
        active_script = &script;
    }
    void TearDown() override {
        drain_queue();
        active_script = nullptr;
    }
};

TEST_P(RunQueueOrder, RunsInExpectedOrder) {
    GetParam().setup(script);
    run_queue();
    EXPECT_EQ(script.trace, GetParam().expected);
    EXPECT_EQ(num_tasks, 0);
    EXPECT_EQ(task_head.next, &task_head);
    EXPECT_EQ(task_head.prev, &task_head);
}

INSTANTIATE_TEST_SUITE_P(Backend, RunQueueOrder, ::testing::ValuesIn(queue_cases),
                         [](const ::testing::TestParamInfo<queue_case> &param_info) { return param_info.param.name; });

TEST(RunQueue, CountsQueuedTasksOnly) {
    init_tasks();
    task *a = create_task(scripted_task, nullptr);
    task *b = create_hiprio_task(scripted_task, nullptr);
    EXPECT_EQ(num_tasks, 2);
    reschedule_task(b);  // a move, not a new entry
    EXPECT_EQ(num_tasks, 2);
    EXPECT_EQ(task_head.next, a);
    EXPECT_EQ(task_head.prev, b);
    task *t = dequeue_task();
    EXPECT_EQ(t, a);
    EXPECT_EQ(t->next, nullptr);
    EXPECT_EQ(t->prev, nullptr);
    EXPECT_EQ(num_tasks, 1);
    free(t);
    remove_task(b);
    EXPECT_EQ(num_tasks, 0);
    EXPECT_EQ(dequeue_task(), nullptr);
}

// ---------------------------------------------------------------------------
// The task runner's context and clean-up

object *make_test_object(uint32_t refs) {
    object *ob = static_cast<object *>(xalloc(sizeof(object)));
    memset(ob, 0, sizeof *ob);
    ob->name = string_copy("test/object");
    ob->ref = refs;
    return ob;
}

// What the task finds and leaves in the registers; error() takes a
// reference to current_object, so it is a real record.
object *register_object;

struct seen_in_task {
    bool has_context;
    int context_catches;
    gdexception *outer_context;
    object *current;
    object *giver;
    int64_t cost;
};
seen_in_task seen;
enum class task_end { normal_return, error, out_of_memory };
task_end task_ends;

// Leaves everything a task can leave behind, then maybe raises.
void messy_task(void *) {
    seen = {exception != nullptr, exception ? exception->e_catch : -1,
            exception ? exception->e_exception : nullptr, current_object, command_giver, eval_cost};
    current_object = command_giver = current_interactive = previous_ob = register_object;
    eval_cost = 123;
    push_number(7);
    tmpalloc(100);
    if (task_ends == task_end::error) error("Task failed.\n");
    if (task_ends == task_end::out_of_memory) throw std::bad_alloc();
}

class RunTask : public ::testing::TestWithParam<task_end> {};

// Memory that ran out inside the task also goes through the driver's
// out-of-memory path: the reserve is released and the master is to be
// told, and the task is abandoned like one that raised.
TEST_P(RunTask, CleansUpBeforeAndAfter) {
    task_ends = GetParam();
    char *saved_reserve = reserved_area;
    reserved_area = static_cast<char *>(malloc(16));
    slow_shut_down_to_do = 0;
    testing::internal::CaptureStdout();
    init_tasks();
    register_object = make_test_object(1);
    current_object = command_giver = register_object;
    eval_cost = 99;
    exception = nullptr;
    task *t = create_task(messy_task, nullptr);
    task *taken = dequeue_task();
    ASSERT_EQ(taken, t);
    runtask(taken);
    finish_task(taken);
    std::string printed = testing::internal::GetCapturedStdout();
    if (task_ends == task_end::out_of_memory) {
        EXPECT_EQ(reserved_area, nullptr);
        EXPECT_EQ(slow_shut_down_to_do, 6);
        EXPECT_EQ(printed, "Temporary out of MEMORY. Freeing reserve.\n");
    } else {
        EXPECT_NE(reserved_area, nullptr);
        EXPECT_EQ(slow_shut_down_to_do, 0);
        free(reserved_area);
    }
    reserved_area = saved_reserve;
    slow_shut_down_to_do = 0;

    EXPECT_TRUE(seen.has_context);
    EXPECT_EQ(seen.context_catches, 0);
    EXPECT_EQ(seen.outer_context, nullptr);
    EXPECT_EQ(seen.current, nullptr);
    EXPECT_EQ(seen.giver, nullptr);
    EXPECT_EQ(seen.cost, 0);

    EXPECT_EQ(exception, nullptr);
    EXPECT_EQ(current_object, nullptr);
    EXPECT_EQ(command_giver, nullptr);
    EXPECT_EQ(current_interactive, nullptr);
    EXPECT_EQ(previous_ob, nullptr);
    EXPECT_EQ(current_prog, nullptr);
    EXPECT_EQ(sp, start_of_stack - 1);
    EXPECT_EQ(tmp_cur, 0u);
    EXPECT_EQ(eval_cost, 0);
    EXPECT_EQ(num_error, 0);
    EXPECT_EQ(register_object->ref, 1u);
    register_object->flags |= O_DESTRUCTED;
    free_object(register_object, "test");
}

INSTANTIATE_TEST_SUITE_P(Backend, RunTask,
                         ::testing::Values(task_end::normal_return, task_end::error, task_end::out_of_memory),
                         [](const ::testing::TestParamInfo<task_end> &param_info) {
                             switch (param_info.param) {
                             case task_end::normal_return: return "after_a_normal_return";
                             case task_end::error: return "after_an_error";
                             case task_end::out_of_memory: return "after_running_out_of_memory";
                             }
                             return "unknown";
                         });

TEST(RemoveDestructedObjects, DropsTheListReferenceOfEveryObject) {
    object *only_listed = make_test_object(1);  // freed: the list held its last reference
    object *still_held = make_test_object(2);
    only_listed->flags = still_held->flags = O_DESTRUCTED;
    only_listed->next_all = still_held;
    obj_list_destruct = only_listed;
    remove_destructed_objects();
    EXPECT_EQ(obj_list_destruct, nullptr);
    EXPECT_EQ(still_held->ref, 1u);
    EXPECT_EQ(still_held->next_all, nullptr);
    free_object(still_held, "test");
}

void destructs_an_object(void *arg) {
    object *ob = static_cast<object *>(arg);
    ob->next_all = obj_list_destruct;
    obj_list_destruct = ob;
}

TEST(RemoveDestructedObjects, RunsAfterEveryTask) {
    init_tasks();
    object *ob = make_test_object(2);
    ob->flags = O_DESTRUCTED;
    create_task(destructs_an_object, ob);
    run_queue();
    EXPECT_EQ(obj_list_destruct, nullptr);
    EXPECT_EQ(ob->ref, 1u);
    free_object(ob, "test");
}

// ---------------------------------------------------------------------------
// Scratch memory

TEST(TmpAlloc, GrowsBy1024EntriesKeepingBlocksAndCleansNewestFirst) {
    tmpclean();
    tmpalloc(1);  // the array exists from here on
    size_t old_size = tmp_size;
    ASSERT_GE(old_size, 1024u);
    ASSERT_EQ(old_size % 1024, 0u);

    // One entry past the capacity forces exactly one replacement.
    std::vector<unsigned char *> blocks;
    while (tmp_cur <= old_size) {
        auto *b = static_cast<unsigned char *>(tmpalloc(8));
        memset(b, static_cast<int>(blocks.size() & 0xff), 8);
        blocks.push_back(b);
    }
    EXPECT_EQ(tmp_size, old_size + 1024);
    for (size_t i = 0; i < blocks.size(); i++) {
        ASSERT_EQ(tmpmem[i + 1], blocks[i]);
        ASSERT_EQ(blocks[i][7], static_cast<unsigned char>(i & 0xff));
    }

    const char *text = "scratch text";
    char *copy = tmpstring_copy(text);
    EXPECT_STREQ(copy, text);
    EXPECT_NE(copy, text);

    tmpclean();
    EXPECT_EQ(tmp_cur, 0u);
    EXPECT_EQ(tmp_size, old_size + 1024);  // never shrunk
}

// ---------------------------------------------------------------------------
// The main loop

// Saves and restores what the main loop changes in the process.
class MainLoop : public ::testing::Test {
  protected:
    struct sigaction old_fpe, old_pipe;
    queue_script script;
    void SetUp() override {
        sigaction(SIGFPE, nullptr, &old_fpe);
        sigaction(SIGPIPE, nullptr, &old_pipe);
        init_tasks();
        active_script = &script;
        game_is_being_shut_down = 0;
        slow_shut_down_to_do = 0;
        shutdown_task = nullptr;
        pending_signals = 0;
        signal_task = nullptr;
        // The loop listens: port 0 lets the kernel pick a free telnet
        // port, and neither the service port nor the resolver is wanted.
        port_number = 0;
        service_port = -1;
        no_ip_demon = 1;
    }
    void TearDown() override {
        drain_queue();
        active_script = nullptr;
        game_is_being_shut_down = 0;
        signal_delivery_hook = nullptr;
        sigaction(SIGFPE, &old_fpe, nullptr);
        sigaction(SIGPIPE, &old_pipe, nullptr);
    }
    // Runs the loop to its end; returns what it printed.  `waits` gets the
    // time each select pass was allowed to wait, in seconds; the passes
    // only poll, so no test waits for real.
    std::string run_mainloop() {
        waits.clear();
        select_routine = record_wait;
        fflush(stdout);
        ::testing::internal::CaptureStdout();
        mainloop();
        fflush(stdout);
        select_routine = nd_select;
        return ::testing::internal::GetCapturedStdout();
    }
    static std::vector<double> waits;
    static void record_wait(struct timeval *tv) {
        waits.push_back(tv ? tv->tv_sec + tv->tv_usec * 1e-6 : -1);
        struct timeval zero = {0, 0};
        nd_select(&zero);
    }
};
std::vector<double> MainLoop::waits;

int slow_seen_by_b = -1;
task *shutdown_task_seen_by_b;

TEST_F(MainLoop, MemoryFailureTaskRunsFirstAndShutdownLeavesTheQueue) {
    script.add('A'); script.add('B'); script.add('C');
    script.on_first_run('A', [](task *) { slow_shut_down_to_do = 6; });
    script.on_first_run('B', [](task *) {
        slow_seen_by_b = slow_shut_down_to_do;
        shutdown_task_seen_by_b = shutdown_task;
        kill(getpid(), SIGFPE);  // sent, not a trap: ignored
        game_is_being_shut_down = 1;
    });
    EXPECT_EQ(run_mainloop(), "Setting up ipc.\nShutting down ipc...\n");
    EXPECT_EQ(script.trace, "A2B1");  // C is never run
    EXPECT_EQ(slow_seen_by_b, 0);
    EXPECT_EQ(shutdown_task_seen_by_b, nullptr);
    EXPECT_EQ(num_tasks, 1);
    // Work was waiting at every select pass, so each one only polled.
    ASSERT_FALSE(waits.empty());
    for (double w : waits) EXPECT_EQ(w, 0.0);
}

void shut_down_on_signal(const char *name) {
    active_script->trace += name;
    game_is_being_shut_down = 1;
}

// The idle pass turns the signal into a task and only polls; after the
// task the queue is empty and no alarm is due, so that pass may wait the
// full 3 seconds before the loop looks at the shutdown flag again.
TEST_F(MainLoop, IdlePassTurnsAPendingSignalIntoATaskThenAllowsThreeSeconds) {
    signal_delivery_hook = shut_down_on_signal;
    pending_signals = uint64_t(1) << 4;  // SIGTERM's bit
    EXPECT_EQ(run_mainloop(), "Setting up ipc.\nShutting down ipc...\n");
    EXPECT_EQ(script.trace, "TERM");
    EXPECT_EQ(signal_task, nullptr);
    EXPECT_EQ(num_tasks, 0);
    EXPECT_EQ(waits, (std::vector<double>{0.0, 3.0}));
}

// ---------------------------------------------------------------------------
// SIGFPE

// A real trap: the operands are only known at run time, and the sanitizer
// must not catch the division before the processor does.
__attribute__((noinline, no_sanitize("integer-divide-by-zero"))) long divide(long a, long b) {
    return a / b;
}

TEST(FpeHandler, RealTrapAbortsWithTheMessage) {
    volatile long numerator = 1000, zero = 0;
    EXPECT_DEATH(
        {
            install_fpe_handler();
            volatile long result = divide(numerator, zero);
            (void)result;
        },
        "Floating point error\\.");
}

// ---------------------------------------------------------------------------
// Load averages

const double horizons[3] = {60.0, 300.0, 900.0};

double avg_of(const av_t &av, int h) { return h == 0 ? av.avg1 : h == 1 ? av.avg5 : av.avg15; }

TEST(LoadAverage, EventsFollowTheDecayFormula) {
    struct event {
        double dt, w;
    };
    const event events[] = {{0, 1}, {1, 1}, {30, 5}, {0.25, 17}, {1000, 0}, {3, 2.5}};
    av_t av = {0, 0, 0, 1000};
    double expected[3] = {0, 0, 0};
    double now = 1000;
    for (const event &e : events) {
        now += e.dt;
        add_load_event(&av, e.w, now);
        EXPECT_EQ(av.last_time, now);
        for (int h = 0; h < 3; h++) {
            double T = horizons[h];
            expected[h] = std::exp(-e.dt / T) * expected[h] + e.w * (1 - std::exp(-1 / T));
            EXPECT_NEAR(avg_of(av, h), expected[h], 1e-14 * (1 + expected[h]))
                << "dt " << e.dt << " w " << e.w << " horizon " << T;
        }
    }
}

TEST(LoadAverage, ClockSetBackDoesNotAmplify) {
    av_t av = {1.0, 1.0, 1.0, 1000};
    add_load_event(&av, 0, 400);
    EXPECT_EQ(av.avg1, 1.0);
    EXPECT_EQ(av.avg15, 1.0);
    EXPECT_EQ(av.last_time, 400);
}

struct feeder_case {
    const char *name;
    void (*feed)();
    av_t *record;
    double weight;
};

const feeder_case feeders[] = {
    {"commands", update_load_av, &load_av, 1},
    {"alarms", update_alarm_av, &alarm_av, 1},
    {"udp", update_udp_av, &udp_av, 1},
    {"service", update_tcp_av, &tcp_av, 1},
    {"compile_lines", [] { update_compile_av(40); }, &compile_av, 40},
};

void zero_all_averages(double at) {
    for (av_t *av : {&load_av, &compile_av, &alarm_av, &udp_av, &tcp_av, &runq_av}) *av = {0, 0, 0, at};
}

class LoadAverageFeeder : public ::testing::TestWithParam<feeder_case> {};

TEST_P(LoadAverageFeeder, FeedsItsRecordOnly) {
    zero_all_averages(2000);
    current_time = 2000;
    GetParam().feed();
    for (av_t *av : {&load_av, &compile_av, &alarm_av, &udp_av, &tcp_av, &runq_av}) {
        double w = av == GetParam().record ? GetParam().weight : 0;
        for (int h = 0; h < 3; h++) EXPECT_DOUBLE_EQ(avg_of(*av, h), w * (1 - std::exp(-1 / horizons[h])));
    }
}

INSTANTIATE_TEST_SUITE_P(Backend, LoadAverageFeeder, ::testing::ValuesIn(feeders),
                         [](const ::testing::TestParamInfo<feeder_case> &param_info) { return param_info.param.name; });

TEST(LoadAverage, ReportRightAfterStart) {
    init_tasks();
    zero_all_averages(0);
    current_time = 5000;
    const char *text = query_load_av();
    EXPECT_STREQ(text,
                 "0.00/0.00/0.00 cmds/s, 0.00/0.00/0.00 comp lines/s, 0.00/0.00/0.00 alarms/s, "
                 "0.00/0.00/0.00 udp requests/s, 0.00/0.00/0.00 service requests/s, "
                 "0.00/0.00/0.00 runqueue length (current 1)");
    // The five event records start their clocks; the run queue's does not.
    for (av_t *av : {&load_av, &compile_av, &alarm_av, &udp_av, &tcp_av}) EXPECT_EQ(av->last_time, 5000);
    EXPECT_EQ(runq_av.last_time, 0);
    EXPECT_EQ(query_load_av(), text);  // one static buffer
}

TEST(LoadAverage, ReportDecaysToNowAndCountsQueuedTasks) {
    init_tasks();
    zero_all_averages(5000);
    load_av.avg1 = 2.0;
    runq_av.avg1 = 3.0;
    current_time = 5060;
    task *t = create_task(scripted_task, nullptr);
    const char *text = query_load_av();
    EXPECT_DOUBLE_EQ(load_av.avg1, 2.0 * std::exp(-1.0));
    EXPECT_EQ(runq_av.avg1, 3.0);
    EXPECT_EQ(strncmp(text, "0.74/0.00/0.00 cmds/s", 21), 0) << text;
    EXPECT_NE(strstr(text, "3.00/0.00/0.00 runqueue length (current 2)"), nullptr) << text;
    remove_task(t);
}

}  // namespace
