/*
 * Code that must end in an error or a clean result, never a crash: stack
 * exhaustion, size limits, calls into destructed objects, errors within
 * caught errors.
 */

static int
deep(int n)
{
    int a, b, c, d, e, f, g, h, i, j;

    return deep(n + 1);
}

static void
fail_in_catch()
{
    catch(throw("inner"));
    throw("outer");
}

static int
deep_done()
{
    return 1;
}

void
test_locals_exhaust_the_value_stack()
{
    expect(catch(deep(0)), "*stack overflow\n", "deep recursion with locals");
    expect(deep_done(), 1, "the stack is usable again");
}

void
test_size_limits()
{
    expect(sizeof(allocate(30000)), 30000, "largest array");
    expect(catch(allocate(30001)), "*Illegal array size.\n", "one more");
    expect(catch(allocate(-1)), "*Illegal array size.\n", "negative");
}

void
test_calls_into_destructed_objects_give_zero()
{
    object ob;

    ob = clone_object("obj/limits/victim");
    expect(ob->ping(), 1, "alive");
    expect(ob->remove_and_ping(), 2, "the running function finishes");
    expect(ob, 0, "the variable reads as 0");
    expect(call_other(ob, "ping"), 0, "a call through 0");
}

void
test_errors_within_caught_errors()
{
    mixed inner;

    expect(catch(fail_in_catch()), "outer", "the outer error after an inner caught one");
    expect(catch(inner = catch(throw(({ 1 })))), 0, "the outer catch sees no error");
    expect(inner, ({ 1 }), "the inner catch got the thrown array");
}
