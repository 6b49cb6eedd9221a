/*
 * The editor without a user: a test object runs with no command giver
 * that has a connection, so starting a session is refused; a call without
 * arguments does nothing.  Sessions themselves are tested over real
 * connections (tests/net/ed_test.py).
 */

void
test_ed_needs_an_interactive_user()
{
    expect(catch(ed("f")), "*Tried to start an ed session on a non-interative player.\n",
           "no connection");
    expect(catch(ed("f", &test_ed_needs_an_interactive_user())),
           "*Tried to start an ed session on a non-interative player.\n", "with exit function");
    expect(catch(ed()), 0, "no arguments: nothing happens");
}
