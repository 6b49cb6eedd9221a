/*
 * Helper of t/saving: an object whose variables the test sets, saves and
 * restores.
 */
inherit "obj/saving/base";

int n;
string s;
float f;
mixed a;
mapping m;
object o;
/* Static variables are left out by save_object, so a restore cannot bring this value back. */
static int hidden;
function fn;

/* v needs ten elements in the order query_all() returns them, so the list put in can be compared
   with the one read back. */
void
set_all(mixed *v)
{
    base_var = v[0];
    n = v[1];
    s = v[2];
    f = v[3];
    a = v[4];
    m = v[5];
    o = v[6];
    hidden = v[7];
    fn = v[8];
    base_static = v[9];
}

mixed *
query_all()
{
    return ({ base_var, n, s, f, a, m, o, hidden, fn, base_static });
}

void
save(string file)
{
    save_object(file);
}

int
restore(string file)
{
    return restore_object(file);
}

mapping
msave()
{
    return m_save_object();
}

void
mrestore(mapping map)
{
    m_restore_object(map);
}

void
die()
{
    destruct();
}
