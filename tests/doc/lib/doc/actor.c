/*
 * A living object for the examples of doc/: it gives commands, has a
 * living name, and keeps what it is told (catch_tell) until heard()
 * hands the texts out.
 */
string name = "actor";
string *told = ({ });

void create() { enable_commands(); }
void live(int on) { if (on) enable_commands(); else disable_commands(); }
void set_name(string n) { name = n; set_living_name(n); }
string query_name() { return name; }
int id(string s) { return s == name; }
void move(mixed dest) { move_object(dest); }
int do_command(string c) { return command(c); }
mixed *query_commands() { return commands(this_object()); }
object giver() { return this_player(); }
void catch_tell(string s) { told += ({ s }); }
string heard() { string s; s = implode(told, ""); told = ({ }); return s; }
void remove() { destruct(); }
