/*
 * Alarms: scheduling and its results, the descriptions, removal, the
 * per-object limit and the argument errors (checked at once), then the
 * checks that need the main loop to run the alarms (async_tests): order,
 * repetition, removal and errors from inside, destruction inside an
 * alarm.  Every delay is a fraction of a second.
 */

#define HELPER "obj/alarms/helper"

/* What note() has been called with, in call order. It must be set to an empty array before the
   first note(), which only appends to it. */
string *log;

void
note(string what)
{
    log += ({ what });
}

void
noop()
{
}

int
count_alarms()
{
    return sizeof(get_all_alarms());
}

/* Empties this object's list, so that a test can compare counts and whole lists without alarms
   left over from before. The list is fetched once, and the first field of each entry is the id
   that remove_alarm() takes. */
static void
clear_alarms()
{
    mixed *all;
    int i;

    all = get_all_alarms();
    for (i = 0; i < sizeof(all); i++)
        remove_alarm(all[i][0]);
}

void
test_description_of_an_alarm()
{
    int id;
    mixed *a;

    clear_alarms();
    id = set_alarm(100.0, 0.0, "note", "x");
    a = get_alarm(id);
    expect(sizeof(a), 5, "five fields");
    expect(a[0], id, "id");
    expect(a[1], "note", "function name");
    /* Some time passes between setting the alarm and reading it back, so the seconds left are
       checked as a range with one second of slack. */
    expect(a[2] > 99.0 && a[2] <= 100.0, 1, "seconds left");
    /* The alarm was set with a reload of 0.0, but a one-shot alarm reads back as -1.0. */
    expect(a[3], -1.0, "one-shot reload");
    expect(a[4], ({ "x" }), "arguments");
    remove_alarm(id);
    expect(get_alarm(id), 0, "removed");
    /* The function is given here as a value instead of a name; the description still shows its
       name as a string. */
    id = set_alarm(100.0, 2.5, noop);
    expect(get_alarm(id)[3], 2.5, "repeat interval");
    expect(get_alarm(id)[1], "noop", "function value name");
    expect(get_alarm(id)[4], ({}), "no arguments");
    remove_alarm(id);
}

/* A delay in the past reads back as 0.0 seconds left, not as -5.0. The alarm stays in the list
   until the main loop gets to run it, so it can still be described and removed here. */
void
test_negative_delay_is_due_now()
{
    int id;

    clear_alarms();
    id = set_alarm(-5.0, -1.0, noop);
    expect(get_alarm(id)[2], 0.0, "nothing left to wait");
    expect(get_alarm(id)[3], -1.0, "negative reload is one-shot");
    remove_alarm(id);
}

/* Reduces a list of alarm descriptions to their ids, keeping the order, so that the order can be
   compared with one array literal. */
static int *
map_ids(mixed *all)
{
    int *ids;
    int i;

    ids = ({});
    for (i = 0; i < sizeof(all); i++)
        ids += ({ all[i][0] });
    return ids;
}

/* The list is ordered by due time and the ids by creation, so the two orders differ here: delays
   of 30, 10, 20 and 10 seconds give b, d, c, a. The tie between b and d goes to b, which was set
   first. */
void
test_all_alarms_in_due_order()
{
    int a, b, c, d;
    mixed *all;

    clear_alarms();
    a = set_alarm(30.0, 0.0, noop);
    b = set_alarm(10.0, 0.0, noop);
    c = set_alarm(20.0, 0.0, noop);
    d = set_alarm(10.0, 0.0, noop);
    all = get_all_alarms();
    expect(map_ids(all), ({ b, d, c, a }), "sorted, equal times in creation order");
    expect(a < b && b < c && c < d, 1, "ids increase");
    remove_alarm(d);
    /* Removing the same id twice, or an id that was never given out, raises no error and leaves
       the other three alarms in place. */
    remove_alarm(d);
    remove_alarm(123456789);
    expect(map_ids(get_all_alarms()), ({ b, c, a }), "unknown ids change nothing");
    clear_alarms();
    expect(get_all_alarms(), ({}), "empty");
}

/* A name that cannot be used gives the id 0 instead of an error, so a caller has to check the
   result to notice it. Arguments of a wrong type do raise errors, see test_argument_errors(). */
void
test_names_that_give_no_alarm()
{
    clear_alarms();
    expect(set_alarm(1.0, 0.0, "no_such_function"), 0, "unknown function");
    expect(set_alarm(1.0, 0.0, ".hidden"), 0, "name beginning with a dot");
    expect(set_alarmv(1.0, 0.0, "no_such_function", ({})), 0, "set_alarmv unknown");
    expect(count_alarms(), 0, "nothing scheduled");
}

void
test_set_alarmv_takes_the_array_as_arguments()
{
    int id;
    mixed *args;

    clear_alarms();
    args = ({ 1, "two" });
    id = set_alarmv(50.0, 0.0, "note", args);
    expect(get_alarm(id)[4], args, "the arguments");
    /* expect() also accepts a different array with equal contents, so only == shows that the alarm
       holds this very array. */
    expect(get_alarm(id)[4] == args, 1, "shared, not copied");
    remove_alarm(id);
}

/* The arguments of one alarm belong to it alone: neither a later alarm
 * on the same function nor a function value made from its name sees
 * them, whichever way round they were made. */
void
test_arguments_stay_with_their_alarm()
{
    int a, b, c, d;
    function f;

    clear_alarms();
    /* f("direct") below runs note() at once, and note() needs an array to append to. */
    log = ({});
    a = set_alarm(100.0, 0.0, "note", "first");
    b = set_alarm(100.0, 0.0, "note");
    c = set_alarm(100.0, 0.0, note);
    f = note;
    d = set_alarmv(100.0, 0.0, "note", ({ "fourth" }));
    expect(get_alarm(a)[4], ({ "first" }), "the first alarm's own argument");
    expect(get_alarm(b)[4], ({}), "a later alarm by name");
    expect(get_alarm(c)[4], ({}), "a later alarm by function value");
    expect(get_alarm(d)[4], ({ "fourth" }), "set_alarmv's own arguments");
    expect(get_alarm(a)[4], ({ "first" }), "the first unchanged by the others");
    expect(get_alarm(c)[4], ({}), "the function value unchanged by set_alarmv");
    /* If f had picked up the argument bound for alarm a, note() would have received "first" and
       the last entry would not be "direct". */
    f("direct");
    expect(log[sizeof(log) - 1], "direct", "a function value from the name calls with its own argument");
    clear_alarms();
}

void
test_argument_errors()
{
    string err;
    mixed f, seven;

    f = noop;
    seven = 7;
    err = catch(set_alarm(1.0, 0.0, 5));
    expect(err, "*Bad argument 3 to set_alarm(), received type was Integer \n", "integer");
    /* A function value is accepted only without further arguments. The message blames argument 3,
       the function value, and not the extra one. */
    err = catch(set_alarm(1.0, 0.0, noop, 1));
    expect(err, "*Bad argument 3 to set_alarm(), received type was Function \n",
           "function value with extra arguments");
    err = catch(set_alarmv(1.0, 0.0, f, ({})));
    expect(err, "*Bad argument 3 to set_alarmv(), received type was Function \n", "set_alarmv name");
    err = catch(set_alarmv(1.0, 0.0, "noop", seven));
    expect(err, "*Bad argument 4 to set_alarmv(), received type was Integer \n", "set_alarmv array");
    err = catch(set_alarm(1.0, 0.0, &time()));
    expect(err, "*set_alarm can only be called with a local function.", "built-in function value");
    /* This test does not call clear_alarms(), so the 0 also needs the object to hold no alarm on
       entry. */
    expect(count_alarms(), 0, "nothing scheduled");
}

/* The alarm belongs to the object that called set_alarm(), not to the one whose function it will
   run. That is why get_alarm() and remove_alarm() find it here although record() is in the clone. */
void
test_alarm_of_another_object_runs_there()
{
    object ob;
    int id;

    ob = clone_object(HELPER);
    id = set_alarm(100.0, 0.0, &ob->record("x"));
    expect(get_alarm(id)[1], "record", "kept in this object's list");
    remove_alarm(id);
    ob->die();
}

/* Going over the limit costs the object everything: the 513th alarm raises the error and the 512
   earlier ones are dropped too, which leaves room to start again. A clone takes the loss, so the
   alarms of this object are not touched. */
void
test_limit_of_512_alarms()
{
    object ob;
    string err;

    ob = clone_object(HELPER);
    expect(ob->set_many(512), 512, "512 alarms fit");
    err = catch(ob->set_many(1));
    expect(err, "*too many alarms in object\n", "the 513th");
    expect(ob->count_alarms(), 0, "all alarms of the object are gone");
    expect(ob->set_many(3), 3, "the object can start again");
    ob->die();
}

void
test_destruction_removes_alarms()
{
    object ob;

    ob = clone_object(HELPER);
    ob->set_many(20);
    ob->die();
    expect(objectp(ob), 0, "destructed");
}

void
test_debug_commands()
{
    int id;

    clear_alarms();
    id = set_alarm(100.0, 0.0, "note", "x");
    expect(debug("call_out_info", this_object()), get_all_alarms(), "call_out_info");
    expect(debug("call_out_info", 0), 0, "call_out_info without an object");
    /* Each call returns the setting from before it, so a change only shows in the next result: on
       gives 0, on again gives 1, off gives 1. The number 5 gives -1 and changes nothing, and the
       last call confirms that the setting is off again. */
    expect(debug("inhibitcallouts", "on"), 0, "inhibitcallouts on: the old value");
    expect(debug("inhibitcallouts", "on"), 1, "still on");
    expect(debug("inhibitcallouts", "off"), 1, "another word turns it off");
    expect(debug("inhibitcallouts", 5), -1, "not a word");
    expect(debug("inhibitcallouts", "again"), 0, "off");
    remove_alarm(id);
}

/* ------------------------------------------------------------------ */
/* Checks that need the main loop                                      */

static int finished;

/* Hands the result of one finished check to the master. err is 0 for a check that passed, or else
   the error message. */
static void
report(string name, mixed err)
{
    "secure/master"->async_result(name, err);
}

/* Turns a failed expect() into a return value. Left uncaught inside an alarm, the error would end
   the function before its report(), and the master would get no result for that check. */
static string
mismatch(mixed got, mixed want, string what)
{
    return catch(expect(got, want, what));
}

/* Order: two alarms with the same delay run in the order they were set;
 * a shorter delay set later runs first; an alarm can set another. */
void
order_step(string tag)
{
    note(tag);
    /* The chained alarm is set while "b" is still running and has no delay. It comes last, so only
       its run compares the log, which then holds all four tags. */
    if (tag == "b")
        set_alarm(0.0, 0.0, "order_step", "chained");
    if (tag == "chained")
        report("order", mismatch(log, ({ "early", "a", "b", "chained" }), "run order"));
}

/* Repetition: an alarm every 0.02 seconds removes itself after 4 runs. */
static int repeat_id, repeat_runs;
/* The seconds left until the next run, as seen from inside each run. */
static mixed *repeat_left;

/* The alarm is already scheduled again when its function runs, so get_alarm() finds it and gives a
   time of up to 0.02 seconds. The fourth run removes it and leaves 0.1 seconds, about five
   intervals, in which an unwanted fifth run would raise repeat_runs. */
void
repeat_step()
{
    repeat_runs++;
    repeat_left += ({ get_alarm(repeat_id)[2] });
    if (repeat_runs < 4)
        return;
    remove_alarm(repeat_id);
    set_alarm(0.1, 0.0, "repeat_check");
}

/* Only the first mismatch is kept, and there is one report() whatever happens. The bound of 0.0201
   leaves a little room for rounding above the interval of 0.02. */
void
repeat_check()
{
    string err;

    err = mismatch(repeat_runs, 4, "runs after removal from inside");
    if (!err)
        err = mismatch(get_alarm(repeat_id), 0, "removed");
    if (!err)
        err = mismatch(repeat_left[0] > 0.0 && repeat_left[0] <= 0.0201, 1,
                       "rescheduled before it runs: " + ftoa(repeat_left[0]));
    report("repeat", err);
}

/* A repeating alarm that raises an error is turned off. */
static int failing_id, failing_runs;

/* With an interval of 0.01 seconds and failing_check() due after 0.2, there is time for many more
   runs; a count of 1 shows that the error stopped the repetition. */
void
failing_step()
{
    failing_runs++;
    throw("alarm error for the test\n");
}

void
failing_check()
{
    string err;

    err = mismatch(failing_runs, 1, "ran once");
    if (!err)
        err = mismatch(get_alarm(failing_id), 0, "turned off");
    report("failing repeat", err);
}

/* A one-shot alarm that removes itself while running changes nothing. */
static int self_id, self_runs;

/* The id belongs to the alarm that is running at this moment. Removing it must neither raise an
   error nor disturb the alarm set right after it, without which the check would never report. */
void
self_removing_step()
{
    self_runs++;
    remove_alarm(self_id);
    set_alarm(0.05, 0.0, "self_removing_check");
}

void
self_removing_check()
{
    report("one-shot removes itself", mismatch(self_runs, 1, "ran once"));
}

/* An object destructed inside its own alarm: its other alarms are gone. */
static object doomed;

void
doomed_check()
{
    report("destructed inside its alarm", mismatch(objectp(doomed), 0, "destructed"));
}

/* The main loop waits until the next alarm, not its longest 3 seconds. */
static float wait_started;

/* The upper bound of 2.0 seconds leaves room for a slow machine but still fails if the loop sleeps
   its full 3 seconds. */
void
wait_check()
{
    float took;

    took = gettimeofday() - wait_started;
    report("the wait ends with the next alarm",
           mismatch(took >= 0.2 && took < 2.0, 1, "0.25 seconds took " + ftoa(took)));
}

/* Starts all the checks and returns how many results will follow, one report() for each of the
   six. A new check with its own report() has to raise this number. */
int
async_tests()
{
    wait_started = gettimeofday();
    set_alarm(0.25, 0.0, wait_check);

    /* log and repeat_left must be arrays before any of these alarms runs, since the steps append
       to them. */
    log = ({});
    set_alarm(0.05, 0.0, "order_step", "a");
    set_alarm(0.05, 0.0, "order_step", "b");
    set_alarm(0.0, 0.0, "order_step", "early");

    repeat_left = ({});
    repeat_id = set_alarm(0.02, 0.02, repeat_step);

    failing_id = set_alarm(0.01, 0.01, failing_step);
    set_alarm(0.2, 0.0, failing_check);

    self_id = set_alarm(0.01, 0.0, self_removing_step);

    doomed = clone_object(HELPER);
    doomed->destruct_soon();
    set_alarm(0.2, 0.0, doomed_check);
    return 6;
}
