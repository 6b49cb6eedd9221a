/*
 * A plain object for the examples of doc/: it has a name that id()
 * answers to, can move itself, and reports who called it.
 */
string name = "thing";

void set_name(string n) { name = n; }
string query_name() { return name; }
int id(string s) { return s == name; }
void move(mixed dest) { move_object(dest); }
void remove() { destruct(); }
int twice(int x) { return x * 2; }
string caller() { return file_name(previous_object()); }
static string hidden() { return "static"; }
