/* Small sample combining inheritance, a default argument, integer, range and string switches, a
   function value and a caught call. */
inherit "base";
string name = "x";
varargs int f(int a, int b = 3) {
    int i;
    for (i = 0; i < a; i++)
        b += bump(i);
    switch (a) {
    case 1: return 10;
    case 2..5: return 20;
    default: return b;
    }
}
string g(string s) {
    switch (s) { case "a": return "A"; case "b": return "B"; }
    return sprintf("%s", s) + name;
}
function h() { return f; }
void k() { mixed e; e = catch(f(1)); f(2); }
