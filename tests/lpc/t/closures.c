/*
 * Function values: every kind, partial application with holes,
 * composition, values of other objects, operators, validity after
 * destruction and the printed names.  The helper objects are in
 * obj/closures/.
 */

#define TARGET "obj/closures/target"

/* Subtraction depends on the order of its operands, so a value bound to the wrong side changes the
   result: 5 for sub(15, 10), -5 for sub(10, 15). */
int
sub(int a, int b)
{
    return a - b;
}

mixed *
three(mixed a, mixed b, mixed c)
{
    return ({ a, b, c });
}

/* The arguments after the first arrive in argv, so the result shows every argument received and
   its position. */
mixed *
collect(mixed first, ...)
{
    return ({ first }) + argv;
}

int
inc(int x)
{
    return x + 1;
}

int
dbl(int x)
{
    return 2 * x;
}

private int
secret(int x)
{
    return x + 7;
}

/* The call by name makes sure that the object is loaded before find_object() looks it up; its
   result is not needed. */
static object
load_object_named(string name)
{
    call_other(name, "twice", 0);
    return find_object(name);
}

/* The error message a call of f with the arguments raises, or 0. */
static mixed
call_error(function f, mixed *args)
{
    /* The arguments are bound first and the value is then called with none, so an array of any
       length will do. The catch() covers both steps. */
    return catch(papplyv(f, args)());
}

void
test_local_function_with_bound_arguments()
{
    function f;

    f = &sub(, 10);
    expect(f(15), 5, "right operand bound");
    f = &sub(10);
    expect(f(15), -5, "left operand bound");
    f = &sub();
    expect(f(8, 3), 5, "nothing bound");
    f = sub;
    expect(f(8, 3), 5, "plain function name");
}

void
test_holes_are_filled_in_order()
{
    function f, g;

    f = &three(1, , 3);
    expect(f(2), ({ 1, 2, 3 }), "hole in the middle");
    expect(call_error(f, ({})), "*Too few arguments supplied in function call\n", "hole left open");
    f = &collect(, , 3);
    expect(f(1, 2, 4, 5), ({ 1, 2, 3, 4, 5 }), "extra call arguments are appended");
    /* f still has two holes in front of its bound 3: 7 and 8 fill them and 9 goes to the end,
       which makes collect(7, 8, 3, 9). */
    g = &f(7, 8, 9);
    expect(g(), ({ 7, 8, 3, 9 }), "papply fills both holes and appends the third");
    /* The first hole of f stays open and 6 takes the second, so g(5) is collect(5, 6, 3). */
    g = &f(, 6);
    expect(g(5), ({ 5, 6, 3 }), "a hole bound into a hole stays open");
    expect(f(1, 2), ({ 1, 2, 3 }), "papply leaves the original value alone");
    g = papplyv(&three(, 2), ({ 1, 3 }));
    expect(g(), ({ 1, 2, 3 }), "papplyv");
}

void
test_composition_applies_the_right_value_first()
{
    function f;

    f = dbl @ inc;
    expect(f(3), 8, "dbl(inc(3))");
    f = inc @ dbl;
    expect(f(3), 7, "inc(dbl(3))");
    f = dbl @ inc @ &sub(, 10);
    expect(f(15), 12, "dbl(inc(sub(15, 10)))");
    /* inc(5) gives 6, which is passed on after the bound 1 and 2 as the third argument. */
    f = &three(1, 2) @ inc;
    expect(f(5), ({ 1, 2, 6 }), "bound arguments on the outer value");
}

void
test_values_of_other_objects()
{
    object ob;
    function f;
    mixed x;

    ob = load_object_named(TARGET);
    f = &ob->twice();
    expect(f(4), 8, "&ob->fun");
    f = &ob->twice(5);
    expect(f(), 10, "&ob->fun with a bound argument");
    f = &TARGET->twice();
    expect(f(6), 12, "object named by a string");
    /* A function that is missing or may not be seen gives 0 instead of a value. Only a bad object,
       as in the last two checks, raises an error. */
    expect(&ob->hidden(), 0, "static function of another object");
    expect(&ob->no_such_function(), 0, "missing function");
    f = &ob->caller();
    expect(f(), this_object(), "previous_object() is the caller");
    f = mkfunction("twice", ob);
    expect(f(8), 16, "mkfunction");
    expect(mkfunction("hidden", ob), 0, "mkfunction of a static function");
    f = mkfunction("secret");
    expect(f(1), 8, "mkfunction in this object reaches its own private function");
    expect(catch(f = &"obj/closures/no_such_file"->twice()) != 0, 1, "unknown object name");
    x = 5;
    expect(catch(f = &x->twice()), "*Bad object type in &ob->fun\n", "no object at all");
}

/* The object itself is the first open argument. In f(ob, 1), ob picks the object and 1 fills the
   hole in front of 2 and 3, so three(1, 2, 3) runs there. */
void
test_call_other_values()
{
    object ob;
    function f;

    ob = load_object_named(TARGET);
    f = &->twice(7);
    expect(f(ob), 14, "called in the object applied to");
    expect(f(({ ob, ob })), ({ 14, 14 }), "applied to an array of objects");
    f = &->three(, 2, 3);
    expect(f(ob, 1), ({ 1, 2, 3 }), "holes after the object");
}

void
test_operator_values()
{
    mixed *cases;
    function f;
    int i;

    /* Each case takes four entries: the operator, its two operands and the expected result. The
       loop steps by 4, so a new case must bring all four. */
    cases = ({
        operator(+), 7, 2, 9,     operator(-), 7, 2, 5,    operator(*), 7, 2, 14,
        operator(/), 7, 2, 3,     operator(%), 7, 2, 1,    operator(>), 7, 2, 1,
        operator(<), 7, 2, 0,     operator(>=), 2, 2, 1,   operator(<=), 3, 2, 0,
        operator(==), 2, 2, 1,    operator(!=), 2, 2, 0,   operator(&), 6, 3, 2,
        operator(^), 6, 3, 5,     operator(|), 6, 3, 7,    operator(<<), 1, 4, 16,
        operator(>>), 16, 2, 4,   operator([]), ({ 5, 6 }), 1, 6,
    });
    for (i = 0; i < sizeof(cases); i += 4)
        expect(cases[i](cases[i + 1], cases[i + 2]), cases[i + 3], function_name(cases[i]));
    expect(operator(!)(0), 1, "!");
    expect(operator(~)(0), -1, "~");
    f = &operator(+)("a", );
    expect(f("b"), "ab", "bound left operand");
}

void
test_builtin_values()
{
    function f;

    f = sizeof;
    expect(f(({ 1, 2 })), 2, "plain built-in");
    f = &sizeof(({ 1, 2, 3 }));
    expect(f(), 3, "all arguments bound");
    f = previous_object;
    expect(f(), previous_object(), "default argument supplied");
    /* The number of arguments is checked when the value is called, with one message for a fixed
       count and another for going above a range. */
    expect(call_error(this_object, ({ 1 })), "*Bad number of arguments to efun.\n", "count fixed at 0");
    expect(call_error(nrnd, ({ 1.0, 2.0, 3.0 })), "*Too many arguments to efun.\n", "count range");
    expect(call_error(operator(^), ({ "a", 1 })),
           "*Bad argument 1 to ^(), received type was String \n", "argument type");
}

void
test_private_and_inherited_functions()
{
    function f;
    object ob;

    f = &secret();
    expect(f(1), 8, "own private function");
    ob = load_object_named("obj/closures/derived");
    /* Both values come from the same object but resolve differently: this one keeps the inherited
       program's private function, while the next is looked up by name and gets the redefinition. */
    f = call_other(ob, "inner_value");
    expect(f(1), 101, "private function of an inherited program, bound there");
    f = call_other(ob, "plus_value");
    expect(f(1), 2001, "resolved by name in the object: the redefinition");
}

void
test_destructed_object_makes_the_value_zero()
{
    object ob;
    function f, g;
    mapping m;

    ob = clone_object(TARGET);
    f = &ob->twice();
    /* The composition and the mapping are made while f is still valid, so that the destruction is
       seen to reach every holder of the value. */
    g = dbl @ f;
    m = ([ "f": f ]);
    expect(functionp(f), 1, "valid before");
    ob->remove();
    expect(f == 0, 1, "reads as 0");
    expect(functionp(f), 0, "functionp");
    expect(g == 0, 1, "composition with the value reads as 0");
    expect(m["f"], 0, "mapping value");
    expect(catch(f(1)), "*Bad function argument in function call.\n", "call through the variable");

    ob = clone_object(TARGET);
    /* The right part runs first and destructs the object, so the value is still valid when the
       call starts and fails only at the second part. Hence a different message from the call
       above, where f already read as 0. */
    f = &ob->twice() @ &ob->vanish();
    expect(catch(f(1)), "*Call to function in destructed object\n", "called after the first part ran");
}

void
test_printed_names()
{
    string me;

    /* The first character of the file name is cut off and a slash inside the quotes put in its
       place, as in the printed form. In the names below, ? is a bound argument and _ an open hole. */
    me = "\"/" + file_name(this_object())[1..] + "\"";
    expect(function_name(sub), me + "->sub", "own function");
    expect(function_name(&three(1, , 3)), "&" + me + "->three(?,_,?)", "bound arguments and a hole");
    expect(function_name(dbl @ inc), me + "->dbl @ " + me + "->inc", "composition");
    expect(function_name(&sizeof(({}))), "&sizeof(?)", "bound built-in");
    expect(function_name(operator(+)), "+", "operator");
    expect(function_name(&TARGET->twice()), "\"/" + TARGET + "\"->twice", "other object");
    expect(function_name(&->twice()), "&call_other(_,?)", "call in the object applied to");
    expect(function_object(sub), this_object(), "function_object");
    expect(function_object(operator(+)), 0, "function_object of a built-in");
}
