/* A world object with known variables for the object dump. */
mixed *arr;
mapping map;
string str;
object gone;
float f;

void
create()
{
    arr = ({ 1, "ab", 0 });
    arr[2] = arr;
    map = ([ "k": 2.5 ]);
    str = "xyz";
    f = 1.5;
}

void
keep(object victim)
{
    gone = victim;
    map[victim] = 1;
}

int
query_pairs()
{
    return m_sizeof(map);
}
