/*
 * Collects notes from the other helper objects, for tests that need to see
 * when and in which order something ran.
 */

static string *notes = ({ });

void
note(string s)
{
    notes += ({ s });
}

string *
take()
{
    string *n;

    n = notes;
    notes = ({ });
    return n;
}
