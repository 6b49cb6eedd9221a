/*
 * Errors, catch, try and throw; the evaluation-cost and recursion limits.
 */

static int zero;

static int
recurse(int n)
{
    return recurse(n + 1) + 1;
}

void
test_catch_returns_the_message_with_a_star()
{
    expect(catch(1 / zero), "*Division by zero\n", "int division");
    expect(catch(zero), 0, "no error gives 0");
}

void
test_throw_gives_the_value_itself()
{
    expect(catch(throw("x")), "x", "string");
    expect(catch(throw(({ 1, 2 }))), ({ 1, 2 }), "array");
    expect(catch(throw(zero)), "*Illegal throw.\n", "throw of 0");
}

void
test_try_stores_the_value_and_continues_in_the_handler()
{
    mixed got;
    int after;

    try {
        throw("boom");
        after = 1;
    } catch (mixed e) {
        got = e;
    }
    expect(got, "boom", "handler value");
    expect(after, 0, "rest of the body skipped");

    try {
        after = 2;
    } catch (mixed e) {
        after = 3;
    }
    expect(after, 2, "handler not run without an error");
}

/*
 * The cost limit inside catch is checked by tests/cli/cost_limit.sh: here
 * every test already runs inside the master's catch, so any catch in a
 * test passes a cost error on to it.
 */

void
test_unbounded_recursion_is_an_error()
{
    expect(catch(recurse(0)), "*Too deep recursion.\n", "recursion");
}
