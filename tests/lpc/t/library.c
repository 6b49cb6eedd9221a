/*
 * The library built-ins: map, filter, reduce and unique_array in every
 * form, match_path, wildmatch, crypt, shadows, the object queries and the
 * authority value.  Helper objects are in obj/library/.
 */

#define ITEM "obj/library/item"
#define VICTIM "obj/library/victim"
#define SHADOW "obj/library/shadow"
#define MASTER "secure/master"

int dbl(int x) { return 2 * x; }
int add(int x, int y) { return x + y; }
int is_even(int x) { return x % 2 == 0; }
/* Returns a string whatever it is given, to show how filter() treats a result that is not a
   number. */
string as_string(mixed x) { return "s"; }
/* Throws as soon as it is called, so a reduce() that returns normally proves it made no call. */
int boom(mixed a, mixed b) { throw("called\n"); }
static int hidden(int x) { return x; }

/* Returns a new clone whose kind the grouping tests read back. The caller should remove it, since
   clones otherwise stay on to the following tests. */
static object
item(string kind)
{
    object ob;

    ob = clone_object(ITEM);
    ob->set_kind(kind);
    return ob;
}

/* The call serves to load the object; its result is dropped, and find_object() then returns the
   loaded object itself. */
static object
load_object_named(string name)
{
    call_other(name, "query_kind");
    return find_object(name);
}

void
test_map_forms()
{
    mapping m;

    expect(map(({ 1, 2, 3 }), dbl), ({ 2, 4, 6 }), "function value");
    expect(map(({ 1, 2 }), &add(, 10)), ({ 11, 12 }), "bound argument");
    expect(map(({ 1, 2 }), "dbl", this_object()), ({ 2, 4 }), "name and object");
    /* The extra argument comes after the element, so this is add(1, 10) and add(2, 10). */
    expect(map(({ 1, 2 }), "add", this_object(), 10), ({ 11, 12 }), "name, object and extra");
    /* The call above tied 10 to a function value made from the name "add". Plain add must still
       take two arguments here, or the sum would not be 6. */
    expect(reduce(add, ({ 1, 2, 3 })), 6, "the value made for the name is not shared with add");
    expect(map(({ 1, 2 }), "dbl", "t/library"), ({ 2, 4 }), "name and object name");
    expect(map(({ 1 }), "hidden", this_object()), ({ 1 }), "a static function of this object");
    expect(map(({}), dbl), ({}), "empty array");
    expect(map(0, dbl), 0, "0 as the collection");
    m = map(([ "a": 1, "b": 2 ]), dbl);
    /* Both values are checked in one number: 2 + 4 * 10 is 42, and swapped values would give 24. */
    expect(m["a"] + m["b"] * 10, 42, "mapping values replaced");
    expect(m_sizeof(m), 2, "mapping keys kept");
}

void
test_filter_forms()
{
    mapping m;

    expect(filter(({ 1, 2, 3, 4 }), is_even), ({ 2, 4 }), "function value");
    expect(filter(({ 1, 2, 3, 4 }), "is_even", this_object()), ({ 2, 4 }), "name and object");
    /* add() gives -1, 0 and 1 for the three elements. Only 0 drops an element, so the negative
       result keeps the 1. */
    expect(filter(({ 1, 2, 3 }), "add", this_object(), -2), ({ 1, 3 }), "name, object and extra");
    expect(filter(({ 1, 2 }), as_string), ({}), "a string result drops the element");
    m = filter(([ 1: 1, 2: 2, 3: 3 ]), is_even);
    expect(m_indexes(m), ({ 2 }), "mapping pairs by value");
    /* The same function drops every element of an array above but keeps the pairs of a mapping. */
    m = filter(([ 1: 1, 2: 2 ]), as_string);
    expect(m_sizeof(m), 2, "a string result keeps a pair");
    expect(filter(0, is_even), 0, "0 as the collection");
}

void
test_map_and_filter_refusals()
{
    mixed five;

    /* A mixed variable brings the number to the built-in's check at run time. */
    five = 5;
    expect(catch(map(({ 1 }), "dbl")), "*Bad arguments to map\n", "name without object");
    expect(catch(filter(({ 1 }), dbl, this_object())), "*Bad arguments to filter\n", "value with object");
    expect(catch(map(({ 1 }), "dbl", five))[0..23], "*Bad argument 3 to map()", "number as object");
    /* A function that cannot be found gives 0, whereas a wrong form of call raises an error. */
    expect(map(({ 1 }), "no_such_function", this_object()), 0, "unknown function");
    expect(filter(({ 1 }), "no_such_function", this_object()), 0, "unknown function in filter");
    expect(map(({ 1 }), "hidden", load_object_named(ITEM)), 0, "function the object does not have");
}

void
test_walks_that_destruct()
{
    object a, b;

    /* The function belongs to the object it destructs. The first call succeeds; the error comes
       when the walk goes on to the next element. */
    a = item("a");
    expect(catch(map(({ 1, 2, 3 }), &a->self_destruct())),
           "*Call to function in destructed object\n", "the function's object dies midway");
    expect(objectp(a), 0, "it is gone");
    a = item("a");
    b = item("b");
    /* Here the function's object survives and only the element dies, so the walk goes through to
       the second element, 0, and returns both results. */
    expect(map(({ b, 0 }), &a->kill()), ({ "a", "a" }), "an element dies midway");
    expect(objectp(b), 0, "the element is gone");
    a->remove();
}

void
test_reduce()
{
    expect(reduce(add, ({ 1, 2, 3 })), 6, "without initial");
    expect(reduce(add, ({ 1, 2, 3 }), 10), 16, "with initial");
    expect(reduce(add, ({}), 7), 7, "empty with initial");
    /* With nothing to combine the answer is 0, and a single element is returned as it is; boom
       would throw if either case called it. */
    expect(reduce(boom, ({})), 0, "empty array");
    expect(reduce(boom, ({ 5 })), 5, "one element, no call");
    expect(reduce(add, 0), 0, "not an array");
    /* The parameters are declared int, but strings get through at run time and + joins them. */
    expect(reduce(&add(), ({ "a", "b", "c" })), "abc", "strings");
    /* A thrown value arrives unchanged, without the star that the driver's own errors carry. */
    expect(catch(reduce(boom, ({ 1, 2 }))), "called\n", "errors propagate");
}

void
test_unique_array()
{
    object a, b, c, d;
    mixed *groups;

    a = item("x");
    b = item("y");
    c = item("x");
    d = item(0);
    groups = unique_array(({ a, "str", b, c, d }), "query_kind");
    /* Groups come in the order their value is first met, and so do the objects within them.
       Without a third argument the value to skip is 0, which leaves out d. */
    expect(groups, ({ ({ a, c }), ({ b }) }), "by name, 0 skipped, strings ignored");
    /* Giving "x" as the skip value drops a and c, leaving the group of b. */
    groups = unique_array(({ a, b, c }), "query_kind", "x");
    expect(groups, ({ ({ b }) }), "with a skip value");
    groups = unique_array(({ a, b, c, d }), &->query_kind() );
    expect(sizeof(groups), 2, "by function value");
    expect(unique_array(0, "query_kind"), 0, "0 as the array");
    expect(unique_array(({}), "query_kind"), ({}), "empty array");
    a->remove();
    b->remove();
    c->remove();
    d->remove();
}

void
test_match_path()
{
    mapping m;

    m = ([ "/": 1, "/a": 2, "/a/b": 3, "x": 4, "x/y": 5 ]);
    expect(match_path(m, "/a/b/c"), 3, "longest prefix");
    expect(match_path(m, "//a///b"), 3, "runs of slashes are one");
    expect(match_path(m, "/a/c"), 2, "shorter prefix");
    expect(match_path(m, "/z"), 1, "the root");
    expect(match_path(m, "x/y/z"), 5, "relative path");
    expect(match_path(m, "q"), 0, "nothing found");
    /* The longest matching key decides even if its value is 0; the search does not go back to "/"
       and its 1. */
    expect(match_path(([ "/": 1, "/a": 0 ]), "/a/b"), 0, "a prefix with value 0 counts");
    /* "/a/b" is a prefix of the text "/a/bc" but not of its components, so it does not match. */
    expect(match_path(([ "/a/b": 1 ]), "/a/bc"), 0, "only whole components");
}

void
test_wildmatch()
{
    expect(wildmatch("[^a-c]*", "dog"), 1, "negated set");
    expect(wildmatch("[^a-c]*", "bog"), 0, "negated set refuses");
    expect(wildmatch("*.c", "x.c"), 1, "star");
    expect(wildmatch("a?c", "abc"), 1, "question mark");
    expect(wildmatch("*", 5), 0, "a number as text");
}

void
test_crypt()
{
    string h;

    h = crypt("secret", "ab");
    /* The traditional form is the two salt characters followed by 11 characters of hash. */
    expect(strlen(h), 13, "two-character salt");
    expect(h[0..1], "ab", "salt kept");
    /* A hash starts with its own salt and method, so a password is checked by passing the stored
       hash as the salt and comparing the results. */
    expect(crypt("secret", h), h, "a stored hash checks");
    expect(crypt("other", h) == h, 0, "a wrong password does not");
    h = crypt("secret", 0);
    expect(h[0..2], "$6$", "no salt: a strong random one");
    expect(crypt("secret", h), h, "and it checks");
    expect(crypt("secret", 0) == h, 0, "random salts differ");
    h = crypt("secret", "$5$");
    /* A method prefix with no salt behind it keeps that method and has random characters filled
       in. */
    expect(h[0..2], "$5$", "method named by the caller");
    /* Cut at "$", the hash gives an empty piece, the method "5", the salt and the hash proper, so
       index 2 is the salt. */
    expect(strlen(explode(h, "$")[2]), 16, "16 random salt characters");
    expect(crypt("secret", h), h, "method hash checks");
    expect(crypt("secret", "x")[0..2], "$6$", "one character is no salt");
}

void
test_object_queries()
{
    object a, b, bp;
    object *clones;

    a = item("a");
    b = item("b");
    bp = find_object(ITEM);
    clones = object_clones(bp);
    expect(member_array(a, clones) >= 0 && member_array(b, clones) >= 0, 1, "both clones listed");
    expect(sizeof(clones), sizeof(object_clones(a)), "same list from a clone");
    a->remove();
    /* The first list was taken before the removal and keeps its length, so it serves as the old
       count. */
    expect(sizeof(object_clones(bp)), sizeof(clones) - 1, "a destructed clone leaves the list");
    b->remove();
    expect(object_time() > 0 && object_time() <= time(), 1, "creation time");
    expect(object_time(this_object()), object_time(), "default argument");
    /* Its argument is an object only (unlike living's): 0, also a
     * destructed object read as 0, is refused by the argument check. */
    expect(catch(object_time(b)), "*Bad argument 1 to object_time(), received type was Integer \n",
           "a destructed object");
    expect(obsolete("a test of the warning"), 0, "obsolete");
}

void
test_authority_value()
{
    object a;
    mixed auth;

    a = item("a");
    expect(query_auth(a), 0, "unset");
    /* Only "key" is passed in; the stored value is what the master makes of it, here an array with
       this object's name in front. */
    set_auth(a, "key");
    auth = query_auth(a);
    expect(auth, ({ "/t/library", "key" }), "from the master");
    /* Changing the array just received must not reach the stored value, which the next line reads
       again. */
    auth[1] = "changed";
    expect(query_auth(a)[1], "key", "query_auth returns a copy");
    a->remove();
}

/* Builds a chain of two shadows on one victim and takes it down again: v, then s1 on top, then s2
   on top of s1, then s2 alone, then v by itself. Each step relies on the chain left by the one
   before. */
void
test_shadow_routing_and_chain()
{
    object v, s1, s2;

    v = clone_object(VICTIM);
    s1 = clone_object(SHADOW);
    s2 = clone_object(SHADOW);
    expect(shadow(v, 0), 0, "no shadow yet");
    /* The result is the object that was on top before: v itself the first time, and s1 when s2 is
       added. */
    expect(s1->try_shadow(v, 1), v, "granted: the result is the top of the chain");
    expect(shadow(v, 0), s1, "the query");
    expect(v->name(), s1->name(), "calls go to the shadow");
    expect(v->only_victim(), "victim's own", "what the shadow lacks reaches the victim");
    expect(s1->victim_name(v), "victim", "the shadow calling its victim reaches the victim");
    expect(s2->try_shadow(v, 1), s1, "a second shadow goes on top");
    expect(v->name(), s2->name(), "calls go to the outermost shadow");
    expect(shadow(s1, 0), s2, "chain");
    /* Destructs the middle of the chain from above; afterwards s2 must be linked directly to v. */
    s2->remove_victim(s1);
    expect(objectp(s1), 0, "the top shadow reaches the one below it");
    expect(shadow(v, 0), s2, "a destructed middle shadow leaves the chain");
    expect(v->name(), s2->name(), "calls still reach the top");
    s2->remove();
    expect(shadow(v, 0), 0, "no shadows left");
    expect(v->name(), "victim", "calls reach the victim again");
    v->remove();
}

void
test_shadow_refusals()
{
    object v, w, s1, s2, s3;

    v = clone_object(VICTIM);
    w = clone_object(VICTIM);
    s1 = clone_object(SHADOW);
    s2 = clone_object(SHADOW);
    /* Sets up the state for the refusals: s1 shadows v, while w and s2 are still free. A refused
       attempt leaves s2 free, which is why it can be used again and again until the master grants
       it w. */
    s1->try_shadow(v, 1);
    expect(catch(s1->try_shadow(w, 1)), "*shadow: Already shadowing.\n", "already shadowing");
    expect(catch(v->victim_shadow(w)), "*shadow: Can't shadow when shadowed.\n", "shadowed");
    expect(catch(s2->try_shadow(s1, 1)), "*Can't shadow a shadow.\n", "shadow of a shadow");
    expect(catch(s2->try_shadow(s2, 1)), "*Can't shadow a shadow.\n", "itself");
    /* A separate shadow is moved into w, so that s2 stays outside any object and its later
       attempts fail for their own reasons. */
    s3 = clone_object(SHADOW);
    s3->enter(w);
    expect(catch(s3->try_shadow(v, 1)), "*The shadow must not reside inside another object.\n",
           "inside another object");
    s3->remove();
    expect(s2->try_shadow(clone_object("obj/library/unshadowable"), 1), 0, "no_shadow pragma");
    expect(catch(s2->try_shadow(clone_object("obj/library/guarded"), 1)),
           "*Illegal to shadow 'nomask' function \"fixed\".\n", "nomask function");
    /* Only the number 0 refuses. The answer is kept in the master, which other tests share, so it
       is set back to 1 once both cases are done. */
    MASTER->set_shadow_answer(0);
    expect(s2->try_shadow(w, 1), 0, "the master refuses with 0");
    MASTER->set_shadow_answer("yes");
    expect(s2->try_shadow(w, 1), w, "any other answer grants");
    MASTER->set_shadow_answer(1);
    s1->remove();
    s2->remove();
    v->remove();
    w->remove();
}

/* The errors only: the details go to the debug log, never to stderr
 * (tests/cli/library_output.sh checks that). */
void
test_function_values_with_wrong_counts()
{
    function f;

    /* The value has no open place, so the 1 passed below is one argument too many for a built-in
       that takes none. */
    f = &this_object();
    expect(catch(f(1)), "*Bad number of arguments to efun.\n", "built-in with one argument too many");
    /* The first argument is left open and the second is fixed at 1; calling without arguments
       leaves the open one unfilled. */
    f = &add(, 1);
    expect(catch(f()), "*Too few arguments supplied in function call\n", "an open hole");
}
