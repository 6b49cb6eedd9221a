// The alarm wheel driven by hand with an injected alarm clock: which
// objects a scan queues, the wait it hands to the main loop, repetition on
// an alarm's own grid, many alarms over many objects, the exchange of two
// objects' alarms and the release of alarms held back while inhibited.
//
// Each test loads small objects from a temporary mudlib, sets alarm_time
// itself, and runs the queued tasks as the main loop would.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "array.h"
#include "backend.h"
#include "call_out.h"
#include "exec.h"
#include "instrs.h"
#include "interpret.h"
#include "interpret_closure.h"
#include "lex.h"
#include "main.h"
#include "object.h"
#include "signals.h"
#include "simulate.h"

namespace {

const char *const ticker_source =
    "int runs;\n"
    "int *seen;\n"
    "void tick() { runs++; }\n"
    "void mark(int n) { seen = (seen ? seen : ({})) + ({ n }); }\n"
    "void boom() { runs++; throw(\"boom\\n\"); }\n";

class call_out_wheel : public ::testing::Test {
protected:
    std::filesystem::path old_cwd_, root_;
    std::vector<object *> objects_;
    object *blueprint_ = nullptr;

    void SetUp() override {
        static bool instrs_ready = false;
        if (!instrs_ready) {
            init_num_args();
            instrs_ready = true;
        }
        if (catch_value.type == T_INVALID) catch_value = const0;
        old_cwd_ = std::filesystem::current_path();
        char tmpl[] = "/tmp/call-out-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        std::filesystem::current_path(root_);
        set_inc_list(nullptr);
        std::ofstream("ticker.c") << ticker_source;
        init_tasks();
        alarm_time = 0;
        init_call_out();
        inhibitcallouts = 0;
        eval_cost = 0;
        current_object = previous_ob = command_giver = nullptr;
    }

    void TearDown() override {
        current_object = nullptr;
        for (object *ob : objects_)
            if (!object_destructed(ob)) destruct_object(ob);
        for (object *ob : objects_) free_object(ob, "test");
        remove_destructed_objects();
        while (task *t = dequeue_task()) free(t);
        EXPECT_EQ(num_call, 0) << "alarms left";
        EXPECT_EQ(call_out_size, 0);
        close_debug_log();
        std::filesystem::current_path(old_cwd_);
        std::filesystem::remove_all(root_);
    }

    // A new clone of the ticker, held by the test.
    object *make() {
        if (!blueprint_) {
            blueprint_ = find_object("ticker");
            EXPECT_NE(blueprint_, nullptr);
            add_ref(blueprint_, "test");
            objects_.push_back(blueprint_);
        }
        current_object = blueprint_;
        object *ob = clone_object("ticker");
        current_object = nullptr;
        EXPECT_NE(ob, nullptr);
        add_ref(ob, "test");
        objects_.push_back(ob);
        return ob;
    }

    // Sets an alarm of `fun` in `ob` as set_alarm does, with an optional
    // integer argument bound to it.
    int64_t alarm(object *ob, const char *fun, double delay, double reload, int arg = -1) {
        current_object = ob;
        closure *f = alloc_objclosurestr(FUN_LOCAL, fun, ob, "test", 0);
        EXPECT_NE(f, nullptr);
        if (arg >= 0) {
            free_vector(f->funargs);
            f->funargs = allocate_array(1);
            f->funargs->item[0] = make_int(arg);
        }
        int64_t id = new_call_out(f, delay, reload);
        free_closure(f);
        current_object = nullptr;
        return id;
    }

    // Runs every queued task (and the ones they queue) as the main loop
    // would; returns how many ran.
    int run_tasks() {
        int n = 0;
        while (task *t = dequeue_task()) {
            runtask(t);
            finish_task(t);
            n++;
        }
        return n;
    }

    // One main-loop pass at alarm time `now`: scan, then run.  Returns the
    // number of tasks the scan queued.
    int pass(double now) {
        alarm_time = now;
        int queued = call_out(nullptr);
        run_tasks();
        return queued;
    }

    static int64_t runs(object *ob) { return ob->variables[0].u.number; }
    static std::vector<int64_t> seen(object *ob) {
        std::vector<int64_t> out;
        if (ob->variables[1].type != T_ARRAY) return out;
        vector *v = ob->variables[1].u.vec;
        for (int i = 0; i < v->size; i++) out.push_back(v->item[i].u.number);
        return out;
    }
};

TEST_F(call_out_wheel, wait_until_the_next_alarm) {
    struct wait_case {
        double delay;  // < 0: no alarm
        long sec, usec;
    };
    const wait_case cases[] = {
        {-1, 3, 0},          // nothing pending: the longest wait
        {0.25, 0, 250000},   // an alarm a quarter second ahead
        {1.5, 1, 500000},
        {2.999999, 2, 999999},
        {3.0, 3, 0},         // three seconds or more do not shorten it
        {10.0, 3, 0},
        {200.0, 3, 0},       // a later revolution of the wheel
    };
    for (const wait_case &c : cases) {
        object *ob = make();
        alarm_time = 100;
        call_out(nullptr);
        if (c.delay >= 0) alarm(ob, "tick", c.delay, -1);
        struct timeval tv;
        EXPECT_EQ(call_out(&tv), 0) << c.delay;
        EXPECT_EQ(tv.tv_sec, c.sec) << c.delay;
        EXPECT_EQ(tv.tv_usec, c.usec) << c.delay;
        delete_all_calls(ob);
    }
}

TEST_F(call_out_wheel, a_due_alarm_is_queued_and_the_wait_is_zero) {
    object *ob = make();
    alarm_time = 10;
    call_out(nullptr);
    alarm(ob, "tick", 0.5, -1);
    alarm_time = 10.75;
    struct timeval tv;
    EXPECT_EQ(call_out(&tv), 1);
    EXPECT_NE(ob->callout_task, nullptr);
    run_tasks();
    EXPECT_EQ(runs(ob), 1);
    EXPECT_EQ(ob->callout_task, nullptr);
    EXPECT_EQ(ob->num_callouts, 0);
}

TEST_F(call_out_wheel, alarms_run_in_due_order_one_per_task) {
    object *ob = make();
    alarm(ob, "mark", 2.0, -1, 3);
    alarm(ob, "mark", 1.0, -1, 1);
    alarm(ob, "mark", 1.0, -1, 2);  // equal time: after the one set before
    alarm(ob, "mark", 9.0, -1, 4);
    EXPECT_EQ(pass(0.5), 0);
    EXPECT_TRUE(seen(ob).empty());
    EXPECT_EQ(pass(2.0), 1);  // one object, one task that runs three alarms
    EXPECT_EQ(seen(ob), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(ob->num_callouts, 1);
    EXPECT_EQ(pass(9.0), 1);
    EXPECT_EQ(seen(ob), (std::vector<int64_t>{1, 2, 3, 4}));
}

TEST_F(call_out_wheel, a_late_repeating_alarm_stays_on_its_grid) {
    object *ob = make();
    int64_t id = alarm(ob, "tick", 1.0, 1.0);
    EXPECT_EQ(pass(4.5), 1);  // 3.5 seconds late: it runs once
    EXPECT_EQ(runs(ob), 1);
    ASSERT_NE(ob->call_outs, nullptr);
    EXPECT_EQ(ob->call_outs->id, id);
    EXPECT_DOUBLE_EQ(ob->call_outs->when, 5.0);
    EXPECT_EQ(pass(4.99), 0);
    EXPECT_EQ(pass(5.0), 1);
    EXPECT_EQ(runs(ob), 2);
    EXPECT_DOUBLE_EQ(ob->call_outs->when, 6.0);
}

TEST_F(call_out_wheel, an_alarm_a_revolution_ahead_waits_for_its_turn) {
    object *ob = make();
    alarm(ob, "tick", 128.0 + 1.0, -1);  // the slot of time 1, one revolution later
    for (double t = 0.5; t < 128.0; t += 1.5) EXPECT_EQ(pass(t), 0) << t;
    EXPECT_EQ(runs(ob), 0);
    EXPECT_EQ(pass(129.0), 1);
    EXPECT_EQ(runs(ob), 1);
}

TEST_F(call_out_wheel, a_long_stop_finds_everything_that_is_due) {
    std::vector<object *> obs;
    for (int i = 0; i < 5; i++) {
        obs.push_back(make());
        alarm(obs.back(), "tick", 10.0 * (i + 1), -1);
    }
    object *later = make();
    alarm(later, "tick", 5000.0, -1);
    EXPECT_EQ(pass(1000.0), 5);
    for (object *ob : obs) EXPECT_EQ(runs(ob), 1);
    EXPECT_EQ(runs(later), 0);
    EXPECT_EQ(pass(5000.0), 1);
}

TEST_F(call_out_wheel, an_error_turns_a_repeating_alarm_off) {
    object *ob = make();
    alarm(ob, "boom", 0.1, 0.1);
    alarm(ob, "tick", 0.5, -1);
    EXPECT_EQ(pass(0.2), 1);
    EXPECT_EQ(runs(ob), 1);
    EXPECT_EQ(ob->num_callouts, 1);  // only the one-shot is left
    pass(1.0);
    EXPECT_EQ(runs(ob), 2);
    EXPECT_EQ(ob->num_callouts, 0);
}

TEST_F(call_out_wheel, many_alarms_over_many_objects) {
    const int objects = 10000, per_object = 10;
    std::vector<object *> obs;
    for (int i = 0; i < objects; i++) {
        obs.push_back(make());
        for (int j = 0; j < per_object; j++) alarm(obs.back(), "tick", 0.01 * ((i * 7 + j * 13) % 500), -1);
    }
    EXPECT_EQ(num_call, objects * per_object);
    for (double t = 0; t <= 5.0; t += 0.25) pass(t);
    EXPECT_EQ(num_call, 0);
    int64_t total = 0;
    for (object *ob : obs) total += runs(ob);
    EXPECT_EQ(total, objects * per_object);
}

TEST_F(call_out_wheel, destruction_removes_alarms_and_the_task) {
    object *a = make(), *b = make();
    alarm(a, "tick", 1.0, -1);
    alarm(a, "tick", 2.0, 1.0);
    alarm(b, "tick", 1.0, -1);
    alarm_time = 1.0;
    EXPECT_EQ(call_out(nullptr), 2);
    destruct_object(a);  // its queued task goes too
    EXPECT_EQ(a->callout_task, nullptr);
    EXPECT_EQ(run_tasks(), 1);
    EXPECT_EQ(runs(b), 1);
    EXPECT_EQ(num_call, 0);
}

TEST_F(call_out_wheel, swapping_objects_exchanges_their_alarms) {
    object *a = make(), *b = make();
    alarm(a, "mark", 1.0, -1, 1);
    alarm(a, "mark", 5.0, -1, 2);
    alarm(b, "mark", 3.0, -1, 9);
    call_out_swap_objects(a, b);
    EXPECT_EQ(a->num_callouts, 1);
    EXPECT_EQ(b->num_callouts, 2);
    // The alarms keep their function values, bound to their old objects.
    EXPECT_EQ(pass(1.0), 1);
    EXPECT_EQ(seen(a), (std::vector<int64_t>{1}));
    EXPECT_EQ(pass(3.0), 1);
    EXPECT_EQ(seen(b), (std::vector<int64_t>{9}));
    // A queued task follows its alarms to the other object.
    alarm_time = 5.0;
    EXPECT_EQ(call_out(nullptr), 1);
    task *t = b->callout_task;
    ASSERT_NE(t, nullptr);
    call_out_swap_objects(a, b);
    EXPECT_EQ(a->callout_task, t);
    EXPECT_EQ(t->arg, a);
    run_tasks();
    EXPECT_EQ(seen(a), (std::vector<int64_t>{1, 2}));
}

TEST_F(call_out_wheel, inhibited_alarms_run_once_released) {
    object *ob = make();
    alarm(ob, "tick", 1.0, -1);
    alarm_time = 1.0;
    EXPECT_EQ(call_out(nullptr), 1);
    EXPECT_EQ(set_inhibit_call_outs(1), 0);
    run_tasks();  // the task finds alarms off and gives the object back
    EXPECT_EQ(runs(ob), 0);
    EXPECT_EQ(ob->callout_task, nullptr);
    struct timeval tv;
    alarm_time = 2.0;
    EXPECT_EQ(call_out(&tv), 0);
    EXPECT_EQ(tv.tv_sec, 3);
    EXPECT_EQ(set_inhibit_call_outs(0), 1);
    EXPECT_NE(ob->callout_task, nullptr);
    run_tasks();
    EXPECT_EQ(runs(ob), 1);
}

TEST_F(call_out_wheel, the_limit_is_512_per_object) {
    object *ob = make();
    for (int i = 0; i < MAX_CALL_OUTS_PER_OBJECT; i++) alarm(ob, "tick", 100.0 + i, -1);
    EXPECT_EQ(ob->num_callouts, 512);
    current_object = ob;
    closure *f = alloc_objclosurestr(FUN_LOCAL, "tick", ob, "test", 0);
    gdexception ctx{exception, 1};
    exception = &ctx;
    bool raised = false;
    try {
        new_call_out(f, 1.0, -1);
    } catch (const error_unwind &) {
        raised = true;
    }
    exception = ctx.e_exception;
    free_closure(f);
    current_object = nullptr;
    EXPECT_TRUE(raised);
    ASSERT_EQ(catch_value.type, T_STRING);
    EXPECT_STREQ(catch_value.u.string, "*too many alarms in object\n");
    free_svalue(&catch_value);
    EXPECT_EQ(ob->num_callouts, 0);
    EXPECT_EQ(ob->call_outs, nullptr);
}

TEST_F(call_out_wheel, dump_writes_one_line_per_alarm) {
    object *a = make(), *b = make();
    alarm_time = 10;
    alarm(a, "tick", 1.5, -1);
    alarm(a, "mark", 2.0, 0.5, 3);
    alarm(b, "tick", 4.25, -1);
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dump_callouts(f), 3);
    rewind(f);
    char line[256];
    std::vector<std::string> lines;
    while (fgets(line, sizeof line, f)) lines.push_back(line);
    fclose(f);
    ASSERT_EQ(lines.size(), 3u);
    // Objects in the order of the object list; within one, in due order.
    std::string a_name = a->name, b_name = b->name;
    int a_first = lines[0].rfind(a_name + " ", 0) == 0 ? 0 : 1;
    EXPECT_EQ(lines[a_first], a_name + " " + show_closure(a->call_outs->func) + "  1.500000 -1.000000 (void)\n");
    EXPECT_EQ(lines[a_first + 1],
              a_name + " " + show_closure(a->call_outs->next->func) + "  2.000000  0.500000 (void)\n");
    EXPECT_EQ(lines[a_first ? 0 : 2], b_name + " " + show_closure(b->call_outs->func) + "  4.250000 -1.000000 (void)\n");
}

}  // namespace
